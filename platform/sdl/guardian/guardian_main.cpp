// fenwold-guardian: puts the desktop's display mode back when fenwold-logo
// ends in a changed mode, however it ends (even SIGKILL, which no handler in
// the program can catch).
//
// PLATFORM: X11 with RandR 1.2+, on its own X connection (DISPLAY).
// LIMITATIONS: restores the CRTC configuration (mode, position, rotation,
// outputs) and the screen size recorded when told the mode is about to
// change; settings of another client made in between are overwritten.
// DEPENDENCIES: libX11, libXrandr.
//
// Protocol (platform/sdl/guardian_protocol.h): the program writes one byte
// per message on our standard input; we reply on standard output. End of
// file means the program is gone.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/sdl/guardian_protocol.h"

namespace {

struct CrtcState {
  RRCrtc crtc = 0;
  int x = 0, y = 0;
  RRMode mode = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
};

struct DesktopMode {
  int width = 0, height = 0, mmWidth = 0, mmHeight = 0;
  std::vector<CrtcState> crtcs;
};

DesktopMode Record(Display* dpy) {
  DesktopMode d;
  const Window root = DefaultRootWindow(dpy);
  const int screen = DefaultScreen(dpy);
  d.width = DisplayWidth(dpy, screen);
  d.height = DisplayHeight(dpy, screen);
  d.mmWidth = DisplayWidthMM(dpy, screen);
  d.mmHeight = DisplayHeightMM(dpy, screen);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (!res) return d;
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
    if (!info) continue;
    CrtcState c;
    c.crtc = res->crtcs[i];
    c.x = info->x;
    c.y = info->y;
    c.mode = info->mode;
    c.rotation = info->rotation;
    c.outputs.assign(info->outputs, info->outputs + info->noutput);
    d.crtcs.push_back(std::move(c));
    XRRFreeCrtcInfo(info);
  }
  XRRFreeScreenResources(res);
  return d;
}

void Restore(Display* dpy, const DesktopMode& d) {
  const Window root = DefaultRootWindow(dpy);
  const int screen = DefaultScreen(dpy);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (!res) return;
  const bool grow = d.width >= DisplayWidth(dpy, screen) && d.height >= DisplayHeight(dpy, screen);
  // A screen growing back is resized before the CRTCs fill it; one
  // shrinking back after they no longer reach past it.
  if (grow && d.width > 0) XRRSetScreenSize(dpy, root, d.width, d.height, d.mmWidth, d.mmHeight);
  for (const CrtcState& c : d.crtcs) {
    XRRSetCrtcConfig(dpy, res, c.crtc, CurrentTime, c.x, c.y, c.mode, c.rotation,
                     const_cast<RROutput*>(c.outputs.data()), static_cast<int>(c.outputs.size()));
  }
  if (!grow && d.width > 0) XRRSetScreenSize(dpy, root, d.width, d.height, d.mmWidth, d.mmHeight);
  XRRFreeScreenResources(res);
  XSync(dpy, False);
}

// A failing request (a CRTC gone since it was recorded) must not end the
// guardian before it has tried the rest.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
  // Ctrl-C, a hang-up or a TERM sent to the program's whole group must not
  // take us with it: we end when the program's pipe closes.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) return 3;
  XSetErrorHandler(IgnoreXError);

  fw::GuardianProtocol protocol;
  DesktopMode desktop;
  for (;;) {
    char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    const fw::GuardianAction a = n == 1 ? protocol.OnByte(byte) : protocol.OnEof();
    if (a.record) desktop = Record(dpy);
    if (a.reply) {
      const char ready = fw::kGuardianReady;
      if (write(STDOUT_FILENO, &ready, 1) != 1) {
        // The program is gone; its pipe's end of file follows.
      }
    }
    if (a.restore) Restore(dpy, desktop);
    if (a.exit) break;
  }
  XCloseDisplay(dpy);
  return 0;
}
