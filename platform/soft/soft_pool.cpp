// Worker pool of the software rasterizer. Workers spin for a while after a
// run, then sleep on a condition variable.
#include "platform/soft/soft_pool.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FW_SOFT_PAUSE() _mm_pause()
#else
#define FW_SOFT_PAUSE() ((void)0)
#endif

namespace fw::soft {

namespace {
// A frame's steps follow each other within microseconds and frames within
// a few milliseconds, while waking a sleeping thread costs tens of
// microseconds: threads spin for up to 2 ms before they block, yielding
// now and then so that a busy machine's other threads still run.
constexpr auto kSpinTime = std::chrono::microseconds(2000);
constexpr int kYieldEvery = 64;

// Spins until done() or the spin time is over; true if done.
template <class Done>
bool SpinUntil(Done done) {
  const auto start = std::chrono::steady_clock::now();
  for (int turn = 1;; ++turn) {
    if (done()) return true;
    FW_SOFT_PAUSE();
    if (turn % kYieldEvery == 0) {
      std::this_thread::yield();
      if (std::chrono::steady_clock::now() - start > kSpinTime) return done();
    }
  }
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
  SpinUntil([&] { return finished_.load(std::memory_order_acquire) == workers; });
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
    SpinUntil([&] { return generation_.load(std::memory_order_acquire) != seen; });
    std::uint64_t gen = generation_.load(std::memory_order_acquire);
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
