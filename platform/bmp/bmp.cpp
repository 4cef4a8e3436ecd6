// Bitmap reader: checks the header against the data's size (and walks an
// RLE stream to see that it stays inside the picture), then lets QImage
// decode and hands back ARGB texels, rows top to bottom.
//
// QImage is lenient where we are not: it decodes a truncated file in part,
// lets RLE runs spill over, and gives transparent black for palette indices
// past the palette. It does not read 52- and 56-byte headers, so those are
// rewritten as the equivalent V4 header first. 16-bit and bitfield pixels
// are unpacked here (see DecodeMasked).
//
// CANNOT: OS/2 2.x Huffman or RLE24, embedded JPEG/PNG, colour profiles.
// DEPENDS ON: Qt 6 Gui (QImage).
#include "platform/bmp/bmp.h"

#include <QImage>
#include <QImageReader>

#include <bit>
#include <climits>
#include <cstdio>
#include <string>

namespace fw::bmp {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;
constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kV4Size = 108;

std::uint16_t U16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) |
         (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

[[noreturn]] void Truncated(std::uint64_t needs, std::size_t has) {
  throw BmpError("bitmap is truncated: needs " + std::to_string(needs) + " bytes, has " +
                 std::to_string(has));
}

struct Header {
  std::uint32_t headerSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // rows, always positive
  bool topDown = false;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t imageSize = 0;
  std::uint32_t offset = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha (bitfields only)
  std::size_t maskBytes = 0;             // masks stored after a 40-byte header
  std::size_t paletteStart = 0;
  std::size_t paletteBytes = 0;
};

bool ContiguousMask(std::uint32_t m) {
  if (m == 0) return false;
  const std::uint32_t shifted = m >> std::countr_zero(m);
  return (shifted & (shifted + 1)) == 0;
}

void CheckMasks(const Header& h) {
  const std::uint64_t limit = h.bitCount == 16 ? 0xffffu : 0xffffffffu;
  std::uint32_t seen = 0;
  const char* names[] = {"red", "green", "blue", "alpha"};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t m = h.masks[i];
    if (i == 3 && m == 0) continue;  // no alpha
    if (!ContiguousMask(m) || m > limit || (m & seen) != 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08x", m);
      throw BmpError(std::string("bitmap ") + names[i] + " mask " + hex +
                     " is not a valid colour mask");
    }
    seen |= m;
  }
}

// The RLE stream, walked without drawing: every run must land inside the
// picture and every literal run inside the data.
void CheckRle(std::span<const std::uint8_t> d, const Header& h, std::size_t begin,
              std::size_t end) {
  const bool four = h.compression == kRle4;
  std::int64_t x = 0, y = 0;
  const std::int64_t w = h.width, rows = h.height;
  std::size_t p = begin;
  auto outside = [&](const char* what) {
    throw BmpError(std::string("RLE ") + what + " at byte " + std::to_string(p) +
                   " goes outside the " + std::to_string(w) + " x " + std::to_string(rows) +
                   " bitmap");
  };
  while (p + 1 < end) {
    const std::uint8_t count = d[p];
    const std::uint8_t value = d[p + 1];
    if (count > 0) {
      if (y >= rows || x + count > w) outside("run");
      x += count;
      p += 2;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
      p += 2;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // move by (dx, dy)
      if (p + 3 >= end) Truncated(p + 4, end);
      x += d[p + 2];
      y += d[p + 3];
      if (x > w || y > rows || (y == rows && x > 0)) outside("move");
      p += 4;
    } else {  // literal pixels, padded to a 16-bit boundary
      const std::size_t bytes = four ? (value + 1u) / 2u : value;
      const std::size_t padded = (bytes + 1u) & ~std::size_t{1};
      if (y >= rows || x + value > w) outside("literal run");
      if (p + 2 + bytes > end) Truncated(p + 2 + bytes, end);
      x += value;
      p += 2 + padded;
    }
  }
  // A stream without its end marker leaves the rest of the picture empty.
}

Header Check(std::span<const std::uint8_t> d) {
  if (d.size() < 2 || d[0] != 'B' || d[1] != 'M') {
    throw BmpError("not a bitmap: it does not start with \"BM\"");
  }
  if (d.size() < kFileHeader + 4) Truncated(kFileHeader + 4, d.size());
  Header h;
  h.offset = U32(d, 10);
  h.headerSize = U32(d, kFileHeader);
  switch (h.headerSize) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: break;
    default:
      throw BmpError("unsupported bitmap header size " + std::to_string(h.headerSize));
  }
  if (d.size() < kFileHeader + h.headerSize) Truncated(kFileHeader + h.headerSize, d.size());
  const std::size_t at = kFileHeader;
  const bool core = h.headerSize == 12;
  const bool os2v2 = h.headerSize == 64;
  std::int64_t width = 0, height = 0;
  std::uint16_t planes = 0;
  std::uint32_t colorsUsed = 0;
  if (core) {
    width = U16(d, at + 4);
    height = U16(d, at + 6);
    planes = U16(d, at + 8);
    h.bitCount = U16(d, at + 10);
  } else {
    width = static_cast<std::int32_t>(U32(d, at + 4));
    height = static_cast<std::int32_t>(U32(d, at + 8));
    planes = U16(d, at + 12);
    h.bitCount = U16(d, at + 14);
    h.compression = U32(d, at + 16);
    h.imageSize = U32(d, at + 20);
    colorsUsed = U32(d, at + 32);
  }
  h.topDown = height < 0;
  if (height < 0) height = -height;
  if (width <= 0 || height == 0) {
    throw BmpError("bitmap has no pixels: " + std::to_string(width) + " x " +
                   std::to_string(height));
  }
  if (width > kMaxSide || height > kMaxSide) {
    throw BmpError("bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                   " is over the " + std::to_string(kMaxSide) + " x " +
                   std::to_string(kMaxSide) + " limit");
  }
  h.width = static_cast<std::int32_t>(width);
  h.height = static_cast<std::int32_t>(height);
  if (planes != 1) throw BmpError("bitmap has " + std::to_string(planes) + " planes, not 1");
  switch (h.bitCount) {
    case 1: case 4: case 8: case 24: break;
    case 16: case 32:
      if (!core) break;
      [[fallthrough]];
    default:
      throw BmpError("unsupported bit count " + std::to_string(h.bitCount));
  }

  const bool bitfields = h.compression == kBitfields || h.compression == kAlphaBitfields;
  const bool compressionOk =
      h.compression == kRgb || (h.compression == kRle8 && h.bitCount == 8) ||
      (h.compression == kRle4 && h.bitCount == 4) ||
      (bitfields && !os2v2 && (h.bitCount == 16 || h.bitCount == 32));
  if (!compressionOk) {
    throw BmpError("unsupported compression " + std::to_string(h.compression) + " for " +
                   std::to_string(h.bitCount) + "-bit pixels");
  }
  if (bitfields) {
    if (h.headerSize == 40) {
      h.maskBytes = h.compression == kAlphaBitfields ? 16 : 12;
      if (d.size() < kFileHeader + 40 + h.maskBytes) {
        Truncated(kFileHeader + 40 + h.maskBytes, d.size());
      }
      for (std::size_t i = 0; i < h.maskBytes / 4; ++i) h.masks[i] = U32(d, at + 40 + 4 * i);
    } else {
      for (std::size_t i = 0; i < 3; ++i) h.masks[i] = U32(d, at + 40 + 4 * i);
      if (h.headerSize >= 56) h.masks[3] = U32(d, at + 52);
    }
    CheckMasks(h);
  }

  std::uint64_t colours = 0;
  if (h.bitCount <= 8) {
    const std::uint64_t full = 1ull << h.bitCount;
    colours = core || colorsUsed == 0 ? full : colorsUsed;
    if (colours > full) {
      throw BmpError("palette of " + std::to_string(colours) + " colours is too many for " +
                     std::to_string(h.bitCount) + "-bit pixels");
    }
  }
  h.paletteStart = kFileHeader + h.headerSize + h.maskBytes;
  h.paletteBytes = static_cast<std::size_t>(colours) * (core ? 3 : 4);
  const std::uint64_t paletteEnd = h.paletteStart + h.paletteBytes;
  if (paletteEnd > d.size()) Truncated(paletteEnd, d.size());
  if (h.offset < paletteEnd) {
    throw BmpError("pixel data offset " + std::to_string(h.offset) +
                   " lies inside the header or palette, which end at " +
                   std::to_string(paletteEnd));
  }
  if (h.offset > d.size()) Truncated(h.offset, d.size());

  if (h.compression == kRle8 || h.compression == kRle4) {
    const std::uint64_t end =
        h.imageSize == 0 ? d.size() : static_cast<std::uint64_t>(h.offset) + h.imageSize;
    if (end > d.size()) Truncated(end, d.size());
    CheckRle(d, h, h.offset, static_cast<std::size_t>(end));
  } else {
    const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bitCount + 31) / 32 * 4;
    const std::uint64_t needs = h.offset + stride * static_cast<std::uint64_t>(h.height);
    if (needs > d.size()) Truncated(needs, d.size());
  }
  return h;
}

// The same picture with a V4 header, which QImage reads, for 52- and
// 56-byte headers (their masks matter only to DecodeMasked).
std::vector<std::uint8_t> AsV4(std::span<const std::uint8_t> d, const Header& h) {
  std::vector<std::uint8_t> out(kFileHeader + kV4Size, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::size_t pixels = h.offset;
  const std::size_t newOffset = kFileHeader + kV4Size + h.paletteBytes;
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(newOffset + (d.size() - pixels)));
  put32(10, static_cast<std::uint32_t>(newOffset));
  // The first 40 bytes carry over; then the masks and the colour space.
  std::copy(d.begin() + kFileHeader, d.begin() + kFileHeader + 40, out.begin() + kFileHeader);
  put32(kFileHeader, kV4Size);
  put32(kFileHeader + 56, 0x73524742);  // 'sRGB'
  out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(h.paletteStart),
             d.begin() + static_cast<std::ptrdiff_t>(h.paletteStart + h.paletteBytes));
  out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(pixels), d.end());
  return out;
}

// 16-bit pixels and colour masks, read here: QImage widens a 5-bit field
// by shifting alone (31 becomes 248, a 1-bit alpha 128), which is wrong.
// Each field is scaled to 0..255 with rounding, so its largest value is 255.
void DecodeMasked(std::span<const std::uint8_t> d, const Header& h, Image& img) {
  const bool bitfields = h.compression == kBitfields || h.compression == kAlphaBitfields;
  const std::array<std::uint32_t, 4> masks =
      bitfields ? h.masks : std::array<std::uint32_t, 4>{0x7c00, 0x03e0, 0x001f, 0};
  std::array<int, 4> shift{};
  std::array<std::uint64_t, 4> top{};
  for (std::size_t c = 0; c < 4; ++c) {
    shift[c] = masks[c] ? std::countr_zero(masks[c]) : 0;
    top[c] = masks[c] ? masks[c] >> shift[c] : 0;
  }
  const std::size_t bytes = h.bitCount / 8;
  const std::size_t w = static_cast<std::size_t>(h.width);
  const std::size_t stride = (w * h.bitCount + 31) / 32 * 4;
  bool anyAlpha = false;
  for (std::size_t y = 0; y < static_cast<std::size_t>(h.height); ++y) {
    const std::size_t stored = h.topDown ? y : static_cast<std::size_t>(h.height) - 1 - y;
    const std::uint8_t* row = d.data() + h.offset + stored * stride;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t v = 0;
      for (std::size_t b = 0; b < bytes; ++b) v |= static_cast<std::uint32_t>(row[x * bytes + b]) << (8 * b);
      std::array<std::uint32_t, 4> ch{};
      for (std::size_t c = 0; c < 4; ++c) {
        if (top[c] == 0) continue;
        const std::uint64_t field = (v & masks[c]) >> shift[c];
        ch[c] = static_cast<std::uint32_t>((field * 255 + top[c] / 2) / top[c]);
      }
      anyAlpha |= ch[3] != 0;
      img.texels[y * w + x] = (ch[3] << 24) | (ch[0] << 16) | (ch[1] << 8) | ch[2];
    }
  }
  img.hasAlpha = masks[3] != 0 && anyAlpha;
}

}  // namespace

Size PeekSize(std::span<const std::uint8_t> data) {
  const Header h = Check(data);
  return {h.width, h.height};
}

Image Decode(std::span<const std::uint8_t> data) {
  const Header h = Check(data);
  Image img;
  img.width = h.width;
  img.height = h.height;
  img.texels.resize(static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height));

  const bool bitfields = h.compression == kBitfields || h.compression == kAlphaBitfields;
  if (bitfields || h.bitCount == 16) {
    DecodeMasked(data, h, img);
    if (!img.hasAlpha) {
      for (std::uint32_t& t : img.texels) t |= 0xff000000u;
    }
    return img;
  }

  std::vector<std::uint8_t> rewritten;
  std::span<const std::uint8_t> feed = data;
  if (h.headerSize == 52 || h.headerSize == 56) {
    rewritten = AsV4(data, h);
    feed = rewritten;
  }
  if (feed.size() > static_cast<std::size_t>(INT_MAX)) {
    throw BmpError("bitmap file of " + std::to_string(feed.size()) + " bytes is too large");
  }
  // Qt refuses images over its allocation limit (128 MiB by default), which
  // an 8192 x 8192 picture exceeds; the size checked above is the bound
  // that matters, so the limit is raised to fit it (never lowered).
  constexpr int kNeedMiB = 8192 * 8192 * 4 / (1024 * 1024) + 1;
  if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < kNeedMiB) {
    QImageReader::setAllocationLimit(kNeedMiB);
  }
  QImage decoded;
  if (!decoded.loadFromData(feed.data(), static_cast<int>(feed.size()), "BMP")) {
    throw BmpError("bitmap data could not be decoded");
  }
  if (decoded.width() != h.width || decoded.height() != h.height) {
    throw BmpError("bitmap decoded as " + std::to_string(decoded.width()) + " x " +
                   std::to_string(decoded.height()) + ", its header says " +
                   std::to_string(h.width) + " x " + std::to_string(h.height));
  }
  // RGB32 and ARGB32 are already 0xAARRGGBB words (RGB32 with alpha 0xff).
  const QImage argb = decoded.format() == QImage::Format_RGB32 ||
                              decoded.format() == QImage::Format_ARGB32
                          ? decoded
                          : decoded.convertToFormat(QImage::Format_ARGB32);
  decoded = QImage();
  const auto w = static_cast<std::size_t>(h.width);
  for (int y = 0; y < h.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
    std::copy(row, row + w, img.texels.begin() + static_cast<std::ptrdiff_t>(w * y));
  }

  // Alpha: a 32-bit file without masks keeps its fourth byte as alpha only
  // when that byte is used (all zero or all 255 means opaque).
  bool alpha = false;
  if (h.bitCount == 32 && h.compression == kRgb) {
    const std::size_t stride = w * 4;
    bool anyNonZero = false, allOpaque = true;
    for (std::size_t y = 0; y < static_cast<std::size_t>(h.height); ++y) {
      const std::size_t stored = h.topDown ? y : static_cast<std::size_t>(h.height) - 1 - y;
      const std::uint8_t* row = data.data() + h.offset + stored * stride;
      for (std::size_t x = 0; x < w; ++x) {
        anyNonZero |= row[x * 4 + 3] != 0;
        allOpaque &= row[x * 4 + 3] == 0xff;
      }
    }
    alpha = anyNonZero && !allOpaque;
    if (alpha) {
      for (std::size_t y = 0; y < static_cast<std::size_t>(h.height); ++y) {
        const std::size_t stored = h.topDown ? y : static_cast<std::size_t>(h.height) - 1 - y;
        const std::uint8_t* row = data.data() + h.offset + stored * stride;
        for (std::size_t x = 0; x < w; ++x) {
          std::uint32_t& t = img.texels[y * w + x];
          t = (t & 0x00ffffffu) | (static_cast<std::uint32_t>(row[x * 4 + 3]) << 24);
        }
      }
    }
  }
  if (!alpha) {
    for (std::uint32_t& t : img.texels) t |= 0xff000000u;
  }
  img.hasAlpha = alpha;
  return img;
}

}  // namespace fw::bmp
