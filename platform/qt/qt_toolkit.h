// The Qt toolkit: pending events (Qt's and the display's), the message box,
// the program's directory, surface text drawn with QPainter and the error
// report's box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/display_backend.h"
#include "platform/core/toolkit.h"

class QFont;

namespace fw {

class QtToolkit : public Toolkit {
 public:
  // display: the back-end whose events DoEvents runs after Qt's (may be null).
  explicit QtToolkit(std::shared_ptr<DisplayBackend> display);
  ~QtToolkit() override;

  void DoEvents() override;
  void MsgBox(const std::string& text) override;
  std::string AppPath() override;
  // Needs a QGuiApplication: without one DrawText throws DDERR_GENERIC and
  // TextBounds gives the whole view.
  void DrawText(const PixelView& view, std::int32_t x, std::int32_t y, const std::string& text,
                std::int32_t packedColor) override;
  PixelRect TextBounds(const PixelView& view, std::int32_t x, std::int32_t y,
                       const std::string& text) override;
  // Without a QApplication there is no box, only the line on stderr.
  [[noreturn]] void ReportFatalError(const std::string& description) override;

 private:
  // The glyph pixels of the last text asked for, found by drawing it once
  // with Qt: a frame whose text has not changed (all but one a second) is
  // drawn from them without Qt, allocating nothing.
  struct TextMask {
    bool valid = false;
    std::string text;
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // where, on a view of that size
    PixelRect bounds;                   // TextBounds' answer
    std::vector<std::uint32_t> inBox;   // glyph pixels (y << 16 | x) inside the text's box
    std::vector<std::uint32_t> nearBox;  // and those just outside it
  };

  const QFont& SurfaceFont();
  const TextMask& MaskFor(const PixelView& view, std::int32_t x, std::int32_t y,
                          const std::string& text);

  std::shared_ptr<DisplayBackend> display_;
  std::unique_ptr<QFont> font_;  // made on first use, once a QGuiApplication exists
  TextMask mask_;
};

}  // namespace fw
