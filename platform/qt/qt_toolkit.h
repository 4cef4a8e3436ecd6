// The Qt toolkit: pending events (Qt's and the display's), the message box
// and the program's directory.
#pragma once

#include <memory>

#include "platform/core/display_backend.h"
#include "platform/core/toolkit.h"

namespace fw {

class QtToolkit : public Toolkit {
 public:
  explicit QtToolkit(std::shared_ptr<DisplayBackend> display) : display_(std::move(display)) {}
  void DoEvents() override;
  void MsgBox(const std::string& text) override;
  std::string AppPath() override;

 private:
  std::shared_ptr<DisplayBackend> display_;
};

// The program's title, the caption of its message boxes.
inline constexpr const char* kProgramTitle = "Fenwold Logo program";

}  // namespace fw
