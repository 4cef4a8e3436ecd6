// PLATFORM: SDL2 presenting. Our back buffers (RGB565 or XRGB8888 rows
// padded to 32 bytes) shown in the exclusive window.
// On X11 the buffers are X shared images where the window's pixel layout is
// the surface's; a 16-bit mode on a 24-bit screen gives each buffer a shared
// image of its own beside it (PixelView::shown) that the renderer widens its
// pixels into as it draws, and a flip widens only what others wrote there
// (the frame-rate text, a plain lock); any other layout converts each
// flipped buffer into one image. A presenting thread shows them in the
// window on its own X connection: paced, through the Present extension at
// the next vertical refresh; unpaced (vblank_mode=0, or a server without
// Present), put at once. Flip only hands the buffer over and waits as a
// flipping chain does (see FlipRing).
// On Wayland a presenting thread writes each flipped buffer, scaled with
// its aspect kept where the window is larger, into shared-memory buffers of
// our own attached to the window's surface (WaylandPresenter); paced, it
// waits for the compositor's frame callback of each frame. Elsewhere (the
// dummy driver, or a Wayland window the presenter cannot serve) Flip
// converts into SDL's window surface and calls SDL_UpdateWindowSurface on
// the calling thread (SDL video calls are made on the main thread only); on
// Wayland SDL shows that surface through its renderer, whose buffer swap
// waits for the compositor's frame callback unless pacing is off.
// A chain whose frames the OpenGL device draws (ShowGlFrames) shows them
// through the device's swap instead (sdl_gl_context.cpp).
// LIMITATIONS: unpaced frames may tear; the dummy driver has no refresh.
// DEPENDENCIES: SDL2 video, X11 MIT-SHM and Present, Wayland's wl_shm.
#include "platform/sdl/sdl_present.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/dx_error.h"
#include "platform/sdl/pixel_convert.h"
#include "platform/sdl/sdl_display_impl.h"
#include "platform/sdl/sdl_x11.h"

namespace fw {

void SdlSwapChain::FreeDeleter::operator()(std::uint8_t* p) const { std::free(p); }

SdlSwapChain::SdlSwapChain(std::shared_ptr<SdlDisplay> display, WindowHandle window,
                           ModeInfo mode, std::int32_t backBuffers)
    : display_(std::move(display)),
      window_(window),
      backBuffers_(backBuffers),
      format_(mode.bitsPerPixel == 16 ? PixelFormat::RGB565 : PixelFormat::XRGB8888),
      width_(mode.width),
      height_(mode.height) {
  const int count = backBuffers_ + 1;
  SDL_Window* w = display_->SdlWindow(window_);
  if (const std::optional<X11Window> x = X11WindowOf(w)) {
    const char* name = XDisplayString(x->display);
    const std::string display = name ? name : "";
    // Best: the buffers are the shared images, and a flip copies nothing.
    xshm_ = XShmPresenter::Create(display, x->window, width_, height_, count);
    zeroCopy_ = xshm_ && xshm_->ImageView(0, format_).has_value();
    if (zeroCopy_) {
      for (int i = 0; i < count; ++i) views_.push_back(*xshm_->ImageView(i, format_));
    } else if (xshm_ && format_ == PixelFormat::RGB565 &&
               xshm_->ImageView(0, PixelFormat::XRGB8888).has_value()) {
      // A 16-bit mode on a 24-bit screen: the buffers are ours, each with
      // a shared image of its own that the renderer widens its pixels into
      // as it draws, so a flip converts only what others wrote (the text).
      mirrored_ = true;
    } else {
      // Another layout: one shared image to convert into.
      xshm_ = XShmPresenter::Create(display, x->window, width_, height_, 1);
    }
  }
  if (!xshm_) wayland_ = display_->WaylandPresenterOf(window_);
  if (!zeroCopy_) {
    pitch_ = (width_ * BytesPerPixel(format_) + 31) / 32 * 32;
    bufferBytes_ = static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(height_);
    const std::size_t total = bufferBytes_ * static_cast<std::size_t>(count);
    memory_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(32, total)));
    if (!memory_) throw DxError(DDERR_OUTOFMEMORY, "CreateSurface: no memory for the back buffers");
    for (int i = 0; i < count; ++i) {
      PixelView v{memory_.get() + bufferBytes_ * static_cast<std::size_t>(i), width_, height_,
                  pitch_, format_};
      if (mirrored_) {
        const PixelView image = *xshm_->ImageView(i, PixelFormat::XRGB8888);
        v.shown = image.data;
        v.shownPitch = image.pitch;
      }
      views_.push_back(v);
    }
  }
  stale_.assign(views_.size(), SurfaceChanges{false, {}});
  // Black, and each image the widened black of its buffer.
  for (const PixelView& v : views_)
    for (int y = 0; y < v.height; ++y) {
      std::memset(v.data + static_cast<std::ptrdiff_t>(y) * v.pitch, 0,
                  static_cast<std::size_t>(v.width * BytesPerPixel(v.format)));
      if (v.shown)
        std::memset(v.shown + static_cast<std::ptrdiff_t>(y) * v.shownPitch, 0,
                    static_cast<std::size_t>(v.width) * 4);
    }
  if (xshm_) {
    paced_ = DisplayPacingWanted() && xshm_->StartPacing();
    if (w) {
      int ww = 0, wh = 0;
      SDL_GetWindowSize(w, &ww, &wh);
      SetWindowSize(ww, wh);
    }
    scaledAtFlip_.assign(views_.size(), 0);
    ring_ = std::make_unique<FlipRing>(backBuffers_, [this](int b) {
      const std::uint64_t size = windowSize_.load();
      const int ww = static_cast<int>(size >> 32), wh = static_cast<int>(size & 0xFFFFFFFF);
      // A mirrored buffer's image is up to date only if it was not to be
      // scaled when flipped (Flip, on the drawing thread, decided).
      const bool scaled = mirrored_ ? scaledAtFlip_[static_cast<std::size_t>(b)] != 0
                                    : (ww > width_ || wh > height_);
      if (scaled && xshm_->PresentScaled(View(b), ww, wh)) return;
      if (mirrored_ && scaled) UpdateShown(b);  // no window-sized image: shown as it is
      if (zeroCopy_ || mirrored_)
        xshm_->Put(b);
      else
        xshm_->Present(View(b));
    }, paced_);
  } else if (wayland_) {
    paced_ = DisplayPacingWanted();
    if (w) {
      int ww = 0, wh = 0;
      SDL_GetWindowSize(w, &ww, &wh);
      SetWindowSize(ww, wh);
    }
    ring_ = std::make_unique<FlipRing>(backBuffers_, [this](int b) {
      const std::uint64_t size = windowSize_.load();
      wayland_->Present(View(b), static_cast<int>(size >> 32),
                        static_cast<int>(size & 0xFFFFFFFF), paced_);
    }, paced_);
  }
  display_->Register(this);
  lost_ = display_->ScreenLost();
}

SdlSwapChain::~SdlSwapChain() {
  ring_.reset();  // shows what is queued and stops the thread before the memory goes
  xshm_.reset();
  wayland_.reset();
  display_->Unregister(this);
}

const char* SdlSwapChain::PresentPath() const {
  if (!ring_) return "SDL window surface";
  if (wayland_) return paced_ ? "Wayland shared memory thread, paced" : "Wayland shared memory thread";
  if (paced_)
    return zeroCopy_   ? "X Present thread, no copy"
           : mirrored_ ? "X Present thread, widened as drawn"
                       : "X Present thread, converted";
  return zeroCopy_   ? "X shared memory thread, no copy"
         : mirrored_ ? "X shared memory thread, widened as drawn"
                     : "X shared memory thread, converted";
}

PixelView SdlSwapChain::BackBuffer() {
  if (glFrames_) return GlBackBuffer();
  if (lost_) throw DxError(DDERR_SURFACELOST, "the back buffer is lost");
  const int b = ring_ ? ring_->Back() : back_;
  if (mirrored_ && WindowLarger()) {
    // Frames are scaled from the buffers themselves: nothing need keep the
    // image meanwhile, and it is brought up to date when next shown as it is.
    PixelView v = View(b);
    v.shown = nullptr;
    v.shownPitch = 0;
    stale_[static_cast<std::size_t>(b)].all = true;
    return v;
  }
  return View(b);
}

bool SdlSwapChain::WindowLarger() const {
  const std::uint64_t size = windowSize_.load();
  return static_cast<int>(size >> 32) > width_ || static_cast<int>(size & 0xFFFFFFFF) > height_;
}

void SdlSwapChain::Flip(bool wait) {
  if (detached_) throw DxError(DDERR_SURFACELOST, "Flip: the window of this surface is gone");
  if (lost_) throw DxError(DDERR_SURFACELOST, "Flip: the surfaces are lost");
  if (glFrames_) return GlFlip();
  if (ring_) {
    if (mirrored_) {
      const int b = ring_->Back();
      const bool scaled = WindowLarger();
      scaledAtFlip_[static_cast<std::size_t>(b)] = scaled ? 1 : 0;
      if (!scaled) UpdateShown(b);
    }
    if (!ring_->Flip(wait))
      throw DxError(DDERR_WASSTILLDRAWING, "Flip: the frames before are still being shown");
    return;
  }
  PresentOnThisThread(back_);
  back_ = (back_ + 1) % (backBuffers_ + 1);
}

void SdlSwapChain::Written(const SurfaceChanges& changes) {
  if (!mirrored_ || !ring_) return;
  SurfaceChanges& s = stale_[static_cast<std::size_t>(ring_->Back())];
  s.all = s.all || changes.all;
  if (!changes.all) s.rect.Add(changes.rect);
}

// What was written into `buffer` without its image, widened into it.
void SdlSwapChain::UpdateShown(int buffer) {
  SurfaceChanges& s = stale_[static_cast<std::size_t>(buffer)];
  PixelRect r = s.all ? PixelRect{0, 0, width_, height_} : s.rect;
  s = SurfaceChanges{false, {}};
  r = {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, width_), std::min(r.y1, height_)};
  if (r.Empty()) return;
  const PixelView v = View(buffer);
  PixelView part = v;
  part.data += static_cast<std::ptrdiff_t>(r.y0) * v.pitch + r.x0 * 2;
  part.width = r.x1 - r.x0;
  part.height = r.y1 - r.y0;
  ConvertPixels(part, v.shown + static_cast<std::ptrdiff_t>(r.y0) * v.shownPitch + r.x0 * 4,
                v.shownPitch, TargetFormat::Xrgb8888(), part.width, part.height);
}

void SdlSwapChain::PresentOnThisThread(int buffer) {
  SDL_Window* w = display_->SdlWindow(window_);
  SDL_Surface* s = w ? SDL_GetWindowSurface(w) : nullptr;
  if (!s) throw DxError(DDERR_SURFACELOST, std::string("Flip: no window surface: ") + SDL_GetError());
  const SDL_PixelFormat& f = *s->format;
  TargetFormat target{f.BytesPerPixel, f.Rmask, f.Gmask, f.Bmask};
  if (f.BytesPerPixel != 2 && f.BytesPerPixel != 4)
    throw DxError(DDERR_UNSUPPORTED, "Flip: the window's pixel format is not supported");
  if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
  if (s->w > width_ || s->h > height_)
    ScaleConvertPixels(View(buffer), static_cast<std::uint8_t*>(s->pixels), s->pitch, target, s->w,
                       s->h);
  else
    ConvertPixels(View(buffer), static_cast<std::uint8_t*>(s->pixels), s->pitch, target, s->w, s->h);
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  if (SDL_UpdateWindowSurface(w) != 0)
    throw DxError(DDERR_SURFACELOST, std::string("Flip: ") + SDL_GetError());
}

void SdlSwapChain::MarkLost() {
  lost_ = true;
  if (ring_) ring_->queue().Discard();
}

void SdlSwapChain::Restore() {
  if (display_->ScreenLost())
    throw DxError(DDERR_WRONGMODE, "Restore: exclusive mode is not held");
  lost_ = false;
  ++restores_;
}

void SdlSwapChain::SetWindowSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  windowSize_.store(static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height));
}

void SdlSwapChain::Detach() {
  // The OpenGL device's context can be made current only while the window
  // exists: what it holds in the driver is given back now or never.
  if (glFrames_ && !detached_) glFrames_->WindowClosing();
  // The presenting thread must be done with the window before it is destroyed.
  if (ring_) ring_->queue().Drain();
  ring_.reset();
  wayland_.reset();  // the window's surface goes with the window
  // xshm_ stays: it may own the buffers, which a renderer may still be
  // handed after a restore; nothing is put into the window again.
  detached_ = true;
  lost_ = true;
}

// ------------------------------------------------- the display's side

std::unique_ptr<SwapChain> SdlDisplay::CreateSwapChain(std::int32_t backBufferCount) {
  if (exclusive_ == kNoWindow || !modeChanged_)
    throw DxError(DDERR_NOEXCLUSIVEMODE,
                  "CreateSurface: a primary surface needs exclusive mode and a display mode");
  if (backBufferCount < 1 || backBufferCount > 2)
    throw DxError(DDERR_INVALIDPARAMS, "CreateSurface: 1 or 2 back buffers are supported");
  return std::make_unique<SdlSwapChain>(shared_from_this(), exclusive_, current_, backBufferCount);
}

void SdlDisplay::RestoreAllSurfaces() {
  if (exclusive_ != kNoWindow && lost_)
    throw DxError(DDERR_WRONGMODE, "RestoreAllSurfaces: exclusive mode is not held");
  for (SdlSwapChain* c : chains_) c->Restore();
}

void SdlDisplay::Unregister(SdlSwapChain* chain) { std::erase(chains_, chain); }

}  // namespace fw
