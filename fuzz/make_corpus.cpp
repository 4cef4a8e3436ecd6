// Writes the fuzzers' seed corpora: small .x models in every form and
// bitmaps of every depth, header kind and compression, all generated here.
// Usage: fw_fuzz_corpus <corpus dir>   (writes <dir>/xfile and <dir>/bmp)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/bmp_samples.h"
#include "tests/support/xfile_samples.h"

namespace {

using namespace fw::test;

// Binary mode keeps each 0x0a byte as it is; a text-mode stream on Windows would put 0x0d before
// it and corrupt the samples. An existing file is replaced.
void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Expects bare LF line ends: "a\nb" becomes "a\r\nb", while text that already has CRLF would get a
// second '\r'.
std::string Crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Evenly spaced greys with a zero top byte; n = 4 gives levels 0, 85, 170 and 255. n must be at
// least 2, since the step divides by n - 1.
std::vector<std::uint32_t> Gray(int n) {
  std::vector<std::uint32_t> p;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t v = static_cast<std::uint32_t>(i * 255 / (n - 1));
    p.push_back(v | (v << 8) | (v << 16));
  }
  return p;
}

void Models(const std::filesystem::path& dir) {
  const std::string cube = CubeBody(true, true, true);
  Write(dir / "cube_text.x", TextX(cube));
  Write(dir / "cube_crlf.x", TextX(Crlf(cube)));
  Write(dir / "cube_plain.x", TextX(CubeBody(false, false, false)));
  Write(dir / "frames.x", TextX(FramesBody()));
  Write(dir / "cube_bin32.x", BinaryCube(false, true).bytes());
  Write(dir / "cube_bin64.x", BinaryCube(true, true).bytes());
  Write(dir / "cube_bin_narrow.x", BinaryCube(false, false).bytes());
  // The tzip samples pack the text body, the bzip ones the binary body.
  Write(dir / "cube_tzip.x", MsZip(Bytes(cube), "tzip", "0032", 128));
  Write(dir / "frames_tzip.x", MsZip(Bytes(FramesBody()), "tzip", "0032", 200));
  Write(dir / "cube_bzip.x", MsZip(BinaryCube(false, true).body(), "bzip", "0032", 96));
  Write(dir / "cube_bzip64.x", MsZip(BinaryCube(true, true).body(), "bzip", "0064"));
}

void Bitmaps(const std::filesystem::path& dir) {
  auto save = [&](const char* name, const BmpLayout& s) { Write(dir / name, MakeBmp(s)); };
  const int w = 5, h = 3;
  for (int bits : {1, 4, 8}) {
    BmpLayout s;
    s.width = w;
    s.height = h;
    s.bitCount = static_cast<std::uint16_t>(bits);
    s.palette = Gray(1 << bits);
    // The modulo keeps every index inside the palette of 1 << bits entries; with 1 bit the picture
    // is a checkerboard.
    s.pixels = PackRows(w, h, bits, [&](int x, int r) {
      return static_cast<std::uint32_t>((x + r) % (1 << bits));
    });
    save(("pal" + std::to_string(bits) + ".bmp").c_str(), s);
    if (bits == 8) {
      s.header = BmpHeader::Core12;
      save("core8.bmp", s);
    }
  }
  BmpLayout rgb;
  rgb.width = w;
  rgb.height = -h;  // top-down
  rgb.bitCount = 24;
  // No channel overflows into the next: the largest pixel, x = 4 and r = 2, is 0x50a0f0 + 0x800000
  // = 0xd0a0f0.
  rgb.pixels = PackRows(w, h, 24, [](int x, int r) { return 0x102030u * (x + 1) + 0x400000u * r; });
  save("rgb24_topdown.bmp", rgb);
  rgb.header = BmpHeader::Os2V2_64;
  rgb.height = h;
  save("os2v2_24.bmp", rgb);

  BmpLayout s16;
  s16.width = w;
  s16.height = h;
  s16.bitCount = 16;
  s16.pixels = PackRows(w, h, 16, [](int x, int r) { return 0x7c00u * (x & 1) + 0x1fu * r; });
  save("rgb555.bmp", s16);
  // The same pixel words are now read through other masks: 0x7c00, full red in 555, becomes red 15
  // of 31 and green 32 of 63.
  s16.compression = 3;
  s16.masks = {0xf800, 0x07e0, 0x001f, 0};
  save("rgb565_bitfields.bmp", s16);
  s16.header = BmpHeader::V3_56;
  // No pixel sets bit 15 (the largest word is 0x7c3e), so Decode finds the alpha mask unused and
  // returns an opaque picture.
  s16.masks = {0x7c00, 0x03e0, 0x001f, 0x8000};
  save("argb1555_v3.bmp", s16);

  BmpLayout s32;
  s32.width = w;
  s32.height = h;
  s32.bitCount = 32;
  s32.pixels = PackRows(w, h, 32, [](int x, int r) {
    // Alpha varies from pixel to pixel, so Decode keeps it even without masks. The shift drops the
    // overflow: x = 4, r = 2 gives 280, stored as 24.
    return (static_cast<std::uint32_t>(40 * x + 60 * r) << 24) | 0x336699u;
  });
  save("rgba32_plain.bmp", s32);
  s32.header = BmpHeader::V5_124;
  s32.compression = 3;
  s32.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  save("rgba32_v5.bmp", s32);
  s32.header = BmpHeader::V4_108;
  save("rgba32_v4.bmp", s32);
  // A 52-byte header has room for three masks only, so the reader ignores the fourth byte and the
  // picture is opaque.
  s32.header = BmpHeader::V2_52;
  save("rgb32_v2.bmp", s32);
  s32.header = BmpHeader::Info40;
  // With a 40-byte header, this compression makes the reader expect four masks after it, alpha
  // included, instead of three.
  s32.compression = 6;
  save("rgba32_alphabitfields.bmp", s32);

  BmpLayout rle8;
  rle8.width = 6;
  rle8.height = 3;
  rle8.bitCount = 8;
  rle8.compression = 1;
  rle8.palette = Gray(4);
  // Check takes a count of 0 as the full 256 colours, so a shorter palette has to be declared.
  rle8.colorsUsed = 4;
  rle8.pixels = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0,   // run, literal of 3 (padded), end of line
                 0, 2, 2, 0, 4, 2, 0, 0,         // move 2 right, run of 4, end of line
                 6, 3, 0, 1};                    // run of 6, end of bitmap
  save("rle8.bmp", rle8);
  BmpLayout rle4 = rle8;
  rle4.bitCount = 4;
  rle4.compression = 2;
  // Rows end at x = 5, 4 and 4 of 6, leaving pixels unset. The run 5, 0x12 alternates indices 1
  // and 2; the four literal pixels fill two bytes and need no padding.
  rle4.pixels = {5, 0x12, 0, 0, 0, 4, 0x30, 0x21, 0, 0, 0, 2, 1, 0, 3, 0x33, 0, 1};
  save("rle4.bmp", rle4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // Both directories must exist before the samples are written, because ofstream does not create
  // them.
  std::filesystem::create_directories(root / "xfile");
  std::filesystem::create_directories(root / "bmp");
  Models(root / "xfile");
  Bitmaps(root / "bmp");
  return 0;
}
