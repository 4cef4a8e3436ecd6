// fenwold-guardian: puts the desktop's display mode back when fenwold-logo
// ends in a changed mode, however it ends (even SIGKILL, which no handler in
// the program can catch).
//
// PLATFORM: X11 with RandR 1.2+ and XFixes 1+, on its own X connection
// (DISPLAY).
// LIMITATIONS: puts back only the mode of each CRTC that is lit, where all
// its outputs offer the recorded mode, and the screen size; position,
// rotation and outputs are left as they are. A mode another client sets in
// between is overwritten by the last holder's restore.
// DEPENDENCIES: libX11, libXrandr, libXfixes.
//
// Usage: fenwold-guardian _FENWOLD_HOLDER_<n> [--resume]: the selection
// that the program which started us owns (guardian_protocol.h); --resume
// when we replace a guardian of that program that died with the mode
// changed, whose record on the copy's window we then keep. Its owner window is
// the copy: while the copy holds the screen in a changed mode, that
// window's property _FENWOLD_DESKTOP_MODE carries the desktop's mode. The
// first copy to change records the display's mode there; a copy that
// changes while another live holder's window carries a record takes the
// desktop's mode from it; the last holder to leave puts it back. Liveness
// is the X server's: a copy whose connection closed has neither selection
// nor window, so its record is gone with it. Reads and writes happen with
// the server grabbed. A change to our copy's record that we did not make
// is undone at once.
//
// Protocol (platform/sdl/guardian_protocol.h): the program writes one byte
// per message on our standard input; we reply on standard output. End of
// file, or the X server dropping the copy's selection, means the program
// is gone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdl/guardian_protocol.h"

namespace {

using fw::CrtcRecord;
using fw::DesktopRecord;
using fw::DisplayOffer;

// What RandR says the display is now, and (with `offers`) what its outputs
// offer; joining needs only the former.
DisplayOffer Offer(Display* dpy, bool offers = true) {
  DisplayOffer d;
  const Window root = DefaultRootWindow(dpy);
  const int screen = DefaultScreen(dpy);
  // The screen's size as it is now: Xlib's DisplayWidth is the size when
  // the connection was opened. Its millimetres keep that size's density.
  Window rootBack = None;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(dpy, root, &rootBack, &x, &y, &w, &h, &border, &depth)) {
    d.current.width = static_cast<int>(w);
    d.current.height = static_cast<int>(h);
  } else {
    d.current.width = DisplayWidth(dpy, screen);
    d.current.height = DisplayHeight(dpy, screen);
  }
  d.current.mmWidth = static_cast<int>(static_cast<long long>(DisplayWidthMM(dpy, screen)) *
                                       d.current.width / std::max(1, DisplayWidth(dpy, screen)));
  d.current.mmHeight = static_cast<int>(static_cast<long long>(DisplayHeightMM(dpy, screen)) *
                                        d.current.height / std::max(1, DisplayHeight(dpy, screen)));
  if (offers) XRRGetScreenSizeRange(dpy, root, &d.minWidth, &d.minHeight, &d.maxWidth, &d.maxHeight);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (!res) return d;
  for (int i = 0; i < res->nmode && offers; ++i)
    d.modes.push_back({res->modes[i].id, static_cast<int>(res->modes[i].width),
                       static_cast<int>(res->modes[i].height)});
  for (int i = 0; i < res->noutput && offers; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(dpy, res, res->outputs[i]);
    if (!info) continue;
    d.outputs.push_back({res->outputs[i], std::vector<unsigned long>(info->modes, info->modes + info->nmode)});
    XRRFreeOutputInfo(info);
  }
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
    if (!info) continue;
    CrtcRecord c;
    c.crtc = res->crtcs[i];
    c.x = info->x;
    c.y = info->y;
    c.mode = info->mode;
    c.rotation = info->rotation;
    c.outputs.assign(info->outputs, info->outputs + info->noutput);
    d.current.crtcs.push_back(std::move(c));
    XRRFreeCrtcInfo(info);
  }
  XRRFreeScreenResources(res);
  return d;
}

// Puts `recorded` back as far as PlanRestore allows; with the server grabbed.
void Restore(Display* dpy, const DesktopRecord& recorded) {
  const DisplayOffer now = Offer(dpy);
  const fw::RestorePlan plan = fw::PlanRestore(recorded, now);
  if (plan.Empty()) return;
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (!res) return;
  // A screen growing is resized before the CRTCs fill it; one shrinking
  // after they no longer reach past it.
  const int growW = std::max(plan.width, now.current.width);
  const int growH = std::max(plan.height, now.current.height);
  const bool grow = plan.resize && (growW != now.current.width || growH != now.current.height);
  if (grow) XRRSetScreenSize(dpy, root, growW, growH, plan.mmWidth, plan.mmHeight);
  for (const CrtcRecord& c : plan.crtcs) {
    std::vector<RROutput> outputs(c.outputs.begin(), c.outputs.end());
    XRRSetCrtcConfig(dpy, res, c.crtc, CurrentTime, c.x, c.y, c.mode,
                     static_cast<Rotation>(c.rotation), outputs.data(),
                     static_cast<int>(outputs.size()));
  }
  if (plan.resize && (plan.width != growW || plan.height != growH || !grow))
    XRRSetScreenSize(dpy, root, plan.width, plan.height, plan.mmWidth, plan.mmHeight);
  XRRFreeScreenResources(res);
  XSync(dpy, False);
}

// A failing request (a CRTC gone since it was recorded, a holder window
// destroyed under us) must not end the guardian before it has done the rest.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The holders of the display, and our copy among them.
class SharedDesktop {
 public:
  SharedDesktop(Display* dpy, Atom self, Window selfWindow)
      : dpy_(dpy),
        record_(XInternAtom(dpy, fw::kDesktopRecordProperty, False)),
        self_(self),
        selfWindow_(selfWindow) {
    // In one round trip.
    std::vector<std::string> names;
    std::vector<char*> pointers;
    for (int n = 0; n < fw::kHolderSelections; ++n) names.push_back(fw::HolderSelectionName(n));
    for (std::string& name : names) pointers.push_back(name.data());
    XInternAtoms(dpy, pointers.data(), fw::kHolderSelections, False, holders_.data());
  }

  // Joins the record; true when another live holder had one (the screen
  // was switched by another copy). `desktop` is the desktop's mode either
  // way; when it holds a record already (our copy held the screen before
  // and gave it up), that is kept where no other holder has one: a copy
  // taking the screen back may find its own mode set already, since SDL
  // enters full screen again as the window comes back.
  // With `resume` (we stand in for a guardian of our copy that died while
  // the mode was changed), the record our copy's window carries is that
  // guardian's and is kept; else whatever is there was written by another
  // client while our copy held nothing, and is not read.
  bool Join(DesktopRecord& desktop, bool recordedBefore, bool resume) {
    XGrabServer(dpy_);
    std::optional<DesktopRecord> r;
    if (resume) r = Read(selfWindow_);
    const bool mine = r.has_value();
    bool shared = false;
    if (!mine) {
      r = OthersRecord();
      shared = r.has_value();
    }
    if (!r) r = recordedBefore ? desktop : Offer(dpy_, false).current;
    // A record on the root window is another client's (an old version's
    // leftover, or anyone's): never read, and cleared so it misleads nobody.
    XDeleteProperty(dpy_, DefaultRootWindow(dpy_), record_);
    desktop = *r;
    written_ = fw::FormatDesktopRecord(desktop);
    Write();
    XUngrabServer(dpy_);
    XSync(dpy_, False);
    joined_ = true;
    return shared;
  }

  // Leaves the record; with `restore`, the last holder puts `desktop` back
  // (where the display is not in it already).
  void Leave(const DesktopRecord& desktop, bool restore) {
    joined_ = false;
    XGrabServer(dpy_);
    XDeleteProperty(dpy_, selfWindow_, record_);  // gone already if the copy is
    if (restore && !OthersRecord()) Restore(dpy_, desktop);
    XUngrabServer(dpy_);
    XSync(dpy_, False);
  }

  // Our copy's record changed: put ours back unless it is ours already.
  void Check() {
    if (!joined_) return;
    XGrabServer(dpy_);
    if (ReadText(selfWindow_) != written_) Write();
    XUngrabServer(dpy_);
    XFlush(dpy_);
  }

  Atom RecordAtom() const { return record_; }

 private:
  // The record of the first other live holder that carries a readable one.
  std::optional<DesktopRecord> OthersRecord() {
    for (Atom a : holders_) {
      if (a == self_) continue;
      const Window owner = XGetSelectionOwner(dpy_, a);
      if (owner == None) continue;
      if (std::optional<DesktopRecord> r = Read(owner)) return r;
    }
    return std::nullopt;
  }
  std::optional<std::string> ReadText(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // 16 KiB: a record of ours is far smaller; a larger one is not ours.
    if (XGetWindowProperty(dpy_, w, record_, 0, 4096, False, XA_STRING, &type, &format, &n,
                           &after, &data) != Success)
      return std::nullopt;
    std::optional<std::string> text;
    if (data && type == XA_STRING && format == 8 && after == 0)
      text = std::string(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return text;
  }
  std::optional<DesktopRecord> Read(Window w) {
    const std::optional<std::string> text = ReadText(w);
    return text ? fw::ParseDesktopRecord(*text) : std::nullopt;
  }
  void Write() {
    XChangeProperty(dpy_, selfWindow_, record_, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(written_.data()),
                    static_cast<int>(written_.size()));
  }

  Display* dpy_;
  Atom record_;
  Atom self_;
  Window selfWindow_;
  std::array<Atom, fw::kHolderSelections> holders_{};
  std::string written_;
  bool joined_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C, a hang-up or a TERM sent to the program's whole group must not
  // take us with it: we end when the program's pipe closes.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  if (argc < 2 || argc > 3 || !fw::HolderSelectionIndex(argv[1]) ||
      (argc == 3 && std::strcmp(argv[2], "--resume") != 0))
    return 2;
  const bool resume = argc == 3;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  int eventBase = 0, errorBase = 0, fixesEvent = 0, fixesError = 0;
  if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) return 3;
  if (!XFixesQueryExtension(dpy, &fixesEvent, &fixesError)) return 3;
  int fixesMajor = 1, fixesMinor = 0;
  XFixesQueryVersion(dpy, &fixesMajor, &fixesMinor);
  XSetErrorHandler(IgnoreXError);

  // The copy we stand for: the owner of its selection, now. Told by the
  // server when that changes (its connection closed, above all).
  const Atom self = XInternAtom(dpy, argv[1], False);
  XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), self,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  const Window copy = XGetSelectionOwner(dpy, self);
  if (copy == None) return 4;  // the program is gone already
  XSelectInput(dpy, copy, PropertyChangeMask);
  XSync(dpy, False);
  bool copyGone = XGetSelectionOwner(dpy, self) != copy;

  fw::GuardianProtocol protocol;
  SharedDesktop shared(dpy, self, copy);
  DesktopRecord desktop;
  bool recorded = false;  // `desktop` holds what an earlier join found
  bool another = false;
  for (;;) {
    std::optional<fw::GuardianAction> a;
    // The X server's word first: events already read arrive without the
    // socket becoming readable.
    while (!copyGone && XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == fixesEvent + XFixesSelectionNotify) {
        const auto& s = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
        if (s.selection == self && (s.subtype != XFixesSetSelectionOwnerNotify || s.owner != copy))
          copyGone = true;
      } else if (e.type == PropertyNotify && e.xproperty.window == copy &&
                 e.xproperty.atom == shared.RecordAtom()) {
        shared.Check();
      }
    }
    if (copyGone) {
      a = protocol.OnEof();
    } else {
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        a = protocol.OnEof();
      } else if (p[0].revents) {
        char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        a = n == 1 ? protocol.OnByte(byte) : protocol.OnEof();
      } else if (p[1].revents & (POLLHUP | POLLERR)) {
        break;  // the X server is gone: nothing left to restore on
      } else {
        continue;  // X events: read at the top
      }
    }
    if (a->record) {
      another = shared.Join(desktop, recorded, resume && !recorded);
      recorded = true;
    }
    if (a->reply) {
      const char ready = another ? fw::kGuardianShared : fw::kGuardianReady;
      if (write(STDOUT_FILENO, &ready, 1) != 1) {
        // The program is gone; its pipe's end of file follows.
      }
    }
    if (a->leave) shared.Leave(desktop, a->restore);
    if (a->exit) break;
  }
  XCloseDisplay(dpy);
  return 0;
}
