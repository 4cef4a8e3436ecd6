// Worker pool of the software rasterizer. A run is done when its jobs are,
// whether or not every worker woke up for it: a late worker finds nothing
// left and goes back to waiting. Workers spin for a while after a run, then
// sleep on a condition variable.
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
// A frame's steps follow each other within microseconds, while waking a
// sleeping thread costs tens of microseconds: threads spin for up to half a
// millisecond before they block, yielding now and then so that other
// threads (another pool's, a busy machine's) still run.
constexpr auto kSpinTime = std::chrono::microseconds(500);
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
    generation_.fetch_add(2);
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::Drain(int thread) {
  // Jobs done here are counted once at the end: one change of the shared
  // counter per thread rather than per job.
  int done = 0;
  for (;;) {
    const int job = next_.fetch_add(1);
    if (job >= jobs_) break;
    try {
      fn_(ctx_, job, thread);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    ++done;
  }
  if (done > 0 && completed_.fetch_add(done) + done == jobs_) {
    std::lock_guard lock(mutex_);  // the caller may be about to sleep
    done_.notify_one();
  }
}

void WorkerPool::RunRaw(int jobs, JobFn fn, void* ctx) {
  if (jobs <= 0) return;
  if (workers_.empty() || jobs == 1) {
    for (int j = 0; j < jobs; ++j) fn(ctx, j, 0);
    return;
  }
  // Close the previous run to latecomers, wait for those inside it, then
  // publish this one.
  generation_.fetch_add(1);
  SpinUntil([&] { return active_.load() == 0; });
  while (active_.load() != 0) std::this_thread::yield();
  jobs_ = jobs;
  fn_ = fn;
  ctx_ = ctx;
  next_.store(0);
  completed_.store(0);
  {
    std::lock_guard lock(mutex_);
    error_ = nullptr;
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  Drain(0);
  if (!SpinUntil([&] { return completed_.load() == jobs; })) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return completed_.load() == jobs; });
  }
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void WorkerPool::WorkerMain(int thread) {
  std::uint64_t seen = 0;
  auto fresh = [&] {
    const std::uint64_t g = generation_.load();
    return g != seen && (g & 1) == 0;
  };
  for (;;) {
    if (!SpinUntil(fresh)) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return fresh() || stop_.load(); });
    }
    if (stop_.load()) return;
    const std::uint64_t g = generation_.load();
    if (g == seen || (g & 1) != 0) continue;
    // Join the run, then make sure it is still the published one: the
    // caller closes a run (odd generation) before it waits for the active
    // count, so one of the two always sees the other.
    active_.fetch_add(1);
    if (generation_.load() == g) Drain(thread);
    active_.fetch_sub(1);
    seen = g;
  }
}

}  // namespace fw::soft
