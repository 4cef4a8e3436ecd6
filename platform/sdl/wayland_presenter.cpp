// PLATFORM: Wayland. Frames shown in an SDL window's wl_surface through
// wl_shm buffers of our own, written by the scaler: the letterbox's bands
// are written once a buffer, then only the picture, and only the picture is
// damaged. Everything of ours (wl_shm, the buffers, the frame callbacks)
// lives on an event queue of its own, dispatched only by the thread that
// presents, so SDL's event pumping on the main thread never runs our
// handlers; libwayland's prepare/read protocol lets both read the socket.
// SDL attaches nothing to the surface meanwhile: it makes every Wayland
// window an OpenGL one, but its EGL surface shows nothing unless swapped,
// and its window framebuffer (a renderer) is never asked for.
// LIMITATIONS: XRGB8888 buffers at the window's size in SDL's units (an
// output scale above 1 is left to the compositor); a compositor that keeps
// every buffer longer than kWaitMs loses that frame; a commit SDL makes of
// its own meanwhile (a configure's) may show a frame early; SDL's own
// frame callback damages the whole surface at every refresh, so the
// compositor repaints all of it whatever this damages.
// DEPENDENCIES: libwayland-client, SDL2's Wayland video (SDL_GetWindowWMInfo).
#include "platform/sdl/wayland_presenter.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/core/aspect_fit.h"
#include "platform/sdl/pixel_convert.h"
#include "platform/sdl/shm_buffer_ring.h"

namespace fw {

namespace {

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  int width = 0, height = 0;
};

}  // namespace

struct WaylandPresenter::Impl {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  wl_surface* surface = nullptr;  // a wrapper of SDL's surface on our queue
  bool damageBuffer = false;      // wl_surface 4: damage in buffer pixels
  std::mutex mutex;
  ShmBufferRing ring;
  std::array<Buffer, ShmBufferRing::kMaxBuffers> buffers{};
  std::array<std::pair<Impl*, int>, ShmBufferRing::kMaxBuffers> tags{};  // release listeners' data
  wl_callback* frameCallback = nullptr;  // the frame callback waited for
  bool frameDone = false;
  bool broken = false;  // the connection failed: nothing more is shown

  ~Impl() {
    if (frameCallback) wl_callback_destroy(frameCallback);
    for (int i = 0; i < ShmBufferRing::kMaxBuffers; ++i) Drop(i);
    if (shm) wl_shm_destroy(shm);
    if (registry) wl_registry_destroy(registry);
    if (surface) wl_proxy_wrapper_destroy(surface);
    if (display) wl_display_flush(display);
    if (queue) wl_event_queue_destroy(queue);
  }

  void Drop(int i) {
    Buffer& b = buffers[static_cast<std::size_t>(i)];
    if (b.buffer) wl_buffer_destroy(b.buffer);
    if (b.data) munmap(b.data, b.bytes);
    b = Buffer{};
    ring.Dropped(i);
  }

  bool Make(int i, int width, int height) {
    Drop(i);
    const int stride = width * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("fenwold-frame", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      close(fd);
      return false;
    }
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      close(fd);
      return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(bytes));
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);  // the buffer keeps the memory
    close(fd);
    static const wl_buffer_listener kRelease = {[](void* data, wl_buffer*) {
      auto* tag = static_cast<std::pair<Impl*, int>*>(data);
      tag->first->ring.Released(tag->second);
    }};
    tags[static_cast<std::size_t>(i)] = {this, i};
    wl_buffer_add_listener(buffer, &kRelease, &tags[static_cast<std::size_t>(i)]);
    buffers[static_cast<std::size_t>(i)] =
        Buffer{buffer, static_cast<std::uint8_t*>(data), bytes, width, height};
    ring.Made(i, width, height);
    return true;
  }

  // Runs our queue's events until `done` holds or `timeoutMs` has passed;
  // whether it holds.
  template <typename Done>
  bool WaitFor(Done done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wl_display_dispatch_queue_pending(display, queue);
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      while (wl_display_prepare_read_queue(display, queue) != 0)
        wl_display_dispatch_queue_pending(display, queue);
      wl_display_flush(display);
      pollfd fd{wl_display_get_fd(display), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count()) + 1) > 0) {
        if (wl_display_read_events(display) != 0) {
          broken = true;
          return false;
        }
      } else {
        wl_display_cancel_read(display);
      }
      if (wl_display_dispatch_queue_pending(display, queue) < 0) {
        broken = true;
        return false;
      }
    }
    return true;
  }

  void Present(const PixelView& frame, int width, int height, bool paced) {
    if (broken || width <= 0 || height <= 0) return;
    const bool picture = frame.data && frame.width > 0 && frame.height > 0;
    const bool scaled = picture && (width > frame.width || height > frame.height);
    FitRect fit;
    if (scaled)
      fit = AspectFit(frame.width, frame.height, width, height);
    else if (picture)
      fit = FitRect{0, 0, std::min(width, frame.width), std::min(height, frame.height)};
    ShmBufferRing::Plan plan = ring.Next(width, height, fit);
    if (plan.buffer < 0) {
      if (!WaitFor([&] { return ring.Next(width, height, fit).buffer >= 0; }, kWaitMs)) return;
      plan = ring.Next(width, height, fit);
    }
    if (plan.make && !Make(plan.buffer, width, height)) return;
    Buffer& b = buffers[static_cast<std::size_t>(plan.buffer)];
    const int stride = width * 4;
    if (plan.clear) std::memset(b.data, 0, b.bytes);
    if (scaled)
      ScaleConvertPicture(frame, b.data, stride, TargetFormat::Xrgb8888(), width, height);
    else if (picture)
      ConvertPixels(frame, b.data, stride, TargetFormat::Xrgb8888(), width, height);
    wl_surface_attach(surface, b.buffer, 0, 0);
    const FitRect& d = plan.damage;
    if (d.width > 0 && d.height > 0) {
      if (damageBuffer)
        wl_surface_damage_buffer(surface, d.x, d.y, d.width, d.height);
      else
        wl_surface_damage(surface, d.x, d.y, d.width, d.height);
    }
    if (paced) {
      if (frameCallback) wl_callback_destroy(frameCallback);
      frameCallback = wl_surface_frame(surface);
      frameDone = false;
      static const wl_callback_listener kDone = {[](void* data, wl_callback*, std::uint32_t) {
        static_cast<Impl*>(data)->frameDone = true;
      }};
      wl_callback_add_listener(frameCallback, &kDone, this);
    }
    wl_surface_commit(surface);
    ring.Committed(plan.buffer, fit);
    if (wl_display_flush(display) < 0 && errno != EAGAIN) broken = true;
    if (paced && !broken) {
      WaitFor([&] { return frameDone; }, kWaitMs);
      if (frameDone) {
        wl_callback_destroy(frameCallback);
        frameCallback = nullptr;
      }
    }
  }
};

WaylandPresenter::WaylandPresenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaylandPresenter::~WaylandPresenter() = default;

std::unique_ptr<WaylandPresenter> WaylandPresenter::ForWindow(SDL_Window* window) {
  if (!window) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return nullptr;
  if (!info.info.wl.display || !info.info.wl.surface) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = info.info.wl.display;
  impl->queue = wl_display_create_queue(impl->display);
  if (!impl->queue) return nullptr;
  // wl_shm from a registry of our own, on our queue.
  auto* display = static_cast<wl_display*>(wl_proxy_create_wrapper(impl->display));
  if (!display) return nullptr;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(display), impl->queue);
  impl->registry = wl_display_get_registry(display);
  wl_proxy_wrapper_destroy(display);
  static const wl_registry_listener kGlobals = {
      [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
         std::uint32_t) {
        auto* self = static_cast<Impl*>(data);
        if (!self->shm && std::strcmp(interface, wl_shm_interface.name) == 0)
          self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
      },
      [](void*, wl_registry*, std::uint32_t) {},
  };
  wl_registry_add_listener(impl->registry, &kGlobals, impl.get());
  if (wl_display_roundtrip_queue(impl->display, impl->queue) < 0 || !impl->shm) return nullptr;
  impl->surface = static_cast<wl_surface*>(wl_proxy_create_wrapper(info.info.wl.surface));
  if (!impl->surface) return nullptr;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(impl->surface), impl->queue);
  impl->damageBuffer =
      wl_proxy_get_version(reinterpret_cast<wl_proxy*>(impl->surface)) >=
      WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
  return std::unique_ptr<WaylandPresenter>(new WaylandPresenter(std::move(impl)));
}

void WaylandPresenter::Present(const PixelView& frame, int width, int height, bool paced) {
  std::lock_guard lock(impl_->mutex);
  impl_->Present(frame, width, height, paced);
}

}  // namespace fw
