// What the Wayland compositor offers, asked before SDL's video starts on it:
// SDL 2.26's Wayland driver crashes on a compositor without an input seat
// (wl_seat), as weston's headless back-end is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fw {

// The interface names of the globals that the compositor named by
// WAYLAND_DISPLAY (and XDG_RUNTIME_DIR) announces, on a short connection of
// our own; nullopt when no compositor can be reached.
std::optional<std::vector<std::string>> WaylandGlobals();

// Why SDL's Wayland video cannot run with these globals, in a line; empty
// when it can.
std::string WhyNoSdlWayland(const std::vector<std::string>& globals);

// Whether SDL will try its Wayland video: SDL_VIDEODRIVER names it, or
// names nothing while WAYLAND_DISPLAY is set (SDL tries X11 first, and falls
// to Wayland where X11 cannot be reached).
bool SdlMayUseWayland();

}  // namespace fw
