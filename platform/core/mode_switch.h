// How a display answers a request for a full-screen mode, and when the
// answer counts as the mode taken. Shared by the display back-ends so that
// the SDL display and the virtual one decide alike.
#pragma once

#include <optional>

namespace fw {

enum class ModeSwitching {
  // The monitor really changes mode (an X server with RandR that switches):
  // the desktop's mode must come back at the end.
  kSwitches,
  // The chosen size is scaled to the output with its aspect kept and the
  // desktop never changes mode (SDL's Wayland driver, Xwayland's RandR).
  kEmulates,
};

// What the display said once the window had taken the full screen.
struct ModeSwitchReport {
  bool fullScreen = false;          // the window went full screen
  bool reportsChosen = false;       // the display's current mode has the chosen size
  std::optional<bool> showsChosen;  // an output scans out the chosen size; nullopt: cannot tell
};

// Whether the run may go on in the chosen mode. A switching display must
// really show it; an emulating one keeps reporting the desktop's mode, so
// there only the full screen counts (the mode itself was one it lists).
inline bool ModeTaken(ModeSwitching how, const ModeSwitchReport& r) {
  if (!r.fullScreen) return false;
  if (how == ModeSwitching::kEmulates) return true;
  return r.reportsChosen && r.showsChosen.value_or(true);
}

}  // namespace fw
