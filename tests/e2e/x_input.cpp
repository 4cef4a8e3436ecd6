// fw-x-input: the X server's keyboard as the end-to-end scripts need it.
//
//   fw-x-input keys-down      the keys the server holds down, one key name a
//                             line (nothing when every key is up)
//   fw-x-input click WINDOW   a left click (press and release at the
//                             window's centre) sent to WINDOW alone
//                             (XSendEvent): unlike a click through the
//                             pointer, it leaves the keyboard as it is, so
//                             held keys stay held and go on repeating
//
// Exit status 0, 1 when DISPLAY cannot be opened, 2 on a usage error.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int KeysDown(Display* dpy) {
  char keys[32];
  XQueryKeymap(dpy, keys);
  for (int code = 8; code < 256; ++code) {
    if (!(keys[code / 8] & (1 << (code % 8)))) continue;
    const KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0);
    const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
    if (name)
      std::printf("%s\n", name);
    else
      std::printf("keycode-%d\n", code);
  }
  return 0;
}

int Click(Display* dpy, Window window) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, window, &attrs)) {
    std::fprintf(stderr, "fw-x-input: no window 0x%lx\n", window);
    return 1;
  }
  Window child = None;
  int rootX = 0, rootY = 0;
  XTranslateCoordinates(dpy, window, attrs.root, attrs.width / 2, attrs.height / 2, &rootX, &rootY,
                        &child);
  for (const int type : {ButtonPress, ButtonRelease}) {
    XEvent event{};
    XButtonEvent& b = event.xbutton;
    b.type = type;
    b.display = dpy;
    b.window = window;
    b.root = attrs.root;
    b.subwindow = None;
    b.time = CurrentTime;
    b.x = attrs.width / 2;
    b.y = attrs.height / 2;
    b.x_root = rootX;
    b.y_root = rootY;
    b.state = type == ButtonRelease ? Button1Mask : 0;
    b.button = Button1;
    b.same_screen = True;
    XSendEvent(dpy, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
               &event);
  }
  XSync(dpy, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keys = argc == 2 && std::strcmp(argv[1], "keys-down") == 0;
  const bool click = argc == 3 && std::strcmp(argv[1], "click") == 0;
  if (!keys && !click) {
    std::fprintf(stderr, "usage: fw-x-input keys-down | click WINDOW\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "fw-x-input: cannot open the display\n");
    return 1;
  }
  const int status =
      keys ? KeysDown(dpy) : Click(dpy, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
  XCloseDisplay(dpy);
  return status;
}
