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

  // Creates the on-screen window if there is none, and shows it.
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
  WindowHandle handle_ = kNoWindow;
};

}  // namespace fw
