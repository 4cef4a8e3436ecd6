// libFuzzer target for the .x reader: any input must either parse into a
// mesh whose indices are all in range or throw XFileError.
#include <cstdlib>

#include "platform/xfile/xfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const fw::xfile::Mesh mesh = fw::xfile::Parse({data, size});
    const std::size_t n = mesh.positions.size();
    if (mesh.normals.size() != n || (!mesh.texcoords.empty() && mesh.texcoords.size() != n) ||
        mesh.indices.size() % 3 != 0 || mesh.faceMaterials.size() != mesh.indices.size() / 3 ||
        mesh.materials.empty()) {
      std::abort();
    }
    for (std::uint32_t i : mesh.indices) {
      if (i >= n) std::abort();
    }
    for (std::uint32_t m : mesh.faceMaterials) {
      if (m >= mesh.materials.size()) std::abort();
    }
  } catch (const fw::xfile::XFileError&) {
  }
  return 0;
}
