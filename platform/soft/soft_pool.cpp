// Worker pool of the software rasterizer. Workers spin briefly after a run
// (frames follow each other within microseconds, and a futex wake costs
// more than that), then sleep on a condition variable.
#include "platform/soft/soft_pool.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FW_SOFT_PAUSE() _mm_pause()
#else
#define FW_SOFT_PAUSE() ((void)0)
#endif

namespace fw::soft {

namespace {
// About 100 microseconds of pause instructions before a thread blocks,
// yielding now and then so that a busy machine's other threads still run.
constexpr int kSpinTurns = 4000;
constexpr int kYieldEvery = 64;

inline void SpinPause(int turn) {
  FW_SOFT_PAUSE();
  if (turn % kYieldEvery == kYieldEvery - 1) std::this_thread::yield();
}
}  // namespace

WorkerPool::WorkerPool(int threads) {
  const int n = std::max(threads, 1);
  workers_.reserve(static_cast<std::size_t>(n - 1));
  for (int i = 1; i < n; ++i) workers_.emplace_back([this, i] { WorkerMain(i); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::Drain(int thread) {
  for (;;) {
    const int job = next_.fetch_add(1, std::memory_order_relaxed);
    if (job >= jobs_) return;
    try {
      fn_(ctx_, job, thread);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void WorkerPool::RunRaw(int jobs, JobFn fn, void* ctx) {
  if (jobs <= 0) return;
  if (workers_.empty() || jobs == 1) {
    for (int j = 0; j < jobs; ++j) fn(ctx, j, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jobs_ = jobs;
    fn_ = fn;
    ctx_ = ctx;
    error_ = nullptr;
    next_.store(0, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  Drain(0);
  const int workers = static_cast<int>(workers_.size());
  for (int spin = 0; spin < kSpinTurns; ++spin) {
    if (finished_.load(std::memory_order_acquire) == workers) break;
    SpinPause(spin);
  }
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == workers; });
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void WorkerPool::WorkerMain(int thread) {
  std::uint64_t seen = 0;
  for (;;) {
    std::uint64_t gen = generation_.load(std::memory_order_acquire);
    for (int spin = 0; gen == seen && spin < kSpinTurns; ++spin) {
      SpinPause(spin);
      gen = generation_.load(std::memory_order_acquire);
    }
    if (gen == seen) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      gen = generation_.load(std::memory_order_acquire);
    }
    if (stop_.load()) return;
    seen = gen;
    Drain(thread);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<int>(workers_.size())) {
      std::lock_guard lock(mutex_);
      done_.notify_one();
    }
  }
}

}  // namespace fw::soft
