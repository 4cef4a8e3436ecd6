// The presenting thread: takes frames in order, shows each with the chain's
// function, and wakes a Flip waiting for room.
#include "platform/sdl/present_queue.h"

#include <stdexcept>

namespace fw {

// One mutex guards the queue, the counters and the stored failure, and one condition variable
// serves both directions: new frames for the thread, finished or dropped ones for callers. A frame
// stays at the front of the queue while it is shown, so an empty queue means nothing is waiting or
// in progress. What the present function throws is kept and surfaces in a later or still waiting
// Submit, or in Drain.
PresentQueue::PresentQueue(int depth, PresentFn present)
    : depth_(depth < 1 ? 1 : depth), untilShown_(depth < 1), present_(std::move(present)) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

PresentQueue::~PresentQueue() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty(); });
  }
  thread_.request_stop();
  changed_.notify_all();
  thread_.join();
}

void PresentQueue::RethrowFailure() {
  // Cleared before the throw, so one failure is reported to one caller only.
  if (failure_) {
    std::exception_ptr f = failure_;
    failure_ = nullptr;
    std::rethrow_exception(f);
  }
}

bool PresentQueue::Submit(int buffer, bool wait) {
  std::unique_lock lock(mutex_);
  RethrowFailure();
  if (static_cast<int>(queue_.size()) >= depth_) {
    if (!wait) return false;
    changed_.wait(lock, [&] { return static_cast<int>(queue_.size()) < depth_; });
    RethrowFailure();
  }
  queue_.push_back(buffer);
  // This frame's place in the count: after four earlier frames it is 5, and the wait below ends
  // once finished_ reaches 5.
  const std::uint64_t mine = ++submitted_;
  changed_.notify_all();
  if (untilShown_ && wait) {
    changed_.wait(lock, [&] { return finished_ >= mine || failure_; });
    RethrowFailure();
  }
  return true;
}

void PresentQueue::Drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty(); });
  RethrowFailure();
}

void PresentQueue::Discard() {
  std::unique_lock lock(mutex_);
  if (busy_) {
    // Keep the frame being shown, drop the rest, wait for it.
    while (queue_.size() > 1) {
      queue_.pop_back();
      ++finished_;
    }
    changed_.wait(lock, [&] { return queue_.empty(); });
  } else {
    // Dropped frames count as finished, or a Submit waiting for its own number would sleep on.
    finished_ += queue_.size();
    queue_.clear();
  }
  changed_.notify_all();
}

int PresentQueue::Pending() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

void PresentQueue::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, stop, [&] { return !queue_.empty(); });
    if (queue_.empty()) return;  // stop requested with nothing left to show
    const int buffer = queue_.front();
    busy_ = true;
    // Showing may block, so callers can take the mutex meanwhile; the frame still counts towards
    // depth_.
    lock.unlock();
    try {
      present_(buffer);
    } catch (...) {
      lock.lock();
      if (!failure_) failure_ = std::current_exception();
      lock.unlock();
    }
    presented_.fetch_add(1);
    lock.lock();
    busy_ = false;
    queue_.pop_front();
    ++finished_;
    changed_.notify_all();
  }
}

}  // namespace fw
