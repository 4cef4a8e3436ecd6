// PLATFORM: Wayland. The compositor's globals, read on a connection of our
// own (one round trip) before SDL's video starts, for the display to refuse
// a compositor SDL would crash on.
// LIMITATIONS: knows one such cause (no wl_seat, seen with SDL 2.26); a
// compositor that never answers the round trip holds start-up as SDL would.
// DEPENDENCIES: libwayland-client.
#include "platform/sdl/sdl_wayland_probe.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace fw {

std::optional<std::vector<std::string>> WaylandGlobals() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  std::vector<std::string> names;
  wl_registry* registry = wl_display_get_registry(display);
  static const wl_registry_listener kListener = {
      [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
      },
      [](void*, wl_registry*, std::uint32_t) {},
  };
  wl_registry_add_listener(registry, &kListener, &names);
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return std::nullopt;
  return names;
}

std::string WhyNoSdlWayland(const std::vector<std::string>& globals) {
  if (std::find(globals.begin(), globals.end(), "wl_seat") == globals.end())
    return "the Wayland compositor offers no input seat (wl_seat), which SDL's Wayland video needs";
  return {};
}

bool SdlMayUseWayland() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && *driver) return std::string(driver) == "wayland";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

}  // namespace fw
