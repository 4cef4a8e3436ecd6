// fenwold-guardian: puts the desktop's display mode back when fenwold-logo
// ends in a changed mode, however it ends (even SIGKILL, which no handler in
// the program can catch).
//
// PLATFORM: X11 with RandR 1.2+, on its own X connection (DISPLAY).
// LIMITATIONS: restores the CRTC configuration (mode, position, rotation,
// outputs) and the screen size recorded when told the mode is about to
// change; settings of another client made in between are overwritten.
// Copies of the program are told apart by process id, so copies on one
// display are taken to run on one machine.
// DEPENDENCIES: libX11, libXrandr.
//
// The record is shared by every copy on the display: the root window's
// property _FENWOLD_DESKTOP_MODE holds the desktop's mode and the process
// ids of the copies that hold the screen in a changed mode. The first copy
// to change writes it; a copy that changes while others are listed takes
// the desktop's mode from it; each copy leaving takes itself off, and the
// last one puts the recorded mode back and removes the property. Entries
// of copies that are gone are dropped; a property with none left is stale
// and recorded afresh. Reads and writes happen with the server grabbed.
//
// Protocol (platform/sdl/guardian_protocol.h): the program writes one byte
// per message on our standard input; we reply on standard output. End of
// file means the program is gone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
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

bool SameMode(const DesktopMode& a, const DesktopMode& b) {
  if (a.width != b.width || a.height != b.height || a.crtcs.size() != b.crtcs.size()) return false;
  for (std::size_t i = 0; i < a.crtcs.size(); ++i) {
    const CrtcState &x = a.crtcs[i], &y = b.crtcs[i];
    if (x.crtc != y.crtc || x.x != y.x || x.y != y.y || x.mode != y.mode ||
        x.rotation != y.rotation || x.outputs != y.outputs)
      return false;
  }
  return true;
}

struct SharedRecord {
  DesktopMode desktop;
  std::vector<long> holders;  // process ids of the copies with the screen changed
};

std::string Format(const SharedRecord& r) {
  std::ostringstream o;
  o << "fenwold-desktop 1\nscreen " << r.desktop.width << ' ' << r.desktop.height << ' '
    << r.desktop.mmWidth << ' ' << r.desktop.mmHeight << '\n';
  for (const CrtcState& c : r.desktop.crtcs) {
    o << "crtc " << c.crtc << ' ' << c.x << ' ' << c.y << ' ' << c.mode << ' ' << c.rotation << ' '
      << c.outputs.size();
    for (RROutput out : c.outputs) o << ' ' << out;
    o << '\n';
  }
  o << "holders";
  for (long pid : r.holders) o << ' ' << pid;
  o << '\n';
  return o.str();
}

// False for text that is not a record we wrote.
bool Parse(const std::string& text, SharedRecord& r) {
  std::istringstream in(text);
  std::string word;
  int version = 0;
  if (!(in >> word >> version) || word != "fenwold-desktop" || version != 1) return false;
  if (!(in >> word) || word != "screen") return false;
  if (!(in >> r.desktop.width >> r.desktop.height >> r.desktop.mmWidth >> r.desktop.mmHeight))
    return false;
  while (in >> word) {
    if (word == "crtc") {
      CrtcState c;
      std::size_t n = 0;
      unsigned rotation = 0;
      if (!(in >> c.crtc >> c.x >> c.y >> c.mode >> rotation >> n) || n > 64) return false;
      c.rotation = static_cast<Rotation>(rotation);
      c.outputs.resize(n);
      for (RROutput& out : c.outputs)
        if (!(in >> out)) return false;
      r.desktop.crtcs.push_back(std::move(c));
    } else if (word == "holders") {
      long pid = 0;
      while (in >> pid) r.holders.push_back(pid);
      return true;
    } else {
      return false;
    }
  }
  return false;
}

bool Alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

class SharedDesktop {
 public:
  SharedDesktop(Display* dpy, long self)
      : dpy_(dpy), atom_(XInternAtom(dpy, "_FENWOLD_DESKTOP_MODE", False)), self_(self) {}

  // Joins the record; true when another live copy had it (the screen was
  // switched by another copy). `desktop` is the desktop's mode either way.
  bool Join(DesktopMode& desktop) {
    XGrabServer(dpy_);
    SharedRecord r;
    const bool found = Read(r);
    std::erase_if(r.holders, [&](long pid) { return !Alive(pid); });
    // Our own program listed already: a guardian before us died, and its
    // record is the one to keep.
    const bool mine = std::find(r.holders.begin(), r.holders.end(), self_) != r.holders.end();
    std::erase(r.holders, self_);
    const bool shared = found && !r.holders.empty();
    if (!shared && !(found && mine)) r = SharedRecord{Record(dpy_), {}};
    r.holders.push_back(self_);
    Write(r);
    XUngrabServer(dpy_);
    XSync(dpy_, False);
    desktop = r.desktop;
    return shared;
  }

  // Leaves the record; the last copy puts `desktop` back (the record's,
  // when there is one) and removes it.
  void Leave(const DesktopMode& fallback) {
    XGrabServer(dpy_);
    SharedRecord r;
    const bool found = Read(r);
    std::erase_if(r.holders, [&](long pid) { return pid == self_ || !Alive(pid); });
    if (found && !r.holders.empty()) {
      Write(r);  // others still hold the screen: the last of them restores
    } else {
      const DesktopMode& desktop = found ? r.desktop : fallback;
      if (!SameMode(Record(dpy_), desktop)) Restore(dpy_, desktop);
      XDeleteProperty(dpy_, DefaultRootWindow(dpy_), atom_);
    }
    XUngrabServer(dpy_);
    XSync(dpy_, False);
  }

 private:
  bool Read(SharedRecord& r) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), atom_, 0, 65536, False, XA_STRING,
                           &type, &format, &n, &after, &data) != Success)
      return false;
    const bool ok = data && type == XA_STRING && format == 8 &&
                    Parse(std::string(reinterpret_cast<char*>(data), n), r);
    if (data) XFree(data);
    return ok;
  }
  void Write(const SharedRecord& r) {
    const std::string text = Format(r);
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), atom_, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  }

  Display* dpy_;
  Atom atom_;
  long self_;
};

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
  // The program that started us is the copy this guardian stands for.
  SharedDesktop shared(dpy, static_cast<long>(getppid()));
  DesktopMode desktop;
  bool another = false;
  for (;;) {
    char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    const fw::GuardianAction a = n == 1 ? protocol.OnByte(byte) : protocol.OnEof();
    if (a.record) another = shared.Join(desktop);
    if (a.reply) {
      const char ready = another ? fw::kGuardianShared : fw::kGuardianReady;
      if (write(STDOUT_FILENO, &ready, 1) != 1) {
        // The program is gone; its pipe's end of file follows.
      }
    }
    if (a.restore) shared.Leave(desktop);
    if (a.exit) break;
  }
  XCloseDisplay(dpy);
  return 0;
}
