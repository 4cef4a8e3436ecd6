// Model files that ask for too much, see hostile_models.h.
#include "tests/support/hostile_models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "tests/support/le_bytes.h"
#include "tests/support/xfile_samples.h"

namespace fw::test {

namespace {

// One material of a colour that differs with i, so none merge.
std::string MaterialText(std::uint32_t i, const std::string& texture) {
  // The three channels act as base-97 digits of i, so colours repeat only after 97 * 97 * 97 =
  // 912673 materials. For i = 100 red is 3/97, green 1/97 and blue 0.
  std::string s = "Material {" + std::to_string((i % 97) / 97.0) + ";" +
                  std::to_string((i / 97 % 97) / 97.0) + ";" +
                  std::to_string((i / 9409 % 97) / 97.0) + ";1;;0;0;0;0;;0;0;0;;";
  if (!texture.empty()) s += "TextureFilename {\"" + texture + "\";}";
  return s + "}\n";
}

}  // namespace

// All triangles share three vertices, so the size comes from the face and material lists. Triangle
// t takes material t % materials: 3 materials and 5 triangles give 0, 1, 2, 0, 1. The material
// count must therefore not be zero.
std::string ManyMaterialsBody(std::uint32_t materials, std::uint32_t triangles) {
  std::string s = "Mesh m {3; 0;0;0;, 1;0;0;, 0;1;0;;\n" + std::to_string(triangles) + ";\n";
  // An estimate to avoid regrowing the string: an untextured material takes 58 characters, and a
  // triangle 10 for its face plus its material number and separator.
  s.reserve(s.size() + std::size_t(triangles) * 20 + std::size_t(materials) * 60);
  // List entries end in ";," and the last one in ";;", which closes the list. The other builders
  // here follow the same rule.
  for (std::uint32_t t = 0; t < triangles; ++t) s += t + 1 < triangles ? "3;0,2,1;,\n" : "3;0,2,1;;\n";
  s += "MeshMaterialList {" + std::to_string(materials) + ";" + std::to_string(triangles) + ";\n";
  for (std::uint32_t t = 0; t < triangles; ++t) {
    s += std::to_string(t % materials);
    s += t + 1 < triangles ? ",\n" : ";\n";
  }
  for (std::uint32_t m = 0; m < materials; ++m) s += MaterialText(m, "");
  return s + "}}\n";
}

// Writes a torus with 32 vertices around the tube. The request is rounded down to whole rings of
// 64 triangles, with at least 3 rings: 1000 gives 15 rings and 960 triangles, and anything below
// 192 gives 192.
std::string DenseRingBody(std::uint32_t triangles) {
  constexpr int kTube = 32;
  constexpr double kMajor = 60.5, kMinor = 3.5, kTwoPi = 6.283185307179586;
  const int around = std::max(3, int(triangles / (2 * kTube)));
  const std::size_t vertices = std::size_t(around) * kTube;
  const std::size_t faces = 2 * vertices;
  std::string positions, normals, texcoords, indices;
  auto num = [](double v) {
    char buf[32];
    // Values that would round to zero are replaced by 0.0, as a tiny negative one would otherwise
    // print as "-0.00000".
    std::snprintf(buf, sizeof buf, "%.5f", std::fabs(v) < 5e-6 ? 0.0 : v);
    return std::string(buf);
  };
  for (int i = 0; i < around; ++i) {
    const double theta = kTwoPi * i / around;
    for (int j = 0; j < kTube; ++j) {
      const double phi = kTwoPi * j / kTube;
      const double rho = kMajor + kMinor * std::cos(phi);
      const bool last = std::size_t(i) * kTube + j + 1 == vertices;
      const char* end = last ? ";;\n" : ";,\n";
      positions += num(rho * std::cos(theta)) + ";" + num(rho * std::sin(theta)) + ";" +
                   num(kMinor * std::sin(phi)) + end;
      normals += num(std::cos(phi) * std::cos(theta)) + ";" + num(std::cos(phi) * std::sin(theta)) +
                 ";" + num(std::sin(phi)) + end;
      // Both coordinates stop short of 1, because the seam reuses the first vertices instead of
      // doubling them.
      texcoords += num(double(i) / around) + ";" + num(double(j) / kTube) + end;
    }
  }
  // (i, j) -> (i + 1, j) -> (i + 1, j + 1) turns clockwise seen from
  // outside the tube, a front face there.
  auto at = [&](int i, int j) { return std::to_string((i % around) * kTube + j % kTube); };
  // Counts faces across all the loops, so that just the very last one closes the list. The index
  // helper wraps both ways, which joins the last ring to the first.
  std::size_t written = 0;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < kTube; ++j)
      for (const auto& f : {std::array<std::string, 3>{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                            std::array<std::string, 3>{at(i, j), at(i + 1, j + 1), at(i, j + 1)}})
        indices += "3;" + f[0] + "," + f[1] + "," + f[2] + (++written == faces ? ";;\n" : ";,\n");
  const std::string count = std::to_string(vertices) + ";\n";
  // The same text serves the mesh and its normals, because normal k belongs to vertex k.
  const std::string faceList = std::to_string(faces) + ";\n" + indices;
  std::string materials = "MeshMaterialList {1;" + std::to_string(faces) + ";\n";
  for (std::size_t f = 0; f < faces; ++f) materials += f + 1 < faces ? "0,\n" : "0;\n";
  return "Mesh ring {" + count + positions + faceList + "MeshNormals {" + count + normals +
         faceList + "}\nMeshTextureCoords {" + count + texcoords + "}\n" + materials +
         "Material {0.86;0.66;0.32;1;;24;0.95;0.88;0.70;;0.12;0.08;0.03;;}\n}}\n";
}

// Each vertex line is 16 characters, and bytes / 16 + 2 of them are written before the closing
// one, so the text exceeds the requested size: 1000 gives 64 lines, or 1024 characters. Even 0
// leaves three vertices for the single face.
std::string VertexTextBody(std::uint64_t bytes) {
  constexpr std::string_view kVertex = "0.25;0.5;0.75;,\n";
  const std::uint64_t n = bytes / kVertex.size() + 3;
  std::string s = "Mesh m {" + std::to_string(n) + ";\n";
  s.reserve(s.size() + n * kVertex.size() + 64);
  for (std::uint64_t i = 0; i + 1 < n; ++i) s += kVertex;
  s += "0;0;0;;\n1;3;0,1,2;;}\n";
  return s;
}

// Here the bulk sits in a separate block ahead of the mesh, so the mesh itself keeps three
// vertices and one triangle whatever size is asked for.
std::string PaddedTriangleBody(std::uint64_t bytes) {
  constexpr std::string_view kNumbers = "0.25;0.5;0.75;,\n";
  const std::uint64_t n = bytes / kNumbers.size() + 1;
  std::string s = "Padding {\n";
  s.reserve(s.size() + n * kNumbers.size() + 96);
  for (std::uint64_t i = 0; i + 1 < n; ++i) s += kNumbers;
  s += "0;0;0;;\n}\nMesh m {3; 0;0;0;, 1;0;0;, 0;1;0;;\n1;3;0,2,1;;}\n";
  return s;
}

// Each reference costs four characters of text and points to one mesh with no vertices and no
// faces, so the count of references grows while the geometry stays empty.
std::string EmptyReferencesBody(std::uint32_t references) {
  std::string s = "Mesh e {0;;0;;}\nFrame f {\n";
  s.reserve(s.size() + std::size_t(references) * 4 + 4);
  for (std::uint32_t i = 0; i < references; ++i) s += "{e}\n";
  return s + "}\n";
}

// Each spelling gets its own material and triangle, so all are in use. Material 3 names ".///"
// plus the name. The slashes add up to n * (n - 1) / 2 characters, 499500 for 1000 spellings, so
// the text grows with the square of the count.
std::string TextureSpellingsBody(std::uint32_t spellings, const std::string& name) {
  std::string s = "Mesh m {3; 0;0;0;, 1;0;0;, 0;1;0;;\n" + std::to_string(spellings) + ";\n";
  for (std::uint32_t t = 0; t < spellings; ++t) s += t + 1 < spellings ? "3;0,2,1;,\n" : "3;0,2,1;;\n";
  s += "MeshTextureCoords {3; 0;0;, 1;0;, 0;1;;}\n";
  s += "MeshMaterialList {" + std::to_string(spellings) + ";" + std::to_string(spellings) + ";\n";
  for (std::uint32_t t = 0; t < spellings; ++t)
    s += std::to_string(t) + (t + 1 < spellings ? ",\n" : ";\n");
  for (std::uint32_t m = 0; m < spellings; ++m) {
    // "./" then more and more slashes: every spelling names the same file.
    std::string spelling = m == 0 ? name : "." + std::string(m, '/') + name;
    s += MaterialText(m, spelling);
  }
  return s + "}}\n";
}

// Unlike the spellings above, these names stand for different files, t0.bmp, t1.bmp and so on,
// with one triangle using each.
std::string ManyTexturesBody(std::uint32_t materials) {
  std::string s = "Mesh m {3; 0;0;0;, 1;0;0;, 0;1;0;;\n" + std::to_string(materials) + ";\n";
  for (std::uint32_t t = 0; t < materials; ++t) s += t + 1 < materials ? "3;0,2,1;,\n" : "3;0,2,1;;\n";
  s += "MeshTextureCoords {3; 0;0;, 1;0;, 0;1;;}\n";
  s += "MeshMaterialList {" + std::to_string(materials) + ";" + std::to_string(materials) + ";\n";
  for (std::uint32_t t = 0; t < materials; ++t)
    s += std::to_string(t) + (t + 1 < materials ? ",\n" : ";\n");
  for (std::uint32_t m = 0; m < materials; ++m) s += MaterialText(m, "t" + std::to_string(m) + ".bmp");
  return s + "}}\n";
}

std::vector<std::uint8_t> AsTextFile(const std::string& body) { return TextX(body); }

std::vector<std::uint8_t> AsCompressedFile(const std::string& body) {
  return MsZip(Bytes(body), "tzip");
}

// Runs alternate between the two colours along a row, and the order flips every 64 rows. A width
// of 600 gives runs of 255, 255 and 90 with indexes 0, 1, 0 in the first 64 rows and 1, 0, 1 in
// the next, so 600 pixels take 6 bytes plus the row end.
std::vector<std::uint8_t> StripedRleBitmap(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> rle;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0, k = 0; x < w; ++k) {
      // A run's length must fit one byte. It is at least 1 here, which matters because a zero
      // length introduces an RLE escape.
      const std::int32_t n = std::min<std::int32_t>(255, w - x);
      rle.push_back(static_cast<std::uint8_t>(n));
      rle.push_back(static_cast<std::uint8_t>((k + y / 64) % 2));
      x += n;
    }
    // The pair 0, 0 is the end-of-line escape; 0, 1 after the loop ends the bitmap.
    rle.insert(rle.end(), {0, 0});
  }
  rle.insert(rle.end(), {0, 1});
  // Pixel data starts after the 14-byte file header, the 40-byte info header and two palette
  // entries of 4 bytes, at 62.
  const std::uint32_t offset = 14 + 40 + 2 * 4;
  std::vector<std::uint8_t> b = {'B', 'M'};
  Add32(b, offset + static_cast<std::uint32_t>(rle.size()));
  Add32(b, 0);
  Add32(b, offset);
  Add32(b, 40);
  Add32(b, static_cast<std::uint32_t>(w));
  Add32(b, static_cast<std::uint32_t>(h));
  Add16(b, 1);
  Add16(b, 8);
  Add32(b, 1);  // RLE8
  Add32(b, static_cast<std::uint32_t>(rle.size()));
  Add32(b, 2835);
  Add32(b, 2835);
  Add32(b, 2);  // two colours
  Add32(b, 0);
  Add32(b, 0x00d4a017);  // gold
  Add32(b, 0x00204080);  // blue
  b.insert(b.end(), rle.begin(), rle.end());
  return b;
}

std::vector<std::uint8_t> GreyBitmap(std::int32_t w, std::int32_t h) {
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and is stored in 16.
  const std::uint32_t stride = (std::uint32_t(w) * 3 + 3) & ~3u;
  // The product is 32 bits wide like the header fields, so width and height must keep the whole
  // file, 54 bytes of headers included, below 4 GiB.
  const std::uint32_t pixels = stride * std::uint32_t(h);
  std::vector<std::uint8_t> b = {'B', 'M'};
  Add32(b, 54 + pixels);
  Add32(b, 0);
  Add32(b, 54);
  Add32(b, 40);
  Add32(b, static_cast<std::uint32_t>(w));
  Add32(b, static_cast<std::uint32_t>(h));
  Add16(b, 1);
  Add16(b, 24);
  Add32(b, 0);
  Add32(b, pixels);
  Add32(b, 2835);
  Add32(b, 2835);
  Add32(b, 0);
  Add32(b, 0);
  // One value fills all three channels and the row padding alike, so no row loop is needed.
  b.resize(b.size() + pixels, 0x80);
  return b;
}

}  // namespace fw::test
