// The bitmap reader: every depth and header kind gives known texels (rows
// top to bottom, ARGB), RLE streams decode, alpha is reported only where the
// file has it, and bad files give errors that say what is wrong.
#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <random>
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
  for (int bits : {1, 8}) {
    // Indices past a palette of one colour are opaque black.
    BmpLayout s = Paletted(BmpHeader::Info40, bits, 1);
    s.pixels = Rows(bits, false, [](int x, int y) { return static_cast<std::uint32_t>((x + y) % 2); });
    const std::uint32_t only = 0xff000000u | Palette(1)[0];
    c.push_back({bits == 1 ? "1-bit, index past the palette" : "8-bit, index past the palette", s,
                 [=](int x, int y) { return (x + y) % 2 ? 0xff000000u : only; }, false});
  }
  {
    BmpLayout s = Base(BmpHeader::Info40, 16);
    s.pixels = Rows(16, false, [](int x, int y) { return To555(PrimaryAt(x, y)); });
    c.push_back({"16-bit 555", s, [](int x, int y) { return 0xff000000u | PrimaryAt(x, y); }, false});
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
  c.push_back({"32-bit, alpha in the fourth byte", With32(BmpHeader::Info40, 0, true), withAlpha, true});
  c.push_back({"32-bit, alpha, top-down", With32(BmpHeader::Info40, 0, true, true), withAlpha, true});
  c.push_back({"32-bit bitfields without alpha", With32(BmpHeader::Info40, 3, false), opaque, false});
  c.push_back({"32-bit ALPHABITFIELDS", With32(BmpHeader::Info40, 6, true), withAlpha, true});
  c.push_back({"32-bit 52-byte header", With32(BmpHeader::V2_52, 3, false), opaque, false});
  c.push_back({"32-bit 56-byte header with alpha", With32(BmpHeader::V3_56, 3, true), withAlpha, true});
  c.push_back({"32-bit V4 with alpha", With32(BmpHeader::V4_108, 3, true), withAlpha, true});
  c.push_back({"32-bit V5 with alpha, top-down", With32(BmpHeader::V5_124, 3, true, true), withAlpha, true});
  {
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

// ---------------------------------------------------------------- against QImage

// A random RLE stream for a w x h picture of `colours` indices: runs,
// literals (odd and even lengths, so both paddings occur), moves right and
// down, rows ended early, and an end of bitmap before the last row.
// `written` says which pixels it sets (stored rows, first row first).
std::vector<std::uint8_t> RandomRle(std::mt19937& rng, int bits, int w, int h, int colours,
                                    std::vector<bool>& written) {
  written.assign(static_cast<std::size_t>(w * h), false);
  auto set = [&](int x, int y, int n) {
    for (int i = 0; i < n; ++i) written[static_cast<std::size_t>(y * w + x + i)] = true;
  };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto index = [&] { return static_cast<std::uint8_t>(pick(0, colours - 1)); };
  auto pair = [&] {
    return bits == 8 ? index() : static_cast<std::uint8_t>(index() << 4 | index());
  };
  std::vector<std::uint8_t> s;
  for (int y = 0; y < h; ++y) {
    if (y == h - 1 && h > 2 && pick(0, 3) == 0) break;  // last row left out
    int x = 0;
    while (x < w) {
      const int left = w - x;
      const int kind = pick(0, 9);
      if (kind == 0) break;  // row ended early
      if (kind == 1 && left > 2) {  // move right, maybe down too
        const int dx = pick(1, left - 1);
        const int dy = y + 1 < h && pick(0, 2) == 0 ? 1 : 0;
        s.insert(s.end(), {0, 2, static_cast<std::uint8_t>(dx), static_cast<std::uint8_t>(dy)});
        x += dx;
        if (dy) ++y;
      } else if (kind <= 5 && left >= 3) {  // literal of 3 or more
        const int n = pick(3, std::min(left, 255));
        s.insert(s.end(), {0, static_cast<std::uint8_t>(n)});
        const int bytes = bits == 8 ? n : (n + 1) / 2;
        for (int i = 0; i < bytes; ++i) s.push_back(pair());
        if (bytes % 2) s.push_back(0);
        set(x, y, n);
        x += n;
      } else {
        const int n = pick(1, std::min(left, 255));
        s.insert(s.end(), {static_cast<std::uint8_t>(n), pair()});
        set(x, y, n);
        x += n;
      }
    }
    s.insert(s.end(), {0, 0});
  }
  s.insert(s.end(), {0, 1});
  return s;
}

struct QtCase {
  std::string name;
  BmpLayout desc;
  // Pixels an RLE stream sets, rows top to bottom; empty: all of them.
  // QImage leaves the others as its memory held (palette index 0 or
  // garbage); ours are black.
  std::vector<bool> written = {};
};

// Every kind the reader takes that QImage decodes the same way: palettes
// of 1, 4 and 8 bits (full, short, and indices past a short palette),
// 24 bits, 32 bits with and without alpha and with 8-bit masks, RLE4 and
// RLE8, every header size, top-down and bottom-up, widths that need row
// padding. (16-bit and narrower masks are left out: QImage widens a field
// by shifting, see the known-texel table above.)
std::vector<QtCase> QtCases() {
  std::mt19937 rng(20261231);
  auto byte = [&] { return static_cast<std::uint32_t>(rng() & 0xff); };
  auto colour = [&] { return byte() << 16 | byte() << 8 | byte(); };
  std::vector<QtCase> cases;
  const BmpHeader infoHeaders[] = {BmpHeader::Info40, BmpHeader::V2_52, BmpHeader::V3_56,
                                   BmpHeader::Os2V2_64, BmpHeader::V4_108, BmpHeader::V5_124};
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 5}, {33, 17}, {64, 3}};
  auto named = [](const char* what, BmpHeader header, std::pair<int, int> size, bool topDown) {
    return std::string(what) + ", header " + std::to_string(static_cast<int>(header)) + ", " +
           std::to_string(size.first) + " x " + std::to_string(size.second) +
           (topDown ? ", top-down" : "");
  };
  for (const auto& size : sizes) {
    const auto [w, h] = size;
    for (bool topDown : {false, true}) {
      const std::int32_t height = topDown ? -h : h;
      for (BmpHeader header : infoHeaders) {
        for (int bits : {1, 4, 8}) {
          // QImage gives a 1-bit index past a palette of one as white
          // (ours is black, see the known-texel table): 1-bit palettes are
          // full here.
          for (int colours : {1 << bits, bits == 1 ? 2 : 3}) {
            BmpLayout s;
            s.header = header;
            s.width = w;
            s.height = height;
            s.bitCount = static_cast<std::uint16_t>(bits);
            for (int i = 0; i < colours; ++i) s.palette.push_back(colour());
            s.colorsUsed = colours == (1 << bits) && rng() % 2 ? 0 : static_cast<std::uint32_t>(colours);
            // Indices up to the full range: past a short palette too.
            s.pixels = PackRows(w, h, bits, [&](int, int) { return rng() & ((1u << bits) - 1); });
            cases.push_back({named(("palette " + std::to_string(bits) + "-bit of " +
                                    std::to_string(colours)).c_str(), header, size, topDown), s});
            if (bits == 1 || header == BmpHeader::Os2V2_64) continue;
            s.compression = bits == 8 ? 1 : 2;
            std::vector<bool> stored;
            s.pixels = RandomRle(rng, bits, w, h, colours, stored);
            std::vector<bool> written(stored.size());
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x)
                written[static_cast<std::size_t>(y * w + x)] =
                    stored[static_cast<std::size_t>((topDown ? y : h - 1 - y) * w + x)];
            cases.push_back({named(bits == 8 ? "RLE8" : "RLE4", header, size, topDown), s, written});
          }
        }
        BmpLayout s;
        s.header = header;
        s.width = w;
        s.height = height;
        s.bitCount = 24;
        s.pixels = PackRows(w, h, 24, [&](int, int) { return colour(); });
        cases.push_back({named("24-bit", header, size, topDown), s});
        s.bitCount = 32;
        s.pixels = PackRows(w, h, 32, [&](int, int) { return colour(); });
        cases.push_back({named("32-bit, zero fourth byte", header, size, topDown), s});
        if (header == BmpHeader::Os2V2_64) continue;
        s.compression = 3;
        s.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
        cases.push_back({named("32-bit bitfields", header, size, topDown), s});
        s.masks = {0x000000ff, 0x0000ff00, 0x00ff0000, 0};
        cases.push_back({named("32-bit bitfields, blue high", header, size, topDown), s});
        if (header == BmpHeader::V2_52) continue;  // no alpha mask in it
        s.compression = header == BmpHeader::Info40 ? 6 : 3;
        s.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
        s.pixels = PackRows(w, h, 32, [&](int, int) { return byte() << 24 | colour(); });
        cases.push_back({named("32-bit bitfields with alpha", header, size, topDown), s});
      }
      BmpLayout core;
      core.header = BmpHeader::Core12;
      core.width = w;
      core.height = h;  // a core header has no top-down form
      for (int bits : {1, 4, 8, 24}) {
        core.bitCount = static_cast<std::uint16_t>(bits);
        core.palette.clear();
        if (bits <= 8)
          for (int i = 0; i < (1 << bits); ++i) core.palette.push_back(colour());
        core.pixels = PackRows(w, h, bits, [&](int, int) {
          return bits == 24 ? colour() : rng() & ((1u << bits) - 1);
        });
        if (!topDown) cases.push_back({named(("core " + std::to_string(bits) + "-bit").c_str(),
                                             core.header, size, false), core});
      }
    }
  }
  {
    // 32 bits with alpha in the fourth byte, which QImage reads from a V5
    // header with an alpha mask and BI_RGB.
    BmpLayout s;
    s.width = 9;
    s.height = 4;
    s.bitCount = 32;
    s.pixels = PackRows(9, 4, 32, [&](int, int) { return byte() << 24 | colour(); });
    cases.push_back({"32-bit, alpha in the fourth byte", s});
  }
  return cases;
}

TEST(BmpDecode, MatchesQImageOnEveryKind) {
  const auto cases = QtCases();
  for (const QtCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = MakeBmp(c.desc);
    const Image img = Decode(file);
    // QImage reads neither 52- nor 56-byte headers nor ALPHABITFIELDS: it
    // is given the same picture with a V4 or V5 header. A BI_RGB 32-bit
    // file's fourth byte is alpha to QImage only with a V5 alpha mask.
    BmpLayout forQt = c.desc;
    if (forQt.header == BmpHeader::V2_52 || forQt.header == BmpHeader::V3_56)
      forQt.header = BmpHeader::V4_108;
    if (forQt.compression == 6) {
      forQt.header = BmpHeader::V5_124;
      forQt.compression = 3;
    }
    if (forQt.bitCount == 32 && forQt.compression == 0 && img.hasAlpha) {
      forQt.header = BmpHeader::V5_124;
      forQt.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    }
    const auto qtFile = MakeBmp(forQt);
    QImage q;
    if (!q.loadFromData(qtFile.data(), static_cast<int>(qtFile.size()), "BMP")) {
      ADD_FAILURE() << "QImage cannot read it";
      continue;
    }
    q = q.convertToFormat(QImage::Format_ARGB32);
    if (img.width != q.width() || img.height != q.height()) {
      ADD_FAILURE() << img.width << " x " << img.height << ", QImage " << q.width() << " x " << q.height();
      continue;
    }
    int wrong = 0;
    for (int y = 0; y < q.height() && wrong < 5; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(q.constScanLine(y));
      for (int x = 0; x < q.width() && wrong < 5; ++x) {
        // Without alpha every texel is opaque (QImage gives indices past
        // the palette as transparent black).
        const std::size_t at = static_cast<std::size_t>(y) * q.width() + x;
        const bool set = c.written.empty() || c.written[at];
        const std::uint32_t want = !set ? 0xff000000u : img.hasAlpha ? row[x] : row[x] | 0xff000000u;
        const std::uint32_t got = img.texels[at];
        if (got != want) {
          ++wrong;
          ADD_FAILURE() << "at (" << x << ", " << y << "): " << std::hex << got << ", QImage " << want;
        }
      }
    }
  }
  EXPECT_GT(cases.size(), 300u);  // the table above really was generated
}

// ---------------------------------------------------------------- reduced

// The picture reduced by f from the full one: each texel the rounded mean
// of its f x f block, per channel, over the texels the block holds.
std::vector<std::uint32_t> BoxAverage(const Image& full, int f) {
  const int w = (full.width + f - 1) / f, h = (full.height + f - 1) / f;
  std::vector<std::uint32_t> out;
  for (int by = 0; by < h; ++by) {
    for (int bx = 0; bx < w; ++bx) {
      std::uint64_t sum[4] = {}, n = 0;
      for (int y = by * f; y < std::min(full.height, (by + 1) * f); ++y) {
        for (int x = bx * f; x < std::min(full.width, (bx + 1) * f); ++x, ++n) {
          const std::uint32_t t = full.texels[static_cast<std::size_t>(y) * full.width + x];
          for (int c = 0; c < 4; ++c) sum[c] += (t >> (8 * c)) & 0xff;
        }
      }
      std::uint32_t t = 0;
      for (int c = 0; c < 4; ++c) t |= static_cast<std::uint32_t>((sum[c] + n / 2) / n) << (8 * c);
      out.push_back(t);
    }
  }
  return out;
}

TEST(BmpReduce, ReducedWhileDecodingIsTheBlockAverageOfTheFullPicture) {
  std::vector<QtCase> cases = QtCases();
  for (const DepthCase& c : DepthCases()) cases.push_back({c.name, c.desc});
  int reduced = 0;
  for (const QtCase& c : cases) {
    const auto file = MakeBmp(c.desc);
    const Image full = Decode(file);
    for (int maxSide : {1, 2, 3, 5, 16, 40}) {
      SCOPED_TRACE(c.name + ", at most " + std::to_string(maxSide));
      const Image img = Decode(file, maxSide);
      const int f = fw::bmp::ReductionFor({full.width, full.height}, maxSide);
      ASSERT_EQ(img.reduction, f);
      ASSERT_LE(std::max(img.width, img.height), maxSide);
      ASSERT_EQ(img.width, (full.width + f - 1) / f);
      ASSERT_EQ(img.height, (full.height + f - 1) / f);
      EXPECT_EQ(img.hasAlpha, full.hasAlpha);
      EXPECT_EQ(img.texels, BoxAverage(full, f));
      reduced += f > 1;
    }
  }
  EXPECT_GT(reduced, 1000);
}

TEST(BmpReduce, FactorIsTheSmallestPowerOfTwoThatFits) {
  struct Case {
    fw::bmp::Size size;
    std::int32_t maxSide, factor, width, height;
  };
  const Case cases[] = {
      {{256, 256}, 1024, 1, 256, 256},   {{1024, 1024}, 1024, 1, 1024, 1024},
      {{1025, 10}, 1024, 2, 513, 5},     {{7000, 7000}, 1024, 8, 875, 875},
      {{5792, 5792}, 2048, 4, 1448, 1448}, {{8192, 1}, 1024, 8, 1024, 1},
      {{3, 8192}, 100, 128, 1, 64},      {{8192, 8192}, 1, 8192, 1, 1},
      {{5, 3}, 0, 8, 1, 1},  // a side of at least 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height) +
                 " to " + std::to_string(c.maxSide));
    EXPECT_EQ(fw::bmp::ReductionFor(c.size, c.maxSide), c.factor);
    const fw::bmp::Size r = fw::bmp::ReducedSize(c.size, c.maxSide);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
  // By hand: 3 x 2 pixels of 24 bits, bottom row stored first, reduced by
  // 2: the left block averages four texels, the right one its column of
  // two; (10 + 20 + 30 + 41) / 4 = 25.25 rounds to 25, (50 + 61) / 2 =
  // 55.5 to 56.
  BmpLayout s = Base(BmpHeader::Info40, 24);
  s.width = 3;
  s.height = 2;
  const std::uint32_t stored[2][3] = {{30, 41, 61}, {10, 20, 50}};
  s.pixels = PackRows(3, 2, 24, [&](int x, int r) { return stored[r][x] * 0x010101u; });
  const Image img = Decode(MakeBmp(s), 2);
  EXPECT_EQ(img.texels, (std::vector<std::uint32_t>{0xff191919u, 0xff383838u}));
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
