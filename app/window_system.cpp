/*
 * Takes the first match among the environment's settings and, for X11 or Wayland, writes it back
 * for SDL and Qt to read.
 */
#include "app/window_system.h"

#include <cstdlib>

namespace fw::app {

namespace {

// Unset and empty read alike, so an empty variable falls through to the next rule.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Overwrites both variables: with SDL_VIDEODRIVER=x11 and QT_QPA_PLATFORM=wayland, Qt is switched
// to xcb.
WindowSystemChoice Use(WindowSystem system, std::string reason) {
  const bool x11 = system == WindowSystem::kX11;
  setenv("SDL_VIDEODRIVER", x11 ? "x11" : "wayland", 1);
  setenv("QT_QPA_PLATFORM", x11 ? "xcb" : "wayland", 1);
  return WindowSystemChoice{system, std::move(reason)};
}

}  // namespace

WindowSystemChoice ChooseWindowSystem() {
  const std::string sdl = Env("SDL_VIDEODRIVER");
  const std::string qt = Env("QT_QPA_PLATFORM");
  if (sdl == "x11") return Use(WindowSystem::kX11, "SDL_VIDEODRIVER=x11");
  if (sdl == "wayland") return Use(WindowSystem::kWayland, "SDL_VIDEODRIVER=wayland");
  if (!sdl.empty()) return {WindowSystem::kOther, "SDL_VIDEODRIVER=" + sdl};
  if (qt == "xcb") return Use(WindowSystem::kX11, "QT_QPA_PLATFORM=xcb");
  // Matches by prefix: "wayland-egl" counts too, and Use replaces it with plain "wayland" while
  // the reason keeps the full value.
  if (qt.rfind("wayland", 0) == 0) return Use(WindowSystem::kWayland, "QT_QPA_PLATFORM=" + qt);
  if (!qt.empty()) return {WindowSystem::kOther, "QT_QPA_PLATFORM=" + qt};
  if (!Env("DISPLAY").empty()) return Use(WindowSystem::kX11, "DISPLAY is set");
  if (!Env("WAYLAND_DISPLAY").empty()) return Use(WindowSystem::kWayland, "WAYLAND_DISPLAY is set");
  return {WindowSystem::kOther, "neither DISPLAY nor WAYLAND_DISPLAY is set"};
}

}  // namespace fw::app
