// Worker pool of the software rasterizer. A run is done when its jobs are,
// whether or not every worker woke up for it: the others take a late
// worker's share, and it finds nothing left and goes back to waiting.
// Threads spin for a short while when they run out of work, then sleep on
// a futex; whoever changes the word they sleep on wakes them only when
// someone sleeps. Workers that do not take part sleep on a word of their
// own, so that waking for a run never wakes one of them in place of a
// worker that takes part.
#include "platform/soft/soft_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FW_SOFT_PAUSE() _mm_pause()
#else
#define FW_SOFT_PAUSE() ((void)0)
#endif

namespace fw::soft {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == 4 &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit value");

// Sleeps while *word holds expected (returns at once when it does not).
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          nullptr, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
}

// Spins until done() or ns nanoseconds are over; true if done. The clock
// is read every few dozen turns only.
template <class Done>
bool SpinUntil(std::int64_t ns, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  for (int turn = 1;; ++turn) {
    if (done()) return true;
    FW_SOFT_PAUSE();
    if (turn % 64 == 0) {
      std::this_thread::yield();
      if (std::chrono::steady_clock::now() > until) return done();
    }
  }
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
  const int n = std::max(threads, 1);
  active_threads_ = n;
  taking_.store(n);
  shares_ = std::vector<Share>(static_cast<std::size_t>(n));
  workers_.reserve(static_cast<std::size_t>(n - 1));
  for (int i = 1; i < n; ++i) workers_.emplace_back([this, i] { WorkerMain(i); });
}

WorkerPool::~WorkerPool() {
  stop_.store(true);
  generation_.fetch_add(2);
  FutexWake(generation_, INT_MAX);
  parking_.fetch_add(1);
  FutexWake(parking_, INT_MAX);
  for (auto& t : workers_) t.join();
}

void WorkerPool::SetActive(int threads) {
  const int n = std::clamp(threads, 1, size());
  if (n == active_threads_) return;
  const bool more = n > active_threads_;
  active_threads_ = n;
  taking_.store(n);
  if (more) {
    // Told before the word changes: a worker reads the word, then the
    // count, so it either sees the new count or sleeps on the old word.
    parking_.fetch_add(1);
    FutexWake(parking_, INT_MAX);
  } else {
    // Those that no longer take part may sleep on the run's word: the next
    // run wakes them all, so that they move over to their own.
    wakeAll_.store(true);
  }
}

// A worker that does not take part sleeps until it does (or the pool stops).
void WorkerPool::Park(int thread) {
  for (;;) {
    const std::uint32_t word = parking_.load();
    if (thread < taking_.load() || stop_.load()) return;
    parked_.fetch_add(1);
    if (thread >= taking_.load() && !stop_.load()) {
      sleeps_.fetch_add(1, std::memory_order_relaxed);
      FutexWait(parking_, word);
    }
    parked_.fetch_sub(1);
  }
}

void WorkerPool::Drain(int thread) {
  // Jobs done here are counted once at the end: one change of the shared
  // counter per thread rather than per job.
  // Its own share first, then the others' in turn from the next thread on.
  std::uint32_t done = 0;
  const int n = limit_ + 1;
  for (int k = 0; k < n; ++k) {
    Share& share = shares_[static_cast<std::size_t>((thread + k) % n)];
    const int end = share.end;
    while (share.next.load(std::memory_order_relaxed) < end) {
      const int job = share.next.fetch_add(1);
      if (job >= end) break;
      try {
        fn_(ctx_, job, thread);
      } catch (...) {
        std::lock_guard lock(errorMutex_);
        if (!error_) error_ = std::current_exception();
      }
      ++done;
    }
  }
  if (done > 0 && completed_.fetch_add(done) + done == static_cast<std::uint32_t>(jobs_) &&
      callerAsleep_.load())
    FutexWake(completed_, 1);
}

void WorkerPool::RunRaw(int jobs, JobFn fn, void* ctx) {
  if (jobs <= 0) return;
  if (workers_.empty() || jobs == 1 || active_threads_ == 1) {
    for (int j = 0; j < jobs; ++j) fn(ctx, j, 0);
    return;
  }
  // Close the previous run to latecomers, wait for those inside it (they
  // are at most a few instructions from leaving), then publish this one.
  generation_.fetch_add(1);
  while (active_.load() != 0) FW_SOFT_PAUSE();
  const int n = active_threads_;
  limit_ = n - 1;
  jobs_ = jobs;
  fn_ = fn;
  ctx_ = ctx;
  for (int t = 0; t < n; ++t) {
    Share& share = shares_[static_cast<std::size_t>(t)];
    share.next.store(static_cast<int>(std::int64_t{jobs} * t / n), std::memory_order_relaxed);
    share.end = static_cast<int>(std::int64_t{jobs} * (t + 1) / n);
  }
  completed_.store(0);
  error_ = nullptr;  // no job of this pool runs now
  resting_.store(false);
  generation_.fetch_add(1);
  // A worker counts itself asleep before its last look at the generation,
  // so one of the two sees the other.
  const int asleep = sleepers_.load();
  if (wakeAll_.exchange(false)) {
    FutexWake(generation_, INT_MAX);
  } else if (asleep > 0) {
    FutexWake(generation_, std::min({asleep, jobs - 1, limit_}));
  }
  Drain(0);
  const auto all = static_cast<std::uint32_t>(jobs);
  if (!SpinUntil(spinNs_.load(std::memory_order_relaxed),
                 [&] { return completed_.load() == all; })) {
    sleeps_.fetch_add(1, std::memory_order_relaxed);
    callerAsleep_.store(true);
    for (std::uint32_t c = completed_.load(); c != all; c = completed_.load()) FutexWait(completed_, c);
    callerAsleep_.store(false);
  }
  std::exception_ptr error;
  {
    std::lock_guard lock(errorMutex_);
    error = std::move(error_);
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

// The next published run after seen (an even generation), or any
// generation once the pool stops.
std::uint32_t WorkerPool::WaitForRun(std::uint32_t seen) {
  const auto fresh = [&](std::uint32_t g) { return g != seen && (g & 1) == 0; };
  const bool published =
      SpinUntil(spinNs_.load(std::memory_order_relaxed), [&] {
        return fresh(generation_.load()) || stop_.load() || resting_.load();
      });
  if (published && !resting_.load()) return generation_.load();
  for (;;) {
    sleepers_.fetch_add(1);
    const std::uint32_t g = generation_.load();
    if (fresh(g) || stop_.load()) {
      sleepers_.fetch_sub(1);
      return g;
    }
    sleeps_.fetch_add(1, std::memory_order_relaxed);
    FutexWait(generation_, g);
    sleepers_.fetch_sub(1);
  }
}

void WorkerPool::WorkerMain(int thread) {
  std::uint32_t seen = 0;
  for (;;) {
    Park(thread);
    const std::uint32_t g = WaitForRun(seen);
    if (stop_.load()) return;
    if ((g & 1) != 0 || g == seen) continue;
    // Join the run, then make sure it is still the published one: the
    // caller closes a run (odd generation) before it waits for the active
    // count, so one of the two always sees the other.
    // A worker past the run's threads goes back to waiting (and parks).
    active_.fetch_add(1);
    if (generation_.load() == g && thread <= limit_) Drain(thread);
    active_.fetch_sub(1);
    seen = g;
  }
}

}  // namespace fw::soft
