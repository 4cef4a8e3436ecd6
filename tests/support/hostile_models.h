// Generators of model files that ask a loader for too much: many
// materials over many triangles, long runs of vertex text, references by
// the million, one texture under many spellings. Small when compressed,
// built in memory, used by the loader tests, the model-load bench and the
// end-to-end tests (through fw-hostile-model).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw::test {

// A text body (no header) of one mesh of `triangles` triangles over three
// vertices, face i using material i % materials.
std::string ManyMaterialsBody(std::uint32_t materials, std::uint32_t triangles);

// A text body of one ring as the shipped one is shaped (a torus about the
// z axis, radii 60.5 and 3.5) of about `triangles` triangles (32 around
// the tube, at least 3 segments round the ring), each vertex its own with
// a normal and texture coordinates, faces wound to face outwards: a large
// model a device may still take, with as many vertices as a real one.
std::string DenseRingBody(std::uint32_t triangles);

// A text body of one mesh whose vertex list is about `bytes` of text,
// followed by a single triangle.
std::string VertexTextBody(std::uint64_t bytes);

// A text body of about `bytes` of numbers inside a data object the reader
// does not know (read and skipped), then a mesh of one triangle: a file
// that takes long to read but leaves almost nothing behind.
std::string PaddedTriangleBody(std::uint64_t bytes);

// A text body of an empty mesh "e" and one frame holding `references`
// references to it.
std::string EmptyReferencesBody(std::uint32_t references);

// A text body of one triangle per material, each material naming the
// texture file `name` in its own spelling ("name", "./name", ".//name", ...).
std::string TextureSpellingsBody(std::uint32_t spellings, const std::string& name);

// A text body of `materials` materials (one triangle each), material i
// naming texture file "t<i>.bmp".
std::string ManyTexturesBody(std::uint32_t materials);

// The body as a text file ("txt ") or as a compressed text file ("tzip").
std::vector<std::uint8_t> AsTextFile(const std::string& body);
std::vector<std::uint8_t> AsCompressedFile(const std::string& body);

// An uncompressed 24-bit bitmap of w x h grey pixels.
std::vector<std::uint8_t> GreyBitmap(std::int32_t w, std::int32_t h);

// An 8-bit RLE bitmap of w x h (each side at most 8192) that is small on
// disk and large decoded: every row runs of 255 pixels in two colours,
// stripes that change every 64 rows, about 8 bytes on disk per 1000
// pixels.
std::vector<std::uint8_t> StripedRleBitmap(std::int32_t w, std::int32_t h);

}  // namespace fw::test
