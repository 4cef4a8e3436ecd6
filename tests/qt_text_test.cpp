// The Qt toolkit's surface text: on 32-bit memory exactly the pixels
// QPainter itself draws into an RGB32 image over that memory, however the
// text, place and size of the view vary and whichever text came before; at
// 16 bits the same glyph pixels inside the text's box, in the pen truncated
// to 5-6-5; every changed pixel inside TextBounds.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qt/qt_toolkit.h"

namespace fw {
namespace {

struct Memory {
  Memory(std::int32_t w, std::int32_t h, PixelFormat format, std::uint8_t fill)
      : pitch((w * BytesPerPixel(format) + 31) / 32 * 32),
        bytes(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h), fill),
        view{bytes.data(), w, h, pitch, format} {}
  std::int32_t pitch;
  std::vector<std::uint8_t> bytes;
  PixelView view;
};

// QPainter's own text on an RGB32 image over the memory, with the surface
// font's settings.
void QtDrawsDirectly(const PixelView& view, std::int32_t x, std::int32_t y,
                     const std::string& text, std::int32_t packedColor) {
  QImage image(view.data, view.width, view.height, view.pitch, QImage::Format_RGB32);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(13);
  font.setStyleStrategy(QFont::NoAntialias);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setFont(font);
  painter.setPen(QColor(packedColor & 0xFF, (packedColor >> 8) & 0xFF, (packedColor >> 16) & 0xFF));
  painter.drawText(QRect(x, y, view.width - x, view.height - y), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(text));
}

// In order: each case after the first differs from the one before in one
// thing (text, place, colour, the view's size), so that text kept from the
// case before would show.
struct TextCase {
  const char* name;
  std::int32_t width, height, x, y;
  std::string text;
  std::int32_t color;
};

const TextCase kCases[] = {
    {"frame-rate line", 160, 40, 1, 1, "FPS: 123", PackRGB(128, 128, 128)},
    {"moved right", 160, 40, 6, 1, "FPS: 123", PackRGB(128, 128, 128)},
    {"moved down", 160, 40, 6, 5, "FPS: 123", PackRGB(128, 128, 128)},
    {"the first text", 320, 40, 1, 1, "FPS: Still Checking", PackRGB(128, 128, 128)},
    {"negative count", 160, 40, 1, 1, "FPS: -32768", PackRGB(128, 128, 128)},
    {"elsewhere, another colour", 200, 120, 57, 80, "FPS: 4096", PackRGB(250, 10, 99)},
    {"cut by the right edge", 60, 30, 20, 2, "FPS: 123456", PackRGB(200, 200, 200)},
    {"on a wider view", 160, 30, 20, 2, "FPS: 123456", PackRGB(200, 200, 200)},
    {"cut by the bottom edge", 120, 12, 1, 4, "FPS: 88", PackRGB(255, 255, 255)},
    {"on a taller view", 120, 30, 1, 4, "FPS: 88", PackRGB(255, 255, 255)},
    {"outside the view", 100, 40, 120, 1, "FPS: 1", PackRGB(128, 128, 128)},
};

TEST(QtText, ThirtyTwoBitTextIsWhatQPainterDraws) {
  QtToolkit toolkit(nullptr);
  // Twice over: the second round finds each text after a different one.
  for (int round = 0; round < 2; ++round) {
    for (const TextCase& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (round ? ", again" : ""));
      Memory ours(c.width, c.height, PixelFormat::XRGB8888, 0x21);
      Memory qt(c.width, c.height, PixelFormat::XRGB8888, 0x21);
      toolkit.DrawText(ours.view, c.x, c.y, c.text, c.color);
      QtDrawsDirectly(qt.view, c.x, c.y, c.text, c.color);
      EXPECT_TRUE(ours.bytes == qt.bytes);
    }
  }
}

TEST(QtText, SameTextTwiceAndAfterAnotherIsTheSame) {
  QtToolkit toolkit(nullptr);
  const std::int32_t grey = PackRGB(128, 128, 128);
  Memory first(160, 40, PixelFormat::XRGB8888, 0);
  toolkit.DrawText(first.view, 1, 1, "FPS: 61", grey);
  for (const char* between : {"FPS: 61", "FPS: 7", ""}) {
    SCOPED_TRACE(between);
    Memory scratch(160, 40, PixelFormat::XRGB8888, 0);
    toolkit.DrawText(scratch.view, 3, 2, between, grey);
    Memory again(160, 40, PixelFormat::XRGB8888, 0);
    toolkit.DrawText(again.view, 1, 1, "FPS: 61", grey);
    EXPECT_TRUE(again.bytes == first.bytes);
  }
  // Same text, place and size on other memory of another pitch.
  Memory wide(160, 40, PixelFormat::XRGB8888, 0);
  std::vector<std::uint8_t> padded(static_cast<std::size_t>(1024) * 40, 0);
  const PixelView other{padded.data(), 160, 40, 1024, PixelFormat::XRGB8888};
  toolkit.DrawText(other, 1, 1, "FPS: 61", grey);
  for (int y = 0; y < 40; ++y)
    EXPECT_EQ(std::memcmp(padded.data() + y * 1024, first.bytes.data() + y * first.pitch, 640), 0)
        << "row " << y;
}

TEST(QtText, SixteenBitGlyphsAreTheThirtyTwoBitOnesInTheTruncatedPen) {
  QtToolkit toolkit(nullptr);
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Memory wide(c.width, c.height, PixelFormat::XRGB8888, 0);
    Memory narrow(c.width, c.height, PixelFormat::RGB565, 0);
    toolkit.DrawText(wide.view, c.x, c.y, c.text, c.color);
    toolkit.DrawText(narrow.view, c.x, c.y, c.text, c.color);
    const std::uint16_t pen = Pack565(static_cast<std::uint32_t>(
        (c.color & 0xFF) << 16 | (c.color & 0xFF00) | ((c.color >> 16) & 0xFF)));
    int glyphs = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        std::uint32_t p32;
        std::uint16_t p16;
        std::memcpy(&p32, wide.bytes.data() + y * wide.pitch + 4 * x, 4);
        std::memcpy(&p16, narrow.bytes.data() + y * narrow.pitch + 2 * x, 2);
        glyphs += p32 != 0;
        ASSERT_EQ(p16, p32 != 0 ? pen : 0) << x << "," << y;
      }
    if (c.x < c.width) {
      EXPECT_GT(glyphs, 0);
    }
  }
}

TEST(QtText, EveryChangedPixelIsInsideTheBounds) {
  QtToolkit toolkit(nullptr);
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Memory m(c.width, c.height, PixelFormat::XRGB8888, 0);
    const PixelRect bounds = toolkit.TextBounds(m.view, c.x, c.y, c.text);
    toolkit.DrawText(m.view, c.x, c.y, c.text, c.color);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        std::uint32_t p;
        std::memcpy(&p, m.bytes.data() + y * m.pitch + 4 * x, 4);
        if (p != 0) {
          ASSERT_TRUE(x >= bounds.x0 && x < bounds.x1 && y >= bounds.y0 && y < bounds.y1)
              << x << "," << y;
        }
      }
  }
}

}  // namespace
}  // namespace fw
