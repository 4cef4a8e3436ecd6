// PLATFORM: X11 MIT-SHM and Present. Puts our frames into an SDL window from
// a second X connection: at once with XShmPutImage, or paced with
// PresentPixmap from shared-memory pixmaps at the next vertical refresh.
// LIMITATIONS: unpaced frames may tear; paced frames are always copied, not
// flipped (the renderer writes a buffer again as soon as it is shown, and
// servers flip only buffers the GPU can scan out, which shared memory never
// is); the server must share memory with us (a local display); visuals of
// 16 or 32 bits a pixel, little-endian; a server running as another user
// cannot read our segments (the caller then presents through SDL).
// DEPENDENCIES: libX11, libXext (XShm), libX11-xcb, xcb-shm and
// xcb-present, System V shared memory.
#include "platform/sdl/xshm_presenter.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/present.h>
#include <xcb/shm.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/sdl/pixel_convert.h"
#include "platform/sdl/x_present.h"

namespace fw {

namespace {

struct SharedImage {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  Pixmap pixmap = 0;  // the same memory as a pixmap, when paced
};

// How long a paced frame may take to be shown before we stop waiting for
// the server's word (a server that lost the window, a stalled compositor).
constexpr auto kShownTimeout = std::chrono::milliseconds(500);

}  // namespace

struct XShmPresenter::Impl {
  Display* dpy = nullptr;
  Window window = 0;
  GC gc = nullptr;
  int width = 0, height = 0;  // the frame's; images are wider by the row padding
  int rowPadBytes = 0;
  // Stable addresses: each XImage keeps a pointer to its segment info.
  std::vector<std::unique_ptr<SharedImage>> images;
  // Window-sized, for frames scaled to a window larger than the frame.
  std::unique_ptr<SharedImage> scaled;
  int scaledWidth = 0, scaledHeight = 0;
  TargetFormat format;
  Visual* visual = nullptr;
  int bitsPerPixel = 0;

  // Paced presenting.
  xcb_connection_t* conn = nullptr;
  std::unique_ptr<XPresentEvents> present;
  std::uint64_t lastMsc = 0;
  int depth = 0;

  ~Impl() {
    if (!dpy) return;
    present.reset();
    if (scaled) images.push_back(std::move(scaled));
    for (auto& s : images) Release(*s);
    XSync(dpy, False);
    for (auto& s : images) Free(*s);
    if (gc) XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  }

  // The server's side of an image: its pixmap and its attachment.
  void Release(SharedImage& s) {
    if (s.pixmap) XFreePixmap(dpy, s.pixmap);
    if (s.attached) XShmDetach(dpy, &s.shm);
    s.pixmap = 0;
    s.attached = false;
  }
  // Ours, once the server is done with it.
  static void Free(SharedImage& s) {
    if (s.image) XDestroyImage(s.image);  // frees the XImage, not the segment
    if (s.shm.shmaddr && s.shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(s.shm.shmaddr);
    s.image = nullptr;
    s.shm.shmaddr = nullptr;
  }

  bool AddImage() {
    images.push_back(std::make_unique<SharedImage>());  // owned from here, cleaned up by ~Impl
    return MakeImage(*images.back(), width, height);
  }

  bool MakeImage(SharedImage& img, int w, int h) {
    // Every row 32-byte aligned, then the padding that makes the server's
    // copy fast (see kRowPadBytes).
    const int bytesPerPixel = bitsPerPixel / 8;
    const int rowBytes = (w * bytesPerPixel + 31) / 32 * 32 + rowPadBytes;
    const int paddedWidth = rowBytes / bytesPerPixel;
    img.image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                &img.shm, static_cast<unsigned>(paddedWidth),
                                static_cast<unsigned>(h));
    if (!img.image) return false;
    const std::size_t bytes =
        static_cast<std::size_t>(img.image->bytes_per_line) * static_cast<std::size_t>(h);
    img.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (img.shm.shmid < 0) return false;
    img.shm.shmaddr = static_cast<char*>(shmat(img.shm.shmid, nullptr, 0));
    // Marked for removal now: it goes away with the last detach, even if we crash.
    shmctl(img.shm.shmid, IPC_RMID, nullptr);
    if (img.shm.shmaddr == reinterpret_cast<char*>(-1)) return false;
    img.image->data = img.shm.shmaddr;
    img.shm.readOnly = False;
    // Attached through XCB with a checked request: a server that may not
    // read the segment (one running as another user: ours is ours alone)
    // answers BadAccess, which must make us present another way instead of
    // reaching the process-wide Xlib error handler, which exits.
    xcb_connection_t* c = XGetXCBConnection(dpy);
    img.shm.shmseg = static_cast<ShmSeg>(xcb_generate_id(c));
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_shm_attach_checked(c, static_cast<xcb_shm_seg_t>(img.shm.shmseg),
                                  static_cast<std::uint32_t>(img.shm.shmid), 0));
    if (error) {
      std::free(error);
      return false;
    }
    img.attached = true;
    if (present) MakePixmap(img, h);
    return true;
  }

  // The image's memory as a pixmap as wide as its rows, so that the
  // pixmap's rows are the image's.
  void MakePixmap(SharedImage& img, int h) {
    img.pixmap = XShmCreatePixmap(dpy, window, img.image->data, &img.shm,
                                  static_cast<unsigned>(img.image->width),
                                  static_cast<unsigned>(h), static_cast<unsigned>(depth));
  }

  // Shows w x h of `img` at the window's top left: paced at the next
  // refresh, or put at once; returns when the server is done with it.
  void Show(SharedImage& img, int w, int h) {
    if (present) {
      PresentAtRefresh(img.pixmap);
      return;
    }
    XShmPutImage(dpy, window, gc, img.image, 0, 0, 0, 0, static_cast<unsigned>(w),
                 static_cast<unsigned>(h), False);
    // The image may be written again only once the server has read it.
    XSync(dpy, False);
  }

  // Shows `pixmap` at the next refresh and waits until the server says it
  // was shown (or skipped).
  void PresentAtRefresh(Pixmap pixmap) {
    const std::uint32_t mine = present->NextSerial();
    xcb_present_pixmap(conn, static_cast<xcb_window_t>(window), static_cast<xcb_pixmap_t>(pixmap),
                       mine, 0, 0, 0, 0, 0, 0, 0, XCB_PRESENT_OPTION_COPY, 0, 0, 0, 0, nullptr);
    xcb_flush(conn);
    if (const auto msc = present->WaitComplete(XCB_PRESENT_COMPLETE_KIND_PIXMAP, mine, kShownTimeout))
      lastMsc = *msc;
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
  impl->visual = attrs.visual;
  impl->depth = attrs.depth;
  impl->bitsPerPixel = bitsPerPixel;
  for (int i = 0; i < images; ++i)
    if (!impl->AddImage()) return nullptr;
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

bool XShmPresenter::StartPacing() {
  Impl& d = *impl_;
  if (d.present) return true;
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(d.dpy, &major, &minor, &pixmaps) || !pixmaps ||
      XShmPixmapFormat(d.dpy) != ZPixmap)
    return false;
  d.conn = XGetXCBConnection(d.dpy);
  d.present = XPresentEvents::Select(d.conn, static_cast<std::uint32_t>(d.window));
  if (!d.present) return false;
  for (auto& s : d.images) d.MakePixmap(*s, d.height);
  if (d.scaled) d.MakePixmap(*d.scaled, d.scaledHeight);
  XSync(d.dpy, False);
  return true;
}

bool XShmPresenter::Paced() const { return impl_->present != nullptr; }

std::uint64_t XShmPresenter::LastShownMsc() const { return impl_->lastMsc; }

void XShmPresenter::Put(int i) {
  Impl& d = *impl_;
  d.Show(*d.images[static_cast<std::size_t>(i)], d.width, d.height);
}

bool XShmPresenter::PresentScaled(const PixelView& frame, int windowWidth, int windowHeight) {
  Impl& d = *impl_;
  if (windowWidth <= 0 || windowHeight <= 0) return false;
  if (!d.scaled || d.scaledWidth != windowWidth || d.scaledHeight != windowHeight) {
    if (d.scaled) {
      d.Release(*d.scaled);
      XSync(d.dpy, False);
      Impl::Free(*d.scaled);
    }
    d.scaled = std::make_unique<SharedImage>();
    d.scaledWidth = windowWidth;
    d.scaledHeight = windowHeight;
    if (!d.MakeImage(*d.scaled, windowWidth, windowHeight)) {
      d.Release(*d.scaled);
      XSync(d.dpy, False);
      Impl::Free(*d.scaled);
      d.scaled.reset();
      return false;
    }
  }
  XImage* img = d.scaled->image;
  ScaleConvertPixels(frame, reinterpret_cast<std::uint8_t*>(img->data), img->bytes_per_line,
                     d.format, windowWidth, windowHeight);
  d.Show(*d.scaled, windowWidth, windowHeight);
  return true;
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
