// Showing frames in an X11 window through X shared memory, on a connection
// of its own, so that a presenting thread never shares SDL's connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/dx_types.h"

namespace fw {

class XShmPresenter {
 public:
  // Opens its own connection to `displayName` for the X window `window`
  // and a shared image of width x height. Null when X shared memory or the
  // window is not available (the caller then presents through SDL).
  static std::unique_ptr<XShmPresenter> Create(const std::string& displayName,
                                               unsigned long window, int width, int height);
  ~XShmPresenter();
  XShmPresenter(const XShmPresenter&) = delete;
  XShmPresenter& operator=(const XShmPresenter&) = delete;

  // Converts `frame` into the shared image and puts it at the window's top
  // left; returns when the server has finished reading it. One thread at a
  // time (the connection is this object's alone).
  void Present(const PixelView& frame);

  struct Impl;

 private:
  explicit XShmPresenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
