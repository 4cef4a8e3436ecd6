// fw-hostile-model: writes one of the model files that ask a loader for
// too much (tests/support/hostile_models.h), for the end-to-end tests and
// for measuring the program by hand.
//
//   fw-hostile-model materials M T PATH    M materials over T triangles (tzip)
//   fw-hostile-model vertices BYTES PATH   a vertex list of BYTES of text (tzip)
//   fw-hostile-model ring T PATH           a ring of about T triangles, each vertex
//                                          its own (tzip)
//   fw-hostile-model references N PATH     N references to an empty mesh (text)
//   fw-hostile-model spellings N PATH      one texture "t.bmp" in N spellings (text),
//                                          and t.bmp (512 x 512) beside it
//   fw-hostile-model padding BYTES PATH    a triangle after BYTES of numbers in a
//                                          data object the reader skips (text)
//   fw-hostile-model junk BYTES PATH       BYTES of zeros after a text header
//   fw-hostile-model bitmap W H PATH       a W x H 8-bit RLE bitmap of a few
//                                          hundred KB (at most 8192 a side)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/hostile_models.h"

namespace {

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int Usage() {
  std::fprintf(stderr,
               "usage: fw-hostile-model materials M T PATH | vertices BYTES PATH |\n"
               "       ring T PATH |\n"
               "       padding BYTES PATH |\n"
               "       references N PATH | spellings N PATH | junk BYTES PATH |\n"
               "       bitmap W H PATH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fw::test;
  if (argc < 4) return Usage();
  const std::string kind = argv[1];
  const std::string path = argv[argc - 1];
  const auto n = std::strtoull(argv[2], nullptr, 10);
  std::vector<std::uint8_t> bytes;
  if (kind == "materials" && argc == 5) {
    bytes = AsCompressedFile(ManyMaterialsBody(std::uint32_t(n), std::uint32_t(std::atol(argv[3]))));
  } else if (kind == "ring" && argc == 4) {
    bytes = AsCompressedFile(DenseRingBody(std::uint32_t(n)));
  } else if (kind == "vertices" && argc == 4) {
    bytes = AsCompressedFile(VertexTextBody(n));
  } else if (kind == "padding" && argc == 4) {
    bytes = AsTextFile(PaddedTriangleBody(n));
  } else if (kind == "references" && argc == 4) {
    bytes = AsTextFile(EmptyReferencesBody(std::uint32_t(n)));
  } else if (kind == "spellings" && argc == 4) {
    bytes = AsTextFile(TextureSpellingsBody(std::uint32_t(n), "t.bmp"));
    const auto bmp = (std::filesystem::path(path).parent_path() / "t.bmp").string();
    if (!Write(bmp, GreyBitmap(512, 512))) return 1;
  } else if (kind == "bitmap" && argc == 5) {
    const long h = std::atol(argv[3]);
    if (n < 1 || n > 8192 || h < 1 || h > 8192) return Usage();
    bytes = StripedRleBitmap(std::int32_t(n), std::int32_t(h));
  } else if (kind == "junk" && argc == 4) {
    bytes = AsTextFile("");
    bytes.resize(bytes.size() + n, 0);
  } else {
    return Usage();
  }
  if (!Write(path, bytes)) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  return 0;
}
