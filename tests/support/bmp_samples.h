// Builds Windows bitmap files in memory for the bitmap reader's tests and
// the fuzz corpus: any header kind, depth and compression, with the pixel
// data given as stored (padded rows, or an RLE stream).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace fw::test {

enum class BmpHeader {
  Core12,    // OS/2 1.x BITMAPCOREHEADER
  Info40,    // BITMAPINFOHEADER
  V2_52,     // + RGB masks
  V3_56,     // + RGBA masks
  Os2V2_64,  // OS/2 2.x
  V4_108,
  V5_124,
};

struct BmpLayout {
  BmpHeader header = BmpHeader::Info40;
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: top-down
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;  // 0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS, 6 ALPHABITFIELDS
  std::vector<std::uint32_t> palette;  // 0xRRGGBB entries
  std::uint32_t colorsUsed = 0;        // written as is
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::vector<std::uint8_t> pixels;    // pixel data as stored
};

// The whole file: file header, info header, masks (after a 40-byte header
// with BITFIELDS), palette, pixel data.
std::vector<std::uint8_t> MakeBmp(const BmpLayout& desc);

// Rows as stored, each padded to 4 bytes: row 0 is the first stored row.
// value(x, row) gives the pixel's bits (palette index or packed colour).
std::vector<std::uint8_t> PackRows(std::int32_t width, std::int32_t rows, int bitCount,
                                   const std::function<std::uint32_t(int, int)>& value);

void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v);
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v);

}  // namespace fw::test
