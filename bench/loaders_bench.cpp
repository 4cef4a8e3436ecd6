// Speed of the file readers: a torus of 40,000 triangles with normals and
// texture coordinates parsed from the text, binary and tzip forms, and a
// 1024 x 1024 24-bit bitmap decoded. Prints milliseconds per file and MB/s.
// Usage: loaders-bench [repeats]
#include <zlib.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/bmp/bmp.h"
#include "platform/xfile/xfile.h"

namespace {

// The grid has 200 x 100 = 20,000 vertices and as many four-cornered faces, which makes 40,000
// triangles once each face is split in two.
constexpr int kAround = 200, kTube = 100;

// Vertex i owns pos[3i..3i+2], nrm[3i..3i+2] and uv[2i..2i+1]. The writers take the vertex count
// from pos alone, so the three arrays must stay in step.
struct Torus {
  std::vector<float> pos, nrm, uv;
  std::vector<std::uint32_t> quads;  // 4 per face
};

// The outer loop goes around the ring and the inner one around the tube, so vertex (i, j) has
// index i * kTube + j. The unit normal is computed first, and the position is the ring's centre
// line plus r times that normal.
Torus MakeTorus() {
  Torus t;
  const double R = 60, r = 4, pi = 3.14159265358979;
  for (int i = 0; i < kAround; ++i) {
    for (int j = 0; j < kTube; ++j) {
      const double a = 2 * pi * i / kAround, b = 2 * pi * j / kTube;
      const double nx = std::cos(a) * std::cos(b), ny = std::sin(a) * std::cos(b), nz = std::sin(b);
      t.pos.insert(t.pos.end(), {float(R * std::cos(a) + r * nx), float(R * std::sin(a) + r * ny),
                                 float(r * nz)});
      t.nrm.insert(t.nrm.end(), {float(nx), float(ny), float(nz)});
      t.uv.insert(t.uv.end(), {float(i) / kAround, float(j) / kTube});
      // Both indices wrap, so the last row and column join the first without repeated vertices:
      // at(200, 100) is 0 and at(199, 100) is 19,900. Faces may therefore name vertices that later
      // passes of the loop add.
      const auto at = [](int u, int v) {
        return static_cast<std::uint32_t>((u % kAround) * kTube + v % kTube);
      };
      t.quads.insert(t.quads.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  return t;
}

// The result also feeds Tzip, which relies on the header taking exactly the first 16 characters,
// the newline after it already being body.
std::string TextForm(const Torus& t) {
  std::string s = "xof 0303txt 0032\nMesh Torus {\n";
  char buf[96];
  const std::size_t n = t.pos.size() / 3, f = t.quads.size() / 4;
  // Positions and normals are lists of n vectors; the mesh and its normals
  // list the same faces.
  const auto vectors = [&](const std::vector<float>& v) {
    for (std::size_t i = 0; i < n; ++i) {
      // Each number ends in a semicolon, then a comma separates one vector from the next and a
      // further semicolon ends the list. The longest line is well under the 96 bytes of buf.
      std::snprintf(buf, sizeof buf, "%f;%f;%f;%s\n", v[3 * i], v[3 * i + 1], v[3 * i + 2],
                    i + 1 < n ? "," : ";");
      s += buf;
    }
  };
  // Called twice, since the normals carry a face list of their own. It is the same list because
  // normal i belongs to vertex i.
  const auto faces = [&] {
    s += std::to_string(f) + ";\n";
    for (std::size_t i = 0; i < f; ++i) {
      std::snprintf(buf, sizeof buf, "4;%u,%u,%u,%u;%s\n", t.quads[4 * i], t.quads[4 * i + 1],
                    t.quads[4 * i + 2], t.quads[4 * i + 3], i + 1 < f ? "," : ";");
      s += buf;
    }
  };
  s += std::to_string(n) + ";\n";
  vectors(t.pos);
  faces();
  s += "MeshNormals {\n" + std::to_string(n) + ";\n";
  vectors(t.nrm);
  faces();
  s += "}\nMeshTextureCoords {\n" + std::to_string(n) + ";\n";
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%f;%f;%s\n", t.uv[2 * i], t.uv[2 * i + 1], i + 1 < n ? "," : ";");
    s += buf;
  }
  s += "}\n}\n";
  return s;
}

// Appends to b in little-endian order, byte by byte, whatever the byte order of the machine.
// BinaryForm uses it for tagged records, Tzip for plain sizes.
struct Bin {
  std::vector<std::uint8_t> b;
  void u16(std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  }
  // A record is a 16-bit tag, a 32-bit count and the payload. Here the count is in characters and
  // no terminating zero is written; in ints and floats it is in elements.
  void name(const std::string& s) {
    u16(1);
    u32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  void ints(const std::vector<std::uint32_t>& v) {
    u16(6);
    u32(static_cast<std::uint32_t>(v.size()));
    for (auto x : v) u32(x);
  }
  void floats(const std::vector<float>& v) {
    u16(7);
    u32(static_cast<std::uint32_t>(v.size()));
    // The bits are stored unchanged, so this form keeps full float precision where the text form
    // rounds to six decimals.
    for (float x : v) u32(std::bit_cast<std::uint32_t>(x));
  }
};

// Writes the same objects in the same order as TextForm, without the mesh's own name. Tags 10 and
// 11 stand where the text has its opening and closing braces, so they must stay paired.
std::vector<std::uint8_t> BinaryForm(const Torus& t) {
  Bin w;
  const std::string head = "xof 0303bin 0032";
  w.b.assign(head.begin(), head.end());
  const auto n = static_cast<std::uint32_t>(t.pos.size() / 3);
  const auto f = static_cast<std::uint32_t>(t.quads.size() / 4);
  // The braces make a list holding the one value f, not f zeros. Each face then adds its corner
  // count and four indices, so 20,000 faces give 1 + 5 * 20,000 = 100,001 integers in one record.
  std::vector<std::uint32_t> faces{f};
  for (std::uint32_t i = 0; i < f; ++i) {
    faces.push_back(4);
    faces.insert(faces.end(), t.quads.begin() + 4 * i, t.quads.begin() + 4 * i + 4);
  }
  w.name("Mesh");
  w.u16(10);
  w.ints({n});
  w.floats(t.pos);
  w.ints(faces);
  w.name("MeshNormals");
  w.u16(10);
  w.ints({n});
  w.floats(t.nrm);
  w.ints(faces);
  w.u16(11);
  w.name("MeshTextureCoords");
  w.u16(10);
  w.ints({n});
  w.floats(t.uv);
  w.u16(11);
  // This second closing tag ends the mesh, which encloses both the normals and the texture
  // coordinates.
  w.u16(11);
  return w.b;
}

// Keeps the 16-byte header readable with its form changed to tzip, then stores the total size and
// a run of separately compressed blocks.
std::vector<std::uint8_t> Tzip(const std::string& text) {
  const std::string body = text.substr(16);
  std::vector<std::uint8_t> out(text.begin(), text.begin() + 16);
  out[8] = 't', out[9] = 'z', out[10] = 'i', out[11] = 'p';
  Bin w;
  // The size is that of the whole text form, including the 16 header bytes that are not
  // compressed.
  w.u32(static_cast<std::uint32_t>(text.size()));
  // Blocks hold 32,768 bytes of input except for a shorter last one: a body of 70,000 bytes gives
  // 32,768, 32,768 and 4,464.
  for (std::size_t at = 0; at < body.size(); at += 32768) {
    const std::size_t n = std::min<std::size_t>(32768, body.size() - at);
    z_stream zs{};
    // Negative window bits select raw deflate, with no zlib header or checksum around the block.
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (at > 0) {
      // Every block is a new stream, so the preceding 32 KB is handed over as history to keep
      // matches across the boundary. A reader must supply the same history. This has to come after
      // the init and before the first deflate call.
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(body.data() + at - 32768), 32768);
    }
    // With room for the worst case, the single Z_FINISH call below can complete the stream without
    // a loop.
    std::vector<std::uint8_t> packed(deflateBound(&zs, n));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    w.u16(static_cast<std::uint16_t>(n));
    // The stored length includes the two marker bytes C and K that follow it, hence the 2.
    w.u16(static_cast<std::uint16_t>(packed.size() + 2));
    w.b.push_back('C');
    w.b.push_back('K');
    w.b.insert(w.b.end(), packed.begin(), packed.end());
  }
  out.insert(out.end(), w.b.begin(), w.b.end());
  return out;
}

// The XOR pattern varies all three channels. A row is 1024 * 3 = 3,072 bytes, already a multiple
// of four, so the BMP rows need no padding.
std::vector<std::uint8_t> Bitmap() {
  QImage img(1024, 1024, QImage::Format_RGB888);
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "BMP");
  return {bytes.begin(), bytes.end()};
}

// Prints the mean over all repeats, which must be at least 1. Summing and printing what run
// returns keeps its result in use and shows what was read.
void Time(const char* name, std::size_t bytes, int repeats, const std::function<std::size_t()>& run) {
  std::size_t check = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) check += run();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      repeats;
  // Bytes per millisecond are thousands of bytes per second, so a further division by 1000 gives
  // MB/s: 3,000,000 bytes in 10 ms is 300.
  std::printf("%-28s %9zu bytes %8.2f ms %8.1f MB/s   (%zu)\n", name, bytes, ms,
              bytes / ms / 1000.0, check / static_cast<std::size_t>(repeats));
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 in atoi and is raised to 1, so Time never divides by zero.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const Torus torus = MakeTorus();
  const std::string text = TextForm(torus);
  const std::vector<std::uint8_t> textBytes(text.begin(), text.end());
  const auto binary = BinaryForm(torus);
  const auto tzip = Tzip(text);
  const auto bmp = Bitmap();
  // The returned closure refers to the caller's vector without copying it, so the vector must
  // outlive the Time call. Those passed below live until main returns.
  auto parse = [](const std::vector<std::uint8_t>& d) {
    return [&d] { return fw::xfile::Parse(d).indices.size() / 3; };
  };
  std::printf("torus %d x %d: results are triangles; bitmap: texels\n", kAround, kTube);
  Time(".x text", textBytes.size(), repeats, parse(textBytes));
  Time(".x binary", binary.size(), repeats, parse(binary));
  Time(".x tzip", tzip.size(), repeats, parse(tzip));
  Time("bmp 1024x1024x24", bmp.size(), repeats, [&] { return fw::bmp::Decode(bmp).texels.size(); });
  return 0;
}
