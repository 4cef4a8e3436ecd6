// The SDL display's X11 side: the X window behind an SDL window, whether the
// X server is Xwayland, and the few X requests SDL does not make for us
// (covering the display, every icon size, a plain window name, the window's
// colormap freed, the size the monitor really shows). Off X11 (another SDL
// video driver) each of them does nothing and says so.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Xlib's own declarations of these two, so that this header needs no Xlib
// (whose macros, None and Status among them, would reach every includer).
typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace fw {

struct WindowIconImage;

// SDL's X connection and the X window of an SDL window.
struct X11Window {
  Display* display = nullptr;
  XID window = 0;
};

// The X window behind `window`; nullopt when SDL shows it through another
// video driver (or `window` is null).
std::optional<X11Window> X11WindowOf(SDL_Window* window);

// Whether the X server named by DISPLAY is Xwayland, which emulates RandR
// modes for full-screen windows instead of switching the monitor. Asked on a
// short connection of its own (SDL keeps its connection to itself); false
// when the server cannot be reached.
bool IsXwayland();

// Puts `window` over the display at `width` x `height` and raises it: where
// no window manager acts on the full-screen request, the window would stay
// where and as large as it was.
void X11CoverDisplay(SDL_Window* window, int width, int height);

// Whether some lit CRTC shows `width` x `height` (RandR); nullopt where it
// cannot be told (not X11, no lit CRTC).
std::optional<bool> X11ShowsSize(SDL_Window* window, int width, int height);

// Every image as _NET_WM_ICON, for window managers and task bars that pick a
// size (SDL sets one).
void X11SetIcons(SDL_Window* window, const std::vector<WindowIconImage>& images);

// WM_NAME as a plain STRING: SDL writes it as UTF8_STRING, which ICCCM does
// not define and older tools (xdotool among them) cannot read. Only for an
// ASCII caption; _NET_WM_NAME keeps the UTF-8 form.
void X11StorePlainName(SDL_Window* window, const std::string& caption);

// SDL_DestroyWindow, and the colormap SDL made for the X window freed (SDL
// never frees it, and a window's colormap outlives the window).
void X11DestroyWindow(SDL_Window* window);

}  // namespace fw
