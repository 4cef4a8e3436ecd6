// Holding GL swaps to one a refresh where the driver does not: the decision
// and the waits, given a way to wait for the display's refresh count. No X,
// no SDL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace fw {

// After a few swaps of warm-up (the first frames compile and upload), each
// run of kWindow swaps is measured against the refreshes counted meanwhile.
// A driver that waits for the refresh can be ahead by no more than the
// frames it queues, so more than kSlack swaps over the refreshes means it
// does not wait; from then on each swap waits for the refresh after the
// last one waited for (at once when that has passed already, as a driver's
// own swap interval does). Swaps slower than the refresh prove nothing:
// they are measured again, window after window.
class SwapPacing {
 public:
  static constexpr int kWarmup = 4;
  static constexpr int kWindow = 120;
  static constexpr int kSlack = 6;

  // Waits until the display has counted `target` refreshes (at once when
  // it has: 0 asks for the count now) and gives the count then; nothing
  // when the display did not answer.
  using WaitForMsc = std::function<std::optional<std::uint64_t>(std::uint64_t target)>;

  explicit SwapPacing(WaitForMsc wait) : wait_(std::move(wait)) {}

  // Called before every swap.
  void BeforeSwap();
  // Whether swaps are held to the refresh by us.
  bool Waiting() const { return waiting_; }

 private:
  WaitForMsc wait_;
  int swaps_ = 0;
  std::uint64_t startMsc_ = 0;
  std::uint64_t lastMsc_ = 0;
  bool waiting_ = false;
};

}  // namespace fw
