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
  // Opens its own connection to `displayName` for the X window `window`
  // and `images` shared images of width x height (rows padded to 32
  // bytes). Null when X shared memory or the window is not available (the
  // caller then presents through SDL).
  static std::unique_ptr<XShmPresenter> Create(const std::string& displayName,
                                               unsigned long window, int width, int height,
                                               int images = 1);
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

  // Calls from one thread at a time (the connection is this object's alone).
  struct Impl;

 private:
  explicit XShmPresenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
