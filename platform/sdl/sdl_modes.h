// Display modes of the SDL display: the real modes of display 0, each
// offered at both of our surface depths, and finding the real mode behind a
// request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/display_backend.h"

namespace fw {

// One real mode as the display reports it (SDL_DisplayMode without its
// pixel format: we choose the surface depth ourselves).
struct RealMode {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t refreshRate = 0;  // Hz, 0 when unknown
  int sdlIndex = 0;              // position in SDL's list of display 0
};

// The surface depths every real mode is offered at.
inline constexpr std::int32_t kSurfaceDepths[] = {16, 32};

// Each real mode at 16 and at 32 bits, in the display's order. Modes that
// differ only in refresh rate stay separate; an exact repeat of size and
// refresh (the display listing one mode in several pixel formats) is
// offered once.
std::vector<ModeInfo> ExpandModes(std::span<const RealMode> real);

// The real mode behind width x height: with refresh 0 the first (SDL lists
// the highest refresh first), else the one with that refresh.
std::optional<RealMode> FindRealMode(std::span<const RealMode> real, std::int32_t width,
                                     std::int32_t height, std::int32_t refresh);

// The modes SDL reports for display 0. Throws DxError when it reports none.
std::vector<RealMode> QueryRealModes();

}  // namespace fw
