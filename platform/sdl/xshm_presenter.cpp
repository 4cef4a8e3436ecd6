// PLATFORM: X11 MIT-SHM. Puts our frames into an SDL window from a second
// X connection.
// LIMITATIONS: no wait for the vertical refresh (X shared memory has none:
// a frame is shown when the server has copied it, and may tear); the server
// must share memory with us (a local display); visuals of 16 or 32 bits a
// pixel. DEPENDENCIES: libX11, libXext (XShm), System V shared memory.
#include "platform/sdl/xshm_presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/sdl/pixel_convert.h"

namespace fw {

struct XShmPresenter::Impl {
  Display* dpy = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  TargetFormat format;

  ~Impl() {
    if (!dpy) return;
    if (attached) {
      XShmDetach(dpy, &shm);
      XSync(dpy, False);
    }
    if (image) XDestroyImage(image);  // frees the XImage, not the segment
    if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    if (gc) XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  }
};

XShmPresenter::XShmPresenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XShmPresenter::~XShmPresenter() = default;

std::unique_ptr<XShmPresenter> XShmPresenter::Create(const std::string& displayName,
                                                     unsigned long window, int width,
                                                     int height) {
  if (window == 0 || width <= 0 || height <= 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!impl->dpy) return nullptr;
  if (!XShmQueryExtension(impl->dpy)) return nullptr;
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(impl->dpy, window, &attrs)) return nullptr;
  impl->window = window;

  impl->image = XShmCreateImage(impl->dpy, attrs.visual, static_cast<unsigned>(attrs.depth),
                                ZPixmap, nullptr, &impl->shm, static_cast<unsigned>(width),
                                static_cast<unsigned>(height));
  if (!impl->image) return nullptr;
  const XImage& img = *impl->image;
  if ((img.bits_per_pixel != 16 && img.bits_per_pixel != 32) || img.byte_order != LSBFirst)
    return nullptr;
  impl->format.bytesPerPixel = img.bits_per_pixel / 8;
  impl->format.redMask = static_cast<std::uint32_t>(img.red_mask);
  impl->format.greenMask = static_cast<std::uint32_t>(img.green_mask);
  impl->format.blueMask = static_cast<std::uint32_t>(img.blue_mask);

  const std::size_t bytes = static_cast<std::size_t>(img.bytes_per_line) * static_cast<std::size_t>(img.height);
  impl->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (impl->shm.shmid < 0) return nullptr;
  impl->shm.shmaddr = static_cast<char*>(shmat(impl->shm.shmid, nullptr, 0));
  // Marked for removal now: it goes away with the last detach, even if we crash.
  shmctl(impl->shm.shmid, IPC_RMID, nullptr);
  if (impl->shm.shmaddr == reinterpret_cast<char*>(-1)) return nullptr;
  impl->image->data = impl->shm.shmaddr;
  impl->shm.readOnly = False;
  if (!XShmAttach(impl->dpy, &impl->shm)) return nullptr;
  impl->attached = true;
  impl->gc = XCreateGC(impl->dpy, window, 0, nullptr);
  XSync(impl->dpy, False);
  return std::unique_ptr<XShmPresenter>(new XShmPresenter(std::move(impl)));
}

void XShmPresenter::Present(const PixelView& frame) {
  Impl& d = *impl_;
  ConvertPixels(frame, reinterpret_cast<std::uint8_t*>(d.image->data), d.image->bytes_per_line,
                d.format, d.image->width, d.image->height);
  XShmPutImage(d.dpy, d.window, d.gc, d.image, 0, 0, 0, 0, static_cast<unsigned>(d.image->width),
               static_cast<unsigned>(d.image->height), False);
  // The segment may be written again only once the server has read it.
  XSync(d.dpy, False);
}

}  // namespace fw
