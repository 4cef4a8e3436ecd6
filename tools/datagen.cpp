// fw-datagen: writes the program's own data files into the folder given on
// its command line: Models/rm_Torus_{Lo,Hi}.x (the ring), Models/rm_Logo_
// {Lo,Hi}.x (the logo plate) as DirectX .x text files, and logo.bmp (a
// 256x256 24-bit emblem drawn with QPainter).
//
// Geometry conventions: left-handed, the camera at (0, 0, -450) looking
// along +z, back plane at 600. A face is a front face when its vertices
// appear clockwise on screen, i.e. when cross(b - a, c - a) points toward
// the viewer.
//
// Ring: a torus in the x-y plane, major radius R, tube radius r. The
// program shows it at the scales 1, 1.3, 1.7 and 2.3 about one origin, with
// rings 0 and 2 spinning about y; spinning keeps every point's distance from
// the origin, so the rings never touch when each distance range
// [s(R - r), s(R + r)] lies below the next one, which needs
// (R + r) / (R - r) < 1.3: here 64 / 57 = 1.12. The largest ring stays
// inside the back plane (150 beyond the origin): 2.3 * 64 = 147.2.
// Logo: a disc of radius 80 facing the camera, shown at scale 0.3 at
// (0, 0, 50): its farthest point is sqrt(50^2 + 24^2) = 55.5 from the origin,
// inside the innermost ring's 57 (56.5 after the polygon's sag at 24
// segments).
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;
using Vec2 = std::array<double, 2>;

constexpr double kRingMajor = 60.5;  // R
constexpr double kRingTube = 3.5;    // r
constexpr double kLogoRadius = 80.0;

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct Material {
  std::array<double, 4> diffuse;
  double power;
  std::array<double, 3> specular;
  std::array<double, 3> emissive;
};

struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // one per position
  std::vector<Vec2> texcoords;  // one per position, or none
  std::vector<std::array<std::uint32_t, 3>> faces;
  Material material;

  // Adds the triangle wound so that it is a front face seen from the side
  // its vertex normals point to.
  void AddFace(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const Vec3 n = Cross(Sub(positions[b], positions[a]), Sub(positions[c], positions[a]));
    Vec3 want{0, 0, 0};
    for (std::uint32_t i : {a, b, c})
      for (int k = 0; k < 3; ++k) want[k] += normals[i][k];
    if (Dot(n, want) >= 0)
      faces.push_back({a, b, c});
    else
      faces.push_back({a, c, b});
  }
};

Mesh MakeTorus(int segments, int tubeSegments) {
  Mesh m;
  const double twoPi = 2.0 * std::numbers::pi;
  for (int i = 0; i < segments; ++i) {
    const double theta = twoPi * i / segments;
    for (int j = 0; j < tubeSegments; ++j) {
      // j = tubeSegments / 2 is the inner equator, so the innermost points
      // are vertices.
      const double phi = twoPi * j / tubeSegments;
      const double rho = kRingMajor + kRingTube * std::cos(phi);
      m.positions.push_back({rho * std::cos(theta), rho * std::sin(theta),
                             kRingTube * std::sin(phi)});
      m.normals.push_back({std::cos(phi) * std::cos(theta), std::cos(phi) * std::sin(theta),
                           std::sin(phi)});
    }
  }
  auto at = [&](int i, int j) {
    return static_cast<std::uint32_t>((i % segments) * tubeSegments + (j % tubeSegments));
  };
  for (int i = 0; i < segments; ++i) {
    for (int j = 0; j < tubeSegments; ++j) {
      m.AddFace(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      m.AddFace(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  // Warm polished brass: the light's colour plays over it. A faint glow of
  // its own keeps the sides turned away from the light from going black.
  m.material = {{0.86, 0.66, 0.32, 1.0}, 24.0, {0.95, 0.88, 0.70}, {0.12, 0.08, 0.03}};
  return m;
}

// A disc in the x-y plane facing -z (the camera), in concentric bands so
// that no triangle is a long sliver. The bitmap covers it with its inscribed
// circle: u from left to right, v from top to bottom.
Mesh MakeLogo(int segments, int bands) {
  Mesh m;
  const double twoPi = 2.0 * std::numbers::pi;
  auto addVertex = [&](double x, double y) {
    m.positions.push_back({x, y, 0.0});
    m.normals.push_back({0.0, 0.0, -1.0});
    m.texcoords.push_back({0.5 + 0.5 * x / kLogoRadius, 0.5 - 0.5 * y / kLogoRadius});
  };
  addVertex(0.0, 0.0);
  for (int b = 1; b <= bands; ++b) {
    const double radius = kLogoRadius * b / bands;
    for (int i = 0; i < segments; ++i) {
      const double a = twoPi * i / segments;
      addVertex(radius * std::cos(a), radius * std::sin(a));
    }
  }
  auto ring = [&](int b, int i) {
    return static_cast<std::uint32_t>(1 + (b - 1) * segments + (i % segments));
  };
  for (int i = 0; i < segments; ++i) m.AddFace(0, ring(1, i), ring(1, i + 1));
  for (int b = 1; b < bands; ++b) {
    for (int i = 0; i < segments; ++i) {
      m.AddFace(ring(b, i), ring(b + 1, i), ring(b + 1, i + 1));
      m.AddFace(ring(b, i), ring(b + 1, i + 1), ring(b, i + 1));
    }
  }
  m.material = {{1.0, 1.0, 1.0, 1.0}, 0.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  return m;
}

std::string Num(double v) {
  if (std::fabs(v) < 5e-7) v = 0.0;  // no "-0.000000"
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

std::string ToXFile(const Mesh& m, const std::string& name) {
  std::ostringstream out;
  out << "xof 0303txt 0032\n\n";
  out << "// " << name << ": made by fw-datagen.\n\n";
  out << "Mesh " << name << " {\n";
  out << " " << m.positions.size() << ";\n";
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    const Vec3& p = m.positions[i];
    out << " " << Num(p[0]) << ";" << Num(p[1]) << ";" << Num(p[2]) << ";"
        << (i + 1 < m.positions.size() ? "," : ";") << "\n";
  }
  auto writeFaces = [&](const char* indent) {
    out << indent << m.faces.size() << ";\n";
    for (std::size_t i = 0; i < m.faces.size(); ++i) {
      const auto& f = m.faces[i];
      out << indent << "3;" << f[0] << "," << f[1] << "," << f[2] << ";"
          << (i + 1 < m.faces.size() ? "," : ";") << "\n";
    }
  };
  writeFaces(" ");

  out << "\n MeshNormals {\n  " << m.normals.size() << ";\n";
  for (std::size_t i = 0; i < m.normals.size(); ++i) {
    const Vec3& n = m.normals[i];
    out << "  " << Num(n[0]) << ";" << Num(n[1]) << ";" << Num(n[2]) << ";"
        << (i + 1 < m.normals.size() ? "," : ";") << "\n";
  }
  writeFaces("  ");
  out << " }\n";

  if (!m.texcoords.empty()) {
    out << "\n MeshTextureCoords {\n  " << m.texcoords.size() << ";\n";
    for (std::size_t i = 0; i < m.texcoords.size(); ++i) {
      const Vec2& t = m.texcoords[i];
      out << "  " << Num(t[0]) << ";" << Num(t[1]) << ";"
          << (i + 1 < m.texcoords.size() ? "," : ";") << "\n";
    }
    out << " }\n";
  }

  const Material& mat = m.material;
  out << "\n MeshMaterialList {\n  1;\n  " << m.faces.size() << ";\n";
  for (std::size_t i = 0; i < m.faces.size(); ++i)
    out << "  0" << (i + 1 < m.faces.size() ? "," : ";") << "\n";
  out << "  Material {\n";
  out << "   " << Num(mat.diffuse[0]) << ";" << Num(mat.diffuse[1]) << ";" << Num(mat.diffuse[2])
      << ";" << Num(mat.diffuse[3]) << ";;\n";
  out << "   " << Num(mat.power) << ";\n";
  out << "   " << Num(mat.specular[0]) << ";" << Num(mat.specular[1]) << ";"
      << Num(mat.specular[2]) << ";;\n";
  out << "   " << Num(mat.emissive[0]) << ";" << Num(mat.emissive[1]) << ";"
      << Num(mat.emissive[2]) << ";;\n";
  out << "  }\n }\n}\n";
  return out.str();
}

// The emblem: a gold rim round a deep blue field, a rising sun over rolling
// green hills above dark water, and the word across the middle on a banner.
QImage DrawEmblem() {
  constexpr int kSize = 256;
  QImage img(kSize, kSize, QImage::Format_RGB32);
  img.fill(QColor(12, 16, 32));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QPointF c(kSize / 2.0, kSize / 2.0);

  // Gold rim.
  QRadialGradient rim(c, 128);
  rim.setColorAt(0.86, QColor(255, 214, 102));
  rim.setColorAt(0.93, QColor(214, 150, 30));
  rim.setColorAt(1.00, QColor(120, 74, 10));
  p.setPen(Qt::NoPen);
  p.setBrush(rim);
  p.drawEllipse(c, 128.0, 128.0);

  // The field, clipped to the inner circle.
  QPainterPath field;
  field.addEllipse(c, 110.0, 110.0);
  p.setClipPath(field);
  QLinearGradient sky(0, 18, 0, 130);
  sky.setColorAt(0.0, QColor(14, 30, 86));
  sky.setColorAt(1.0, QColor(196, 72, 48));
  p.fillRect(img.rect(), sky);

  // The sun.
  QRadialGradient sun(QPointF(128, 92), 44);
  sun.setColorAt(0.0, QColor(255, 246, 190));
  sun.setColorAt(0.7, QColor(255, 196, 60));
  sun.setColorAt(1.0, QColor(255, 150, 40));
  p.setBrush(sun);
  p.drawEllipse(QPointF(128, 92), 38.0, 38.0);

  // Two bands of hills (the wold).
  QPainterPath far;
  far.moveTo(0, 128);
  far.cubicTo(60, 92, 110, 122, 150, 106);
  far.cubicTo(190, 92, 220, 100, 256, 112);
  far.lineTo(256, 256);
  far.lineTo(0, 256);
  far.closeSubpath();
  p.setBrush(QColor(38, 110, 62));
  p.drawPath(far);
  QPainterPath near;
  near.moveTo(0, 142);
  near.cubicTo(50, 118, 100, 138, 140, 128);
  near.cubicTo(180, 118, 222, 128, 256, 136);
  near.lineTo(256, 256);
  near.lineTo(0, 256);
  near.closeSubpath();
  p.setBrush(QColor(22, 78, 44));
  p.drawPath(near);

  // Water of the fen, with light ripples.
  p.setBrush(QColor(12, 40, 84));
  p.drawRect(QRectF(0, 190, 256, 66));
  p.setPen(QPen(QColor(120, 180, 230), 3.0, Qt::SolidLine, Qt::RoundCap));
  for (int row = 0; row < 3; ++row) {
    const double y = 202 + row * 12;
    for (int x = 40 + (row % 2) * 18; x < 220; x += 36)
      p.drawLine(QPointF(x, y), QPointF(x + 18, y));
  }
  p.setPen(Qt::NoPen);
  p.setClipping(false);

  // Banner and word.
  QRectF banner(10, 140, 236, 54);
  p.setBrush(QColor(250, 244, 226));
  p.setPen(QPen(QColor(120, 74, 10), 3.0));
  p.drawRoundedRect(banner, 10, 10);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(44);
  font.setLetterSpacing(QFont::PercentageSpacing, 96);
  p.setFont(font);
  p.setPen(QColor(16, 26, 70));
  p.drawText(banner, Qt::AlignCenter, QStringLiteral("Fenwold"));
  p.end();
  return img;
}

// A bottom-up 24-bit BMP with a BITMAPINFOHEADER.
std::vector<std::uint8_t> ToBmp24(const QImage& img) {
  const int w = img.width(), h = img.height();
  const int rowBytes = (w * 3 + 3) / 4 * 4;
  const std::uint32_t dataSize = static_cast<std::uint32_t>(rowBytes * h);
  std::vector<std::uint8_t> out;
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out.push_back('B');
  out.push_back('M');
  u32(54 + dataSize);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(w));
  u32(static_cast<std::uint32_t>(h));
  u16(1);
  u16(24);
  u32(0);  // BI_RGB
  u32(dataSize);
  u32(2835);  // 72 dpi
  u32(2835);
  u32(0);
  u32(0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const QRgb px = img.pixel(x, y);
      out.push_back(static_cast<std::uint8_t>(qBlue(px)));
      out.push_back(static_cast<std::uint8_t>(qGreen(px)));
      out.push_back(static_cast<std::uint8_t>(qRed(px)));
    }
    for (int pad = w * 3; pad < rowBytes; ++pad) out.push_back(0);
  }
  return out;
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  f.close();
  if (!f) std::fprintf(stderr, "fw-datagen: cannot write %s\n", path.string().c_str());
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fw-datagen <output folder>\n");
    return 2;
  }
  // Fonts need a GUI application; the build has no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);

  const std::filesystem::path outDir(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(outDir / "Models", ec);
  if (ec) {
    std::fprintf(stderr, "fw-datagen: cannot create %s: %s\n", (outDir / "Models").string().c_str(),
                 ec.message().c_str());
    return 1;
  }

  bool ok = true;
  ok &= WriteFile(outDir / "Models" / "rm_Torus_Lo.x", ToXFile(MakeTorus(24, 8), "Ring"));
  ok &= WriteFile(outDir / "Models" / "rm_Torus_Hi.x", ToXFile(MakeTorus(64, 24), "Ring"));
  ok &= WriteFile(outDir / "Models" / "rm_Logo_Lo.x", ToXFile(MakeLogo(16, 1), "Logo"));
  ok &= WriteFile(outDir / "Models" / "rm_Logo_Hi.x", ToXFile(MakeLogo(64, 3), "Logo"));

  const std::vector<std::uint8_t> bmp = ToBmp24(DrawEmblem());
  ok &= WriteFile(outDir / "logo.bmp", std::string(bmp.begin(), bmp.end()));
  return ok ? 0 : 1;
}
