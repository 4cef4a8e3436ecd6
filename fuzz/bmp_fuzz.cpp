// libFuzzer target for the bitmap reader: any input must either decode into
// width x height texels within the size limit or throw BmpError, and the
// same picture reduced while decoding must come out at the reduced size
// with the same alpha.
#include <algorithm>
#include <cstdlib>

#include "platform/bmp/bmp.h"

namespace {

void Check(const fw::bmp::Image& img) {
  if (img.width <= 0 || img.height <= 0 || img.width > fw::bmp::kMaxSide ||
      img.height > fw::bmp::kMaxSide ||
      img.texels.size() != static_cast<std::size_t>(img.width) * img.height) {
    std::abort();
  }
  if (!img.hasAlpha) {
    for (std::uint32_t t : img.texels) {
      if ((t >> 24) != 0xff) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const fw::bmp::Image img = fw::bmp::Decode({data, size});
    Check(img);
    if (img.reduction != 1) std::abort();
    const std::int32_t side = std::max(1, std::max(img.width, img.height) / 3);
    const fw::bmp::Image reduced = fw::bmp::Decode({data, size}, side);
    Check(reduced);
    const fw::bmp::Size want = fw::bmp::ReducedSize({img.width, img.height}, side);
    if (reduced.width != want.width || reduced.height != want.height ||
        reduced.width > side || reduced.height > side || reduced.hasAlpha != img.hasAlpha) {
      std::abort();
    }
  } catch (const fw::bmp::BmpError&) {
  }
  return 0;
}
