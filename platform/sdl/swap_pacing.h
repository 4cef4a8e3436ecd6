// Holding GL swaps to one a refresh where the driver does not: the decision
// and the waits, given what the driver says of its swap interval and a way
// to wait for the display's refresh count. No X, no SDL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace fw {

// A driver that says it cannot keep swaps to the refresh (it offers no
// swap control, or reports an interval other than the 1 asked for) has its
// swaps held by us from the first one: each swap waits for the refresh
// after the last one waited for (at once when that has passed already, as a
// driver's own swap interval does).
// A driver that says it keeps them is watched, from its first swap, against
// the refreshes counted meanwhile (at every swap for the first kEarly
// swaps, then every kStep-th): a driver that waits for the refresh can be
// ahead by no more than the frames it queues, so more than kSlack swaps
// over the refreshes means it does not wait, and its swaps are held from
// then on. Swaps slower than the refresh prove nothing: the count starts
// again from there.
class SwapPacing {
 public:
  static constexpr int kEarly = 120;
  static constexpr int kStep = 8;
  static constexpr int kSlack = 4;

  // Waits until the display has counted `target` refreshes (at once when
  // it has: 0 asks for the count now) and gives the count then; nothing
  // when the display did not answer.
  using WaitForMsc = std::function<std::optional<std::uint64_t>(std::uint64_t target)>;

  // `driverPaces`: what the driver says of the interval of 1 asked for.
  SwapPacing(WaitForMsc wait, bool driverPaces)
      : wait_(std::move(wait)), waiting_(!driverPaces) {}

  // Called before every swap.
  void BeforeSwap();
  // Whether swaps are held to the refresh by us.
  bool Waiting() const { return waiting_; }

 private:
  WaitForMsc wait_;
  bool waiting_;
  std::uint64_t swaps_ = 0;       // all so far
  bool counting_ = false;         // startMsc_ holds a count
  std::uint64_t startMsc_ = 0;    // the count the watch runs from
  std::uint64_t startSwaps_ = 0;  // swaps_ then
  std::uint64_t lastMsc_ = 0;     // the count at the last wait
};

}  // namespace fw
