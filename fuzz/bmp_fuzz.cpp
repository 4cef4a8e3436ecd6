// libFuzzer target for the bitmap reader: any input must either decode into
// width x height texels within the size limit or throw BmpError.
#include <cstdlib>

#include "platform/bmp/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const fw::bmp::Image img = fw::bmp::Decode({data, size});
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
  } catch (const fw::bmp::BmpError&) {
  }
  return 0;
}
