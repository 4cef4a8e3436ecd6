#include "platform/core/fullscreen_window.h"

#include "platform/core/dx_error.h"

namespace fw {

FullScreenWindow::FullScreenWindow(PlatformPtr platform, std::string caption)
    : platform_(std::move(platform)), caption_(std::move(caption)) {}

FullScreenWindow::~FullScreenWindow() {
  if (handle_ != kNoWindow && platform_ && platform_->display) {
    try {
      platform_->display->DestroyWindow(handle_);
    } catch (...) {
      // The display may already be gone at program end; nothing to give back.
    }
  }
}

void FullScreenWindow::ForDevice(const std::string& guid) {
  openGl_ = platform_->devices.NeedsOpenGlWindow(guid);
}

void FullScreenWindow::Show() {
  platform_->Record(LogCall("Window", "Show"));
  if (handle_ != kNoWindow) return;
  WindowDesc desc;
  desc.caption = caption_;
  desc.openGl = openGl_;
  WindowCallbacks callbacks;
  // The handler is looked up at delivery time, so it may be set or changed
  // after the window is shown.
  callbacks.onClick = [this] {
    if (Click) Click();
  };
  handle_ = platform_->display->CreateWindow(desc, std::move(callbacks));
}

void FullScreenWindow::Unload() {
  platform_->Record(LogCall("Window", "Unload"));
  if (handle_ == kNoWindow) return;
  WindowHandle h = handle_;
  handle_ = kNoWindow;
  platform_->display->DestroyWindow(h);
}

WindowHandle FullScreenWindow::hWnd() const {
  platform_->Record(LogCall("Window", "hWnd"));
  if (handle_ == kNoWindow)
    throw DxError(DDERR_INVALIDOBJECT, "the full-screen window is not loaded");
  return handle_;
}

}  // namespace fw
