// .x files built in memory, see xfile_samples.h.
#include "tests/support/xfile_samples.h"

#include "tests/support/le_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace fw::test {

// Writes .x files byte by byte, as text, as binary tokens or as compressed blocks. BinaryX starts
// its buffer with the 16-byte header and appends tokens, each call returning the object so that a
// file reads as one chain. MsZip writes a header of its own, so it takes a body without one, from
// BinaryX::body or from Bytes of a text body. The cube exists as text and as tokens with the same
// numbers, and tests compare the two, so a change to one has to be made in the other.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> TextX(std::string_view body) {
  // The header is exactly 16 bytes, four fields of four characters; the space after "txt" belongs
  // to the format field.
  std::string all = "xof 0303txt 0032";
  all += body;
  return Bytes(all);
}

BinaryX::BinaryX(bool doubles) : doubles_(doubles) {
  // The header states the float width that Floats writes later, so both depend on the same flag.
  const std::string head = doubles ? "xof 0303bin 0064" : "xof 0303bin 0032";
  bytes_.assign(head.begin(), head.end());
}

BinaryX& BinaryX::Code(std::uint16_t code) {
  Add16(bytes_, code);
  return *this;
}
BinaryX& BinaryX::Raw32(std::uint32_t v) {
  Add32(bytes_, v);
  return *this;
}
// A name is code 1, a 32-bit length and the characters without a terminator: "Mesh" takes 2 + 4 +
// 4 = 10 bytes. Tests that expect byte offsets in messages count on this.
BinaryX& BinaryX::Name(std::string_view s) {
  Code(1);
  Add32(bytes_, static_cast<std::uint32_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}
// Laid out like a name but followed by a separator, which has the same code as Semicolon and takes
// four bytes or two.
BinaryX& BinaryX::String(std::string_view s, bool wideTerminator) {
  Code(2);
  Add32(bytes_, static_cast<std::uint32_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  if (wideTerminator) {
    Add32(bytes_, 20);
  } else {
    Add16(bytes_, 20);
  }
  return *this;
}
BinaryX& BinaryX::Integer(std::uint32_t v) {
  Code(3);
  Add32(bytes_, v);
  return *this;
}
// One token holds the whole list, so counts and indices that belong to different fields can share
// it.
BinaryX& BinaryX::Integers(const std::vector<std::uint32_t>& v) {
  Code(6);
  Add32(bytes_, static_cast<std::uint32_t>(v.size()));
  for (std::uint32_t x : v) Add32(bytes_, x);
  return *this;
}
BinaryX& BinaryX::Floats(const std::vector<double>& v) {
  Code(7);
  Add32(bytes_, static_cast<std::uint32_t>(v.size()));
  for (double x : v) {
    if (doubles_) {
      // The low half goes first, which gives the 64-bit value in little-endian order.
      const auto bits = std::bit_cast<std::uint64_t>(x);
      Add32(bytes_, static_cast<std::uint32_t>(bits));
      Add32(bytes_, static_cast<std::uint32_t>(bits >> 32));
    } else {
      Add32(bytes_, std::bit_cast<std::uint32_t>(static_cast<float>(x)));
    }
  }
  return *this;
}
BinaryX& BinaryX::Guid() {
  Code(5);
  // Sixteen bytes, 0x10 to 0x1f, with no length before them because a GUID has a fixed size.
  for (int i = 0; i < 16; ++i) bytes_.push_back(static_cast<std::uint8_t>(0x10 + i));
  return *this;
}
BinaryX& BinaryX::Open() { return Code(10); }
BinaryX& BinaryX::Close() { return Code(11); }
BinaryX& BinaryX::Comma() { return Code(19); }
BinaryX& BinaryX::Semicolon() { return Code(20); }

std::vector<std::uint8_t> BinaryX::body() const { return {bytes_.begin() + 16, bytes_.end()}; }

std::vector<std::uint8_t> MsZip(std::span<const std::uint8_t> body, std::string_view format,
                                std::string_view floatSize, std::size_t blockSize,
                                bool chainDictionary) {
  std::string head = "xof 0303";
  head += format;
  head += floatSize;
  std::vector<std::uint8_t> out(head.begin(), head.end());
  // The declared size is that of the unpacked file with its 16 header bytes: a body of 100 bytes
  // declares 116.
  Add32(out, static_cast<std::uint32_t>(body.size() + 16));
  // The last block may be shorter, and an empty body writes no block at all.
  for (std::size_t at = 0; at < body.size(); at += blockSize) {
    const std::size_t n = std::min(blockSize, body.size() - at);
    // Negative window bits ask zlib for raw deflate without its own header and checksum; an MSZIP
    // block has the "CK" signature instead.
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
    if (chainDictionary && at > 0) {
      // Deflate can look back 32768 bytes at most, so the dictionary is that much of the body
      // before the block or all there is: with 64-byte blocks the third one gets 128 bytes. It has
      // to be set before deflate runs.
      const std::size_t dict = std::min<std::size_t>(at, 32768);
      deflateSetDictionary(&zs, body.data() + at - dict, static_cast<uInt>(dict));
    }
    // deflateBound leaves room for the whole block, so a single Z_FINISH call has to reach the end
    // of the stream.
    std::vector<std::uint8_t> packed(deflateBound(&zs, static_cast<uLong>(n)) + 16);
    zs.next_in = const_cast<Bytef*>(body.data() + at);
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    Add16(out, static_cast<std::uint16_t>(n));
    // The packed size counts the two signature bytes but not the two size fields. Both fields have
    // 16 bits, which limits the block size a caller can ask for.
    Add16(out, static_cast<std::uint16_t>(packed.size() + 2));
    out.push_back('C');
    out.push_back('K');
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// Faces, normals and materials go in parallel: face 4 (1, 5, 6, 2) lies at y = 1, uses normal 4,
// which is (0, 1, 0), and material 0.
std::string CubeBody(bool normals, bool texcoords, bool materials) {
  std::string s =
      "Mesh Cube {\n"
      " 8;\n"
      " -1;-1;-1;, -1;1;-1;, 1;1;-1;, 1;-1;-1;,\n"
      " -1;-1;1;, -1;1;1;, 1;1;1;, 1;-1;1;;\n"
      " 6;\n"
      " 4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;, 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;\n";
  if (normals) {
    s +=
        " MeshNormals {\n"
        "  6; 0;0;-1;, 0;0;1;, -1;0;0;, 1;0;0;, 0;1;0;, 0;-1;0;;\n"
        "  6; 4;0,0,0,0;, 4;1,1,1,1;, 4;2,2,2,2;, 4;3,3,3,3;, 4;4,4,4,4;, 4;5,5,5,5;;\n"
        " }\n";
  }
  if (texcoords) {
    s +=
        " MeshTextureCoords {\n"
        "  8; 0;1;, 0;0;, 1;0;, 1;1;, 0;1;, 0;0;, 1;0;, 1;1;;\n"
        " }\n";
  }
  if (materials) {
    s +=
        " MeshMaterialList {\n"
        "  2; 6; 0,0,1,1,0,1;;\n"
        "  Material Red { 1.0;0.0;0.0;1.0;; 8.0; 0.5;0.5;0.5;; 0.0;0.0;0.0;; }\n"
        "  Material Textured { 1.0;1.0;1.0;0.5;; 0.0; 0.0;0.0;0.0;; 0.1;0.2;0.3;;\n"
        "   TextureFilename { \"logo.bmp\"; }\n"
        "  }\n"
        " }\n";
  }
  s += "}\n";
  return s;
}

BinaryX BinaryCube(bool doubles, bool wideStrings) {
  BinaryX b(doubles);
  b.Name("Mesh").Name("Cube").Open();
  b.Integers({8});
  b.Floats({-1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1, -1, -1, 1, -1, 1, 1, 1, 1, 1, 1, -1, 1});
  // The face count comes first, then each face as its size and its indices, 1 + 6 * 5 = 31 values
  // in one token.
  b.Integers({6, 4, 0, 1, 2, 3, 4, 7, 6, 5, 4, 4, 4, 5, 1, 0, 4, 3, 2, 6, 7, 4, 1, 5, 6, 2, 4, 4,
              0, 3, 7});
  b.Name("MeshNormals").Open().Integers({6});
  b.Floats({0, 0, -1, 0, 0, 1, -1, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0});
  b.Integers({6, 4, 0, 0, 0, 0, 4, 1, 1, 1, 1, 4, 2, 2, 2, 2, 4, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5,
              5, 5, 5});
  b.Close();
  b.Name("MeshTextureCoords").Open().Integer(8);  // a count as a lone integer token
  b.Floats({0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1}).Close();
  b.Name("MeshMaterialList").Open().Integers({2, 6, 0, 0, 1, 1, 0, 1});
  // A material is eleven floats in a row: four of diffuse, the power, three of specular and three
  // of emissive.
  b.Name("Material").Name("Red").Open().Floats({1, 0, 0, 1, 8, 0.5, 0.5, 0.5, 0, 0, 0}).Close();
  b.Name("Material").Name("Textured").Open();
  b.Floats({1, 1, 1, 0.5, 0, 0, 0, 0, 0.1, 0.2, 0.3});
  b.Name("TextureFilename").Open().String("logo.bmp", wideStrings).Close();
  b.Close();
  b.Close();  // MeshMaterialList
  b.Close();  // Mesh
  return b;
}

// Shared is defined at top level and placed by Root, and both meshes refer to Blue. With the inner
// matrix applied first, point (1, 0, 0) of Own goes to (1, 3, 3) in Child and to (1, 3, 8) in
// Root.
std::string FramesBody() {
  return "template Vector { <3D82AB5E-62DA-11cf-AB39-0020AF71E433> FLOAT x; FLOAT y; FLOAT z; }\n"
         "Header { 1; 0; 1; }\n"
         "Material Blue { 0;0;1;1;; 2; 0;0;0;; 0;0;0;; TextureFilename { \"blue.bmp\"; } }\n"
         "Mesh Shared { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;;\n"
         " MeshMaterialList { 1; 1; 0;; {Blue} } }\n"
         "Frame Root {\n"
         " FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,5,1;; }\n"
         " { Shared }\n"
         " Frame Child {\n"
         "  FrameTransformMatrix { 0,1,0,0, -1,0,0,0, 0,0,2,0, 1,2,3,1;; }\n"
         "  Mesh Own { 4; 0;0;0;, 0;1;0;, 1;1;0;, 1;0;0;; 1; 4;0,1,2,3;;\n"
         "   MeshNormals { 1; 0;0;-1;; 1; 4;0,0,0,0;; }\n"
         "   MeshTextureCoords { 4; 0;0;, 0;1;, 1;1;, 1;0;; }\n"
         "   MeshMaterialList { 2; 1; 1;; {Blue} Material { 1;1;0;1;; 0; 0;0;0;; 0;0;0;; } }\n"
         "  }\n"
         " }\n"
         "}\n";
}

}  // namespace fw::test
