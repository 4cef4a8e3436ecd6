// fw-scene-picture: checks a screenshot of a full-screen run for the scene
// the program draws, from the scene's own layout: the rings' and the logo's
// sizes are read from the program's model files, and the camera, the ring
// scales and the logo's place are those InitScene sets.
//
//   fw-scene-picture SHOT.png WIDTHxHEIGHT [--data FOLDER] [--rgb565]
//
// The run's picture fills WIDTHxHEIGHT at the screenshot's top left. FOLDER
// holds Models/ (default: the build's program folder). It prints what it
// measured, one line each, and a line "FAIL <what>" for every check that
// fails; exit status 0 when all passed, 1 when one failed, 2 on bad usage or
// an unreadable file.
//
// The checks, on the horizontal centre line unless said otherwise:
//   - ring 3 (does not turn) is lit on both sides;
//   - ring 1 (does not turn either) is lit on at least one side (a turning
//     ring may pass in front of the other);
//   - the dark gap between the outer edge of ring 2 (turning, which keeps
//     its distance from the centre) and the inner edge of ring 3;
//   - the logo's light banner below its centre, on at least one side (a
//     turning ring may pass in front of the other);
//   - at least 1/4 of the logo's centre square lit, and 3% of the picture;
//   - the grey frame-rate text at the top left, and none of it in the
//     picture's lower right quarter;
//   - with --rgb565 (a run in a 16-bit mode), every pixel of the picture on
//     the 5-6-5 grid: each channel the expansion of a 5- or 6-bit value by
//     bit replication, as a 16-bit frame is shown on a 24-bit screen.
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/xfile/xfile.h"

namespace {

// The scene as InitScene builds it: the camera 450 units before the rings'
// centre, the logo 50 units behind it, the rings scaled 1, 1.3, 1.7, 2.3
// and the logo 0.3. The viewport's field (0.5) makes the view's half height
// at distance d span d / 2 units.
constexpr double kCameraDistance = 450.0;
constexpr double kLogoZ = 50.0;
constexpr double kRingScale[4] = {1.0, 1.3, 1.7, 2.3};
constexpr double kLogoScale = 0.3;
constexpr double kField = 0.5;
// The emblem's light banner (logo.bmp, drawn by fw-datagen) crosses the
// disc 0.29 of its radius below the centre; it is looked for 0.58 of the
// radius either side of the centre.
constexpr double kBannerBelow = 0.29;
constexpr double kBannerAside = 0.58;

// A lit pixel is brighter than 12% grey (luma); the text is the mid grey
// 0x808080, 5-6-5 rounded in 16-bit modes.
bool Lit(QRgb p) {
  return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p) > 0.12 * 255;
}
bool TextGrey(QRgb p) {
  const int r = qRed(p), g = qGreen(p), b = qBlue(p);
  return std::abs(r - 0x80) <= 8 && std::abs(g - 0x80) <= 8 && std::abs(b - 0x80) <= 8;
}

struct Picture {
  QImage image;
  int w, h;
  // Pixels of the box of side `side` centred on (x, y) for which `test` holds.
  template <class Test>
  int Count(int x, int y, int side, Test test) const {
    return CountRect(x - side / 2, y - side / 2, side, side, test);
  }
  template <class Test>
  int CountRect(int x0, int y0, int bw, int bh, Test test) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(h, y0 + bh); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = std::max(0, x0); x < std::min(w, x0 + bw); ++x) n += test(row[x]);
    }
    return n;
  }
};

// Whether channel value v (8 bits) is a `bits`-bit value widened by bit
// replication.
bool OnGrid(int v, int bits) {
  const int q = v >> (8 - bits);
  return v == ((q << (8 - bits)) | (q >> (2 * bits - 8)));
}

struct Sizes {
  double ringMajor = 0;  // the torus's centre-line radius
  double ringTube = 0;   // its tube's radius
  double logoRadius = 0;
};

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The nearest and farthest distance of a model's vertices from its z axis.
std::pair<double, double> RadialRange(const std::filesystem::path& path) {
  const auto bytes = ReadFile(path);
  const fw::xfile::Mesh mesh = fw::xfile::Parse(bytes);
  double lo = 1e30, hi = 0;
  for (const auto& p : mesh.positions) {
    const double d = std::hypot(p[0], p[1]);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return {lo, hi};
}

Sizes ReadSizes(const std::filesystem::path& data) {
  Sizes s;
  const auto [ringLo, ringHi] = RadialRange(data / "Models" / "rm_Torus_Hi.x");
  s.ringMajor = (ringLo + ringHi) / 2;
  s.ringTube = (ringHi - ringLo) / 2;
  s.logoRadius = RadialRange(data / "Models" / "rm_Logo_Hi.x").second * kLogoScale;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data = FW_BIN_DIR;
  std::vector<std::string> args;
  bool rgb565 = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (std::string(argv[i]) == "--rgb565") {
      rgb565 = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int w = 0, h = 0;
  if (args.size() != 2 || std::sscanf(args[1].c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    std::fprintf(stderr, "usage: %s SHOT.png WIDTHxHEIGHT [--data FOLDER] [--rgb565]\n", argv[0]);
    return 2;
  }
  QImage image(QString::fromStdString(args[0]));
  if (image.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
    return 2;
  }
  if (image.width() < w || image.height() < h) {
    std::printf("FAIL the screenshot is %dx%d, smaller than the mode %dx%d\n", image.width(),
                image.height(), w, h);
    return 1;
  }
  const Picture pic{image.convertToFormat(QImage::Format_RGB32), w, h};
  const Sizes sizes = ReadSizes(data);
  std::printf("ring radius %.2f, tube %.2f, logo radius %.2f units\n", sizes.ringMajor,
              sizes.ringTube, sizes.logoRadius);

  // Pixels per unit at distance d from the camera.
  const auto scale = [&](double d) { return (h / 2.0) / (d * kField); };
  const double atRings = scale(kCameraDistance);
  const double atLogo = scale(kCameraDistance + kLogoZ);
  const int cx = w / 2, cy = h / 2;
  int failed = 0;
  const auto fail = [&](const std::string& what) {
    std::printf("FAIL %s\n", what.c_str());
    ++failed;
  };
  // How many of the two points (cx -/+ offset, y) have at least `need` lit
  // pixels in a box of side `side`.
  const auto litSides = [&](double offset, int y, int side, int need, const char* name) {
    int sides = 0;
    for (int sign : {-1, 1}) {
      const int x = cx + sign * static_cast<int>(std::lround(offset));
      const int n = pic.Count(x, y, side, Lit);
      std::printf("%s at x=%d: %d of %d lit\n", name, x, n, side * side);
      sides += n >= need;
    }
    return sides;
  };

  const double ring3 = kRingScale[3] * sizes.ringMajor * atRings;
  if (litSides(ring3, cy, 9, 10, "ring 3") < 2) fail("ring 3 is dark on a side");
  const double ring1 = kRingScale[1] * sizes.ringMajor * atRings;
  if (litSides(ring1, cy, 9, 10, "ring 1") < 1) fail("ring 1 is dark on both sides");
  const double gap = (kRingScale[2] * (sizes.ringMajor + sizes.ringTube) +
                      kRingScale[3] * (sizes.ringMajor - sizes.ringTube)) / 2 * atRings;
  for (int sign : {-1, 1}) {
    const int x = cx + sign * static_cast<int>(std::lround(gap));
    const int n = pic.Count(x, cy, 5, Lit);
    std::printf("gap before ring 3 at x=%d: %d of 25 lit\n", x, n);
    if (n > 8) fail("no dark gap before ring 3 at x=" + std::to_string(x));
  }
  const int bannerY = cy + static_cast<int>(std::lround(kBannerBelow * sizes.logoRadius * atLogo));
  if (litSides(kBannerAside * sizes.logoRadius * atLogo, bannerY, 5, 10, "logo banner") < 1)
    fail("no logo banner at the centre");

  const int centre = pic.Count(cx, cy, 32, Lit);
  std::printf("logo centre: %d of 1024 lit\n", centre);
  if (centre < 256) fail("the logo is not at the centre");
  const int lit = pic.CountRect(0, 0, w, h, Lit);
  std::printf("picture: %d of %d lit\n", lit, w * h);
  if (lit * 100LL < 3LL * w * h) fail("only " + std::to_string(lit) + " lit pixels in the picture");

  const int text = pic.CountRect(0, 0, 90, 20, TextGrey);
  const int away = pic.CountRect(cx + 40, cy + 40, 90, 20, TextGrey);
  std::printf("text grey: %d at the top left, %d away from it\n", text, away);
  if (text < 30) fail("only " + std::to_string(text) + " grey text pixels at the top left");
  if (away > 5) fail(std::to_string(away) + " grey text pixels away from the top left");

  if (rgb565) {
    int off = 0;
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(pic.image.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        const QRgb p = row[x];
        if (OnGrid(qRed(p), 5) && OnGrid(qGreen(p), 6) && OnGrid(qBlue(p), 5)) continue;
        if (off++ < 5) std::printf("off the 5-6-5 grid: #%06x at %d,%d\n", p & 0xffffff, x, y);
      }
    }
    std::printf("5-6-5 grid: %d of %d pixels off it\n", off, w * h);
    if (off > 0) fail(std::to_string(off) + " pixels off the 5-6-5 grid");
  }
  return failed ? 1 : 0;
}
