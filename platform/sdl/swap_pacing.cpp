// PLATFORM: none (pure logic). Whether a driver's swaps keep to the
// refresh, and the waits where they do not.
// LIMITATIONS: judges only from the refresh count the caller reports.
// DEPENDENCIES: none.
#include "platform/sdl/swap_pacing.h"

namespace fw {

void SwapPacing::BeforeSwap() {
  if (waiting_) {
    if (const auto msc = wait_(lastMsc_ + 1)) lastMsc_ = *msc;
    return;
  }
  if (++swaps_ < kWarmup) return;
  // Counted from the warm-up's end: kWindow swaps later, the window closes.
  if (swaps_ > kWarmup && swaps_ < kWarmup + kWindow) return;
  const auto now = wait_(0);
  if (!now) {  // no answer: measure again from the next swap
    swaps_ = kWarmup - 1;
    return;
  }
  if (swaps_ == kWarmup + kWindow) {
    const std::uint64_t refreshes = *now - startMsc_;
    if (refreshes + kSlack < static_cast<std::uint64_t>(kWindow)) {
      waiting_ = true;
      lastMsc_ = *now;
      return;
    }
    swaps_ = kWarmup;
  }
  startMsc_ = *now;
}

}  // namespace fw
