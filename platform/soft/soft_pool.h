// The software rasterizer's worker pool: threads made once, woken for each
// parallel step of a frame and joined when the pool goes away. The calling
// thread takes part in every run, so a pool of one thread has no workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace fw::soft {

class WorkerPool {
 public:
  // How long a thread with nothing to do keeps checking for work before it
  // sleeps: the steps of a frame follow each other within tens of
  // microseconds (and a frame the next when nothing waits between them),
  // while waking a sleeping thread costs about as much again. Between
  // frames that wait for the display, threads sleep.
  static constexpr std::chrono::microseconds kSpin{50};
  // The spin while frames follow each other back to back (see
  // SpinBetweenFrames): long enough to cover the caller's own work between
  // two frames and the wait at the end of an uneven run, after which a
  // sleeping worker would cost the next run a wake-up.
  static constexpr std::chrono::microseconds kLongSpin{250};

  // threads: all threads that run jobs, the caller included (at least 1).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // How many threads take part in the runs from now on, the caller
  // included (clamped to 1..size()): threads 0 up to threads - 1; the
  // others sleep until they take part again. Jobs and their thread indices
  // stay as they are: which thread runs a job never changes what it
  // computes. Only from the thread that calls Run.
  void SetActive(int threads);
  int active() const { return active_threads_; }

  // Says that no run follows soon (the caller is about to wait for
  // something else, such as the display): workers spinning for the next
  // run go to sleep at once instead of at the end of their spin. The next
  // run wakes them as usual.
  void Rest() { resting_.store(true); }
  // Frames follow each other back to back (true): threads out of work spin
  // for kLongSpin instead of kSpin before they sleep. Only from the thread
  // that calls Run.
  void SpinBetweenFrames(bool on) {
    spinNs_.store(std::chrono::nanoseconds(on ? kLongSpin : kSpin).count(),
                  std::memory_order_relaxed);
  }

  // Runs fn(job, thread) for every job in [0, jobs), spread over the pool
  // (thread 0 is the caller), and returns when all have finished. An
  // exception thrown by a job is rethrown here.
  // Each thread taking part first takes the jobs of its own share, in
  // order: with n threads taking part, thread t's share is [jobs * t / n,
  // jobs * (t + 1) / n). Once its share is done it takes what is left of
  // the others' shares. So runs of the same jobs, in one frame and the
  // next, mostly put the same job on the same thread, and the data that
  // job writes stays in that thread's cache instead of moving over from
  // the core that last touched it.
  template <class F>
  void Run(int jobs, F&& fn) {
    using Fn = std::remove_reference_t<F>;
    RunRaw(
        jobs, [](void* ctx, int job, int thread) { (*static_cast<Fn*>(ctx))(job, thread); },
        const_cast<void*>(static_cast<const void*>(&fn)));
  }

  // How many times a thread of this pool has gone to sleep for lack of
  // work (workers between runs, the caller waiting for a run's end).
  std::uint64_t sleeps() const { return sleeps_.load(std::memory_order_relaxed); }
  // Workers asleep now (or about to be), waiting for a run or not taking
  // part.
  int asleep() const { return sleepers_.load() + parked_.load(); }

 private:
  using JobFn = void (*)(void*, int, int);
  void RunRaw(int jobs, JobFn fn, void* ctx);
  void WorkerMain(int thread);
  std::uint32_t WaitForRun(std::uint32_t seen);
  void Park(int thread);
  void Drain(int thread);

  std::vector<std::thread> workers_;
  // Even: a run's description below is complete and may be read by any
  // worker that has joined (active_); odd: the caller is rewriting it and
  // waits for the active count to reach zero first. Workers with nothing
  // to do sleep on it (a futex) once their spin is over.
  // Each counter has a cache line of its own: every thread reads or
  // changes them in every run, and sharing a line would make each change
  // wait for the others.
  alignas(64) std::atomic<std::uint32_t> generation_{0};
  alignas(64) std::atomic<int> sleepers_{0};  // workers asleep on generation_, or about to be
  alignas(64) std::atomic<int> active_{0};
  // The threads that take part (active_threads_), for the workers: those
  // past it sleep on parking_, which changes when more take part.
  alignas(64) std::atomic<int> taking_{1};
  std::atomic<std::uint32_t> parking_{0};
  std::atomic<int> parked_{0};
  std::atomic<bool> wakeAll_{false};  // fewer take part: wake every sleeper once
  // Jobs of this run finished; the caller sleeps on it (a futex) when the
  // others take longer than a spin, and says so in callerAsleep_.
  alignas(64) std::atomic<std::uint32_t> completed_{0};
  alignas(64) std::atomic<bool> callerAsleep_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> resting_{false};
  std::atomic<std::int64_t> spinNs_{std::chrono::nanoseconds(kSpin).count()};
  std::atomic<std::uint64_t> sleeps_{0};
  // A thread's share of the run's jobs: it takes them from next up to
  // end, and so do the others once their own are done. Each on a cache
  // line of its own: mostly only its thread changes it.
  struct alignas(64) Share {
    std::atomic<int> next{0};
    int end = 0;
  };
  std::vector<Share> shares_;  // one per thread of the pool
  int active_threads_ = 1;     // set in the constructor; the caller's
  int limit_ = 0;              // workers 1..limit_ take part in this run
  int jobs_ = 0;
  JobFn fn_ = nullptr;
  void* ctx_ = nullptr;
  std::mutex errorMutex_;
  std::exception_ptr error_;  // under errorMutex_
};

}  // namespace fw::soft
