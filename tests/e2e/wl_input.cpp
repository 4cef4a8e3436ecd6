// fw-wl-input: sends a key or a click to a Wayland compositor the way a
// user's devices would, for the end-to-end tests of headless compositors
// that have no input devices.
//
//   fw-wl-input wlr click            wlroots compositors (sway): a virtual
//                                    pointer moved to the output's centre
//                                    and a left click
//   fw-wl-input mutter key KEYSYM... mutter: KEYSYMs (X keysym names, e.g.
//                                    Alt_L p) pressed in order, released in
//                                    reverse, through its RemoteDesktop API
//   fw-wl-input mutter click         mutter: a left click where the pointer is
//   fw-wl-input mutter hold          mutter: a keyboard and a pointer that stay
//                                    until SIGTERM, as a desktop's own do (a
//                                    seat that loses its last keyboard takes
//                                    the focus from every window)
//
// wlr uses WAYLAND_DISPLAY; mutter the session bus (DBUS_SESSION_BUS_ADDRESS).
// The new device is left a moment before it is used, so that the focused
// client has bound it: events sent before that would be lost.
#include <gio/gio.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLeftButton = 0x110;  // BTN_LEFT

// ------------------------------------------------ wlroots virtual pointer
// zwlr_virtual_pointer_unstable_v1, as the compositor announces it.
extern const wl_interface kVirtualPointerInterface;
const wl_interface* kManagerTypes[] = {&wl_seat_interface, &kVirtualPointerInterface};
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kManagerTypes},
    {"destroy", "", nullptr},
};
const wl_interface kManagerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests,
                                        0, nullptr};
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},          {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},          {"axis", "uuf", kNoTypes},
    {"frame", "", kNoTypes},              {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes},        {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kVirtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests,
                                               0, nullptr};
enum : std::uint32_t { kMotionAbsolute = 1, kButton = 2, kFrame = 4, kDestroy = 8 };

struct Globals {
  wl_seat* seat = nullptr;
  wl_proxy* manager = nullptr;
};

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (!std::strcmp(interface, wl_seat_interface.name) && !g->seat)
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  if (!std::strcmp(interface, kManagerInterface.name))
    g->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManagerInterface, 1));
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

std::uint32_t Now() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

int WlrClick() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "fw-wl-input: cannot connect to the Wayland display\n");
    return 1;
  }
  Globals g;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &g);
  wl_display_roundtrip(display);
  if (!g.manager) {
    std::fprintf(stderr, "fw-wl-input: the compositor offers no virtual pointer\n");
    return 1;
  }
  auto* pointer = wl_proxy_marshal_flags(g.manager, 0, &kVirtualPointerInterface, 1, 0, g.seat,
                                         nullptr);
  wl_display_roundtrip(display);
  std::this_thread::sleep_for(700ms);  // the focused client binds its new pointer
  auto send = [&](std::uint32_t opcode, auto... args) {
    wl_proxy_marshal_flags(pointer, opcode, nullptr, 1, 0, args...);
  };
  const std::uint32_t extent = 1000;
  send(kMotionAbsolute, Now(), extent / 2, extent / 2, extent, extent);
  send(kFrame);
  wl_display_roundtrip(display);
  std::this_thread::sleep_for(150ms);
  send(kButton, Now(), kLeftButton, 1u);
  send(kFrame);
  wl_display_roundtrip(display);
  std::this_thread::sleep_for(80ms);
  send(kButton, Now(), kLeftButton, 0u);
  send(kFrame);
  wl_display_roundtrip(display);
  std::this_thread::sleep_for(300ms);
  wl_proxy_marshal_flags(pointer, kDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}

// ------------------------------------------------ mutter RemoteDesktop

class MutterSession {
 public:
  MutterSession() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) Fail("no session bus", error);
    GVariant* reply = Call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                           "CreateSession", nullptr);
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    path_ = path;
    g_variant_unref(reply);
    g_variant_unref(Call(path_.c_str(), kSession, "Start", nullptr));
    std::this_thread::sleep_for(700ms);  // the focused client binds the new devices
  }
  ~MutterSession() {
    if (!path_.empty()) g_variant_unref(Call(path_.c_str(), kSession, "Stop", nullptr));
    std::this_thread::sleep_for(200ms);
    if (bus_) g_object_unref(bus_);
  }
  void Key(std::uint32_t keysym, bool down) {
    g_variant_unref(Call(path_.c_str(), kSession, "NotifyKeyboardKeysym",
                         g_variant_new("(ub)", keysym, down ? TRUE : FALSE)));
    std::this_thread::sleep_for(40ms);
  }
  // Moves the pointer by (dx, dy), which also gives it a surface to be over.
  void Move(double dx, double dy) {
    g_variant_unref(Call(path_.c_str(), kSession, "NotifyPointerMotionRelative",
                         g_variant_new("(dd)", dx, dy)));
    std::this_thread::sleep_for(100ms);
  }
  void Button(bool down) {
    g_variant_unref(Call(path_.c_str(), kSession, "NotifyPointerButton",
                         g_variant_new("(ib)", static_cast<gint32>(kLeftButton), down ? TRUE : FALSE)));
    std::this_thread::sleep_for(80ms);
  }

 private:
  static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
  [[noreturn]] static void Fail(const char* what, GError* error) {
    std::fprintf(stderr, "fw-wl-input: %s: %s\n", what, error ? error->message : "?");
    std::exit(1);
  }
  GVariant* Call(const char* path, const char* iface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, iface,
                                              method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                              nullptr, &error);
    if (!r) Fail(method, error);
    return r;
  }
  GDBusConnection* bus_ = nullptr;
  std::string path_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: fw-wl-input wlr click | mutter key KEYSYM... | mutter click | mutter hold\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "wlr" && args[1] == "click") return WlrClick();
  if (args.size() >= 2 && args[0] == "mutter") {
    std::vector<std::uint32_t> keys;
    if (args[1] == "hold" && args.size() == 2) {
      sigset_t stop;
      sigemptyset(&stop);
      sigaddset(&stop, SIGTERM);
      sigaddset(&stop, SIGINT);
      pthread_sigmask(SIG_BLOCK, &stop, nullptr);
      MutterSession session;
      // Mutter makes the virtual devices on their first event.
      session.Key(XKB_KEY_Shift_L, true);
      session.Key(XKB_KEY_Shift_L, false);
      session.Move(1, 0);
      session.Move(-1, 0);
      int sig = 0;
      sigwait(&stop, &sig);
      return 0;
    }
    if (args[1] == "key") {
      for (std::size_t i = 2; i < args.size(); ++i) {
        const xkb_keysym_t k = xkb_keysym_from_name(args[i].c_str(), XKB_KEYSYM_NO_FLAGS);
        if (k == XKB_KEY_NoSymbol) {
          std::fprintf(stderr, "fw-wl-input: no keysym %s\n", args[i].c_str());
          return 2;
        }
        keys.push_back(k);
      }
      if (keys.empty()) return Usage();
    } else if (args[1] != "click" || args.size() != 2) {
      return Usage();
    }
    MutterSession session;
    if (keys.empty()) {
      session.Move(5, 5);
      session.Move(-5, -5);
      session.Button(true);
      session.Button(false);
    } else {
      for (std::uint32_t k : keys) session.Key(k, true);
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) session.Key(*it, false);
    }
    return 0;
  }
  return Usage();
}
