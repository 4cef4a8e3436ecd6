// PLATFORM: bitmap files. Checks the header against the data's size (and walks an
// RLE stream to see that it stays inside the picture), then decodes every
// kind it accepts itself, row by row, into ARGB texels, rows top to bottom.
//
// What is decoded is only what was checked: rows and runs are read inside
// the data, palette indices past the palette are black, as are the pixels
// an RLE stream leaves out. A picture reduced on the way (Decode's maxSide)
// is never held at its full size: each stored row is summed into the
// reduced row it belongs to, so decoding needs the file, the result and
// two rows.
//
// LIMITATIONS: OS/2 2.x Huffman or RLE24, embedded JPEG/PNG, colour profiles.
// DEPENDENCIES: the C++ standard library only.
#include "platform/bmp/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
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

// Where decoded rows go: straight into the picture, or, when the picture
// is reduced by a factor f, summed f x f texels at a time into one texel
// each. Rows come in stored order, so their places in the picture (top to
// bottom) run one way, and each block of f rows is complete before the
// next starts.
class RowSink {
 public:
  RowSink(const Header& h, std::int32_t factor, Image& img)
      : h_(h), factor_(factor), img_(img), outWidth_(static_cast<std::size_t>(img.width)) {
    if (factor_ > 1) {
      row_.resize(static_cast<std::size_t>(h.width));
      sums_.assign(outWidth_ * 4, 0);
    }
  }

  // The texels of stored row r are written here, then Commit(r) is called.
  std::uint32_t* Row(std::size_t stored) {
    if (factor_ > 1) return row_.data();
    return img_.texels.data() + TopRow(stored) * outWidth_;
  }

  void Commit(std::size_t stored) {
    if (factor_ == 1) return;
    const std::size_t block = TopRow(stored) / static_cast<std::size_t>(factor_);
    if (rowsInBlock_ > 0 && block != block_) Flush();
    block_ = block;
    ++rowsInBlock_;
    const std::size_t f = static_cast<std::size_t>(factor_);
    const std::size_t w = static_cast<std::size_t>(h_.width);
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t t = row_[x];
      std::uint64_t* s = &sums_[(x / f) * 4];
      s[0] += t >> 24;
      s[1] += (t >> 16) & 0xff;
      s[2] += (t >> 8) & 0xff;
      s[3] += t & 0xff;
    }
  }

  void Finish() {
    if (rowsInBlock_ > 0) Flush();
  }

 private:
  std::size_t TopRow(std::size_t stored) const {
    return h_.topDown ? stored : static_cast<std::size_t>(h_.height) - 1 - stored;
  }

  // The block's average, rounded, per channel; a block at the right edge
  // holds fewer columns.
  void Flush() {
    const std::size_t f = static_cast<std::size_t>(factor_);
    const std::size_t w = static_cast<std::size_t>(h_.width);
    std::uint32_t* out = img_.texels.data() + block_ * outWidth_;
    for (std::size_t ox = 0; ox < outWidth_; ++ox) {
      const std::uint64_t columns = std::min(f, w - ox * f);
      const std::uint64_t n = columns * rowsInBlock_;
      std::uint64_t* s = &sums_[ox * 4];
      std::uint32_t t = 0;
      for (std::size_t c = 0; c < 4; ++c) {
        t = (t << 8) | static_cast<std::uint32_t>((s[c] + n / 2) / n);
        s[c] = 0;
      }
      out[ox] = t;
    }
    rowsInBlock_ = 0;
  }

  const Header& h_;
  std::int32_t factor_;
  Image& img_;
  std::size_t outWidth_;
  std::vector<std::uint32_t> row_;   // one stored row, when reducing
  std::vector<std::uint64_t> sums_;  // a, r, g, b per output column
  std::size_t block_ = 0;
  std::uint64_t rowsInBlock_ = 0;
};

std::size_t Stride(const Header& h) {
  return (static_cast<std::size_t>(h.width) * h.bitCount + 31) / 32 * 4;
}

// The palette as opaque texels; indices past its end are black, as are
// the pixels an RLE stream leaves out.
std::array<std::uint32_t, 256> PaletteTexels(std::span<const std::uint8_t> d, const Header& h) {
  std::array<std::uint32_t, 256> pal;
  pal.fill(0xff000000u);
  const std::size_t entry = h.headerSize == 12 ? 3 : 4;
  const std::size_t n = h.paletteBytes / entry;
  for (std::size_t i = 0; i < n && i < pal.size(); ++i) {
    const std::uint8_t* e = d.data() + h.paletteStart + i * entry;
    pal[i] = 0xff000000u | (std::uint32_t{e[2]} << 16) | (std::uint32_t{e[1]} << 8) | e[0];
  }
  return pal;
}

// 1, 4 and 8-bit palette indices, most significant bits first.
void DecodePaletted(std::span<const std::uint8_t> d, const Header& h, RowSink& sink) {
  const auto pal = PaletteTexels(d, h);
  const std::size_t w = static_cast<std::size_t>(h.width);
  const std::size_t stride = Stride(h);
  const unsigned bits = h.bitCount;
  const unsigned perByte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (std::size_t r = 0; r < static_cast<std::size_t>(h.height); ++r) {
    const std::uint8_t* row = d.data() + h.offset + r * stride;
    std::uint32_t* out = sink.Row(r);
    if (bits == 8) {
      for (std::size_t x = 0; x < w; ++x) out[x] = pal[row[x]];
    } else {
      for (std::size_t x = 0; x < w; ++x) {
        const unsigned shift = 8 - bits * (static_cast<unsigned>(x % perByte) + 1);
        out[x] = pal[(row[x / perByte] >> shift) & mask];
      }
    }
    sink.Commit(r);
  }
}

// 24-bit BGR, and 32-bit BGRA whose fourth byte is alpha only when the
// file uses it: all 0 or all 255 means opaque.
void DecodeDirect(std::span<const std::uint8_t> d, const Header& h, RowSink& sink, Image& img) {
  const std::size_t w = static_cast<std::size_t>(h.width);
  const std::size_t stride = Stride(h);
  const std::size_t rows = static_cast<std::size_t>(h.height);
  bool alpha = false;
  if (h.bitCount == 32) {
    bool anyNonZero = false, allOpaque = true;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = d.data() + h.offset + r * stride;
      for (std::size_t x = 0; x < w; ++x) {
        anyNonZero |= row[x * 4 + 3] != 0;
        allOpaque &= row[x * 4 + 3] == 0xff;
      }
    }
    alpha = anyNonZero && !allOpaque;
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = d.data() + h.offset + r * stride;
    std::uint32_t* out = sink.Row(r);
    if (h.bitCount == 24) {
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t* p = row + x * 3;
        out[x] = 0xff000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      }
    } else {
      const std::uint32_t opaque = alpha ? 0 : 0xff000000u;
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t* p = row + x * 4;
        out[x] = opaque | (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                 (std::uint32_t{p[1]} << 8) | p[0];
      }
    }
    sink.Commit(r);
  }
  img.hasAlpha = alpha;
}

// 16-bit pixels and colour masks. Each field is scaled to 0..255 with
// rounding, so its largest value is 255 (a 5-bit 31 is 255, a 1-bit alpha
// 255), by a table for fields of up to 12 bits.
void DecodeMasked(std::span<const std::uint8_t> d, const Header& h, RowSink& sink, Image& img) {
  const bool bitfields = h.compression == kBitfields || h.compression == kAlphaBitfields;
  const std::array<std::uint32_t, 4> masks =
      bitfields ? h.masks : std::array<std::uint32_t, 4>{0x7c00, 0x03e0, 0x001f, 0};
  std::array<int, 4> shift{};
  std::array<std::uint64_t, 4> top{};
  std::array<std::vector<std::uint8_t>, 4> table;
  for (std::size_t c = 0; c < 4; ++c) {
    shift[c] = masks[c] ? std::countr_zero(masks[c]) : 0;
    top[c] = masks[c] ? masks[c] >> shift[c] : 0;
    if (top[c] != 0 && top[c] < 4096) {
      table[c].resize(top[c] + 1);
      for (std::uint64_t v = 0; v <= top[c]; ++v)
        table[c][v] = static_cast<std::uint8_t>((v * 255 + top[c] / 2) / top[c]);
    }
  }
  const std::size_t bytes = h.bitCount / 8;
  const std::size_t w = static_cast<std::size_t>(h.width);
  const std::size_t stride = Stride(h);
  const std::size_t rows = static_cast<std::size_t>(h.height);
  auto pixel = [&](const std::uint8_t* p) {
    return bytes == 2 ? std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8)
                      : std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                            (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  };
  // Alpha counts only when the mask is there and some pixel has it.
  bool alpha = false;
  if (masks[3] != 0) {
    for (std::size_t r = 0; r < rows && !alpha; ++r) {
      const std::uint8_t* row = d.data() + h.offset + r * stride;
      for (std::size_t x = 0; x < w; ++x) alpha |= (pixel(row + x * bytes) & masks[3]) != 0;
    }
  }
  const std::size_t channels = alpha ? 4 : 3;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = d.data() + h.offset + r * stride;
    std::uint32_t* out = sink.Row(r);
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t v = pixel(row + x * bytes);
      std::array<std::uint32_t, 4> ch{0, 0, 0, 255};
      for (std::size_t c = 0; c < channels; ++c) {
        if (top[c] == 0) continue;
        const std::uint64_t field = (v & masks[c]) >> shift[c];
        ch[c] = table[c].empty() ? static_cast<std::uint32_t>((field * 255 + top[c] / 2) / top[c])
                                 : table[c][field];
      }
      out[x] = (ch[3] << 24) | (ch[0] << 16) | (ch[1] << 8) | ch[2];
    }
    sink.Commit(r);
  }
  img.hasAlpha = alpha;
}

// RLE8 and RLE4, already walked by CheckRle: every run and move stays
// inside the picture and every literal inside the data. Rows are finished
// as the stream leaves them; pixels it never sets are black.
void DecodeRle(std::span<const std::uint8_t> d, const Header& h, RowSink& sink) {
  const auto pal = PaletteTexels(d, h);
  const bool four = h.compression == kRle4;
  const std::size_t w = static_cast<std::size_t>(h.width);
  const std::size_t rows = static_cast<std::size_t>(h.height);
  const std::size_t end =
      h.imageSize == 0 ? d.size() : static_cast<std::size_t>(h.offset) + h.imageSize;
  std::size_t x = 0, y = 0, p = h.offset;
  std::uint32_t* out = sink.Row(0);
  std::fill(out, out + w, 0xff000000u);
  // Ends row y and starts the one below it in the file's order.
  auto nextRow = [&] {
    sink.Commit(y);
    ++y;
    if (y < rows) {
      out = sink.Row(y);
      std::fill(out, out + w, 0xff000000u);
    }
  };
  while (p + 1 < end && y < rows) {
    const std::uint8_t count = d[p];
    const std::uint8_t value = d[p + 1];
    if (count > 0) {
      if (four) {
        const std::uint32_t hi = pal[value >> 4], lo = pal[value & 0x0f];
        for (std::size_t i = 0; i < count; ++i) out[x + i] = (i % 2) ? lo : hi;
      } else {
        std::fill(out + x, out + x + count, pal[value]);
      }
      x += count;
      p += 2;
    } else if (value == 0) {  // end of line
      nextRow();
      x = 0;
      p += 2;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // move right by dx and down the file by dy
      const std::size_t dx = d[p + 2], dy = d[p + 3];
      for (std::size_t i = 0; i < dy && y < rows; ++i) nextRow();
      x += dx;
      p += 4;
    } else {  // literal pixels, padded to a 16-bit boundary
      const std::uint8_t* lit = d.data() + p + 2;
      for (std::size_t i = 0; i < value; ++i) {
        out[x + i] = four ? pal[(lit[i / 2] >> ((i % 2) ? 0 : 4)) & 0x0f] : pal[lit[i]];
      }
      const std::size_t bytes = four ? (value + 1u) / 2u : value;
      x += value;
      p += 2 + ((bytes + 1u) & ~std::size_t{1});
    }
  }
  while (y < rows) nextRow();
}

}  // namespace

Size PeekSize(std::span<const std::uint8_t> data) {
  const Header h = Check(data);
  return {h.width, h.height};
}

std::int32_t ReductionFor(Size size, std::int32_t maxSide) {
  if (maxSide < 1) maxSide = 1;
  std::int32_t f = 1;
  while ((size.width + f - 1) / f > maxSide || (size.height + f - 1) / f > maxSide) f *= 2;
  return f;
}

Size ReducedSize(Size size, std::int32_t maxSide) {
  const std::int32_t f = ReductionFor(size, maxSide);
  return {(size.width + f - 1) / f, (size.height + f - 1) / f};
}

Image Decode(std::span<const std::uint8_t> data, std::int32_t maxSide) {
  const Header h = Check(data);
  const Size full{h.width, h.height};
  Image img;
  img.reduction = ReductionFor(full, maxSide);
  const Size size = ReducedSize(full, maxSide);
  img.width = size.width;
  img.height = size.height;
  img.texels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));

  RowSink sink(h, img.reduction, img);
  const bool bitfields = h.compression == kBitfields || h.compression == kAlphaBitfields;
  if (h.compression == kRle8 || h.compression == kRle4) {
    DecodeRle(data, h, sink);
  } else if (bitfields || h.bitCount == 16) {
    DecodeMasked(data, h, sink, img);
  } else if (h.bitCount <= 8) {
    DecodePaletted(data, h, sink);
  } else {
    DecodeDirect(data, h, sink, img);
  }
  sink.Finish();
  return img;
}

}  // namespace fw::bmp
