// Showing frames in an X11 window through X shared memory, on a connection
// of its own, so that a presenting thread never shares SDL's connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/dx_types.h"

namespace fw {

class XShmPresenter {
 public:
  // Bytes added to every image row beyond the frame's width rounded up to
  // 32 bytes. The X server copies a shared image whose rows are exactly as
  // wide as the put with one memcpy per row straight into the drawable, and
  // a wider one through a scratch pixmap and pixman's blit; Xorg's software
  // framebuffer has been measured at 1.3 ms against 0.14 ms for a
  // 1024x768x32 put that way, and never slower padded. present-bench
  // measures every padding side by side.
  static constexpr int kRowPadBytes = 32;

  // Opens its own connection to `displayName` for the X window `window`
  // and `images` shared images of width x height, each row 32-byte aligned
  // and `rowPadBytes` (a multiple of 32) longer than the frame's. Null when
  // X shared memory or the window is not available (the caller then
  // presents through SDL).
  static std::unique_ptr<XShmPresenter> Create(const std::string& displayName,
                                               unsigned long window, int width, int height,
                                               int images = 1, int rowPadBytes = kRowPadBytes);
  ~XShmPresenter();
  XShmPresenter(const XShmPresenter&) = delete;
  XShmPresenter& operator=(const XShmPresenter&) = delete;

  // Image i as a surface of `format`, when the window's pixel layout is
  // exactly that format: a renderer may then draw straight into it and
  // Put(i) shows it with no copy. Valid as long as this object.
  std::optional<PixelView> ImageView(int i, PixelFormat format) const;
  // Puts image i at the window's top left; returns when the server has
  // finished reading it.
  void Put(int i);
  // Converts `frame` into image 0 and puts it.
  void Present(const PixelView& frame);
  // Shows `frame` scaled into a window of windowWidth x windowHeight that is
  // larger than the frame (a compositor gave the full-screen window the
  // output's size), aspect kept, black around it. False when no image of
  // that size can be made.
  bool PresentScaled(const PixelView& frame, int windowWidth, int windowHeight);

  // Paced presenting through the X Present extension: each image becomes a
  // shared-memory pixmap, shown by PresentPixmap at the display's next
  // vertical refresh. False (and nothing changes) where the server has no
  // Present extension or no shared-memory pixmaps; Put and Present then go
  // on putting at once.
  bool StartPacing();
  bool Paced() const;
  // With pacing: Put and Present return once the frame has been shown at
  // a refresh (or skipped by the server for a newer one).
  // Refreshes counted by the server when the last paced frame was shown.
  std::uint64_t LastShownMsc() const;
  // Bytes from one row of the images to the next.
  int RowBytes() const;

  // Calls from one thread at a time (the connection is this object's alone).
  struct Impl;

 private:
  explicit XShmPresenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
