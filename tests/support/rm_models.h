// Small .x models written as text, a scratch folder, and a retained-mode
// device on the virtual display, for the retained-mode tests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dx7.h"
#include "platform/core/fullscreen_window.h"
#include "platform/rm/d3drm.h"
#include "platform/virtual/virtual_display.h"

namespace fw::test {

struct XMaterial {
  std::array<float, 4> diffuse{1, 1, 1, 1};
  float power = 0;
  std::array<float, 3> specular{0, 0, 0};
  std::array<float, 3> emissive{0, 0, 0};
  std::string texture;  // TextureFilename, empty for none
};

// A plain material of that colour.
inline XMaterial Coloured(float r, float g, float b, float a = 1) {
  XMaterial m;
  m.diffuse = {r, g, b, a};
  return m;
}

struct XModel {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;    // one per position
  std::vector<std::array<float, 2>> texcoords;  // empty or one per position
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::uint32_t> faceMaterials;  // one per triangle
  std::vector<XMaterial> materials;          // at least one
};

// The model as a text .x file.
std::string XText(const XModel& model);

// A square in the z = 0 plane from (x0, y0) to (x1, y1), facing -z (toward a
// camera on the -z side), texture (0,0) at its top left.
XModel Quad(float x0, float y0, float x1, float y1, XMaterial material);
// A sphere about the origin, front faces outside.
XModel Sphere(float radius, int slices, int stacks, XMaterial material);

// A folder of its own, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  // Writes the file `name` in the folder and returns its path; throws when
  // it cannot be written.
  std::string Write(const std::string& name, const std::string& content) const;
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

// A retained-mode device on the back buffer of a virtual display in
// exclusive mode, with a scene root, a camera at the origin and a viewport
// over the whole screen.
struct RmScreen {
  // keepLog false: the objects are made on a copy of the platform without
  // a call log. threads: the software device's threads (0: all).
  explicit RmScreen(std::int32_t width = 64, std::int32_t height = 48, std::int32_t bpp = 32,
                    const std::string& guid = IID_IDirect3DRGBDevice, bool keepLog = true,
                    int threads = 0);
  // Clear(3), Update, Render, Flip: afterwards the picture is the front
  // buffer.
  void Frame();
  std::uint32_t Pixel(int x, int y) const { return v.display->FrontPixel(x, y); }
  // A mesh builder loaded from the model, in a frame of its own under the scene.
  MeshBuilderPtr AddModel(const XModel& model, std::array<float, 3> position,
                          std::int32_t quality);

  VirtualPlatform v;
  std::shared_ptr<DirectX7> dx;
  std::unique_ptr<FullScreenWindow> window;
  std::shared_ptr<DirectDraw4> dd;
  std::shared_ptr<DirectDrawSurface4> primary, back;
  std::shared_ptr<Direct3DRM3> d3drm;
  std::shared_ptr<Direct3DRMDevice3> device;
  FramePtr scene, camera;
  std::shared_ptr<Direct3DRMViewport2> viewport;
  ScratchDir dir;
  int models = 0;
};

}  // namespace fw::test
