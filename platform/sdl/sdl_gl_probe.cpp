// PLATFORM: SDL2 + OpenGL. Whether this display can give us an OpenGL
// context at all, for listing the hardware device. The probe runs in a
// short-lived child process started before SDL's video runs here: it works
// while the rest of start-up goes on, and what the driver keeps once it has
// made a context (Mesa's llvmpipe: a thread per core, its memory) ends with
// the child.
// LIMITATIONS: says nothing of the context's speed (Mesa's llvmpipe counts).
// Where SDL's video already runs in this process, the probe runs here. The
// driver's libraries are loaded again by the first OpenGL window of a run.
// DEPENDENCIES: SDL2 video with an OpenGL-capable driver (on X11 the child
// asks GLX through Xlib directly, from the OpenGL library that SDL loads for
// the device's window); POSIX (fork, pipe, poll, dlopen).
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/sdl/sdl_display.h"

#if __has_include(<GL/glx.h>) && __has_include(<X11/Xlib.h>)
#include <GL/glx.h>
#include <X11/Xlib.h>
#define FW_HAVE_GLX 1
#endif

namespace fw {

namespace {

// How long to wait for the child's answer; a driver that hangs means no OpenGL.
constexpr std::chrono::milliseconds kAnswerTimeout{10000};

// Makes a hidden 1 x 1 OpenGL window and a context in this process.
bool ProbeHere(bool tearDown) {
  const bool started = SDL_WasInit(SDL_INIT_VIDEO) == 0;
  if (started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  bool ok = false;
  if (SDL_Window* w =
          SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                           SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS)) {
    if (SDL_GLContext ctx = SDL_GL_CreateContext(w)) {
      ok = true;
      if (!tearDown) return ok;  // the child ends at once: the process's end frees it all
      SDL_GL_DeleteContext(ctx);
    }
    SDL_DestroyWindow(w);
  }
  if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

#ifdef FW_HAVE_GLX
// Where SDL will use X11: the same question asked of GLX directly, on a
// display connection of the child's own, which skips starting SDL's video
// (about a fifth of the probe). A failing X request ends the child, which
// then gives no answer: no OpenGL.
bool WillUseX11() {
  const char* display = std::getenv("DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return display && *display && (!driver || !*driver || std::string(driver) == "x11");
}

// The library SDL's X11 video loads for an OpenGL window, as
// SDL_GL_LoadLibrary(nullptr) does (the device's window asks for it so):
// SDL_OPENGL_LIBRARY where set, else libGL.so.1, opened with RTLD_NOW |
// RTLD_LOCAL. The probe asks GLX through that library and not through the
// GLX library this program links, so that where it is missing (Debian's
// libgl1 not installed) the probe says no, as the device's window would fail.
void* OpenSdlGlLibrary() {
  const char* path = std::getenv("SDL_OPENGL_LIBRARY");
  return dlopen(path ? path : "libGL.so.1", RTLD_NOW | RTLD_LOCAL);
}

template <typename F>
bool Resolve(void* library, const char* name, F*& f) {
  f = reinterpret_cast<F*>(dlsym(library, name));
  return f != nullptr;
}

bool ProbeGlx() {
  void* library = OpenSdlGlLibrary();
  if (!library) return false;
  decltype(glXQueryExtension)* queryExtension;
  decltype(glXChooseFBConfig)* chooseFbConfig;
  decltype(glXGetVisualFromFBConfig)* visualFromFbConfig;
  decltype(glXCreateNewContext)* createNewContext;
  decltype(glXMakeCurrent)* makeCurrent;
  if (!Resolve(library, "glXQueryExtension", queryExtension) ||
      !Resolve(library, "glXChooseFBConfig", chooseFbConfig) ||
      !Resolve(library, "glXGetVisualFromFBConfig", visualFromFbConfig) ||
      !Resolve(library, "glXCreateNewContext", createNewContext) ||
      !Resolve(library, "glXMakeCurrent", makeCurrent))
    return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int errorBase = 0, eventBase = 0;
  if (!queryExtension(dpy, &errorBase, &eventBase)) return false;
  // What SDL asks for an OpenGL window by default: RGB, double-buffered, a depth buffer.
  const int attributes[] = {GLX_X_RENDERABLE,
                            True,
                            GLX_DRAWABLE_TYPE,
                            GLX_WINDOW_BIT,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,
                            GLX_DOUBLEBUFFER,
                            True,
                            GLX_DEPTH_SIZE,
                            16,
                            None};
  int count = 0;
  GLXFBConfig* configs = chooseFbConfig(dpy, DefaultScreen(dpy), attributes, &count);
  if (!configs || count <= 0) return false;
  XVisualInfo* visual = visualFromFbConfig(dpy, configs[0]);
  if (!visual) return false;
  XSetWindowAttributes wa{};
  wa.colormap = XCreateColormap(dpy, RootWindow(dpy, visual->screen), visual->visual, AllocNone);
  const Window w = XCreateWindow(dpy, RootWindow(dpy, visual->screen), 0, 0, 1, 1, 0, visual->depth,
                                 InputOutput, visual->visual, CWColormap, &wa);
  GLXContext ctx = createNewContext(dpy, configs[0], GLX_RGBA_TYPE, nullptr, True);
  // Current on a window, as SDL makes a new context: only then has the
  // driver really taken it.
  return ctx && makeCurrent(dpy, w, ctx);
}
#endif

// The child: answers "1" or "0" and ends.
[[noreturn]] void RunChild(int fd) {
  // The probe draws nothing: no rasterizer threads for it, and no frame-rate
  // overlay or dump of Mesa's (its context is no one's frames).
  setenv("LP_NUM_THREADS", "0", 1);
  unsetenv("GALLIUM_HUD");
#ifdef FW_HAVE_GLX
  const bool ok = WillUseX11() ? ProbeGlx() : ProbeHere(false);
#else
  const bool ok = ProbeHere(false);
#endif
  const char answer = ok ? '1' : '0';
  while (write(fd, &answer, 1) < 0 && errno == EINTR) {
  }
  _exit(0);
}

}  // namespace

OpenGlProbe::OpenGlProbe() {
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
    // A child would share this process's display connection.
    result_ = ProbeHere(true);
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result_ = ProbeHere(true);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunChild(fds[1]);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    result_ = ProbeHere(true);
    return;
  }
  pid_ = pid;
  fd_ = fds[0];
}

OpenGlProbe::~OpenGlProbe() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  Reap();
}

void OpenGlProbe::Reap() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

bool OpenGlProbe::Result() {
  if (result_) return *result_;
  char answer = '0';
  ssize_t got = 0;
  pollfd p{fd_, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + kAnswerTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      do got = read(fd_, &answer, 1);
      while (got < 0 && errno == EINTR);
    }
    break;
  }
  // No answer (the driver hung or crashed the child): no OpenGL.
  if (got != 1) kill(pid_, SIGKILL);
  Reap();
  result_ = got == 1 && answer == '1';
  return *result_;
}

bool ProbeOpenGl() { return OpenGlProbe().Result(); }

}  // namespace fw
