// fw-desktop-record: writes records of the desktop's mode the way another
// client could, for the end-to-end tests of the guardian's shared record.
// A test tool; the display's current configuration is the starting point,
// with the first lit CRTC changed as asked.
//
//   fw-desktop-record root PID...  [CHANGE]
//       writes the root window's _FENWOLD_DESKTOP_MODE in the earlier
//       format ("fenwold-desktop 1", holders by process id), naming PID...
//   fw-desktop-record holders [CHANGE]
//       writes a record in the current format onto the owner window of
//       every _FENWOLD_HOLDER_<n> selection; prints "holders <count>"
//   fw-desktop-record text root|holders FILE
//       writes FILE's bytes, whatever they are, as the root window's record
//       or as every holder window's; prints "holders <count>" for holders
//   fw-desktop-record count
//       prints "holders <count>": the holder selections that have an owner
//   fw-desktop-record hold
//       stands in for a copy of the program: claims the lowest free holder
//       selection as the program does, prints its name, and keeps it until
//       its standard input closes (or it is killed)
//
// CHANGE: --size WxH   the CRTC in a mode of that size (made, offered by no
//                      output, when the display has none) and the screen too
//         --crtc-off   the CRTC off, the screen 64x64
//         --rotate     the CRTC turned a quarter (the screen's sides swapped)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sdl/guardian_protocol.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fw-desktop-record root PID... [CHANGE] | holders [CHANGE] | "
               "text root|holders FILE | count | hold\n");
  return 2;
}

struct Change {
  int width = 0, height = 0;
  bool off = false, rotate = false;
};

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

RRMode ModeOfSize(Display* dpy, XRRScreenResources* res, int w, int h) {
  for (int i = 0; i < res->nmode; ++i)
    if (static_cast<int>(res->modes[i].width) == w && static_cast<int>(res->modes[i].height) == h)
      return res->modes[i].id;
  XRRModeInfo info{};
  std::string name = std::to_string(w) + "x" + std::to_string(h) + "_forged";
  info.width = static_cast<unsigned>(w);
  info.height = static_cast<unsigned>(h);
  info.hTotal = static_cast<unsigned>(w + 160);
  info.vTotal = static_cast<unsigned>(h + 40);
  info.dotClock = static_cast<unsigned long>(info.hTotal) * info.vTotal * 60;
  info.hSyncStart = info.width + 16;
  info.hSyncEnd = info.width + 96;
  info.vSyncStart = info.height + 3;
  info.vSyncEnd = info.height + 7;
  info.name = name.data();
  info.nameLength = static_cast<unsigned>(name.size());
  return XRRCreateMode(dpy, DefaultRootWindow(dpy), &info);
}

// The display's configuration with `change` applied to its first lit CRTC.
fw::DesktopRecord Forge(Display* dpy, const Change& change) {
  const Window root = DefaultRootWindow(dpy);
  fw::DesktopRecord r;
  Window back = None;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(dpy, root, &back, &x, &y, &w, &h, &border, &depth);
  r.width = static_cast<int>(w);
  r.height = static_cast<int>(h);
  r.mmWidth = r.width / 4;
  r.mmHeight = r.height / 4;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (!res) return r;
  bool changed = false;
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
    if (!info) continue;
    fw::CrtcRecord c;
    c.crtc = res->crtcs[i];
    c.x = info->x;
    c.y = info->y;
    c.mode = info->mode;
    c.rotation = info->rotation;
    c.outputs.assign(info->outputs, info->outputs + info->noutput);
    if (!changed && c.mode != 0) {
      changed = true;
      if (change.width > 0) {
        c.mode = ModeOfSize(dpy, res, change.width, change.height);
        r.width = change.width;
        r.height = change.height;
      }
      if (change.off) {
        c.mode = 0;
        c.outputs.clear();
        r.width = r.height = 64;
      }
      if (change.rotate) {
        c.rotation = RR_Rotate_90;
        std::swap(r.width, r.height);
      }
      r.mmWidth = r.width / 4;
      r.mmHeight = r.height / 4;
    }
    r.crtcs.push_back(std::move(c));
    XRRFreeCrtcInfo(info);
  }
  XRRFreeScreenResources(res);
  return r;
}

std::string FormatEarlier(const fw::DesktopRecord& r, const std::vector<long>& pids) {
  std::string t = "fenwold-desktop 1\nscreen " + std::to_string(r.width) + " " +
                  std::to_string(r.height) + " " + std::to_string(r.mmWidth) + " " +
                  std::to_string(r.mmHeight) + "\n";
  for (const fw::CrtcRecord& c : r.crtcs) {
    t += "crtc " + std::to_string(c.crtc) + " " + std::to_string(c.x) + " " + std::to_string(c.y) +
         " " + std::to_string(c.mode) + " " + std::to_string(c.rotation) + " " +
         std::to_string(c.outputs.size());
    for (unsigned long o : c.outputs) t += " " + std::to_string(o);
    t += "\n";
  }
  t += "holders";
  for (long pid : pids) t += " " + std::to_string(pid);
  return t + "\n";
}

void Put(Display* dpy, Window w, const std::string& text) {
  XChangeProperty(dpy, w, XInternAtom(dpy, fw::kDesktopRecordProperty, False), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
}

std::vector<Window> Holders(Display* dpy) {
  std::vector<Window> owners;
  for (int n = 0; n < fw::kHolderSelections; ++n) {
    const Window owner =
        XGetSelectionOwner(dpy, XInternAtom(dpy, fw::HolderSelectionName(n).c_str(), False));
    if (owner != None) owners.push_back(owner);
  }
  return owners;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "hold") {
    if (argc != 2) return Usage();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    XSetWindowAttributes attributes{};
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, 0, InputOnly,
                                   CopyFromParent, 0, &attributes);
    int chosen = -1;
    XGrabServer(dpy);
    for (int n = 0; n < fw::kHolderSelections && chosen < 0; ++n) {
      const Atom a = XInternAtom(dpy, fw::HolderSelectionName(n).c_str(), False);
      if (XGetSelectionOwner(dpy, a) == None) {
        XSetSelectionOwner(dpy, a, w, CurrentTime);
        chosen = n;
      }
    }
    XUngrabServer(dpy);
    XSync(dpy, False);
    if (chosen < 0) return 1;
    std::printf("%s\n", fw::HolderSelectionName(chosen).c_str());
    std::fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    XCloseDisplay(dpy);
    return 0;
  }
  if (command == "text") {
    if (argc != 4) return Usage();
    const std::string where = argv[2];
    std::ifstream in(argv[3], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return Usage();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    XSetErrorHandler(IgnoreXError);
    if (where == "root") {
      Put(dpy, DefaultRootWindow(dpy), text);
    } else {
      const std::vector<Window> owners = Holders(dpy);
      for (Window w : owners) Put(dpy, w, text);
      std::printf("holders %zu\n", owners.size());
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
  }
  std::vector<long> pids;
  Change change;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc &&
        std::sscanf(argv[i + 1], "%dx%d", &change.width, &change.height) == 2) {
      ++i;
    } else if (a == "--crtc-off") {
      change.off = true;
    } else if (a == "--rotate") {
      change.rotate = true;
    } else if (command == "root" && std::strtol(a.c_str(), nullptr, 10) > 0) {
      pids.push_back(std::strtol(a.c_str(), nullptr, 10));
    } else {
      return Usage();
    }
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "fw-desktop-record: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  int status = 0;
  if (command == "root" && !pids.empty()) {
    Put(dpy, DefaultRootWindow(dpy), FormatEarlier(Forge(dpy, change), pids));
  } else if (command == "holders") {
    const std::vector<Window> owners = Holders(dpy);
    const std::string text = fw::FormatDesktopRecord(Forge(dpy, change));
    for (Window w : owners) Put(dpy, w, text);
    std::printf("holders %zu\n", owners.size());
  } else if (command == "count") {
    std::printf("holders %zu\n", Holders(dpy).size());
  } else {
    status = Usage();
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return status;
}
