// Bitmap files built byte by byte, see bmp_samples.h.
#include "tests/support/bmp_samples.h"

#include "tests/support/le_bytes.h"

namespace fw::test {
namespace {

// Assembles a bitmap file in memory from a BmpLayout. MakeBmp builds the info header first, then
// the masks and palette that follow it, because the file header written in front needs both sizes
// for its pixel offset. PackRows turns a function of pixel position into stored rows that can
// serve as the layout's pixels. PutU16 and PutU32 change fields of bytes that already exist, for
// example to alter a finished file.
std::uint32_t HeaderSize(BmpHeader h) {
  switch (h) {
    case BmpHeader::Core12: return 12;
    case BmpHeader::Info40: return 40;
    case BmpHeader::V2_52: return 52;
    case BmpHeader::V3_56: return 56;
    case BmpHeader::Os2V2_64: return 64;
    case BmpHeader::V4_108: return 108;
    case BmpHeader::V5_124: return 124;
  }
  return 40;
}

}  // namespace

// Overwrites in place, low byte first, and does not grow the vector, so at + 1 must already be
// inside it. 0x1234 is stored as 34 12.
void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> MakeBmp(const BmpLayout& s) {
  const std::uint32_t hsize = HeaderSize(s.header);
  const bool core = s.header == BmpHeader::Core12;
  std::vector<std::uint8_t> info;
  Add32(info, hsize);
  // The 12-byte header has 16-bit sizes and ends after the bit count, with no compression, image
  // size or colour count.
  if (core) {
    Add16(info, static_cast<std::uint16_t>(s.width));
    Add16(info, static_cast<std::uint16_t>(s.height));
    Add16(info, s.planes);
    Add16(info, s.bitCount);
  } else {
    // A negative height goes out as its two's complement, so -1 becomes FF FF FF FF, which marks a
    // top-down image.
    Add32(info, static_cast<std::uint32_t>(s.width));
    Add32(info, static_cast<std::uint32_t>(s.height));
    Add16(info, s.planes);
    Add16(info, s.bitCount);
    Add32(info, s.compression);
    Add32(info, static_cast<std::uint32_t>(s.pixels.size()));
    Add32(info, 2835);  // 72 dpi
    Add32(info, 2835);
    Add32(info, s.colorsUsed);
    Add32(info, 0);
    // The OS/2 header is longer than 52 bytes but has no colour masks in this place, so it is left
    // out here and filled with zeros below.
    if (hsize >= 52 && s.header != BmpHeader::Os2V2_64) {
      Add32(info, s.masks[0]);
      Add32(info, s.masks[1]);
      Add32(info, s.masks[2]);
    }
    if (hsize >= 56 && s.header != BmpHeader::Os2V2_64) Add32(info, s.masks[3]);
    if (hsize >= 108) Add32(info, 0x73524742);  // 'sRGB'
    // Brings the header to its declared size. For V4 60 bytes have been written by now, so 48
    // zeros follow.
    info.resize(hsize, 0);  // endpoints, gamma, intent, profile: zero
  }

  std::vector<std::uint8_t> extra;
  // Only the 40-byte header keeps its masks outside, between header and palette: 12 bytes for
  // compression 3, 16 for compression 6.
  if (s.header == BmpHeader::Info40 && (s.compression == 3 || s.compression == 6)) {
    Add32(extra, s.masks[0]);
    Add32(extra, s.masks[1]);
    Add32(extra, s.masks[2]);
    if (s.compression == 6) Add32(extra, s.masks[3]);
  }
  // Each 0xRRGGBB entry is stored as blue, green, red. A fourth zero byte follows, except in the
  // core format, whose entries are three bytes.
  for (std::uint32_t c : s.palette) {
    extra.push_back(static_cast<std::uint8_t>(c));
    extra.push_back(static_cast<std::uint8_t>(c >> 8));
    extra.push_back(static_cast<std::uint8_t>(c >> 16));
    if (!core) extra.push_back(0);
  }

  // The file header takes 14 bytes. A 40-byte header with three masks and no palette puts the
  // pixels at 14 + 40 + 12 = 66.
  const std::uint32_t offset = 14 + hsize + static_cast<std::uint32_t>(extra.size());
  std::vector<std::uint8_t> file;
  file.push_back('B');
  file.push_back('M');
  Add32(file, offset + static_cast<std::uint32_t>(s.pixels.size()));
  Add32(file, 0);
  Add32(file, offset);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), extra.begin(), extra.end());
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

std::vector<std::uint8_t> PackRows(std::int32_t width, std::int32_t rows, int bitCount,
                                   const std::function<std::uint32_t(int, int)>& value) {
  // Rounds the row's bits up to whole 32-bit units. Three 24-bit pixels are 72 bits, and (72 + 31)
  // / 32 = 3 units give 12 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
  std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(rows), 0);
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* row = out.data() + stride * static_cast<std::size_t>(r);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, r);
      if (bitCount < 8) {
        const int perByte = 8 / bitCount;
        // The leftmost pixel takes the highest bits. At 4 bits x = 0 shifts by 4 and x = 1 by 0,
        // and the bits are OR-ed into a row that starts as zeros.
        const int shift = 8 - bitCount * (x % perByte + 1);
        row[x / perByte] |= static_cast<std::uint8_t>((v & ((1u << bitCount) - 1)) << shift);
      } else {
        const int bytes = bitCount / 8;
        for (int b = 0; b < bytes; ++b) {
          row[x * bytes + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
      }
    }
  }
  return out;
}

}  // namespace fw::test
