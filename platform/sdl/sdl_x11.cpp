// PLATFORM: SDL2 on X11. The X window behind an SDL window and the X
// requests the SDL display makes on it (see sdl_x11.h), and whether the
// server is Xwayland.
// LIMITATIONS: SDL's own X connection is used as SDL leaves it (requests
// are flushed, never synced); Xwayland is recognised by its extension or
// its outputs' names.
// DEPENDENCIES: SDL2 built with its X11 driver, libX11, libXrandr.
#include "platform/sdl/sdl_x11.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/sdl/sdl_display.h"

namespace fw {

std::optional<X11Window> X11WindowOf(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!window) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return X11Window{info.info.x11.display, info.info.x11.window};
#else
  (void)window;
  return std::nullopt;
#endif
}

bool IsXwayland() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  // Xwayland's outputs are named XWAYLAND0, XWAYLAND1, ...; newer servers
  // also have an extension of that name.
  int opcode = 0, event = 0, error = 0;
  bool xwayland = XQueryExtension(dpy, "XWAYLAND", &opcode, &event, &error);
  if (!xwayland) {
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy))) {
      for (int i = 0; i < res->noutput && !xwayland; ++i) {
        XRROutputInfo* out = XRRGetOutputInfo(dpy, res, res->outputs[i]);
        if (!out) continue;
        xwayland = std::string(out->name, static_cast<std::size_t>(out->nameLen)).rfind("XWAYLAND", 0) == 0;
        XRRFreeOutputInfo(out);
      }
      XRRFreeScreenResources(res);
    }
  }
  XCloseDisplay(dpy);
  return xwayland;
}

void X11CoverDisplay(SDL_Window* window, int width, int height) {
  const std::optional<X11Window> x = X11WindowOf(window);
  if (!x) return;
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(0, &bounds) != 0) bounds = SDL_Rect{0, 0, width, height};
  XMoveResizeWindow(x->display, x->window, bounds.x, bounds.y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XRaiseWindow(x->display, x->window);
  XFlush(x->display);
}

std::optional<bool> X11ShowsSize(SDL_Window* window, int width, int height) {
  const std::optional<X11Window> x = X11WindowOf(window);
  if (!x) return std::nullopt;
  Display* dpy = x->display;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  if (!res) return std::nullopt;
  bool lit = false, shows = false;
  for (int i = 0; i < res->ncrtc && !shows; ++i) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
    if (!crtc) continue;
    if (crtc->mode != 0 && crtc->noutput > 0) {
      lit = true;
      shows = static_cast<int>(crtc->width) == width && static_cast<int>(crtc->height) == height;
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(res);
  if (!lit) return std::nullopt;
  return shows;
}

void X11SetIcons(SDL_Window* window, const std::vector<WindowIconImage>& images) {
  const std::optional<X11Window> x = X11WindowOf(window);
  if (!x) return;
  std::vector<unsigned long> data;  // _NET_WM_ICON: width, height, ARGB rows; per size
  for (const WindowIconImage& image : images) {
    data.push_back(static_cast<unsigned long>(image.size));
    data.push_back(static_cast<unsigned long>(image.size));
    data.insert(data.end(), image.argb.begin(), image.argb.end());
  }
  const Atom netWmIcon = XInternAtom(x->display, "_NET_WM_ICON", False);
  XChangeProperty(x->display, x->window, netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
  XFlush(x->display);
}

void X11StorePlainName(SDL_Window* window, const std::string& caption) {
  for (unsigned char c : caption)
    if (c >= 0x80) return;
  const std::optional<X11Window> x = X11WindowOf(window);
  if (!x) return;
  XStoreName(x->display, x->window, caption.c_str());
  XFlush(x->display);
}

void X11DestroyWindow(SDL_Window* window) {
  const std::optional<X11Window> x = X11WindowOf(window);
  Colormap colormap = None;
  if (x) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(x->display, x->window, &attrs) &&
        attrs.colormap != DefaultColormap(x->display, DefaultScreen(x->display)))
      colormap = attrs.colormap;
  }
  SDL_DestroyWindow(window);
  if (colormap != None) {
    XFreeColormap(x->display, colormap);
    XFlush(x->display);
  }
}

}  // namespace fw
