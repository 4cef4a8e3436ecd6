// PLATFORM: SDL2 + OpenGL. Whether this display can give us an OpenGL
// context at all, for listing the hardware device.
// LIMITATIONS: says nothing of the context's speed (Mesa's llvmpipe counts).
// DEPENDENCIES: SDL2 video with an OpenGL-capable driver (GLX on X11).
#include <SDL.h>

#include "platform/sdl/sdl_display.h"

namespace fw {

bool ProbeOpenGl() {
  const bool started = SDL_WasInit(SDL_INIT_VIDEO) == 0;
  if (started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  bool ok = false;
  if (SDL_Window* w = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS)) {
    if (SDL_GLContext ctx = SDL_GL_CreateContext(w)) {
      ok = true;
      SDL_GL_DeleteContext(ctx);
    }
    SDL_DestroyWindow(w);
  }
  if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

}  // namespace fw
