// .x text models, scratch folders and the virtual-display device of
// rm_models.h.
#include "tests/support/rm_models.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/qt/qt_toolkit.h"

namespace fw::test {

namespace {

// Seven significant digits, trailing zeros dropped: 0.5 gives "0.5" and a third gives "0.3333333".
// The 32 bytes hold a sign, the digits, a point and an exponent.
std::string F(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", double(v));
  return buf;
}

// Writes the count, then the items. Each number ends with its own semicolon, items are parted by a
// comma, and the last one takes a second semicolon to close the array: the two pairs (0,0) and
// (1,0) give "2;", "0;0;,", "1;0;;". An empty list is only "0;".
template <std::size_t N>
std::string List(const std::vector<std::array<float, N>>& items) {
  std::string s = std::to_string(items.size()) + ";\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (float c : items[i]) s += F(c) + ";";
    s += i + 1 < items.size() ? ",\n" : ";\n";
  }
  return s;
}

// Each face states its corner count, so triangle (0,1,2) becomes "3;0,1,2;" and then the same
// comma or closing semicolon as in List.
std::string Faces(const std::vector<std::array<std::uint32_t, 3>>& tris) {
  std::string s = std::to_string(tris.size()) + ";\n";
  for (std::size_t i = 0; i < tris.size(); ++i) {
    s += "3;" + std::to_string(tris[i][0]) + "," + std::to_string(tris[i][1]) + "," +
         std::to_string(tris[i][2]) + ";";
    s += i + 1 < tris.size() ? ",\n" : ";\n";
  }
  return s;
}

}  // namespace

std::string XText(const XModel& m) {
  std::string s = "xof 0303txt 0032\nMesh model {\n";
  s += List(m.positions) + Faces(m.triangles);
  // The normals reuse the position faces, so a corner's normal has the same index as its vertex.
  // This is why XModel needs one normal per position.
  s += "MeshNormals {\n" + List(m.normals) + Faces(m.triangles) + "}\n";
  if (!m.texcoords.empty()) s += "MeshTextureCoords {\n" + List(m.texcoords) + "}\n";
  // The material count comes before the face count, then one material index per triangle; two
  // faces of material 0 read "0,0;;".
  s += "MeshMaterialList {\n" + std::to_string(m.materials.size()) + ";\n" +
       std::to_string(m.faceMaterials.size()) + ";\n";
  for (std::size_t i = 0; i < m.faceMaterials.size(); ++i)
    s += std::to_string(m.faceMaterials[i]) + (i + 1 < m.faceMaterials.size() ? "," : ";;\n");
  for (const XMaterial& mat : m.materials) {
    s += "Material {\n";
    // Every component ends with a semicolon and the colour itself with one more, so opaque white
    // is "1;1;1;1;;". The specular and emissive colours below follow the same pattern with three
    // components.
    for (float c : mat.diffuse) s += F(c) + ";";
    s += ";\n" + F(mat.power) + ";\n";
    for (float c : mat.specular) s += F(c) + ";";
    s += ";\n";
    for (float c : mat.emissive) s += F(c) + ";";
    s += ";\n";
    if (!mat.texture.empty()) s += "TextureFilename { \"" + mat.texture + "\"; }\n";
    s += "}\n";
  }
  s += "}\n}\n";
  return s;
}

XModel Quad(float x0, float y0, float x1, float y1, XMaterial material) {
  XModel m;
  // Clockwise as seen from -z: top left, top right, bottom right, bottom left.
  m.positions = {{x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}, {x0, y0, 0}};
  m.normals.assign(4, {0, 0, -1});
  m.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Both triangles keep the corner order of the list and share the diagonal from top left to
  // bottom right, so both face the same way.
  m.triangles = {{0, 1, 2}, {0, 2, 3}};
  m.faceMaterials = {0, 0};
  m.materials = {std::move(material)};
  return m;
}

// Lays out stacks + 1 rows of slices + 1 vertices. The last column repeats the first, so the
// triangles need no wrap-around index; 4 slices and 2 stacks give 15 vertices and 16 triangles.
// Both counts must be at least 1, as the angles are divided by them. Texture coordinates stay
// empty, and XText then leaves out their block.
XModel Sphere(float radius, int slices, int stacks, XMaterial material) {
  XModel m;
  const double pi = std::acos(-1.0);
  for (int i = 0; i <= stacks; ++i) {
    double phi = pi * i / stacks;  // 0 at the top
    for (int j = 0; j <= slices; ++j) {
      double theta = 2 * pi * j / slices;
      std::array<float, 3> n{float(std::sin(phi) * std::cos(theta)), float(std::cos(phi)),
                             float(std::sin(phi) * std::sin(theta))};
      // On a sphere about the origin the unit normal is also the direction of the vertex, so the
      // position is just the normal times the radius.
      m.normals.push_back(n);
      m.positions.push_back({n[0] * radius, n[1] * radius, n[2] * radius});
    }
  }
  // Row by row index of the grid: with 4 slices a row holds 5 vertices, and at(1, 2) is 7.
  auto at = [&](int i, int j) { return std::uint32_t(i * (slices + 1) + j); };
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      // Seen from outside, (i,j) -> (i,j+1) -> (i+1,j+1) runs clockwise in
      // this left-handed frame.
      m.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  m.faceMaterials.assign(m.triangles.size(), 0);
  m.materials = {std::move(material)};
  return m;
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = std::filesystem::temp_directory_path() / ("fw-rm-" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, and the loop then draws
    // another number. A folder is therefore never shared with an earlier owner, whose destructor
    // would remove it.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing a filesystem error, which must not leave
  // a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::Write(const std::string& name, const std::string& content) const {
  return Write(name, std::vector<std::uint8_t>(content.begin(), content.end()));
}

std::string ScratchDir::Write(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const {
  auto file = path_ / name;
  // Binary mode keeps the bytes as given, with no newline translation. The stream makes no
  // folders, so a name with a subfolder needs that one to exist.
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

RmScreen::RmScreen(std::int32_t width, std::int32_t height, std::int32_t bpp,
                   const std::string& guid, bool keepLog, int threads)
    : v(MakeVirtualPlatform()) {
  v.toolkit->DrawTextWith(std::make_shared<QtToolkit>(nullptr));  // the pictures show the text
  v.display->SetModes({{width, height, bpp, 60}});
  PlatformPtr platform = v.platform;
  if (!keepLog || threads != 0) {
    // The changes go to a copy, so v.platform keeps its own log and thread count. With the default
    // arguments v.platform itself is used.
    auto copy = std::make_shared<Platform>(*v.platform);
    if (!keepLog) copy->log = nullptr;
    copy->renderThreads = threads;
    platform = copy;
  }
  dx = std::make_shared<DirectX7>(platform);
  dd = dx->DirectDraw4Create("");
  window = std::make_unique<FullScreenWindow>(platform, "test");
  // The window is made and shown before its handle is passed on, and exclusive mode is taken
  // before the display mode is changed.
  window->Show();
  dd->SetCooperativeLevel(window->hWnd(), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
  dd->SetDisplayMode(width, height, bpp, 0, 0);
  DDSURFACEDESC2 desc;
  // lFlags names the fields of the description that are filled in; a back buffer count without its
  // flag would not count as given.
  desc.lFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  desc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
  desc.lBackBufferCount = 1;
  primary = dd->CreateSurface(desc);
  DDSCAPS2 caps;
  caps.lCaps = DDSCAPS_BACKBUFFER;
  back = primary->GetAttachedSurface(caps);
  d3drm = dx->Direct3DRMCreate();
  // The device draws into the back buffer, so a picture reaches the front buffer only through the
  // flip in Frame.
  device = d3drm->CreateDeviceFromSurface(guid, dd, back, 0);
  device->SetQuality(D3DRMRENDER_GOURAUD);
  scene = d3drm->CreateFrame(nullptr);
  camera = d3drm->CreateFrame(scene);
  viewport = d3drm->CreateViewport(device, camera, 0, 0, width, height);
  // Moves the far clipping plane to 600; models placed farther from the camera are cut away.
  viewport->SetBack(600);
}

void RmScreen::Frame() {
  viewport->Clear(D3DRMCLEAR_TARGET | D3DRMCLEAR_ZBUFFER);
  device->Update();
  viewport->Render(scene);
  primary->Flip(nullptr, DDFLIP_WAIT);
}

MeshBuilderPtr RmScreen::AddModel(const XModel& model, std::array<float, 3> position,
                                  std::int32_t quality) {
  // The counter gives each model its own file (model0.x, model1.x), so a later model does not
  // overwrite an earlier one. The files stay until the screen's scratch folder goes.
  auto path = dir.Write("model" + std::to_string(models++) + ".x", XText(model));
  auto mesh = d3drm->CreateMeshBuilder();
  mesh->LoadFromFile(path, 0, 0, nullptr, nullptr);
  mesh->SetQuality(quality);
  auto frame = d3drm->CreateFrame(scene);
  frame->AddVisual(mesh);
  frame->SetPosition(nullptr, position[0], position[1], position[2]);
  return mesh;
}

}  // namespace fw::test
