// Reader for Windows bitmaps: 1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8,
// OS/2, 52/56-byte and V4/V5 headers, top-down and bottom-up, up to
// 8192 x 8192. The header is checked against the data's size first and
// RLE streams must stay inside the picture; decoding then reads only what
// was checked. A picture may be reduced while it is decoded, so that one
// larger than its user can take never exists at its full size.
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
  // Each texel is the rounded average of reduction x reduction texels of
  // the file's picture (fewer at the right and bottom edges); 1 when the
  // picture is as the file has it.
  std::int32_t reduction = 1;
};

constexpr std::int32_t kMaxSide = 8192;

// The picture, reduced by the smallest power of two that brings both
// sides to at most maxSide (a side of n becomes ceil(n / factor)).
Image Decode(std::span<const std::uint8_t> data, std::int32_t maxSide = kMaxSide);

// The picture's width and height from a header that passes the checks
// Decode makes before decoding (BmpError otherwise), so that a caller can
// tell what decoding will take before it starts.
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
Size PeekSize(std::span<const std::uint8_t> data);

// The power of two Decode reduces a picture of this size by to fit
// maxSide (at least 1), and the size that gives.
std::int32_t ReductionFor(Size size, std::int32_t maxSide);
Size ReducedSize(Size size, std::int32_t maxSide);

}  // namespace fw::bmp
