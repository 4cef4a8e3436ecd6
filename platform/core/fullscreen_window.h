// The toolkit's borderless full-screen window: shown without owner and not
// modal, a readable handle, a Click event (left button pressed and released
// on it, or Escape), unload (window destroyed, object kept) and show again.
// The window itself lives in the display back-end.
#pragma once

#include <functional>
#include <string>

#include "platform/core/platform.h"

namespace fw {

class FullScreenWindow {
 public:
  FullScreenWindow(PlatformPtr platform, std::string caption);
  ~FullScreenWindow();
  FullScreenWindow(const FullScreenWindow&) = delete;
  FullScreenWindow& operator=(const FullScreenWindow&) = delete;

  // The 3D device that will be created on the windows shown from now on,
  // by identifier: each is made as that device needs it (for OpenGL, or
  // plain: a plain window spares the display its OpenGL driver). Until a
  // device is named, windows are made for OpenGL wherever the display
  // offers it.
  void ForDevice(const std::string& guid);
  // Creates the on-screen window if there is none, and shows it. A window
  // already there stays as it was made.
  void Show();
  // Destroys the on-screen window; the object and its handler stay.
  void Unload();
  // The handle of the on-screen window; throws DDERR_INVALIDOBJECT when unloaded.
  WindowHandle hWnd() const;
  bool IsLoaded() const { return handle_ != kNoWindow; }

  std::function<void()> Click;

 private:
  PlatformPtr platform_;
  std::string caption_;
  bool openGl_ = true;  // windows made from now on are made for OpenGL
  WindowHandle handle_ = kNoWindow;
};

}  // namespace fw
