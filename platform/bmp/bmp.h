// Reader for Windows bitmaps: 1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8,
// OS/2, 52/56-byte and V4/V5 headers, top-down and bottom-up, up to
// 8192 x 8192. Our own check of the header against the data's size comes
// first, since QImage decodes a truncated file partially without an error;
// RLE streams must stay inside the picture. Decoding raises QImage's
// process-wide allocation limit to fit 8192 x 8192 if it is lower.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace fw::bmp {

class BmpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> texels;  // ARGB8888, rows top to bottom
  // True only when the file's alpha is used: a 32-bit file's fourth byte
  // that is neither all 0 nor all 255, or a bitfield alpha mask (16 or 32
  // bits) that is not 0 everywhere. Otherwise every texel has alpha 255.
  bool hasAlpha = false;
};

constexpr std::int32_t kMaxSide = 8192;

Image Decode(std::span<const std::uint8_t> data);

// The picture's width and height from a header that passes the checks
// Decode makes before decoding (BmpError otherwise), so that a caller can
// tell what decoding will take before it starts.
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
Size PeekSize(std::span<const std::uint8_t> data);

}  // namespace fw::bmp
