// fw-fps-text: reads the frame-rate line ("FPS: 123") off the picture, the
// way a user reads it: the grey glyph pixels at the top left are matched
// against the program's own text drawing of candidate strings, one digit at
// a time from the left, until the whole line is accounted for.
//
//   fw-fps-text FILE.png          prints the text after "FPS: " in a screenshot
//   fw-fps-text --watch SECONDS   grabs the top left of the screen every few
//                                 milliseconds and prints a line whenever the
//                                 text changes: "LO HI TEXT", where the new
//                                 text appeared between CLOCK_REALTIME seconds
//                                 LO and HI (the two grabs around the change)
//
// An unreadable line prints "?". Exit status 0 when something was read, 1
// otherwise. Needs DISPLAY (Qt's text drawing and the screen grab).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/dx7.h"
#include "platform/qt/qt_toolkit.h"

namespace {

// The region holding the line: text at (1, 1), 13-pixel font, five digits
// and a sign at most.
constexpr int kWidth = 160;
constexpr int kHeight = 20;
const char* const kPrefix = "FPS: ";

using Mask = std::vector<std::uint8_t>;

// Text pixels: the fore colour is a mid grey (exact in 32 bits, 5-6-5
// rounded in 16 bits), nothing else in the corner is grey and that bright.
Mask ShotMask(const QImage& shot) {
  Mask m(static_cast<std::size_t>(kWidth) * kHeight, 0);
  const QImage img = shot.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < std::min(kHeight, img.height()); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < std::min(kWidth, img.width()); ++x) {
      const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
      const int lo = std::min({r, g, b}), hi = std::max({r, g, b});
      m[static_cast<std::size_t>(y) * kWidth + x] = lo >= 0x70 && hi <= 0x90 && hi - lo <= 12;
    }
  }
  return m;
}

Mask TextMask(const std::string& text) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight, 0);
  fw::PixelView view;
  view.data = reinterpret_cast<std::uint8_t*>(pixels.data());
  view.width = kWidth;
  view.height = kHeight;
  view.pitch = kWidth * 4;
  view.format = fw::PixelFormat::XRGB8888;
  fw::QtToolkit(nullptr).DrawText(view, 1, 1, text, 0x808080);
  Mask m(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) m[i] = (pixels[i] & 0xFFFFFF) != 0;
  return m;
}

std::size_t Difference(const Mask& a, const Mask& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// The text after the prefix, or "?" when the corner does not hold the line.
std::string Read(const QImage& shot) {
  const Mask seen = ShotMask(shot);
  std::string best = "Still Checking";
  if (Difference(seen, TextMask(kPrefix + best)) == 0) return best;
  best.clear();
  std::size_t bestDiff = Difference(seen, TextMask(kPrefix));
  for (;;) {
    std::string next;
    std::size_t nextDiff = bestDiff;
    for (const char c : std::string("-0123456789")) {
      const std::string candidate = best + c;
      const std::size_t d = Difference(seen, TextMask(kPrefix + candidate));
      if (d < nextDiff) {
        next = candidate;
        nextDiff = d;
      }
    }
    if (next.empty() || next.size() > 7) break;
    best = next;
    bestDiff = nextDiff;
  }
  // Every pixel accounted for: no glyph left unread, none misread.
  return best.empty() || bestDiff != 0 ? "?" : best;
}

double RealNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int Watch(double seconds) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "fw-fps-text: no screen\n");
    return 1;
  }
  const double end = RealNow() + seconds;
  std::string shown;
  double lastStart = 0;
  bool any = false;
  while (RealNow() < end) {
    const double start = RealNow();
    const QImage shot = screen->grabWindow(0, 0, 0, kWidth, kHeight).toImage();
    const double done = RealNow();
    const std::string text = Read(shot);
    if (text != shown) {
      std::printf("%.6f %.6f %s\n", lastStart, done, text.c_str());
      std::fflush(stdout);
      shown = text;
    }
    any = any || text != "?";
    lastStart = start;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return any ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::strcmp(argv[1], "--watch") == 0)) {
    std::fprintf(stderr, "usage: fw-fps-text FILE.png | fw-fps-text --watch SECONDS\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  if (argc == 3) return Watch(std::atof(argv[2]));
  QImage shot;
  if (!shot.load(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "fw-fps-text: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text = Read(shot);
  std::printf("%s\n", text.c_str());
  return text == "?" ? 1 : 0;
}
