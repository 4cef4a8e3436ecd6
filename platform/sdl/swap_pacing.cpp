// PLATFORM: none (pure logic). Whether a driver's swaps keep to the
// refresh, and the waits where they do not.
// LIMITATIONS: judges only from what the driver says and the refresh count
// the caller reports; a driver that says it keeps the interval and does
// not runs ahead for the few swaps the watch needs (kSlack over the
// refreshes).
// DEPENDENCIES: none.
#include "platform/sdl/swap_pacing.h"

namespace fw {

void SwapPacing::BeforeSwap() {
  if (waiting_) {
    if (const auto msc = wait_(lastMsc_ + 1)) lastMsc_ = *msc;
    return;
  }
  ++swaps_;
  if (swaps_ > static_cast<std::uint64_t>(kEarly) && swaps_ % kStep != 0) return;
  const auto now = wait_(0);
  if (!now) {  // no answer: count again from the next answer
    counting_ = false;
    return;
  }
  if (!counting_) {
    counting_ = true;
    startMsc_ = *now;
    startSwaps_ = swaps_;
    return;
  }
  const std::uint64_t swaps = swaps_ - startSwaps_;
  const std::uint64_t refreshes = *now - startMsc_;
  if (swaps > refreshes + kSlack) {
    waiting_ = true;
    lastMsc_ = *now;
  } else if (swaps < refreshes) {
    startMsc_ = *now;
    startSwaps_ = swaps_;
  }
}

}  // namespace fw
