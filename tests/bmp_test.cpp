// The bitmap reader: every depth and header kind gives known texels (rows
// top to bottom, ARGB), RLE streams decode, alpha is reported only where the
// file has it, and bad files give errors that say what is wrong.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/bmp/bmp.h"
#include "tests/support/bmp_samples.h"

namespace {

using fw::bmp::BmpError;
using fw::bmp::Decode;
using fw::bmp::Image;
using namespace fw::test;

// Five pixels a row make the row padding matter: stored rows end on a 4-byte boundary, so 24-bit
// rows grow from 15 to 16 bytes, 16-bit rows from 10 to 12 and 8-bit rows from 5 to 8. Only 32-bit
// rows, 20 bytes, need no padding.
constexpr int kW = 5, kH = 3;

// Stored rows for a picture given top to bottom.
std::vector<std::uint8_t> Rows(int bits, bool topDown,
                               const std::function<std::uint32_t(int x, int y)>& stored) {
  // r counts rows in file order. Bottom-up, r = 0 asks for y = 2, the picture's last row;
  // top-down, r and y are the same.
  return PackRows(kW, kH, bits, [&](int x, int r) { return stored(x, topDown ? r : kH - 1 - r); });
}

// Sixteen distinct colours.
std::vector<std::uint32_t> Palette(int n) {
  std::vector<std::uint32_t> p;
  for (int i = 0; i < n; ++i) {
    // An entry depends on i alone, so a short palette is the start of a longer one: entry 0 is
    // 0x010203 and entry 1 is 0x081018 ^ 0x100000 = 0x181018 at any n. The mask keeps the top byte
    // clear for the alpha that PaletteColour adds.
    p.push_back((0x010203u * static_cast<std::uint32_t>(i * 7 + 1) ^ (i << 20)) & 0xffffffu);
  }
  return p;
}

// The remainder keeps each index inside the palette. On the 5 x 3 picture x + 2y is at most 8, so
// with 9 or more colours nothing wraps; with 2 colours the y term drops out and all rows read 0,
// 1, 0, 1, 0.
int IndexAt(int x, int y, int colours) { return (x + 2 * y) % colours; }

// Full-intensity channels only, so 5- and 6-bit fields map without rounding.
std::uint32_t PrimaryAt(int x, int y) {
  const std::uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x000000, 0xffff00};
  return colours[(x + y) % 6];
}
// Any nonzero channel becomes a full field, which is exact only for channels of 0 or 255, the ones
// PrimaryAt gives: 0xffff00 becomes 0x7fe0.
std::uint32_t To555(std::uint32_t c) {
  return ((c >> 16 & 0xff) ? 0x7c00u : 0) | ((c >> 8 & 0xff) ? 0x03e0u : 0) | ((c & 0xff) ? 0x1fu : 0);
}
// As To555, with six bits for green: 0xffff00 becomes 0xffe0.
std::uint32_t To565(std::uint32_t c) {
  return ((c >> 16 & 0xff) ? 0xf800u : 0) | ((c >> 8 & 0xff) ? 0x07e0u : 0) | ((c & 0xff) ? 0x1fu : 0);
}
// The largest value, at (4, 2), is 0x50a0f0 + 0x800000 = 0xd0a0f0, so the sum stays within 24 bits
// and leaves the fourth byte free for alpha.
std::uint32_t RgbAt(int x, int y) { return 0x102030u * static_cast<std::uint32_t>(x + 1) + 0x400000u * y; }
// Runs from 10 at (0, 0) to 270 at (4, 2). Stored and expected texels both shift it left by 24 in
// 32 bits, which drops the carry, so 270 counts as 14 on both sides.
std::uint32_t AlphaAt(int x, int y) { return static_cast<std::uint32_t>(30 * x + 70 * y + 10); }

// One bitmap to build and what decoding it must give. The expected colour comes from a function of
// the position, not from the stored bytes, so a mistake in row order or channel order shows up as
// a mismatch.
struct DepthCase {
  const char* name;
  BmpLayout desc;
  std::function<std::uint32_t(int, int)> want;  // ARGB at (x, y), y from the top
  bool hasAlpha;
};

// A negative height is how a bitmap says that its first stored row is the top one. The caller adds
// pixels, and palette, masks or compression where the case needs them.
BmpLayout Base(BmpHeader header, int bits, bool topDown = false) {
  BmpLayout s;
  s.header = header;
  s.width = kW;
  s.height = topDown ? -kH : kH;
  s.bitCount = static_cast<std::uint16_t>(bits);
  return s;
}

BmpLayout Paletted(BmpHeader header, int bits, int colours, bool topDown = false) {
  BmpLayout s = Base(header, bits, topDown);
  s.palette = Palette(colours);
  // A core header always has the full palette.
  if (header == BmpHeader::Core12) s.palette = Palette(1 << bits);
  // A core header has no field for the number of colours, so none is given for it.
  s.colorsUsed = header == BmpHeader::Core12 ? 0 : static_cast<std::uint32_t>(colours);
  s.pixels = Rows(bits, topDown, [=](int x, int y) { return static_cast<std::uint32_t>(IndexAt(x, y, colours)); });
  return s;
}

// A paletteSize of 0 means as many entries as colours. The core header case passes 256 to match
// the full palette stored for it, while its indices still come from 13 colours. The palette is
// captured by value, so the returned function can outlive this call.
std::function<std::uint32_t(int, int)> PaletteColour(int colours, int paletteSize = 0) {
  const auto pal = Palette(paletteSize ? paletteSize : colours);
  return [=](int x, int y) { return 0xff000000u | pal[static_cast<std::size_t>(IndexAt(x, y, colours))]; };
}

BmpLayout With32(BmpHeader header, std::uint32_t compression, bool alpha, bool topDown = false) {
  BmpLayout s = Base(header, 32, topDown);
  s.compression = compression;
  // The alpha mask and the alpha bytes go together: without alpha both are zero.
  s.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, alpha ? 0xff000000u : 0u};
  s.pixels = Rows(32, topDown, [=](int x, int y) { return RgbAt(x, y) | (alpha ? AlphaAt(x, y) << 24 : 0u); });
  return s;
}

std::vector<DepthCase> DepthCases() {
  std::vector<DepthCase> c;
  c.push_back({"1-bit", Paletted(BmpHeader::Info40, 1, 2), PaletteColour(2), false});
  c.push_back({"4-bit, 11 colours", Paletted(BmpHeader::Info40, 4, 11), PaletteColour(11), false});
  c.push_back({"8-bit, 13 colours", Paletted(BmpHeader::Info40, 8, 13), PaletteColour(13), false});
  c.push_back({"8-bit top-down", Paletted(BmpHeader::Info40, 8, 13, true), PaletteColour(13), false});
  c.push_back({"8-bit OS/2 core", Paletted(BmpHeader::Core12, 8, 13), PaletteColour(13, 256), false});
  c.push_back({"4-bit OS/2 2.x", Paletted(BmpHeader::Os2V2_64, 4, 9), PaletteColour(9), false});
  c.push_back({"8-bit V5", Paletted(BmpHeader::V5_124, 8, 13), PaletteColour(13), false});
  {
    // No compression or masks are set here, so this case expects plain 16-bit pixels to be read as
    // 5-5-5.
    BmpLayout s = Base(BmpHeader::Info40, 16);
    s.pixels = Rows(16, false, [](int x, int y) { return To555(PrimaryAt(x, y)); });
    c.push_back({"16-bit 555", s, [](int x, int y) { return 0xff000000u | PrimaryAt(x, y); }, false});
    // push_back stored a copy of s, so changing it for the next case leaves the earlier one alone.
    s.compression = 3;
    s.masks = {0xf800, 0x07e0, 0x001f, 0};
    s.pixels = Rows(16, false, [](int x, int y) { return To565(PrimaryAt(x, y)); });
    c.push_back({"16-bit 565 bitfields", s, [](int x, int y) { return 0xff000000u | PrimaryAt(x, y); }, false});
    s.header = BmpHeader::V3_56;
    s.height = -kH;
    s.pixels = Rows(16, true, [](int x, int y) { return To565(PrimaryAt(x, y)); });
    c.push_back({"16-bit 565, 56-byte header, top-down", s,
                 [](int x, int y) { return 0xff000000u | PrimaryAt(x, y); }, false});
    BmpLayout a = Base(BmpHeader::V4_108, 16);
    a.compression = 3;
    // A one-bit alpha has to widen to 0 or 255. Even columns end up fully transparent but must
    // keep their colour.
    a.masks = {0x7c00, 0x03e0, 0x001f, 0x8000};
    a.pixels = Rows(16, false, [](int x, int y) { return To555(PrimaryAt(x, y)) | (x % 2 ? 0x8000u : 0u); });
    c.push_back({"16-bit 1555 with alpha, V4", a,
                 [](int x, int y) { return (x % 2 ? 0xff000000u : 0u) | PrimaryAt(x, y); }, true});
  }
  for (bool topDown : {false, true}) {
    BmpLayout s = Base(BmpHeader::Info40, 24, topDown);
    s.pixels = Rows(24, topDown, RgbAt);
    c.push_back({topDown ? "24-bit top-down" : "24-bit", s,
                 [](int x, int y) { return 0xff000000u | RgbAt(x, y); }, false});
  }
  {
    BmpLayout s = Base(BmpHeader::Core12, 24);
    s.pixels = Rows(24, false, RgbAt);
    c.push_back({"24-bit OS/2 core", s, [](int x, int y) { return 0xff000000u | RgbAt(x, y); }, false});
  }
  const auto opaque = [](int x, int y) { return 0xff000000u | RgbAt(x, y); };
  const auto withAlpha = [](int x, int y) { return AlphaAt(x, y) << 24 | RgbAt(x, y); };
  c.push_back({"32-bit, zero fourth byte", With32(BmpHeader::Info40, 0, false), opaque, false});
  // This header's plain 32-bit form does not declare alpha, so the expected answer follows the
  // contents of the fourth byte: varied values count as alpha, while all 0 or all 255, in the
  // cases above and below, mean an opaque picture without alpha.
  c.push_back({"32-bit, alpha in the fourth byte", With32(BmpHeader::Info40, 0, true), withAlpha, true});
  c.push_back({"32-bit, alpha, top-down", With32(BmpHeader::Info40, 0, true, true), withAlpha, true});
  c.push_back({"32-bit bitfields without alpha", With32(BmpHeader::Info40, 3, false), opaque, false});
  c.push_back({"32-bit ALPHABITFIELDS", With32(BmpHeader::Info40, 6, true), withAlpha, true});
  c.push_back({"32-bit 52-byte header", With32(BmpHeader::V2_52, 3, false), opaque, false});
  c.push_back({"32-bit 56-byte header with alpha", With32(BmpHeader::V3_56, 3, true), withAlpha, true});
  c.push_back({"32-bit V4 with alpha", With32(BmpHeader::V4_108, 3, true), withAlpha, true});
  c.push_back({"32-bit V5 with alpha, top-down", With32(BmpHeader::V5_124, 3, true, true), withAlpha, true});
  {
    // Even a declared alpha mask does not count when each alpha is zero; taken literally, the
    // whole picture would be invisible.
    BmpLayout s = With32(BmpHeader::V5_124, 3, true);
    s.pixels = Rows(32, false, [](int x, int y) { return RgbAt(x, y); });  // alpha mask, alpha all zero
    c.push_back({"32-bit V5 alpha mask but zero alpha", s, opaque, false});
    s = With32(BmpHeader::Info40, 0, false);
    s.pixels = Rows(32, false, [](int x, int y) { return 0xff000000u | RgbAt(x, y); });
    c.push_back({"32-bit, fourth byte all 255", s, opaque, false});
  }
  return c;
}

TEST(BmpDecode, EveryDepthAndHeaderGivesKnownTexels) {
  for (const DepthCase& c : DepthCases()) {
    SCOPED_TRACE(c.name);
    const Image img = Decode(MakeBmp(c.desc));
    ASSERT_EQ(img.width, kW);
    ASSERT_EQ(img.height, kH);
    // The size checks come before the loops because those index texels directly. A failed ASSERT
    // leaves the whole test, so the remaining cases do not run.
    ASSERT_EQ(img.texels.size(), static_cast<std::size_t>(kW * kH));
    EXPECT_EQ(img.hasAlpha, c.hasAlpha);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        EXPECT_EQ(img.texels[static_cast<std::size_t>(y * kW + x)], c.want(x, y))
            << std::hex << "at (" << std::dec << x << ", " << y << ")";
      }
    }
  }
}

// A 6 x 3 picture with four palette entries, which puts the stream at byte 54 + 16 = 70; the byte
// numbers in the RLE error messages count from there. Compression 1 goes with 8 bits and 2 with 4
// bits.
BmpLayout Rle(int bits, std::vector<std::uint8_t> stream, bool topDown = false) {
  BmpLayout s;
  s.width = 6;
  s.height = topDown ? -3 : 3;
  s.bitCount = static_cast<std::uint16_t>(bits);
  s.compression = bits == 8 ? 1 : 2;
  s.palette = {0x000000, 0xff0000, 0x00ff00, 0x0000ff};
  s.colorsUsed = 4;
  s.pixels = std::move(stream);
  return s;
}

TEST(BmpDecode, RleStreamsDecodeRunsLiteralsAndMoves) {
  const std::uint32_t K = 0xff000000, R = 0xffff0000, G = 0xff00ff00, B = 0xff0000ff;
  // Stored rows, first row at the bottom: run, literal (padded), end of
  // line; a move of 2, a run of 4, end of line; a run of 6, end of bitmap.
  const std::vector<std::uint8_t> rle8 = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0,
                                          0, 2, 2, 0, 4, 2, 0, 0,
                                          6, 3, 0, 1};
  // The same picture with two pixels to a byte. The three literals 2, 3, 1 fill 0x23 0x10, already
  // an even number of bytes, so there is no padding byte as in the 8-bit stream.
  const std::vector<std::uint8_t> rle4 = {3, 0x11, 0, 3, 0x23, 0x10, 0, 0,
                                          0, 2, 2, 0, 4, 0x22, 0, 0,
                                          6, 0x33, 0, 1};
  const std::vector<std::uint32_t> bottomUp = {B, B, B, B, B, B,  // top: third stored row
                                               K, K, G, G, G, G,  // moved-over pixels stay black
                                               R, R, R, G, B, R};
  // The stream is unchanged; its first row is now the top one.
  const std::vector<std::uint32_t> topDown = {R, R, R, G, B, R, K, K, G, G, G, G, B, B, B, B, B, B};
  struct Case {
    const char* name;
    BmpLayout desc;
    // A reference, so the expected vectors must stay alive as long as the cases; both are locals
    // declared earlier.
    const std::vector<std::uint32_t>& want;
  };
  const Case cases[] = {
      {"RLE8", Rle(8, rle8), bottomUp},
      {"RLE4", Rle(4, rle4), bottomUp},
      {"RLE8 top-down", Rle(8, rle8, true), topDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image img = Decode(MakeBmp(c.desc));
    EXPECT_FALSE(img.hasAlpha);
    EXPECT_EQ(img.texels, c.want);
  }
}

TEST(BmpDecode, LargestSizeDecodes) {
  // 8192 x 8192 as RLE8 keeps the file small; the picture is still past
  // QImage's default allocation limit.
  BmpLayout s = Base(BmpHeader::Info40, 8);
  s.width = fw::bmp::kMaxSide;
  s.height = fw::bmp::kMaxSide;
  s.compression = 1;
  s.palette = {0x123456, 0xabcdef};
  s.colorsUsed = 2;
  for (int r = 0; r < s.height; ++r) {
    const std::uint8_t index = r == 0 ? 1 : 0;  // first stored row: the bottom one
    // 32 runs of 255 give 8160 pixels and the last run of 32 completes 8192. A row takes 68 bytes,
    // the whole stream 557,056 instead of 67,108,864 for plain 8-bit pixels. The stream stops
    // after the last end of line, without an end-of-bitmap code.
    for (int k = 0; k < 32; ++k) s.pixels.insert(s.pixels.end(), {255, index});
    s.pixels.insert(s.pixels.end(), {32, index, 0, 0});
  }
  const Image img = Decode(MakeBmp(s));
  ASSERT_EQ(img.texels.size(), 8192u * 8192u);
  // The first texel is in the top row, stored last with index 0; the last texel is in the bottom
  // row, stored first with index 1.
  EXPECT_EQ(img.texels.front(), 0xff123456u);
  EXPECT_EQ(img.texels.back(), 0xffabcdefu);
}

std::vector<std::uint8_t> Good24(int w, int h) {
  BmpLayout s = Base(BmpHeader::Info40, 24);
  s.width = w;
  s.height = h;
  s.pixels = PackRows(w, h, 24, [](int, int) { return 0x808080u; });
  return MakeBmp(s);
}

// Works on its own copy, so one good file serves many cases. Pass bytes = 2 for the 16-bit fields:
// a 4-byte write at 26, the planes, would also overwrite the bit count at 28.
std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> f, std::size_t at, std::uint32_t v,
                                  int bytes = 4) {
  if (bytes == 2) {
    PutU16(f, at, static_cast<std::uint16_t>(v));
  } else {
    PutU32(f, at, v);
  }
  return f;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> f, std::size_t n) {
  f.resize(n);
  return f;
}

TEST(BmpErrors, BadFilesNameWhatIsWrong) {
  const auto good = Good24(4, 2);  // 54-byte headers, then 2 rows of 12 bytes
  BmpLayout pal = Paletted(BmpHeader::Info40, 8, 4);
  // Three rows of 5 bytes padded to 8 make the file 70 + 24 = 94 bytes long.
  const auto good8 = MakeBmp(pal);  // palette of 4 at 54..69, pixels at 70
  BmpLayout masks = With32(BmpHeader::Info40, 3, false);
  // The green mask is one unbroken run of bits; what makes it invalid is that it shares 0x00ff0000
  // with red.
  masks.masks = {0x00ff0000, 0x00ffff00, 0x000000ff, 0};

  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* message;
  };
  // Apart from the empty file, each case starts from a file or stream form that decodes and
  // changes one thing. The byte counts follow from the layout: 256 colours need 54 + 1024 = 1078
  // bytes, and a 24-bit 256 x 256 picture needs 54 + 196608 = 196662. In the stream with too many
  // rows, three rows of 4 bytes from 70 put the fourth row's run at 82. The literal run of 5
  // starts at 72 and so needs 77 bytes.
  const Case cases[] = {
      {"empty", {}, "not a bitmap: it does not start with \"BM\""},
      {"magic", Patched(good, 0, 'X', 2), "not a bitmap"},
      {"file header only", Cut(good, 14), "bitmap is truncated: needs 18 bytes, has 14"},
      {"header size", Patched(good, 14, 20), "unsupported bitmap header size 20"},
      {"cut info header", Cut(good, 40), "bitmap is truncated: needs 54 bytes, has 40"},
      {"zero width", Patched(good, 18, 0), "bitmap has no pixels: 0 x 2"},
      {"negative width", Patched(good, 18, 0xfffffffd), "bitmap has no pixels: -3 x 2"},
      {"zero height", Patched(good, 22, 0), "bitmap has no pixels: 4 x 0"},
      {"huge width", Patched(good, 18, 9000), "bitmap of 9000 x 2 is over the 8192 x 8192 limit"},
      {"huge top-down height", Patched(good, 22, static_cast<std::uint32_t>(-9000)),
       "bitmap of 4 x 9000 is over the 8192 x 8192 limit"},
      {"most negative height", Patched(good, 22, 0x80000000u), "is over the 8192 x 8192 limit"},
      {"planes", Patched(good, 26, 2, 2), "bitmap has 2 planes, not 1"},
      {"bit count 7", Patched(good, 28, 7, 2), "unsupported bit count 7"},
      {"bit count 0", Patched(good, 28, 0, 2), "unsupported bit count 0"},
      {"RLE8 on 24 bits", Patched(good, 30, 1), "unsupported compression 1 for 24-bit pixels"},
      {"JPEG inside", Patched(good, 30, 4), "unsupported compression 4 for 24-bit pixels"},
      {"bitfields on 24 bits", Patched(good, 30, 3), "unsupported compression 3 for 24-bit pixels"},
      {"overlapping masks", MakeBmp(masks), "green mask 0x00ffff00 is not a valid colour mask"},
      {"palette too big", Patched(good8, 46, 300), "palette of 300 colours is too many for 8-bit pixels"},
      {"palette cut", Patched(good8, 46, 256), "bitmap is truncated: needs 1078 bytes, has 94"},
      {"offset inside the palette", Patched(good8, 10, 60),
       "pixel data offset 60 lies inside the header or palette, which end at 70"},
      {"offset past the end", Patched(good, 10, 5000), "bitmap is truncated: needs 5000 bytes"},
      {"pixels cut", Cut(Good24(256, 256), 1000), "bitmap is truncated: needs 196662 bytes, has 1000"},
      {"last row cut", Cut(good, 77), "bitmap is truncated: needs 78 bytes, has 77"},
      {"RLE run past the row", MakeBmp(Rle(8, {7, 1, 0, 1})),
       "RLE run at byte 70 goes outside the 6 x 3 bitmap"},
      {"RLE rows past the end", MakeBmp(Rle(8, {6, 1, 0, 0, 6, 1, 0, 0, 6, 1, 0, 0, 1, 1})),
       "RLE run at byte 82 goes outside"},
      {"RLE move out", MakeBmp(Rle(8, {0, 2, 3, 9})), "RLE move at byte 70 goes outside"},
      {"RLE literal past the row", MakeBmp(Rle(4, {0, 7, 0x11, 0x11, 0x11, 0x10})),
       "RLE literal run at byte 70 goes outside"},
      {"RLE literal cut", MakeBmp(Rle(8, {0, 5, 1, 1})), "bitmap is truncated: needs 77 bytes, has 74"},
      {"RLE size past the end", Patched(MakeBmp(Rle(8, {6, 1, 0, 1})), 34, 100),
       "bitmap is truncated: needs 170 bytes, has 74"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Decode(c.file);
      ADD_FAILURE() << "decoded without an error";
    } catch (const BmpError& e) {
      // A part of the message is enough, so a case can give only the stable words. Any exception
      // of another type is not caught here and fails the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
