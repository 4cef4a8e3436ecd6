// The software rasterizer's worker pool: threads made once, woken for each
// parallel step of a frame and joined when the pool goes away. The calling
// thread takes part in every run, so a pool of one thread has no workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace fw::soft {

class WorkerPool {
 public:
  // threads: all threads that run jobs, the caller included (at least 1).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs fn(job, thread) for every job in [0, jobs), spread over the pool
  // (thread 0 is the caller), and returns when all have finished. An
  // exception thrown by a job is rethrown here.
  template <class F>
  void Run(int jobs, F&& fn) {
    using Fn = std::remove_reference_t<F>;
    RunRaw(
        jobs, [](void* ctx, int job, int thread) { (*static_cast<Fn*>(ctx))(job, thread); },
        const_cast<void*>(static_cast<const void*>(&fn)));
  }

 private:
  using JobFn = void (*)(void*, int, int);
  void RunRaw(int jobs, JobFn fn, void* ctx);
  void WorkerMain(int thread);
  void Drain(int thread);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Even: a run's description below is complete and may be read by any
  // worker that has joined (active_); odd: the caller is rewriting it and
  // waits for the active count to reach zero first.
  // Each counter has a cache line of its own: every thread reads or
  // changes them in every run, and sharing a line would make each change
  // wait for the others.
  alignas(64) std::atomic<std::uint64_t> generation_{0};
  alignas(64) std::atomic<int> active_{0};
  alignas(64) std::atomic<int> next_{0};
  alignas(64) std::atomic<int> completed_{0};
  alignas(64) std::atomic<bool> stop_{false};
  int jobs_ = 0;
  JobFn fn_ = nullptr;
  void* ctx_ = nullptr;
  std::exception_ptr error_;  // under mutex_
};

}  // namespace fw::soft
