// frame-counter: counts the frames a window really receives, from outside
// the program, through the X DAMAGE extension. Every rectangle the server
// draws into the window is reported raw; their areas are summed and divided
// by the window's area, so a frame put in several strips counts once and a
// frame that never reached the window does not count at all.
//
//   frame-counter --title TEXT [--pid PID] [--seconds S] [--skip S]
//                 [--wait S] [--bins MS] [--first] [--rects] [--fullscreen]
//                 [--window ID]
//
// It waits (up to --wait seconds, default 30) for a viewable window whose
// title is exactly TEXT (of process PID, when given), or takes window ID,
// then watches it. --skip S lets S seconds pass after the first whole frame
// before counting; it then counts for --seconds S (default 3) and prints
//
//   window 0x1e00007 1024x768
//   first-frame 1766582400.123456      (when the window first held a whole frame)
//   frames 2412.00 in 3.0001 s: 803.97 per second
//
// Times are CLOCK_REALTIME seconds, to compare with `date +%s.%N`. --first
// stops at the first whole frame. --rects prints every damaged rectangle as
// it arrives ("rect T X,Y WxH of WxH"). With --fullscreen, the first whole
// frame is one drawn while the window covers the screen (not its first paint
// before the display mode changed). --bins MS also prints the frames of each
// MS-long bin ("bin T N", T its end in CLOCK_REALTIME seconds). The
// count also ends, early, when the window is destroyed or unmapped.
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* p) {
  return Reply<T>(p, &std::free);
}

double RealNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double MonoNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Options {
  std::string title;
  long pid = -1;
  xcb_window_t window = XCB_NONE;
  double seconds = 3.0;
  double skip = 0.0;
  double wait = 30.0;
  double binMs = 0.0;
  bool first = false;
  bool rects = false;
  bool fullscreen = false;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "frame-counter: %s\n"
               "usage: frame-counter (--title TEXT [--pid PID] | --window ID) [--seconds S]\n"
               "                     [--skip S] [--wait S] [--bins MS] [--first] [--rects]\n"
               "                     [--fullscreen]\n",
               why);
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--first" || a == "--rects" || a == "--fullscreen") {
      (a == "--first" ? o.first : a == "--rects" ? o.rects : o.fullscreen) = true;
      continue;
    }
    if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
    const char* v = argv[++i];
    char* end = nullptr;
    if (a == "--title") {
      o.title = v;
      continue;
    }
    if (a == "--window") {
      o.window = static_cast<xcb_window_t>(std::strtoul(v, &end, 0));
    } else if (a == "--pid") {
      o.pid = std::strtol(v, &end, 10);
    } else {
      const double d = std::strtod(v, &end);
      if (a == "--seconds")
        o.seconds = d;
      else if (a == "--skip")
        o.skip = d;
      else if (a == "--wait")
        o.wait = d;
      else if (a == "--bins")
        o.binMs = d;
      else
        Usage(("unknown option " + a).c_str());
      if (d < 0) Usage(("negative value for " + a).c_str());
    }
    if (!end || *end) Usage(("not a number after " + a).c_str());
  }
  if (o.title.empty() && o.window == XCB_NONE) Usage("needs --title or --window");
  return o;
}

class Finder {
 public:
  Finder(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {
    netWmName_ = Atom("_NET_WM_NAME");
    netWmPid_ = Atom("_NET_WM_PID");
    utf8_ = Atom("UTF8_STRING");
  }

  // A viewable window titled `title` (of process `pid` when >= 0), searched
  // three levels down from the root (a window manager's frames hold the
  // client windows); XCB_NONE when there is none.
  xcb_window_t Find(const std::string& title, long pid) {
    std::vector<xcb_window_t> level{root_};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      std::vector<xcb_window_t> next;
      std::vector<xcb_query_tree_cookie_t> trees;
      for (xcb_window_t w : level) trees.push_back(xcb_query_tree(c_, w));
      for (auto& cookie : trees) {
        auto tree = Own(xcb_query_tree_reply(c_, cookie, nullptr));
        if (!tree) continue;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        next.insert(next.end(), kids, kids + xcb_query_tree_children_length(tree.get()));
      }
      // All requests first, then the replies: one round trip per level.
      struct Probe {
        xcb_window_t w;
        xcb_get_window_attributes_cookie_t attrs;
        xcb_get_property_cookie_t name, netName, pid;
      };
      std::vector<Probe> probes;
      for (xcb_window_t w : next)
        probes.push_back(
            {w, xcb_get_window_attributes(c_, w),
             xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
             xcb_get_property(c_, 0, w, netWmName_, utf8_, 0, 256),
             xcb_get_property(c_, 0, w, netWmPid_, XCB_ATOM_CARDINAL, 0, 1)});
      xcb_window_t found = XCB_NONE;
      for (auto& p : probes) {
        auto attrs = Own(xcb_get_window_attributes_reply(c_, p.attrs, nullptr));
        auto name = Own(xcb_get_property_reply(c_, p.name, nullptr));
        auto netName = Own(xcb_get_property_reply(c_, p.netName, nullptr));
        auto pidProp = Own(xcb_get_property_reply(c_, p.pid, nullptr));
        if (found != XCB_NONE || !attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        if (!(Text(name.get()) == title || Text(netName.get()) == title)) continue;
        if (pid >= 0) {
          if (!pidProp || xcb_get_property_value_length(pidProp.get()) < 4) continue;
          std::uint32_t value = 0;
          std::memcpy(&value, xcb_get_property_value(pidProp.get()), 4);
          if (static_cast<long>(value) != pid) continue;
        }
        found = p.w;
      }
      if (found != XCB_NONE) return found;
      level = std::move(next);
    }
    return XCB_NONE;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    auto r = Own(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  static std::string Text(const xcb_get_property_reply_t* r) {
    if (!r || r->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r)));
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t netWmName_ = XCB_ATOM_NONE, netWmPid_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE;
};

}  // namespace

int main(int argc, char** argv) {
  const Options opt = ParseOptions(argc, argv);
  int screenNo = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "frame-counter: cannot open the display (DISPLAY=...)\n");
    return 1;
  }
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
  if (!ext || !ext->present) {
    std::fprintf(stderr, "frame-counter: the X server has no DAMAGE extension\n");
    return 1;
  }
  auto version = Own(xcb_damage_query_version_reply(
      c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
  if (!version) {
    std::fprintf(stderr, "frame-counter: DAMAGE did not answer its version query\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;

  xcb_window_t win = opt.window;
  if (win == XCB_NONE) {
    Finder finder(c, root);
    const double until = MonoNow() + opt.wait;
    while ((win = finder.Find(opt.title, opt.pid)) == XCB_NONE) {
      if (MonoNow() > until) {
        std::fprintf(stderr, "frame-counter: no window titled \"%s\" within %.1f s\n",
                     opt.title.c_str(), opt.wait);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Size changes and the window's end come as structure events; so do the
  // root window's size changes (a new display mode).
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, win, XCB_CW_EVENT_MASK, &mask);
  if (opt.fullscreen) xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  auto rootGeometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  std::int32_t rootWidth = rootGeometry ? rootGeometry->width : 0;
  std::int32_t rootHeight = rootGeometry ? rootGeometry->height : 0;
  const xcb_damage_damage_t damage = xcb_generate_id(c);
  xcb_damage_create(c, damage, win, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr));
  if (!geometry) {
    std::fprintf(stderr, "frame-counter: window 0x%x went away\n", win);
    return 1;
  }
  std::int32_t width = geometry->width, height = geometry->height;
  std::printf("window 0x%x %dx%d\n", win, width, height);
  std::fflush(stdout);

  const std::uint8_t damageNotify = version ? ext->first_event + XCB_DAMAGE_NOTIFY : 0;
  double pixels = 0;       // damaged area since the last whole frame was seen
  bool haveFirst = false;  // the window has held a whole frame
  double countFrom = 0;    // monotonic time counting begins, once known
  bool counting = false;
  double counted = 0;  // frames since counting began
  double binEnd = 0, binFrames = 0;
  double countEnd = 0;
  bool ended = false;
  const int fd = xcb_get_file_descriptor(c);
  const double realOffset = RealNow() - MonoNow();

  auto flushBins = [&](double now) {
    if (opt.binMs <= 0) return;
    while (now >= binEnd) {
      std::printf("bin %.6f %.2f\n", binEnd + realOffset, binFrames);
      binFrames = 0;
      binEnd += opt.binMs / 1000.0;
    }
  };

  while (!ended) {
    const double now = MonoNow();
    if (counting && now >= countEnd) break;
    if (haveFirst && !counting && now >= countFrom) {
      counting = true;
      countEnd = countFrom + opt.seconds;
      binEnd = countFrom + opt.binMs / 1000.0;
    }
    int timeoutMs = 50;
    if (counting)
      timeoutMs = std::max(0, static_cast<int>((countEnd - now) * 1000.0) + 1);
    else if (haveFirst)
      timeoutMs = std::max(0, static_cast<int>((countFrom - now) * 1000.0) + 1);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, std::min(timeoutMs, 50));
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      auto event = Own(raw);
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == 0) {
        ended = true;  // an error: the window (and its damage) went away
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event.get());
        if (e->window == win) {
          width = e->width;
          height = e->height;
        } else if (e->window == root) {
          rootWidth = e->width;
          rootHeight = e->height;
        }
      } else if (type == XCB_DESTROY_NOTIFY || type == XCB_UNMAP_NOTIFY) {
        ended = true;
      } else if (type == damageNotify) {
        auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
        if (opt.rects)
          std::printf("rect %.6f %d,%d %dx%d of %dx%d\n", RealNow(), e->area.x, e->area.y,
                      e->area.width, e->area.height, width, height);
        // Raw rectangles are in window coordinates; keep only what lies inside.
        const std::int32_t x0 = std::max<std::int32_t>(0, e->area.x);
        const std::int32_t y0 = std::max<std::int32_t>(0, e->area.y);
        const std::int32_t x1 = std::min<std::int32_t>(width, e->area.x + e->area.width);
        const std::int32_t y1 = std::min<std::int32_t>(height, e->area.y + e->area.height);
        if (x1 <= x0 || y1 <= y0 || width <= 0 || height <= 0) continue;
        const double frames =
            static_cast<double>(x1 - x0) * (y1 - y0) / (static_cast<double>(width) * height);
        const double at = MonoNow();
        if (!haveFirst) {
          // What the window showed before it covered the screen (its first
          // paint in the desktop's mode) is no frame of the full-screen run.
          if (opt.fullscreen && (width != rootWidth || height != rootHeight)) {
            pixels = 0;
            continue;
          }
          pixels += frames;
          if (pixels >= 1.0 - 1e-9) {
            haveFirst = true;
            std::printf("first-frame %.6f\n", RealNow());
            std::fflush(stdout);
            if (opt.first) return 0;
            countFrom = at + opt.skip;
          }
          continue;
        }
        if (!counting && at >= countFrom) {
          counting = true;
          countEnd = countFrom + opt.seconds;
          binEnd = countFrom + opt.binMs / 1000.0;
        }
        if (!counting) continue;
        if (at >= countEnd) break;
        flushBins(at);
        counted += frames;
        binFrames += frames;
      }
    }
  }
  const double stop = counting ? std::min(MonoNow(), countEnd) : MonoNow();
  if (!haveFirst) {
    std::fprintf(stderr, "frame-counter: window 0x%x never held a whole frame\n", win);
    return 1;
  }
  if (!counting) {
    std::fprintf(stderr, "frame-counter: the window ended before counting began\n");
    return 1;
  }
  flushBins(stop);
  const double span = stop - countFrom;
  std::printf("frames %.2f in %.4f s: %.2f per second\n", counted, span,
              span > 0 ? counted / span : 0.0);
  xcb_disconnect(c);
  return 0;
}
