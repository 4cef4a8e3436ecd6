// PLATFORM: SDL2 mode list. Turns display 0's modes into the modes we offer.
// LIMITATIONS: only display 0; the display's own pixel format is ignored
// (every surface is converted when shown). DEPENDENCIES: SDL2 video.
#include "platform/sdl/sdl_modes.h"

#include <SDL.h>

#include <algorithm>
#include <string>

#include "platform/core/dx_error.h"

namespace fw {

// Two neighbouring entries per distinct mode: 800x600 at 60, 60 and 75 Hz gives 60/16, 60/32,
// 75/16, 75/32. The SDL index is dropped here; FindRealMode gets it back.
std::vector<ModeInfo> ExpandModes(std::span<const RealMode> real) {
  std::vector<ModeInfo> out;
  out.reserve(real.size() * std::size(kSurfaceDepths));
  for (std::size_t i = 0; i < real.size(); ++i) {
    const RealMode& m = real[i];
    // Looks only at earlier entries, so the first of several repeats is the one kept. sdlIndex is
    // not compared, since it differs even between repeats.
    const bool repeat = std::any_of(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(i),
                                    [&](const RealMode& e) {
                                      return e.width == m.width && e.height == m.height &&
                                             e.refreshRate == m.refreshRate;
                                    });
    if (repeat) continue;
    for (std::int32_t depth : kSurfaceDepths)
      out.push_back(ModeInfo{m.width, m.height, depth, m.refreshRate});
  }
  return out;
}

std::optional<RealMode> FindRealMode(std::span<const RealMode> real, std::int32_t width,
                                     std::int32_t height, std::int32_t refresh) {
  // A nonzero refresh must match exactly; no nearest rate is tried.
  for (const RealMode& m : real)
    if (m.width == width && m.height == height && (refresh == 0 || m.refreshRate == refresh))
      return m;
  return std::nullopt;
}

std::vector<RealMode> QueryRealModes() {
  const int count = SDL_GetNumDisplayModes(0);
  // SDL gives a negative count on failure, which the cast in reserve() below would turn into a
  // huge size.
  if (count < 1)
    throw DxError(DDERR_NODIRECTDRAWHW,
                  std::string("the display lists no display modes: ") + SDL_GetError());
  std::vector<RealMode> modes;
  modes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode dm{};
    // An unreadable mode is skipped, so positions here can differ from SDL's: if mode 1 of 3
    // fails, the entries hold sdlIndex 0 and 2.
    if (SDL_GetDisplayMode(0, i, &dm) != 0) continue;
    modes.push_back(RealMode{dm.w, dm.h, dm.refresh_rate, i});
  }
  if (modes.empty())
    throw DxError(DDERR_NODIRECTDRAWHW,
                  std::string("cannot read the display's modes: ") + SDL_GetError());
  return modes;
}

}  // namespace fw
