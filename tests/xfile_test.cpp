// The .x model reader: text, binary and compressed forms, the object model
// (frames, meshes, normals, texture coordinates, materials), flattening,
// and the errors a bad file gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/xfile/xfile.h"
#include "tests/support/xfile_samples.h"

namespace {

using fw::xfile::Mesh;
using fw::xfile::Parse;
using fw::xfile::XFileError;
using namespace fw::test;

using V3 = std::array<float, 3>;

// Feeds .x files built in memory to Parse and checks the flattened mesh or the text of the error.
// One cube serves as reference: the first test checks its numbers, and other layouts, binary
// tokens and compressed blocks are then compared with its plain text form through ExpectSameMesh.
// Frames, materials and made normals use small bodies whose results can be worked out by hand.
// Many checks reach a vertex through the index list, so they don't depend on how the reader
// numbers vertices.
Mesh ParseText(const std::string& body) { return Parse(TextX(body)); }

// The tolerance is absolute. It suits the small coordinates used here, up to 12, where
// neighbouring floats are about 1e-6 apart; in the thousands it would be finer than a float can
// hold.
void ExpectNear3(const V3& got, const V3& want, const char* what) {
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << what << " [" << k << "]";
}

// Corner positions of every triangle, in order: shape and winding together.
std::vector<V3> TriangleCorners(const Mesh& m) {
  std::vector<V3> out;
  // at() throws on an index past the end, so a bad index fails the test instead of reading other
  // memory.
  for (std::uint32_t i : m.indices) out.push_back(m.positions.at(i));
  return out;
}

// Sizes are asserted before the loops that index both meshes. A failed ASSERT leaves this helper
// but not the test that called it, so further cases still run. Indices are compared exactly, so
// both readings must also number their vertices alike.
void ExpectSameMesh(const Mesh& a, const Mesh& b) {
  ASSERT_EQ(a.positions.size(), b.positions.size());
  ASSERT_EQ(a.indices, b.indices);
  EXPECT_EQ(a.faceMaterials, b.faceMaterials);
  ASSERT_EQ(a.texcoords.size(), b.texcoords.size());
  for (std::size_t i = 0; i < a.positions.size(); ++i) {
    ExpectNear3(a.positions[i], b.positions[i], "position");
    // Relies on the reader giving one normal per position in both meshes.
    ExpectNear3(a.normals[i], b.normals[i], "normal");
  }
  for (std::size_t i = 0; i < a.texcoords.size(); ++i) {
    EXPECT_NEAR(a.texcoords[i][0], b.texcoords[i][0], 1e-6);
    EXPECT_NEAR(a.texcoords[i][1], b.texcoords[i][1], 1e-6);
  }
  ASSERT_EQ(a.materials.size(), b.materials.size());
  for (std::size_t i = 0; i < a.materials.size(); ++i) {
    // Material values are compared exactly: 0.1 must end as the same float whether it was read
    // from text, a 32-bit or a 64-bit value.
    EXPECT_EQ(a.materials[i].diffuse, b.materials[i].diffuse);
    EXPECT_EQ(a.materials[i].power, b.materials[i].power);
    EXPECT_EQ(a.materials[i].specular, b.materials[i].specular);
    EXPECT_EQ(a.materials[i].emissive, b.materials[i].emissive);
    EXPECT_EQ(a.materials[i].textureFile, b.materials[i].textureFile);
  }
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text. Replacing ";" with ";;" would otherwise find its
  // own output again and not end. The text to look for must not be empty.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

TEST(XFileText, CubeWithEverythingGivesSplitVerticesMaterialsAndWinding) {
  const Mesh m = ParseText(CubeBody(true, true, true));
  // Each face has its own normal, so every corner is its own vertex.
  EXPECT_EQ(m.positions.size(), 24u);
  EXPECT_EQ(m.normals.size(), 24u);
  EXPECT_EQ(m.texcoords.size(), 24u);
  // Six quads, two triangles each, three corners per triangle.
  ASSERT_EQ(m.indices.size(), 36u);
  // The file lists 0, 0, 1, 1, 0, 1 for its quads; each entry appears twice because a quad becomes
  // two triangles and materials are kept per triangle.
  EXPECT_EQ(m.faceMaterials,
            (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}));
  // The first quad (0, 1, 2, 3) fans into (0, 1, 2) and (0, 2, 3), file order kept.
  const auto corners = TriangleCorners(m);
  ExpectNear3(corners[0], {-1, -1, -1}, "t0 a");
  ExpectNear3(corners[1], {-1, 1, -1}, "t0 b");
  ExpectNear3(corners[2], {1, 1, -1}, "t0 c");
  ExpectNear3(corners[3], {-1, -1, -1}, "t1 a");
  ExpectNear3(corners[4], {1, 1, -1}, "t1 b");
  ExpectNear3(corners[5], {1, -1, -1}, "t1 c");
  ExpectNear3(m.normals[m.indices[0]], {0, 0, -1}, "face 0 normal");
  // A quad takes six indices, so index 6 is the first corner of the second quad.
  ExpectNear3(m.normals[m.indices[6]], {0, 0, 1}, "face 1 normal");
  // Corners 1 and 2 of the first quad are positions 1 and 2, whose entries in the coordinate list
  // are (0, 0) and (1, 0).
  EXPECT_EQ(m.texcoords[m.indices[1]], (std::array<float, 2>{0, 0}));
  EXPECT_EQ(m.texcoords[m.indices[2]], (std::array<float, 2>{1, 0}));

  ASSERT_EQ(m.materials.size(), 2u);
  EXPECT_EQ(m.materials[0].diffuse, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(m.materials[0].power, 8.0f);
  EXPECT_EQ(m.materials[0].specular, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(m.materials[0].textureFile, "");
  EXPECT_EQ(m.materials[1].diffuse, (std::array<float, 4>{1, 1, 1, 0.5f}));
  EXPECT_EQ(m.materials[1].emissive, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(m.materials[1].textureFile, "logo.bmp");
}

// Spellings exporters differ in, each meaning the same cube.
TEST(XFileText, LayoutVariantsParseAlike) {
  const std::string plain = CubeBody(true, true, true);
  const Mesh want = ParseText(plain);
  struct Case {
    const char* name;
    std::string body;
  };
  // Each body is made from the plain one by replacement, so a change to CubeBody's spacing can
  // turn a variant into an unchanged copy. The trailing comments contain a number and an open
  // brace, which would upset the parse if a comment were not dropped up to its line end. The
  // unknown objects hold nested braces and references, so skipping them has to match braces, not
  // stop at the first closing one.
  const Case cases[] = {
      {"CRLF line ends", Replace(plain, "\n", "\r\n")},
      {"no separators at all", Replace(Replace(plain, ";", " "), ",", " ")},
      {"commas for semicolons", Replace(plain, ";", ",")},
      {"doubled separators", Replace(Replace(plain, ";", ";;"), ",", ",,")},
      {"comments", "// exported\n# by hand\n" + Replace(plain, "\n", " // note; 1 2 {\n")},
      {"template blocks",
       "template Mesh {\n <3D82AB44-62DA-11cf-AB39-0020AF71E433>\n DWORD nVertices;\n"
       " array Vector vertices[nVertices];\n [...]\n}\n"
       "template Empty { <00000000-0000-0000-0000-000000000000> [Mesh <3D82AB44-62DA-11cf-AB39-"
       "0020AF71E433>] }\n" +
           plain},
      {"unknown objects at top level and inside the mesh",
       "Header { 1; 0; 1; }\nAnimTicksPerSecond { 4800; }\n"
       "AnimationSet Idle { Animation { {Cube} AnimationKey { 0; 1; 0; 4; 1, 0, 0, 0;;; } } }\n" +
           Replace(plain, " MeshNormals", " MeshVertexColors { 1; 0; 1.0;0.0;0.0;1.0;;; }\n"
                                          " VertexDuplicationIndices { 0; 0; { nested } }\n"
                                          " MeshNormals")},
      {"instance GUIDs and name glued to the brace",
       Replace(plain, "Mesh Cube {", "Mesh Cube<11111111-2222-3333-4444-555555555555>{")},
      {"floats written as 1.000000 and exponents",
       Replace(Replace(plain, "-1;", "-1.000000;"), " 1;", " 1.0e+000;")},
      {"TextureFileName spelling", Replace(plain, "TextureFilename", "TextureFileName")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All variants must give the same vertex order as well as the same shape, since the indices
    // are compared too.
    ExpectSameMesh(ParseText(c.body), want);
  }
}

TEST(XFileText, WithoutNormalsMakesSmoothAreaWeightedNormals) {
  const Mesh m = ParseText(CubeBody(false, false, false));
  // No normal indices to split on: one vertex per position.
  ASSERT_EQ(m.positions.size(), 8u);
  EXPECT_TRUE(m.texcoords.empty());
  // For a cube about the origin the made normal is the position scaled to length one: (1, 1, -1)
  // gives about (0.577, 0.577, -0.577).
  const float d = 1.0f / std::sqrt(3.0f);
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    const V3& p = m.positions[i];
    // The three faces at a corner must weigh the same. Position 0 lies in both fan triangles of
    // the first quad but in one of each other quad; adding triangle by triangle would weigh these
    // 2 : 1 : 1 and tilt the normal.
    ExpectNear3(m.normals[i], {p[0] * d, p[1] * d, p[2] * d}, "corner normal points out");
  }
  ASSERT_EQ(m.materials.size(), 1u);  // no material list: one white material
  EXPECT_EQ(m.materials[0].diffuse, (std::array<float, 4>{1, 1, 1, 1}));
  // Twelve triangles, all on the default material.
  EXPECT_EQ(m.faceMaterials, std::vector<std::uint32_t>(12, 0));
}

TEST(XFileText, SeamPositionsShareTheirMadeNormal) {
  // Two triangles of a folded strip; positions 1/3 and 2/4 are duplicates
  // (a texture seam). Made normals must match across the seam.
  const Mesh m = ParseText(
      "Mesh { 6; 0;0;0;, 1;0;0;, 0;1;0;, 1;0;0;, 0;1;0;, 1;1;-1;;\n"
      " 2; 3;0,2,1;, 3;3,4,5;; }");
  // Sharing a normal does not merge the duplicates: they stay separate vertices, as a texture seam
  // needs.
  ASSERT_EQ(m.positions.size(), 6u);
  // The edge products of the two faces are (0, 0, -1) and (-1, -1, -1), so with area weighting
  // both seam corners point along (-1, -1, -2). If normals were summed by index instead of by
  // position, vertex 1 would keep (0, 0, -1) and differ from vertex 3.
  ExpectNear3(m.normals[1], m.normals[3], "seam at (1,0,0)");
  ExpectNear3(m.normals[2], m.normals[4], "seam at (0,1,0)");
  ExpectNear3(m.normals[0], {0, 0, -1}, "corner only in the first face");
}

TEST(XFileBinary, ThirtyTwoAndSixtyFourBitFloatsMatchText) {
  const Mesh want = ParseText(CubeBody(true, true, true));
  for (bool doubles : {false, true}) {
    // The string's separator is followed at once by a closing brace token. In the narrow form the
    // next two bytes are that token, in the wide form they are the zero upper half of the
    // separator, and the reader has to tell these apart.
    for (bool wide : {true, false}) {
      SCOPED_TRACE(std::string(doubles ? "64-bit" : "32-bit") + (wide ? " wide" : " narrow"));
      ExpectSameMesh(Parse(BinaryCube(doubles, wide).bytes()), want);
    }
  }
}

TEST(XFileBinary, TemplatesGuidsAndSeparatorTokensAreSkipped) {
  BinaryX b;
  // The template is itself named Mesh, so a reader that took it for an object would look for
  // vertices in it.
  b.Code(31).Name("Mesh").Open().Guid().Code(41).Name("nVertices").Semicolon();
  b.Code(52).Name("Vector").Name("vertices").Code(14).Name("nVertices").Code(15).Semicolon();
  b.Code(14).Code(18).Code(18).Code(18).Code(15).Close();
  b.Name("Header").Open().Integers({1, 0, 1}).Close();
  // The values come in a mix of lone integers and lists, with separators between them: the face
  // count is one token and the face's size and indices are the next. The reader has to draw
  // numbers across token borders.
  b.Name("Mesh").Open().Guid().Integer(3).Semicolon();
  b.Floats({0, 0, 0, 0, 1, 0, 1, 0, 0}).Semicolon().Integer(1).Integers({3, 0, 1, 2}).Comma();
  b.Close();
  const Mesh m = Parse(b.bytes());
  ASSERT_EQ(m.indices.size(), 3u);
  ExpectNear3(m.positions[m.indices[1]], {0, 1, 0}, "second corner");
}

TEST(XFileCompressed, TzipAndBzipMatchUncompressed) {
  const std::string text = CubeBody(true, true, true);
  const Mesh want = ParseText(text);
  // The bodies are packed without a header, because MsZip writes one with the compressed format's
  // name.
  const auto textBody = Bytes(text);
  const auto binBody = BinaryCube(false, true).body();
  const auto binBody64 = BinaryCube(true, true).body();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  // The block sizes cut the data at awkward places. In the 64-bit body the coordinates start at
  // byte 38, so a 77-byte block ends seven bytes into the fifth double, and the reader has to join
  // blocks before it reads tokens. Chained blocks also need the output before them as a
  // dictionary; unchained ones must unpack without using it.
  const Case cases[] = {
      {"tzip, one block", MsZip(textBody, "tzip")},
      {"tzip, 64-byte blocks chained", MsZip(textBody, "tzip", "0032", 64, true)},
      {"tzip, 100-byte blocks unchained", MsZip(textBody, "tzip", "0032", 100, false)},
      {"bzip, 32-bit floats", MsZip(binBody, "bzip", "0032", 50, true)},
      {"bzip, 64-bit floats", MsZip(binBody64, "bzip", "0064", 77, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameMesh(Parse(c.file), want);
  }
}

TEST(XFileFrames, NestedTransformsApplyInnerFirstAndNormalsUseInverseTranspose) {
  // Outer: translate (10, 0, 0). Inner: scale x by 2, written after its mesh.
  const Mesh m = ParseText(
      "Frame Outer {\n"
      " FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,0,0,1;; }\n"
      " Frame Inner {\n"
      "  Mesh Tri { 3; 0;0;0;, 1;1;0;, 1;0;0;;\n"
      "   1; 3;0,1,2;;\n"
      "   MeshNormals { 1; 0.70710678;0.70710678;0;; 1; 3;0,0,0;; }\n"
      "  }\n"
      "  FrameTransformMatrix { 2,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
      " }\n"
      "}\n");
  // The inner matrix stands after the mesh in the file, so these corners come out right only if a
  // frame's matrix is applied once the whole frame is known.
  const auto corners = TriangleCorners(m);
  ASSERT_EQ(corners.size(), 3u);
  ExpectNear3(corners[0], {10, 0, 0}, "origin");
  // (1, 1, 0) is scaled to (2, 1, 0) and moved to (12, 1, 0). In the other order it would end at
  // (22, 1, 0).
  ExpectNear3(corners[1], {12, 1, 0}, "scaled then moved");
  ExpectNear3(corners[2], {12, 0, 0}, "third");
  // Scale (2,1,1) carries a normal by (0.5,1,1): (0.5,1,0) renormalised.
  const float l = std::sqrt(1.25f);
  // The length of (0.5, 1, 0) is the square root of 1.25, which gives about (0.447, 0.894, 0).
  // Using the matrix itself on the normal would swap the two numbers.
  ExpectNear3(m.normals[0], {0.5f / l, 1.0f / l, 0}, "normal");
}

TEST(XFileFrames, RotationTurnsPositionsAndNormalsAlike) {
  // 90 degrees about z for row vectors: x axis -> y axis.
  const Mesh m = ParseText(
      "Frame { FrameTransformMatrix { 0,1,0,0, -1,0,0,0, 0,0,1,0, 0,0,0,1;; }\n"
      " Mesh { 3; 1;0;0;, 0;1;0;, 0;0;1;; 1; 3;0,1,2;;\n"
      "  MeshNormals { 1; 1;0;0;; 1; 3;0,0,0;; } } }");
  // The point is a row on the left of the matrix, so the x axis picks out the first row, (0, 1,
  // 0). Read as a column-vector matrix it would give (0, -1, 0).
  ExpectNear3(m.positions[m.indices[0]], {0, 1, 0}, "x axis turned");
  ExpectNear3(m.positions[m.indices[1]], {-1, 0, 0}, "y axis turned");
  ExpectNear3(m.normals[m.indices[0]], {0, 1, 0}, "normal turned");
}

TEST(XFileFrames, SeveralMeshesFlattenWithTheirOwnMaterialsAndReferences) {
  // A top-level material and mesh, both used by reference from a frame; a
  // second mesh inline. The referenced mesh shows once, where the frame puts it.
  const Mesh m = ParseText(
      "Material Blue { 0;0;1;1;; 2; 0;0;0;; 0;0;0;; }\n"
      "Mesh Shared { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;;\n"
      " MeshMaterialList { 1; 1; 0;; {Blue} } }\n"
      "Frame Moved { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,5,1;; }\n"
      " { Shared }\n"
      " Mesh Own { 4; 0;0;0;, 0;1;0;, 1;1;0;, 1;0;0;; 1; 4;0,1,2,3;;\n"
      "  MeshMaterialList { 2; 1; 1;; {Blue} Material { 1;1;0;1;; 0; 0;0;0;; 0;0;0;; } } }\n"
      "}\n");
  ASSERT_EQ(m.indices.size(), 9u);  // 1 + 2 triangles
  // The definition at top level must not be shown as well: it would add a third of these corners
  // again at z = 0.
  for (const V3& p : TriangleCorners(m)) EXPECT_FLOAT_EQ(p[2], 5.0f);
  // Blue, used by both meshes, is stored once.
  ASSERT_EQ(m.materials.size(), 2u);
  EXPECT_EQ(m.materials[0].diffuse, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(m.materials[1].diffuse, (std::array<float, 4>{1, 1, 0, 1}));
  // Material indices are local to a mesh in the file and are mapped to the joint list. The one
  // quad of Own uses its second material, and its two triangles both carry it.
  EXPECT_EQ(m.faceMaterials, (std::vector<std::uint32_t>{0, 1, 1}));
}

TEST(XFileFrames, MeshWithoutTextureCoordinatesGetsZerosBesideOneWithThem) {
  const Mesh m = ParseText(
      "Mesh A { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; MeshTextureCoords { 3; 0.5;0.25;, 1;1;, 0;1;; } }\n"
      "Mesh B { 3; 5;0;0;, 5;1;0;, 6;0;0;; 1; 3;0,1,2;; }\n");
  ASSERT_EQ(m.positions.size(), 6u);
  // Once one mesh has texture coordinates, the joint list needs an entry for every vertex, or the
  // entries would no longer line up with the positions.
  ASSERT_EQ(m.texcoords.size(), 6u);
  EXPECT_EQ(m.texcoords[m.indices[0]], (std::array<float, 2>{0.5f, 0.25f}));
  // Indices 3 to 5 belong to the second mesh, which follows the first in file order.
  for (int k = 3; k < 6; ++k) EXPECT_EQ(m.texcoords[m.indices[k]], (std::array<float, 2>{0, 0}));
}

TEST(XFileMaterials, ShortIndexListRepeatsItsLastEntryAndLaterDefinitionsResolve) {
  const Mesh m = ParseText(
      "Mesh { 4; 0;0;0;, 0;1;0;, 1;1;0;, 1;0;0;; 3; 3;0,1,2;, 3;0,2,3;, 3;0,1,3;;\n"
      " MeshMaterialList { 2; 2; 1, 0;; { Late } Material Early { 0.25;0.5;0.75;2;; 5;"
      " 3;-1;0.5;; 0;0;0;; } } }\n"
      "Material Late { 1;0;0;1;; 1; 0;0;0;; 0;0;0;; TextureFileName { \"dir\\\\rings.bmp\"; } }\n");
  // The list names materials 1 and 0 for three faces, so the third face takes the last entry, 0.
  EXPECT_EQ(m.faceMaterials, (std::vector<std::uint32_t>{1, 0, 0}));
  ASSERT_EQ(m.materials.size(), 2u);
  // The reference comes first in the list, so Late is material 0 although its definition follows
  // the mesh. The file text holds two backslashes here and both are kept: the reader does not
  // treat a backslash as an escape.
  EXPECT_EQ(m.materials[0].textureFile, "dir\\\\rings.bmp");
  // Colours outside 0..1 are clamped, alpha too.
  EXPECT_EQ(m.materials[1].diffuse, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
  // 3 is clamped to 1 and -1 to 0, while the power of 5 below stays as it is.
  EXPECT_EQ(m.materials[1].specular, (std::array<float, 3>{1.0f, 0.0f, 0.5f}));
  EXPECT_EQ(m.materials[1].power, 5.0f);
}

TEST(XFileMaterials, EmptyMaterialListKeepsTheDefaultMaterial) {
  const Mesh m = ParseText(
      "Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; MeshMaterialList { 0; 1; 0;; } }");
  // With no materials listed, the face's index 0 would have nothing to point to; the default
  // material takes that place and the file is accepted.
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_EQ(m.materials[0].diffuse, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(m.faceMaterials, (std::vector<std::uint32_t>{0}));
}

// Overwrites the 32-bit size behind the 16-byte header, low byte first: 100 becomes 0x64, 0, 0, 0.
// The file must have at least 20 bytes, which is why the case without blocks has four filler
// characters there.
std::vector<std::uint8_t> WithDeclaredSize(std::vector<std::uint8_t> f, std::uint32_t size) {
  for (std::size_t i = 0; i < 4; ++i) f[16 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return f;
}

TEST(XFileErrors, BadFilesNameWhatIsWrong) {
  // Vertex 2 is the one with an x other than zero. Two nested x scales of 1e30 multiply to 1e60,
  // beyond the range of a float, so that case reports vertex 2 and not an earlier one.
  const std::string tri = "3; 0;0;0;, 0;1;0;, 1;0;0;;";
  const std::string nested = [] {
    std::string s;
    // The braces balance and the innermost mesh is valid, so the depth is all there is to reject.
    for (int i = 0; i < 100; ++i) s += "Frame {";
    s += "Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; }";
    for (int i = 0; i < 100; ++i) s += "}";
    return s;
  }();
  // 10,000 triangles shown 900 times by reference: 9 million triangles.
  const std::string manyInstances = [] {
    // The text stays under 100 KB: the triangle total goes over the limit through the references,
    // not through the size of the file.
    std::string s = "Mesh M { 3; 0;0;0;, 0;1;0;, 1;0;0;; 10000;";
    for (int i = 0; i < 10000; ++i) s += " 3;0,1,2;";
    s += "; }\nFrame {";
    for (int i = 0; i < 900; ++i) s += "{M}";
    return s + "}";
  }();
  // Blocks of 64 bytes let the size check fail partway. With 100 bytes declared, the header and
  // one block make 80 and still fit, while the second block brings the total to 144.
  const auto zipped = MsZip(Bytes(CubeBody(false, false, false)), "tzip", "0032", 64);
  auto badSignature = zipped;
  // Header, total size and the block's two 16-bit sizes take 24 bytes, so byte 24 is the 'C' of
  // the first signature and the deflate data starts at byte 26.
  badSignature[24] = 'X';
  auto badDeflate = zipped;
  // A first byte of 0xff sets the block type bits to 3, a value that deflate reserves, so the data
  // cannot be unpacked.
  for (std::size_t i = 26; i < 40; ++i) badDeflate[i] = 0xff;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    // A part of the expected message, long enough to name the fault and the values involved.
    const char* message;
  };
  // Offsets in the binary messages count from the start of the file. Header, the name "Mesh" and
  // the open brace take 16 + 10 + 2 = 28 bytes, so the next token is at 28 and its value at 30.
  // List and unknown-token errors give the token's own offset, while the cut integer and the huge
  // name give that of the data behind the code, 30 and 18.
  const Case cases[] = {
      {"short", Bytes("xof 0303txt"), "11 bytes is too short for a .x header"},
      {"magic", Bytes("xyz 0303txt 0032Mesh{}"), "not a .x file"},
      {"version", Bytes("xof 0201txt 0032"), "unsupported .x version '0201'"},
      {"format", Bytes("xof 0303abc 0032"), "unsupported .x format 'abc '"},
      {"float size", Bytes("xof 0303txt 0016"), "unsupported float size '0016'"},
      {"no mesh", TextX("Header { 1; 0; 1; }"), "the file holds no mesh"},
      {"vertex index", TextX("Mesh { " + tri + " 2; 3;0,1,2;, 3;0,900,1;; }"),
       "face 1 uses vertex 900 of 3"},
      {"negative index", TextX("Mesh { " + tri + " 1; 3;0,-1,2;; }"), "face 0 uses vertex -1 of 3"},
      {"huge vertex count", TextX("Mesh { 4000000000; 0;0;0;; }"),
       "vertex count 4000000000 exceeds the data"},
      {"huge face count", TextX("Mesh { " + tri + " 1000000; 3;0,1,2;; }"),
       "face count 1000000 exceeds the data"},
      {"negative count", TextX("Mesh { -3; 0;0;0;; }"), "vertex count -3 is negative"},
      {"two-vertex face", TextX("Mesh { " + tri + " 1; 2;0,1;; }"), "face 0 has 2 vertices"},
      {"material index", TextX("Mesh { " + tri + " 1; 3;0,1,2;; MeshMaterialList { 1; 1; 2;;"
                               " Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }"),
       "face 0 uses material 2 of 1"},
      {"undefined material", TextX("Mesh { " + tri + " 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;;"
                                   " {Nope} } }"),
       "material 'Nope' used by mesh '' is not defined"},
      {"normal face count", TextX("Mesh { " + tri + " 1; 3;0,1,2;;"
                                  " MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }"),
       "MeshNormals has 2 faces, the mesh has 1"},
      {"normal index", TextX("Mesh { " + tri + " 1; 3;0,1,2;;"
                             " MeshNormals { 1; 0;0;1;; 1; 3;0,5,0;; } }"),
       "normal face 0 uses normal 5 of 1"},
      {"normal face size", TextX("Mesh { " + tri + " 1; 3;0,1,2;;"
                                 " MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; } }"),
       "normal face 0 has 4 vertices, the mesh face has 3"},
      {"few texcoords", TextX("Mesh { " + tri + " 1; 3;0,1,2;; MeshTextureCoords { 2; 0;0;, 1;1;; } }"),
       "2 texture coordinates for 3 vertices"},
      {"NaN position", TextX("Mesh { 3; 0;0;0;, 0;1.#QNAN0;0;, 1;0;0;; 1; 3;0,1,2;; }"),
       "coordinate of vertex 1 is not a finite number"},
      {"infinite matrix", TextX("Frame { FrameTransformMatrix { 1e999,0,0,0, 0,1,0,0, 0,0,1,0,"
                                " 0,0,0,1;; } }"),
       "frame matrix element 0 is not a finite number"},
      {"overflowing transforms",
       TextX("Frame { FrameTransformMatrix { 1e30,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }"
             " Frame { FrameTransformMatrix { 1e30,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }"
             " Mesh M { " + tri + " 1; 3;0,1,2;; } } }"),
       "vertex 2 of mesh 'M' is out of range after its frame transforms"},
      {"name for a number", TextX("Mesh {\n 3; 0;abc;0;; }"),
       "expected coordinate of vertex 0 on line 2, found a name 'abc'"},
      {"unclosed mesh", TextX("Mesh { " + tri + " 1; 3;0,1,2;;"), "Mesh object is not closed"},
      {"unclosed unknown", TextX("Header { 1; { 2; }"), "Header object is not closed"},
      {"unclosed string", TextX("\n\nMesh { " + tri + " 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;;"
                                " TextureFilename { \"abc } } }"),
       "string starting on line 3 is not closed"},
      {"no brace", TextX("Mesh Name 3;"), "expected '{' after Mesh on line 1, found an integer 3"},
      {"stray value", TextX("42"), "expected an object on line 1, found an integer 42"},
      {"too deep", TextX(nested), "nested deeper than 64"},
      {"too many instances", TextX(manyInstances),
       "the model has 9000000 triangles, more than 8388608"},
      {"binary list too long", BinaryX().Name("Mesh").Open().Code(6).Raw32(1000000).bytes(),
       "integer list of 1000000 values at byte 28 exceeds the data"},
      {"binary unknown token", BinaryX().Name("Mesh").Open().Code(99).bytes(),
       "unknown binary token 99 at byte 28"},
      {"binary huge name", BinaryX().Code(1).Raw32(0xffffffffu).bytes(),
       "name of 4294967295 bytes at byte 18 exceeds the data"},
      {"binary cut integer", BinaryX().Name("Mesh").Open().Code(3).Code(1).bytes(),
       "binary integer at byte 30 is cut off"},
      {"binary float list as count",
       BinaryX().Name("Mesh").Open().Floats({3.5}).bytes(), "expected vertex count"},
      {"zip: declared size over the limit", WithDeclaredSize(zipped, 0x7fffffff),
       "uncompressed size 2147483647 is over the limit"},
      {"zip: declared size beyond any ratio", WithDeclaredSize(zipped, 100000000),
       "uncompressed size 100000000 is more than"},
      {"zip: blocks over the declared size", WithDeclaredSize(zipped, 100),
       "compressed blocks hold more than the declared 100 bytes"},
      {"zip: signature", badSignature, "compressed block 0 lacks its \"CK\" signature"},
      {"zip: deflate data", badDeflate, "compressed block 0 is not valid deflate data"},
      {"zip: cut block", std::vector<std::uint8_t>(zipped.begin(), zipped.begin() + 40),
       "compressed block 0 of"},
      {"zip: no blocks", WithDeclaredSize(Bytes("xof 0303tzip0032size"), 16),
       "compressed file holds no blocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Parse(c.file);
      // This failure does not stop the loop, so the remaining cases still run. An exception of
      // another type is not caught here and fails the whole test.
      ADD_FAILURE() << "parsed without an error";
    } catch (const XFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(XFileErrors, DeeplyNestedUnknownObjectsAreSkippedWithoutRecursion) {
  // The depth limit that rejects 100 nested frames does not apply here: unknown content is skipped
  // by matching braces. With one call per level, 100,000 levels could use up the stack.
  std::string s = "Unknown {";
  for (int i = 0; i < 100000; ++i) s += "{";
  for (int i = 0; i < 100000; ++i) s += "}";
  s += "} Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; }";
  // Finding the mesh shows that the skip ended at the matching brace and that reading went on
  // behind it.
  EXPECT_EQ(ParseText(s).indices.size(), 3u);
}

}  // namespace
