// PLATFORM: Qt 6 (QPainter for the glyphs, kept as a mask of pixels).
// Draws surface text: glyphs in one colour, no background, no antialiasing,
// so every glyph pixel is exactly the fore colour in both 16- and 32-bit
// surfaces. LIMITATIONS: needs a QGuiApplication. DEPENDENCIES: Qt Gui.
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstring>

#include "platform/core/dx_error.h"
#include "platform/qt/qt_toolkit.h"

namespace fw {

const QFont& QtToolkit::SurfaceFont() {
  if (!font_) {
    font_ = std::make_unique<QFont>(QStringLiteral("DejaVu Sans"));
    font_->setPixelSize(13);
    font_->setStyleStrategy(QFont::NoAntialias);
  }
  return *font_;
}

// The box is QFontMetrics' for the text in the area from (x, y) to the
// view's bottom right. Glyphs are found by drawing the text in 32 bits on
// a transparent image over the box and a margin of one font size (glyphs
// that reach past their box stay inside it) and keeping the opaque pixels.
const QtToolkit::TextMask& QtToolkit::MaskFor(const PixelView& view, std::int32_t x,
                                              std::int32_t y, const std::string& text) {
  TextMask& m = mask_;
  if (m.valid && m.text == text && m.x == x && m.y == y && m.width == view.width &&
      m.height == view.height)
    return m;
  const QFont& font = SurfaceFont();
  const QRect whole(0, 0, view.width, view.height);
  const QRect area(x, y, view.width - x, view.height - y);
  const int flags = Qt::AlignLeft | Qt::AlignTop;
  const QString string = QString::fromStdString(text);
  const QRect box = QFontMetrics(font).boundingRect(area, flags, string);
  // A few pixels more on every side for the bounds, for glyphs that reach
  // past their box.
  const QRect bounds = box.adjusted(-4, -4, 4, 4).intersected(whole);
  m.bounds = bounds.isEmpty() ? PixelRect{}
                              : PixelRect{bounds.x(), bounds.y(), bounds.x() + bounds.width(),
                                          bounds.y() + bounds.height()};
  m.inBox.clear();
  m.nearBox.clear();
  const int margin = font.pixelSize();
  const QRect scratch = box.adjusted(-margin, -margin, margin, margin).intersected(whole);
  if (!scratch.isEmpty()) {
    QImage glyphs(scratch.size(), QImage::Format_ARGB32_Premultiplied);
    glyphs.fill(Qt::transparent);
    {
      QPainter painter(&glyphs);
      painter.setRenderHint(QPainter::TextAntialiasing, false);
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(area.translated(-scratch.topLeft()), flags, string);
    }
    const QRect clippedBox = box.intersected(whole);
    for (int j = 0; j < scratch.height(); ++j) {
      const auto* row = reinterpret_cast<const QRgb*>(glyphs.constScanLine(j));
      for (int i = 0; i < scratch.width(); ++i) {
        if (qAlpha(row[i]) < 128) continue;
        const int px = scratch.x() + i, py = scratch.y() + j;
        const auto packed = static_cast<std::uint32_t>(py) << 16 | static_cast<std::uint32_t>(px);
        (clippedBox.contains(px, py) ? m.inBox : m.nearBox).push_back(packed);
      }
    }
  }
  m.text = text;
  m.x = x;
  m.y = y;
  m.width = view.width;
  m.height = view.height;
  m.valid = true;
  return m;
}

PixelRect QtToolkit::TextBounds(const PixelView& view, std::int32_t x, std::int32_t y,
                                const std::string& text) {
  if (text.empty() || view.width <= 0 || view.height <= 0) return {};
  if (!QGuiApplication::instance()) return {0, 0, view.width, view.height};
  return MaskFor(view, x, y, text).bounds;
}

void QtToolkit::DrawText(const PixelView& view, std::int32_t x, std::int32_t y,
                         const std::string& text, std::int32_t packedColor) {
  if (!view.data || view.width <= 0 || view.height <= 0 || text.empty()) return;
  if (!QGuiApplication::instance())
    throw DxError(DDERR_GENERIC, "DrawText: no window toolkit is running");
  const TextMask& m = MaskFor(view, x, y, text);
  const auto rgb = static_cast<std::uint32_t>((packedColor & 0xFF) << 16 | (packedColor & 0xFF00) |
                                              ((packedColor >> 16) & 0xFF));
  const auto at = [&view](std::uint32_t packed, int bytes) {
    return view.data + static_cast<std::ptrdiff_t>(packed >> 16) * view.pitch +
           static_cast<std::ptrdiff_t>(packed & 0xFFFF) * bytes;
  };
  if (view.format == PixelFormat::XRGB8888) {
    // What QPainter writes into an RGB32 image: the pen, X byte set.
    const std::uint32_t pixel = 0xFF000000u | rgb;
    for (const auto* list : {&m.inBox, &m.nearBox})
      for (const std::uint32_t p : *list) std::memcpy(at(p, 4), &pixel, 4);
    return;
  }
  // 16 bits: Qt 6 draws unantialiased text into RGB16 images at the wrong
  // scale (glyphs squashed to half height, or stretched once a 32-bit image
  // has used the font), so the 32-bit glyphs are written here, inside the
  // text's box, in the pen colour truncated to 5-6-5 as Qt's conversion does.
  const std::uint16_t pixel = Pack565(rgb);
  for (const std::uint32_t p : m.inBox) std::memcpy(at(p, 2), &pixel, 2);
}

}  // namespace fw
