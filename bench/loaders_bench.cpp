// Speed of the file readers (Google Benchmark): a torus of 40,000 triangles
// with normals and texture coordinates parsed from the text, binary and
// tzip forms, and a 1024 x 1024 24-bit bitmap decoded. Each case reports
// its input's bytes a second.
//
//   loaders-bench [--benchmark_filter=Xfile]
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/bmp/bmp.h"
#include "platform/xfile/xfile.h"

namespace {

using Torus = fw::bench::Mesh;

// 200 segments about the axis times 100 about the tube, with two triangles to a quad, make the
// 40,000 triangles.
Torus MakeTorus() { return fw::bench::Torus(60, 4, 200, 100); }

// Writes the mesh as text with its normals and texture coordinates nested inside it. Normals and
// texture coordinates are read by the vertex count n, so t.nrm must hold 3n floats and t.uv 2n.
std::string TextForm(const Torus& t) {
  std::string s = "xof 0303txt 0032\nMesh Torus {\n";
  char buf[96];
  const std::size_t n = t.pos.size() / 3, f = t.indices.size() / 3;
  // Positions and normals are lists of n vectors; the mesh and its normals
  // list the same faces.
  const auto vectors = [&](const std::vector<float>& v) {
    for (std::size_t i = 0; i < n; ++i) {
      // A semicolon ends each number, then a comma separates vectors and a second semicolon closes
      // the list: two vectors end in ";," and ";;".
      std::snprintf(buf, sizeof buf, "%f;%f;%f;%s\n", v[3 * i], v[3 * i + 1], v[3 * i + 2],
                    i + 1 < n ? "," : ";");
      s += buf;
    }
  };
  const auto faces = [&] {
    s += std::to_string(f) + ";\n";
    for (std::size_t i = 0; i < f; ++i) {
      std::snprintf(buf, sizeof buf, "3;%u,%u,%u;%s\n", t.indices[3 * i], t.indices[3 * i + 1],
                    t.indices[3 * i + 2], i + 1 < f ? "," : ";");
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

// Appends little-endian binary tokens to b: a 16-bit token code, then for names and lists a 32-bit
// count and the payload. BinaryForm builds a whole file with it; Tzip uses just its integer
// writers.
struct Bin {
  std::vector<std::uint8_t> b;
  // Low byte first: 0x1234 is stored as 34 12.
  void u16(std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  }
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
    // The float's bit pattern is written unchanged, so no precision is lost as it is in the text
    // form's %f.
    for (float x : v) u32(std::bit_cast<std::uint32_t>(x));
  }
};

std::vector<std::uint8_t> BinaryForm(const Torus& t) {
  Bin w;
  const std::string head = "xof 0303bin 0032";
  w.b.assign(head.begin(), head.end());
  const auto n = static_cast<std::uint32_t>(t.pos.size() / 3);
  const auto f = static_cast<std::uint32_t>(t.indices.size() / 3);
  // One flat integer list holds the face count and then 3, a, b, c for each face: 1 + 4 * 40,000 =
  // 160,001 entries. The mesh and its normals both write it.
  std::vector<std::uint32_t> faces{f};
  for (std::uint32_t i = 0; i < f; ++i) {
    faces.push_back(3);
    faces.insert(faces.end(), t.indices.begin() + 3 * i, t.indices.begin() + 3 * i + 3);
  }
  w.name("Mesh");
  // Codes 10 and 11 stand where the text form has its opening and closing braces.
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
  // Closes Mesh, which encloses both the normals and the texture coordinates.
  w.u16(11);
  return w.b;
}

// Packs the text form into separately deflated blocks. The 16-byte header stays uncompressed with
// its format field changed, so text must be at least 16 bytes long.
std::vector<std::uint8_t> Tzip(const std::string& text) {
  const std::string body = text.substr(16);
  std::vector<std::uint8_t> out(text.begin(), text.begin() + 16);
  out[8] = 't', out[9] = 'z', out[10] = 'i', out[11] = 'p';
  Bin w;
  // The size recorded is that of the whole unpacked text, its 16 header bytes included.
  w.u32(static_cast<std::uint32_t>(text.size()));
  for (std::size_t at = 0; at < body.size(); at += 32768) {
    const std::size_t n = std::min<std::size_t>(32768, body.size() - at);
    z_stream zs{};
    // Negative window bits give raw deflate data, without the zlib header and checksum.
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (at > 0) {
      // Each block is a new stream, so the preceding 32768 plain bytes are preset as its
      // dictionary and matches can reach back across the boundary. A reader must supply the same
      // bytes to inflate it.
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(body.data() + at - 32768), 32768);
    }
    // deflateBound leaves enough room for the single Z_FINISH call to complete the block.
    std::vector<std::uint8_t> packed(deflateBound(&zs, n));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    w.u16(static_cast<std::uint16_t>(n));
    // The packed size counts the two signature bytes C and K as well as the deflate data.
    w.u16(static_cast<std::uint16_t>(packed.size() + 2));
    w.b.push_back('C');
    w.b.push_back('K');
    w.b.insert(w.b.end(), packed.begin(), packed.end());
  }
  out.insert(out.end(), w.b.begin(), w.b.end());
  return out;
}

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

// Members initialise in declaration order and later ones read torus and text, so those two must
// stay ahead of them.
struct Inputs {
  Torus torus = MakeTorus();
  std::string text = TextForm(torus);
  std::vector<std::uint8_t> textBytes{text.begin(), text.end()};
  std::vector<std::uint8_t> binary = BinaryForm(torus);
  std::vector<std::uint8_t> tzip = Tzip(text);
  std::vector<std::uint8_t> bmp = Bitmap();
};

// Built once, on the first call. The benchmarks call it before their timing loops, so making the
// inputs is not measured.
const Inputs& Files() {
  static const Inputs inputs;
  return inputs;
}

void ParseX(benchmark::State& state, const std::vector<std::uint8_t>& (*file)(const Inputs&)) {
  const auto& bytes = file(Files());
  std::size_t triangles = 0;
  for (auto _ : state) {
    triangles = fw::xfile::Parse(bytes).indices.size() / 3;
    benchmark::DoNotOptimize(triangles);
  }
  // Bytes are those of the encoded file, so the tzip rate counts compressed input and is not
  // directly comparable with the text rate.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
  state.counters["triangles"] = double(triangles);
}
// The explicit reference return type matches ParseX's function pointer and avoids copying the
// file.
BENCHMARK_CAPTURE(ParseX, text, [](const Inputs& i) -> const auto& { return i.textBytes; })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseX, binary, [](const Inputs& i) -> const auto& { return i.binary; })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseX, tzip, [](const Inputs& i) -> const auto& { return i.tzip; })
    ->Unit(benchmark::kMillisecond);

void DecodeBmp(benchmark::State& state) {
  const auto& bytes = Files().bmp;
  std::size_t texels = 0;
  for (auto _ : state) {
    texels = fw::bmp::Decode(bytes).texels.size();
    benchmark::DoNotOptimize(texels);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
  state.counters["texels"] = double(texels);
}
BENCHMARK(DecodeBmp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
