// PLATFORM: X11 MIT-SHM. Puts our frames into an SDL window from a second
// X connection.
// LIMITATIONS: no wait for the vertical refresh (X shared memory has none:
// a frame is shown when the server has copied it, and may tear); the server
// must share memory with us (a local display); visuals of 16 or 32 bits a
// pixel, little-endian. DEPENDENCIES: libX11, libXext (XShm), System V
// shared memory.
#include "platform/sdl/xshm_presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <vector>

#include "platform/sdl/pixel_convert.h"

namespace fw {

namespace {

struct SharedImage {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
};

}  // namespace

struct XShmPresenter::Impl {
  Display* dpy = nullptr;
  Window window = 0;
  GC gc = nullptr;
  int width = 0, height = 0;  // the frame's; images are wider by the row padding
  int rowPadBytes = 0;
  // Stable addresses: each XImage keeps a pointer to its segment info.
  std::vector<std::unique_ptr<SharedImage>> images;
  TargetFormat format;

  ~Impl() {
    if (!dpy) return;
    for (auto& s : images) {
      if (s->attached) XShmDetach(dpy, &s->shm);
    }
    XSync(dpy, False);
    for (auto& s : images) {
      if (s->image) XDestroyImage(s->image);  // frees the XImage, not the segment
      if (s->shm.shmaddr && s->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(s->shm.shmaddr);
    }
    if (gc) XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  }

  bool AddImage(Visual* visual, int depth, int bitsPerPixel) {
    images.push_back(std::make_unique<SharedImage>());  // owned from here, cleaned up by ~Impl
    SharedImage& img = *images.back();
    // Every row 32-byte aligned, then the padding that makes the server's
    // copy fast (see kRowPadBytes).
    const int bytesPerPixel = bitsPerPixel / 8;
    const int rowBytes = (width * bytesPerPixel + 31) / 32 * 32 + rowPadBytes;
    const int paddedWidth = rowBytes / bytesPerPixel;
    img.image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                &img.shm, static_cast<unsigned>(paddedWidth),
                                static_cast<unsigned>(height));
    if (!img.image) return false;
    const std::size_t bytes =
        static_cast<std::size_t>(img.image->bytes_per_line) * static_cast<std::size_t>(height);
    img.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (img.shm.shmid < 0) return false;
    img.shm.shmaddr = static_cast<char*>(shmat(img.shm.shmid, nullptr, 0));
    // Marked for removal now: it goes away with the last detach, even if we crash.
    shmctl(img.shm.shmid, IPC_RMID, nullptr);
    if (img.shm.shmaddr == reinterpret_cast<char*>(-1)) return false;
    img.image->data = img.shm.shmaddr;
    img.shm.readOnly = False;
    if (!XShmAttach(dpy, &img.shm)) return false;
    img.attached = true;
    return true;
  }
};

XShmPresenter::XShmPresenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XShmPresenter::~XShmPresenter() = default;

std::unique_ptr<XShmPresenter> XShmPresenter::Create(const std::string& displayName,
                                                     unsigned long window, int width, int height,
                                                     int images, int rowPadBytes) {
  if (window == 0 || width <= 0 || height <= 0 || images < 1 || rowPadBytes < 0 ||
      rowPadBytes % 32 != 0)
    return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!impl->dpy) return nullptr;
  if (!XShmQueryExtension(impl->dpy)) return nullptr;
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(impl->dpy, window, &attrs)) return nullptr;
  impl->window = window;
  impl->width = width;
  impl->height = height;
  impl->rowPadBytes = rowPadBytes;
  int bitsPerPixel = 0;
  int formats = 0;
  if (XPixmapFormatValues* f = XListPixmapFormats(impl->dpy, &formats)) {
    for (int i = 0; i < formats; ++i)
      if (f[i].depth == attrs.depth) bitsPerPixel = f[i].bits_per_pixel;
    XFree(f);
  }
  if (bitsPerPixel != 16 && bitsPerPixel != 32) return nullptr;
  for (int i = 0; i < images; ++i)
    if (!impl->AddImage(attrs.visual, attrs.depth, bitsPerPixel)) return nullptr;
  const XImage& img = *impl->images.front()->image;
  if ((img.bits_per_pixel != 16 && img.bits_per_pixel != 32) || img.byte_order != LSBFirst)
    return nullptr;
  impl->format.bytesPerPixel = img.bits_per_pixel / 8;
  impl->format.redMask = static_cast<std::uint32_t>(img.red_mask);
  impl->format.greenMask = static_cast<std::uint32_t>(img.green_mask);
  impl->format.blueMask = static_cast<std::uint32_t>(img.blue_mask);
  impl->gc = XCreateGC(impl->dpy, window, 0, nullptr);
  XSync(impl->dpy, False);
  return std::unique_ptr<XShmPresenter>(new XShmPresenter(std::move(impl)));
}

std::optional<PixelView> XShmPresenter::ImageView(int i, PixelFormat format) const {
  const Impl& d = *impl_;
  if (i < 0 || i >= static_cast<int>(d.images.size())) return std::nullopt;
  const TargetFormat want =
      format == PixelFormat::RGB565 ? TargetFormat::Rgb565() : TargetFormat::Xrgb8888();
  if (d.format.bytesPerPixel != want.bytesPerPixel || d.format.redMask != want.redMask ||
      d.format.greenMask != want.greenMask || d.format.blueMask != want.blueMask)
    return std::nullopt;
  const XImage& img = *d.images[static_cast<std::size_t>(i)]->image;
  if (img.bytes_per_line % 32 != 0) return std::nullopt;
  return PixelView{reinterpret_cast<std::uint8_t*>(img.data), d.width, d.height,
                   img.bytes_per_line, format};
}

void XShmPresenter::Put(int i) {
  Impl& d = *impl_;
  XImage* img = d.images[static_cast<std::size_t>(i)]->image;
  XShmPutImage(d.dpy, d.window, d.gc, img, 0, 0, 0, 0, static_cast<unsigned>(d.width),
               static_cast<unsigned>(d.height), False);
  // The image may be written again only once the server has read it.
  XSync(d.dpy, False);
}

int XShmPresenter::RowBytes() const { return impl_->images.front()->image->bytes_per_line; }

void XShmPresenter::Present(const PixelView& frame) {
  Impl& d = *impl_;
  XImage* img = d.images.front()->image;
  ConvertPixels(frame, reinterpret_cast<std::uint8_t*>(img->data), img->bytes_per_line, d.format,
                d.width, d.height);
  Put(0);
}

}  // namespace fw
