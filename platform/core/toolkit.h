// The window-toolkit operations the system code relies on, beyond its own
// dialog: running pending events, a modal message box and the program's
// directory. The product's toolkit is Qt (platform/qt); tests use a
// scripted one (platform/virtual).
#pragma once

#include <string>

namespace fw {

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Runs all pending window events, the toolkit's and the display's, and
  // returns. Nothing else delivers events during a full-screen run.
  virtual void DoEvents() = 0;
  // A modal message box with the text and an OK button only, no icon,
  // captioned with the program's title. Returns when it is dismissed.
  virtual void MsgBox(const std::string& text) = 0;
  // The directory the program was started from, without a trailing separator.
  virtual std::string AppPath() = 0;
};

}  // namespace fw
