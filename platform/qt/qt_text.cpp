// PLATFORM: Qt 6 (QPainter on a QImage that wraps the surface's memory).
// Draws surface text: glyphs in one colour, no background, no antialiasing,
// so every glyph pixel is exactly the fore colour in both 16- and 32-bit
// surfaces. LIMITATIONS: needs a QGuiApplication.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "platform/core/dx7.h"

namespace fw {

namespace {
QFont SurfaceFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(13);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}
}  // namespace

void DrawSurfaceText(const PixelView& view, std::int32_t x, std::int32_t y,
                     const std::string& text, std::int32_t packedColor) {
  if (!view.data || view.width <= 0 || view.height <= 0 || text.empty()) return;
  if (!QGuiApplication::instance())
    throw DxError(DDERR_GENERIC, "DrawText: no window toolkit is running");
  const QImage::Format format =
      view.format == PixelFormat::RGB565 ? QImage::Format_RGB16 : QImage::Format_RGB32;
  QImage image(view.data, view.width, view.height, view.pitch, format);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setFont(SurfaceFont());
  painter.setPen(QColor(packedColor & 0xFF, (packedColor >> 8) & 0xFF, (packedColor >> 16) & 0xFF));
  painter.drawText(QRect(x, y, view.width - x, view.height - y), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(text));
}

}  // namespace fw
