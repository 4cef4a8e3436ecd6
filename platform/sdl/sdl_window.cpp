// PLATFORM: SDL2 windows and events. The borderless full-screen window, its
// clicks, and the window events that mean the screen was lost or regained.
// LIMITATIONS: SDL takes one icon image (the one nearest 32 x 32); on X11
// every size is also set as _NET_WM_ICON. Where no window manager reports a restore, a
// window that is visible again is noticed by polling its flags.
// DEPENDENCIES: SDL2 video (X11 for the icon at every size).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/core/dx_error.h"
#include "platform/sdl/sdl_display_impl.h"
#include "platform/sdl/sdl_icon.h"
#include "platform/sdl/sdl_present.h"
#include "platform/sdl/sdl_x11.h"

namespace fw {

SDL_Window* SdlDisplay::SdlWindow(WindowHandle window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second.sdl;
}

std::shared_ptr<WaylandPresenter> SdlDisplay::WaylandPresenterOf(WindowHandle window) {
  if (!wayland_) return nullptr;
  auto it = windows_.find(window);
  if (it == windows_.end()) return nullptr;
  WindowRec& rec = it->second;
  if (!rec.waylandTried && !rec.openGl) {
    rec.waylandTried = true;
    rec.wayland = WaylandPresenter::ForWindow(rec.sdl);
  }
  return rec.wayland;
}

WindowHandle SdlDisplay::CreateWindow(const WindowDesc& desc, WindowCallbacks callbacks) {
  // The hardware device draws into this window with OpenGL: made so only
  // when asked, since SDL loads the OpenGL driver for the first OpenGL
  // window (70-200 ms), and only where the display offers OpenGL: without
  // it (no GLX, the dummy driver) SDL refuses to make an OpenGL window at
  // all. A plain window does not wait for the OpenGL probe either.
  const bool gl = desc.openGl && OffersOpenGl();
  if (gl && !glLibraryHeld_) glLibraryHeld_ = SDL_GL_LoadLibrary(nullptr) == 0;
  SDL_Window* w = SDL_CreateWindow(desc.caption.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                   SDL_WINDOWPOS_UNDEFINED, desc.width, desc.height,
                                   SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN |
                                       (gl ? Uint32{SDL_WINDOW_OPENGL} : 0u));
  if (!w) throw DxError(DDERR_GENERIC, std::string("cannot create the window: ") + SDL_GetError());
  SetIcon(w);
  X11StorePlainName(w, desc.caption);
  const WindowHandle handle = SDL_GetWindowID(w);
  windows_[handle] = WindowRec{w, std::move(callbacks), false, gl, nullptr, false};
  return handle;
}

void SdlDisplay::SetIcon(SDL_Window* window) {
  // The sizes to set: the program's own images, else the drawn icon at 32
  // and 16 pixels.
  std::vector<WindowIconImage> images;
  for (const WindowIconImage& image : options_.icons)
    if (image.size > 0 &&
        image.argb.size() == static_cast<std::size_t>(image.size) * static_cast<std::size_t>(image.size))
      images.push_back(image);
  if (images.empty()) {
    const auto& palette = IconPalette();
    for (int size : {32, 16}) {
      const IconImage drawn = DrawIcon(size);
      WindowIconImage image{size, {}};
      for (std::uint8_t i : drawn.indices) image.argb.push_back(0xFF000000u | palette[i]);
      images.push_back(std::move(image));
    }
  }
  // SDL takes one image: the one nearest 32 pixels.
  const WindowIconImage* one = &images.front();
  for (const WindowIconImage& image : images)
    if (std::abs(image.size - 32) < std::abs(one->size - 32)) one = &image;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint32_t*>(one->argb.data()), one->size, one->size, 32, one->size * 4,
      SDL_PIXELFORMAT_ARGB8888);
  if (!s) return;  // an icon is not worth failing the window for
  SDL_SetWindowIcon(window, s);
  SDL_FreeSurface(s);

  X11SetIcons(window, images);  // every size, for window managers and task bars that pick one
}

void SdlDisplay::DestroyWindow(WindowHandle window) {
  auto it = windows_.find(window);
  if (it == windows_.end())
    throw DxError(DDERR_INVALIDOBJECT, "DestroyWindow: no such window");
  // Full screen is left before the window goes, so the desktop's mode comes back.
  if (window == exclusive_) LeaveExclusive();
  for (SdlSwapChain* c : chains_)
    if (c->Window() == window) c->Detach();
  SDL_Window* w = it->second.sdl;
  windows_.erase(it);  // its Wayland presenter with it, before the window's surface goes
  X11DestroyWindow(w);
}

void SdlDisplay::Click(WindowHandle window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  // A copy: the handler may destroy the window and its record with it.
  std::function<void()> onClick = it->second.callbacks.onClick;
  if (onClick) onClick();
}

void SdlDisplay::HandleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_LEFT) {
        auto it = windows_.find(e.button.windowID);
        if (it != windows_.end()) it->second.leftDown = true;
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT) {
        auto it = windows_.find(e.button.windowID);
        if (it != windows_.end() && it->second.leftDown) {
          it->second.leftDown = false;
          Click(e.button.windowID);
        }
      }
      break;
    case SDL_KEYDOWN:
      if (e.key.keysym.sym == SDLK_ESCAPE && !e.key.repeat) Click(e.key.windowID);
      break;
    case SDL_WINDOWEVENT:
      // The window manager's close (its close button, Alt+F4: WM_DELETE_WINDOW)
      // is the user's wish to end the run, as a click is.
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        Click(e.window.windowID);
        break;
      }
      if (exclusive_ == kNoWindow || e.window.windowID != exclusive_) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          for (SdlSwapChain* c : chains_)
            if (c->Window() == exclusive_) c->SetWindowSize(e.window.data1, e.window.data2);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          Lose(Loss::kFocus);
          break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
          Lose(Loss::kHidden);
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          if (lost_) regainHint_ = true;
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void SdlDisplay::PumpEvents() {
  SDL_Event e;
  if (exclusive_ != kNoWindow && lost_) {
    // Nothing is drawn while the screen is lost and the frame loop only
    // pumps: block on the window system for a little instead of spinning.
    // Short, because the caller runs the dialog's events between pumps.
    if (SDL_WaitEventTimeout(&e, kLostWaitMs)) HandleEvent(e);
  } else {
    SDL_PumpEvents();
  }
  while (SDL_PollEvent(&e)) HandleEvent(e);
  CheckExclusive();
}

void SdlDisplay::CheckExclusive() {
  SDL_Window* w = SdlWindow(exclusive_);
  if (!w) return;
  const Uint32 flags = SDL_GetWindowFlags(w);
  const bool visible = !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
  if (!visible) Lose(Loss::kHidden);
  if (!lost_ && ModeTakenAway()) Lose(Loss::kModeTaken);
  if (!lost_ || !visible) return;
  // Back once visible again: without a window manager no "restored" event
  // may ever come, so a hidden window counts as back when its flags say so.
  // Focus lost needs focus back; a mode taken needs the window to be shown
  // or focused anew (it may still have focus: that alone must not start a
  // tug of war with the program that set the mode).
  bool back = false;
  switch (loss_) {
    case Loss::kHidden: back = true; break;
    case Loss::kFocus: back = regainHint_ || (flags & SDL_WINDOW_INPUT_FOCUS); break;
    case Loss::kModeTaken: back = regainHint_; break;
  }
  if (back) Regain();
}

void SdlDisplay::Lose(Loss how) {
  if (lost_) {
    if (how == Loss::kHidden) loss_ = how;  // visible again is then enough
    return;
  }
  // SDL minimises a full-screen window that loses focus and puts the
  // desktop's mode back itself; we only stop claiming the screen.
  lost_ = true;
  loss_ = how;
  regainHint_ = false;
  for (SdlSwapChain* c : chains_) c->MarkLost();
  // The run no longer shows: this copy stops holding the screen, so the
  // last holder's guardian gives the desktop its own mode (SDL's may be
  // another copy's), or, where another client set its own mode over ours,
  // leaves that alone. Taking the screen back joins again (Regain).
  if (modeChanged_) how == Loss::kModeTaken ? guardian_.Yield() : guardian_.Restored();
}

void SdlDisplay::Regain() {
  if (modeChanged_) {
    if (x11_ && switching_ == ModeSwitching::kSwitches && options_.useGuardian)
      guardian_.Changing();
    try {
      ApplyChosenMode();
    } catch (const DxError&) {
      return;  // still not ours: try again on the next pump
    }
  }
  lost_ = false;
  regainHint_ = false;
}

}  // namespace fw
