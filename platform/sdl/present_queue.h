// The presenting thread of a flipping chain and the ring of buffers it
// flips through. No SDL here: the chain supplies the function that shows a
// buffer, so the ordering and waiting can be tested on their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace fw {

// Frames handed to a presenting thread, shown in the order handed over.
class PresentQueue {
 public:
  using PresentFn = std::function<void(int buffer)>;

  // depth: how many frames may be left waiting or being shown when Submit
  // returns. 0: a waiting Submit returns only once its frame has been shown
  // (a frame that misses a refresh holds its drawer until the next one).
  PresentQueue(int depth, PresentFn present);
  // Shows what is still queued, then stops the thread.
  ~PresentQueue();
  PresentQueue(const PresentQueue&) = delete;
  PresentQueue& operator=(const PresentQueue&) = delete;

  // Hands `buffer` over. When `depth` frames (at least one) are already
  // waiting or being shown: with wait, blocks until one is done; without,
  // hands nothing over and returns false. With depth 0 and wait, then also
  // blocks until this frame is shown. Rethrows a failure of an earlier present.
  bool Submit(int buffer, bool wait);
  // Blocks until every frame handed over has been shown.
  void Drain();
  // Forgets frames not yet started and waits for the one being shown.
  void Discard();
  // Frames waiting or being shown.
  int Pending() const;
  std::uint64_t PresentedCount() const { return presented_.load(); }

 private:
  void Run(std::stop_token stop);
  void RethrowFailure();  // with mutex_ held

  const int depth_;
  const bool untilShown_;      // depth 0: a waiting Submit returns once its frame is shown
  std::uint64_t submitted_ = 0;  // frames handed over (mutex_)
  std::uint64_t finished_ = 0;   // of those, shown or dropped (mutex_)
  PresentFn present_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<int> queue_;  // front is being shown while busy_
  bool busy_ = false;
  std::exception_ptr failure_;
  std::atomic<std::uint64_t> presented_{0};
  std::jthread thread_;  // last: started after everything it uses
};

// The buffers of a chain with `backBuffers` back buffers: backBuffers + 1
// buffers in all, drawn into in turn. A flip hands the current one to the
// queue and moves on; the next one is never one still waiting or being
// shown, so drawing and showing never share memory. Unpaced the queue is
// backBuffers deep: one back buffer already lets the next frame be drawn
// while the last is put. Paced by the display's refresh it is one less, as
// a flipping chain behaves: with one back buffer a flip waits until its
// frame is shown, so a frame that misses a refresh waits for the next one;
// with two, drawing runs a frame ahead.
class FlipRing {
 public:
  FlipRing(int backBuffers, PresentQueue::PresentFn present, bool paced = false)
      : count_(backBuffers + 1),
        queue_(paced ? backBuffers - 1 : backBuffers, std::move(present)) {}

  int BufferCount() const { return count_; }
  // The buffer the next frame is drawn into.
  int Back() const { return back_.load(); }
  // Shows Back() and makes the next buffer current; false (nothing done)
  // when the queue is full and wait is false.
  bool Flip(bool wait) {
    const int b = back_.load();
    if (!queue_.Submit(b, wait)) return false;
    back_.store((b + 1) % count_);
    return true;
  }
  PresentQueue& queue() { return queue_; }

 private:
  const int count_;
  std::atomic<int> back_{0};
  PresentQueue queue_;
};

}  // namespace fw
