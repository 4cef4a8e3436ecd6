// PLATFORM: Qt 6 (QPainter on a QImage that wraps the surface's memory).
// Draws surface text: glyphs in one colour, no background, no antialiasing,
// so every glyph pixel is exactly the fore colour in both 16- and 32-bit
// surfaces. LIMITATIONS: needs a QGuiApplication. DEPENDENCIES: Qt Gui.
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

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

PixelRect QtToolkit::TextBounds(const PixelView& view, std::int32_t x, std::int32_t y,
                                const std::string& text) {
  const PixelRect whole{0, 0, view.width, view.height};
  if (text.empty() || view.width <= 0 || view.height <= 0) return {};
  if (!QGuiApplication::instance()) return whole;
  const QRect area(x, y, view.width - x, view.height - y);
  // A few pixels more on every side, for glyphs that reach past their box.
  const QRect box = QFontMetrics(SurfaceFont())
                        .boundingRect(area, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(text))
                        .adjusted(-4, -4, 4, 4)
                        .intersected(QRect(0, 0, view.width, view.height));
  if (box.isEmpty()) return {};
  return {box.x(), box.y(), box.x() + box.width(), box.y() + box.height()};
}

void QtToolkit::DrawText(const PixelView& view, std::int32_t x, std::int32_t y,
                         const std::string& text, std::int32_t packedColor) {
  if (!view.data || view.width <= 0 || view.height <= 0 || text.empty()) return;
  if (!QGuiApplication::instance())
    throw DxError(DDERR_GENERIC, "DrawText: no window toolkit is running");
  const QColor pen(packedColor & 0xFF, (packedColor >> 8) & 0xFF, (packedColor >> 16) & 0xFF);
  const QRect area(x, y, view.width - x, view.height - y);
  const int flags = Qt::AlignLeft | Qt::AlignTop;
  const QString string = QString::fromStdString(text);
  if (view.format == PixelFormat::XRGB8888) {
    QImage image(view.data, view.width, view.height, view.pitch, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(SurfaceFont());
    painter.setPen(pen);
    painter.drawText(area, flags, string);
    return;
  }
  // 16 bits: Qt 6 draws unantialiased text into RGB16 images at the wrong
  // scale (glyphs squashed to half height, or stretched once a 32-bit image
  // has used the font). Draw the glyphs in 32 bits over the text's box and
  // copy them, the pen colour truncated to 5-6-5 as Qt's conversion does.
  const QFont& font = SurfaceFont();
  const QRect box =
      QFontMetrics(font).boundingRect(area, flags, string).intersected(
          QRect(0, 0, view.width, view.height));
  if (box.isEmpty()) return;
  QImage glyphs(box.size(), QImage::Format_ARGB32_Premultiplied);
  glyphs.fill(Qt::transparent);
  {
    QPainter painter(&glyphs);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawText(area.translated(-box.topLeft()), flags, string);
  }
  const auto p565 = static_cast<std::uint16_t>(((pen.red() >> 3) << 11) |
                                               ((pen.green() >> 2) << 5) | (pen.blue() >> 3));
  for (int j = 0; j < box.height(); ++j) {
    const auto* src = reinterpret_cast<const QRgb*>(glyphs.constScanLine(j));
    auto* dst = reinterpret_cast<std::uint16_t*>(view.data +
                                                 static_cast<std::ptrdiff_t>(box.y() + j) *
                                                     view.pitch) +
                box.x();
    for (int i = 0; i < box.width(); ++i)
      if (qAlpha(src[i]) >= 128) dst[i] = p565;
  }
}

}  // namespace fw
