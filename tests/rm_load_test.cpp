// Loading within a scene's bounds: each bound refuses the smallest file that
// passes it and takes the largest that does not, the memory budget is
// shared by everything one root object loads and given back, a texture
// file is read once per scene however it is named, the open error says
// why, and faces are grouped by material in one pass keeping their order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/rm/d3drm.h"
#include "platform/rm/rm_load.h"
#include "tests/support/hostile_models.h"
#include "tests/support/rm_models.h"

namespace fw {
namespace {

using rm::SceneLimits;
using test::ScratchDir;

std::uint64_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

// What a load gave: "" when it loaded, else the error's text.
std::string Outcome(Direct3DRMMeshBuilder3& mesh, const std::string& path, HRESULT* code = nullptr) {
  try {
    mesh.LoadFromFile(path, 0, 0, nullptr, nullptr);
    return "";
  } catch (const DxError& e) {
    if (code) *code = e.code();
    return e.what();
  }
}

struct BoundCase {
  const char* bound;
  // Writes the file into the folder and returns its path.
  std::function<std::string(const ScratchDir&)> file;
  const char* refusal;        // part of the error; nullptr: the file loads
  std::uint64_t maxFileBytes;  // the file is at most this big
};

TEST(RmLoadBounds, EachBoundRefusesTheFirstFileOverItAndTakesTheLastUnder) {
  const SceneLimits defaults;  // what the program runs with
  ASSERT_EQ(defaults.references, 65536u);
  ASSERT_EQ(defaults.materials, 65536u);
  ASSERT_EQ(defaults.textures, 256u);
  ASSERT_EQ(defaults.modelFileBytes, 128u << 20);
  auto textures = [](std::uint32_t n) {
    return [n](const ScratchDir& dir) {
      for (std::uint32_t i = 0; i < n; ++i)
        dir.Write("t" + std::to_string(i) + ".bmp", test::GreyBitmap(1, 1));
      return dir.Write("m.x", test::AsTextFile(test::ManyTexturesBody(n)));
    };
  };
  // A file of `bytes` that holds nothing (sparse: it takes no disk).
  auto sized = [](std::uint64_t bytes) {
    return [bytes](const ScratchDir& dir) {
      const std::string path = dir.Write("big.x", test::AsTextFile("Mesh m {3;0;0;0;,1;0;0;,0;1;0;;1;3;0,1,2;;}"));
      EXPECT_EQ(::truncate(path.c_str(), off_t(bytes)), 0);
      return path;
    };
  };
  const BoundCase cases[] = {
      {"references", [](const ScratchDir& d) { return d.Write("r.x", test::AsTextFile(test::EmptyReferencesBody(65536))); },
       nullptr, 300u << 10},
      // 262 KB of text, 65,537 references to an empty mesh.
      {"references", [](const ScratchDir& d) { return d.Write("r.x", test::AsTextFile(test::EmptyReferencesBody(65537))); },
       "more than 65536 references to meshes", 300u << 10},
      // The same as a 2 KB compressed file.
      {"references", [](const ScratchDir& d) { return d.Write("r.x", test::AsCompressedFile(test::EmptyReferencesBody(65537))); },
       "more than 65536 references to meshes", 4u << 10},
      {"materials", [](const ScratchDir& d) { return d.Write("m.x", test::AsCompressedFile(test::ManyMaterialsBody(65536, 65536))); },
       nullptr, 512u << 10},
      // 65,537 materials over as many triangles: about 300 KB compressed.
      {"materials", [](const ScratchDir& d) { return d.Write("m.x", test::AsCompressedFile(test::ManyMaterialsBody(65537, 65537))); },
       "more than 65536 materials", 512u << 10},
      {"textures", textures(256), nullptr, 64u << 10},
      // 257 one-pixel bitmaps named by a 40 KB model.
      {"textures", textures(257), "more than 256 bitmap files", 64u << 10},
      {"file size", sized(128u << 20), nullptr, 128u << 20},  // read whole: a mesh, then blanks
      // One byte over: refused before a byte is read.
      {"file size", sized((128u << 20) + 1), "larger than 128 MiB", (128u << 20) + 1},
  };
  for (const BoundCase& c : cases) {
    ScratchDir dir;
    const std::string path = c.file(dir);
    SCOPED_TRACE(std::string(c.bound) + ", a file of " + std::to_string(SizeOf(path)) + " bytes");
    EXPECT_LE(SizeOf(path), c.maxFileBytes);
    auto v = MakeVirtualPlatform();
    Direct3DRM3 rm(v.platform);
    auto mesh = rm.CreateMeshBuilder();
    HRESULT code = 0;
    const std::string outcome = Outcome(*mesh, path, &code);
    if (!c.refusal) {
      EXPECT_EQ(outcome, "");
      continue;
    }
    EXPECT_EQ(code, D3DRMERR_BADFILE);
    EXPECT_EQ(outcome.rfind("bad model file " + path + ": ", 0), 0u) << outcome;
    EXPECT_NE(outcome.find(c.refusal), std::string::npos) << outcome;
    EXPECT_TRUE(mesh->positions().empty());
    // A refused file keeps nothing but the (one-pixel) textures the scene
    // has read, which it keeps for its other models.
    EXPECT_EQ(rm.SceneLoading()->used().bytes, 4 * rm.SceneLoading()->texturesRead());
  }
}

// A ring-sized model: 8,000 triangles.
std::string RingModel(const ScratchDir& dir, const std::string& name = "ring.x") {
  return dir.Write(name, test::AsTextFile(test::ManyMaterialsBody(4, 8000)));
}

TEST(RmLoadBudget, OneBudgetForEverythingARootObjectLoadsGivenBackWithItsMeshes) {
  ScratchDir dir;
  const std::string ring = RingModel(dir);
  auto v = MakeVirtualPlatform();
  // How much one load of the ring keeps, and holds at most while loading.
  std::uint64_t one = 0, peak = 0;
  {
    Direct3DRM3 rm(v.platform);
    auto mesh = rm.CreateMeshBuilder();
    mesh->LoadFromFile(ring, 0, 0, nullptr, nullptr);
    one = rm.SceneLoading()->used().bytes;
    peak = rm.SceneLoading()->peakBytes();
    ASSERT_GT(one, 8000u * 3 * 4) << "at least its indices";
    ASSERT_GT(peak, one + SizeOf(ring)) << "the file and the parsed model on top";
    EXPECT_EQ(rm.SceneLoading()->used().triangles, 8000u);
    mesh.reset();
    EXPECT_EQ(rm.SceneLoading()->used().bytes, 0u) << "a mesh that goes gives its share back";
  }
  // A scene with room for the ring loaded three times, but not four: the
  // fourth is refused and the three keep theirs.
  SceneLimits limits;
  limits.bytes = 2 * one + peak;
  auto scene = std::make_shared<rm::SceneLoad>(v.platform, limits);
  std::vector<MeshBuilderPtr> rings;
  for (int i = 0; i < 4; ++i) rings.push_back(std::make_shared<Direct3DRMMeshBuilder3>(v.platform, scene));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Outcome(*rings[i], ring), "") << i;
  const std::string refused = Outcome(*rings[3], ring);
  EXPECT_NE(refused.find("of memory"), std::string::npos) << refused;
  EXPECT_TRUE(rings[3]->positions().empty());
  EXPECT_EQ(scene->used().bytes, 3 * one);
  // One goes; loading another builder again replaces its share rather
  // than adding to it.
  rings[2].reset();
  EXPECT_EQ(scene->used().bytes, 2 * one);
  EXPECT_EQ(Outcome(*rings[0], ring), "");
  EXPECT_EQ(scene->used().bytes, 2 * one);
  // Scene-wide counts: room for 20,000 triangles takes two rings, not three.
  SceneLimits few;
  few.triangles = 20000;
  auto small = std::make_shared<rm::SceneLoad>(v.platform, few);
  Direct3DRMMeshBuilder3 a(v.platform, small), b(v.platform, small), c(v.platform, small);
  EXPECT_EQ(Outcome(a, ring), "");
  EXPECT_EQ(Outcome(b, ring), "");
  EXPECT_NE(Outcome(c, ring).find("more than 4000 triangles"), std::string::npos);
}

TEST(RmLoadTextures, OneFileIsReadOncePerSceneHoweverItIsNamed) {
  ScratchDir dir;
  dir.Write("t.bmp", test::GreyBitmap(64, 64));
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_symlink(dir.path() / "t.bmp", dir.path() / "sub" / "link.bmp");
  // 200 spellings of t.bmp in one model.
  const std::string model = dir.Write("m.x", test::AsTextFile(test::TextureSpellingsBody(200, "t.bmp")));
  auto v = MakeVirtualPlatform();
  auto rm = std::make_shared<Direct3DRM3>(v.platform);
  std::vector<MeshBuilderPtr> meshes;
  for (int i = 0; i < 4; ++i) {  // as the four rings load one model
    meshes.push_back(rm->CreateMeshBuilder());
    meshes.back()->LoadFromFile(model, 0, 0, nullptr, nullptr);
  }
  const auto first = meshes[0]->materials()[0].texture;
  ASSERT_TRUE(first);
  for (const auto& mesh : meshes) {
    ASSERT_EQ(mesh->materials().size(), 200u);
    for (const RMMaterial& m : mesh->materials()) EXPECT_EQ(m.texture, first);
  }
  EXPECT_EQ(rm->SceneLoading()->texturesRead(), 1u);
  const std::uint64_t held = rm->SceneLoading()->used().bytes;
  // The root's own call reaches the same file by another name (a link, a
  // "..") without reading it again, and gives an object of its own over
  // the same texels, which no device (none is made here) copies.
  auto viaLink = rm->LoadTexture((dir.path() / "sub" / "link.bmp").string());
  auto viaDots = rm->LoadTexture((dir.path() / "sub" / ".." / "t.bmp").string());
  EXPECT_EQ(rm->SceneLoading()->texturesRead(), 1u);
  EXPECT_NE(viaLink, first);
  EXPECT_NE(viaLink, viaDots);
  EXPECT_EQ(&viaLink->texels(), &first->texels());
  EXPECT_EQ(rm->SceneLoading()->used().bytes, held);
  // A new root object is a new scene: it reads the file again.
  Direct3DRM3 next(v.platform);
  auto again = next.LoadTexture((dir.path() / "t.bmp").string());
  EXPECT_EQ(next.SceneLoading()->texturesRead(), 1u);
  EXPECT_NE(again->id(), first->id());
}

TEST(RmLoadFiles, TheOpenErrorSaysWhy) {
  ScratchDir dir;
  const std::string plain = dir.Write("plain.x", test::AsTextFile("Mesh m {3;0;0;0;,1;0;0;,0;1;0;;1;3;0,1,2;;}"));
  const std::string fifo = (dir.path() / "fifo.x").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* why;
  };
  std::vector<Case> cases = {
      {(dir.path() / "missing.x").string(), "not found"},
      {plain + "/inside.x", "not found"},  // a file where a folder should be
      {dir.path().string(), "is a directory"},
      {fifo, "not a regular file"},  // and opening it does not wait for a writer
  };
  const std::string locked = dir.Write("locked.x", test::AsTextFile(""));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  if (::geteuid() != 0) cases.push_back({locked, "permission denied"});  // root reads it anyway
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto mesh = rm.CreateMeshBuilder();
    HRESULT code = 0;
    EXPECT_EQ(Outcome(*mesh, c.path, &code), "cannot open model file: " + c.path + " (" + c.why + ")");
    EXPECT_EQ(code, D3DRMERR_FILENOTFOUND);
    try {
      rm.LoadTexture(c.path);
      ADD_FAILURE() << "no error";
    } catch (const DxError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot open bitmap file: " + c.path + " (" + c.why + ")");
    }
  }
}

TEST(RmLoadGrouping, FacesAreGroupedByMaterialInTheirFileOrder) {
  // Six triangles over six vertices, materials 2, 0, 2, 1, 0, 2: groups
  // come in material order, each with its faces in file order and its own
  // copies of the vertices it uses.
  test::XModel m;
  for (int i = 0; i < 6; ++i) {
    m.positions.push_back({float(i), 0, 0});
    m.normals.push_back({0, 0, -1});
  }
  m.triangles = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {4, 5, 0}, {5, 0, 1}};
  m.faceMaterials = {2, 0, 2, 1, 0, 2};
  m.materials = {test::Coloured(1, 0, 0), test::Coloured(0, 1, 0), test::Coloured(0, 0, 1)};
  ScratchDir dir;
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  auto mesh = rm.CreateMeshBuilder();
  mesh->LoadFromFile(dir.Write("m.x", test::XText(m)), 0, 0, nullptr, nullptr);
  ASSERT_EQ(mesh->groups().size(), 3u);
  const std::vector<std::vector<std::array<std::uint32_t, 3>>> facesOf = {
      {{1, 2, 3}, {4, 5, 0}}, {{3, 4, 5}}, {{0, 1, 2}, {2, 3, 4}, {5, 0, 1}}};
  for (std::uint32_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    const RMMeshGroup& group = mesh->groups()[g];
    EXPECT_EQ(group.material, g);
    ASSERT_EQ(group.indices.size(), facesOf[g].size() * 3);
    for (std::size_t f = 0; f < facesOf[g].size(); ++f) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t at = group.indices[f * 3 + k];
        EXPECT_GE(at, group.firstVertex);
        EXPECT_LT(at, group.firstVertex + group.vertexCount);
        EXPECT_EQ(mesh->positions()[at][0], float(facesOf[g][f][k])) << f << "," << k;
      }
    }
  }
  // Materials 0 and 2 use all six vertices, 1 three.
  EXPECT_EQ(mesh->groups()[0].vertexCount, 6u);
  EXPECT_EQ(mesh->groups()[1].vertexCount, 3u);
  EXPECT_EQ(mesh->groups()[2].vertexCount, 6u);
  EXPECT_EQ(mesh->positions().size(), 15u);
}

}  // namespace
}  // namespace fw
