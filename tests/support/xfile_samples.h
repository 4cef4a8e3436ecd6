// Builds .x files in memory for the model reader's tests and the fuzz
// corpus: text bodies, a binary token writer, and the MSZIP packing of the
// compressed forms (deflate through zlib, optionally with each block using
// the output before it as its dictionary).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

std::vector<std::uint8_t> Bytes(std::string_view s);

// "xof 0303txt 0032" followed by the body.
std::vector<std::uint8_t> TextX(std::string_view body);

// Binary token stream after a "bin " header.
class BinaryX {
 public:
  explicit BinaryX(bool doubles = false);

  BinaryX& Name(std::string_view s);
  // wideTerminator: the separator after the string as 32 bits (documented)
  // or as a bare 16-bit code.
  BinaryX& String(std::string_view s, bool wideTerminator = true);
  BinaryX& Integer(std::uint32_t v);
  BinaryX& Integers(const std::vector<std::uint32_t>& v);
  BinaryX& Floats(const std::vector<double>& v);
  BinaryX& Guid();
  BinaryX& Open();
  BinaryX& Close();
  BinaryX& Semicolon();
  BinaryX& Comma();
  BinaryX& Code(std::uint16_t code);
  BinaryX& Raw32(std::uint32_t v);

  // The whole file, header included.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // The token stream alone, for packing into a compressed file.
  std::vector<std::uint8_t> body() const;

 private:
  std::vector<std::uint8_t> bytes_;
  bool doubles_;
};

// A compressed file: header with `format` ("tzip" or "bzip") and
// `floatSize`, the 32-bit total size, and MSZIP blocks of at most
// `blockSize` input bytes each.
std::vector<std::uint8_t> MsZip(std::span<const std::uint8_t> body, std::string_view format,
                                std::string_view floatSize = "0032",
                                std::size_t blockSize = 32768, bool chainDictionary = true);

// A unit cube as a text body: 8 positions, 6 quads, and optionally normals
// (one per face, so corners split), texture coordinates and a material list.
std::string CubeBody(bool normals, bool texcoords, bool materials);

// CubeBody(true, true, true) in the binary form.
BinaryX BinaryCube(bool doubles, bool wideStrings);

// Nested frames with transforms, a mesh shown by reference and top-level
// materials, as a text body.
std::string FramesBody();

}  // namespace fw::test
