// The window-toolkit operations the object layer and the system code rely
// on, beyond the dialog itself: running pending events, a modal message
// box, the program's directory, text on a surface's memory and the report
// of an error that ends the program. The product's toolkit is Qt
// (platform/qt); tests and benchmarks use the virtual one
// (platform/virtual), which records what it is asked to do.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/dx_types.h"

namespace fw {

// The program's title: the caption of its dialog and message boxes.
inline constexpr const char* kProgramTitle = "Fenwold Logo program";

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Runs all pending window events, the toolkit's and the display's, and
  // returns. Nothing else delivers events during a full-screen run.
  virtual void DoEvents() = 0;
  // A modal message box with the text and an OK button only, no icon,
  // captioned with the program's title. Returns when it is dismissed.
  virtual void MsgBox(const std::string& text) = 0;
  // The program's directory, without a trailing separator: the folder that
  // holds its data files (Models/, logo.bmp).
  virtual std::string AppPath() = 0;

  // Draws text into pixel memory with its top left at (x, y), in the
  // surface font: glyphs in packedColor (red in the low byte), no
  // background and no antialiasing, so every glyph pixel is exactly that
  // colour at 16 and at 32 bits. A view without memory draws nothing.
  virtual void DrawText(const PixelView& view, std::int32_t x, std::int32_t y,
                        const std::string& text, std::int32_t packedColor) = 0;
  // The pixels DrawText(view, x, y, text, ...) may change, with a margin,
  // within the view (empty when it changes none).
  virtual PixelRect TextBounds(const PixelView& view, std::int32_t x, std::int32_t y,
                               const std::string& text) = 0;

  // The report of an error that reached an event handler, given its
  // description; the desktop's display mode is already back. The
  // product's toolkit writes it on stderr, shows it in a modal box with
  // the critical icon and ends the program with status 1, never
  // returning. A toolkit that records it instead (the virtual one)
  // returns, and the handler that failed is left.
  virtual void ReportFatalError(const std::string& description) = 0;
};

}  // namespace fw
