// The software device against the OpenGL device (Mesa on an offscreen EGL
// context): the logo scene, set up as the full-screen run sets it up, drawn
// at fixed times through both into virtual-display back buffers, at low
// and high detail, 16 and 32 bits, must give nearly the same picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "platform/core/dx7.h"
#include "platform/core/fullscreen_window.h"
#include "platform/gl/gl_device.h"
#include "platform/rm/d3drm.h"
#include "platform/rm/rm_renderer.h"
#include "platform/virtual/virtual_display.h"

namespace fw {
namespace {

constexpr const char* kSoftware = "IID_IDirect3DRGBDevice";
constexpr const char* kHardware = "IID_IDirect3DHALDevice";

// ---------------------------------------------------------------- data

// The program's own data files when the build made them; otherwise a
// stand-in written here (a torus and a textured two-sided plate), so the
// comparison runs either way.
class SceneData {
 public:
  SceneData() {
    const QString bin = QStringLiteral(FW_BIN_DIR);
    if (QFileInfo::exists(bin + "/Models/rm_Torus_Lo.x") &&
        QFileInfo::exists(bin + "/Models/rm_Torus_Hi.x") &&
        QFileInfo::exists(bin + "/Models/rm_Logo_Lo.x") &&
        QFileInfo::exists(bin + "/Models/rm_Logo_Hi.x") && QFileInfo::exists(bin + "/logo.bmp")) {
      dir_ = bin.toStdString();
      generated_ = false;
      return;
    }
    EXPECT_TRUE(temp_.isValid());
    dir_ = temp_.path().toStdString();
    QDir(temp_.path()).mkpath("Models");
    WriteTorus(dir_ + "/Models/rm_Torus_Lo.x", 16, 8);
    WriteTorus(dir_ + "/Models/rm_Torus_Hi.x", 48, 16);
    WritePlate(dir_ + "/Models/rm_Logo_Lo.x");
    WritePlate(dir_ + "/Models/rm_Logo_Hi.x");
    QImage logo(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        logo.setPixel(x, y, ((x / 8 + y / 8) % 2) ? qRgb(230, 200, 40) : qRgb(30, 60, 200));
    EXPECT_TRUE(logo.save(QString::fromStdString(dir_ + "/logo.bmp"), "BMP"));
  }
  // The program directory in the program's own form, without separator.
  const std::string& dir() const { return dir_; }
  bool generated() const { return generated_; }

 private:
  static void WriteTorus(const std::string& path, int around, int across) {
    const float major = 80.0f, minor = 9.0f;
    std::ostringstream v, n, f;
    const int count = around * across;
    for (int i = 0; i < around; ++i) {
      const float a = 2 * std::numbers::pi_v<float> * i / around;
      for (int j = 0; j < across; ++j) {
        const float b = 2 * std::numbers::pi_v<float> * j / across;
        const float nx = std::cos(a) * std::cos(b), ny = std::sin(b), nz = std::sin(a) * std::cos(b);
        v << (major * std::cos(a) + minor * nx) << ";" << minor * ny << ";"
          << (major * std::sin(a) + minor * nz) << ";" << (i * across + j + 1 < count ? "," : ";")
          << "\n";
        n << nx << ";" << ny << ";" << nz << ";" << (i * across + j + 1 < count ? "," : ";") << "\n";
      }
    }
    for (int i = 0; i < around; ++i)
      for (int j = 0; j < across; ++j) {
        const int a = i * across + j, b = ((i + 1) % around) * across + j;
        const int c = ((i + 1) % around) * across + (j + 1) % across, d = i * across + (j + 1) % across;
        const bool last = i == around - 1 && j == across - 1;
        f << "3;" << a << "," << b << "," << c << ";,\n3;" << a << "," << c << "," << d << ";"
          << (last ? ";" : ",") << "\n";
      }
    std::ofstream out(path);
    out << "xof 0302txt 0032\nMesh torus {\n" << count << ";\n" << v.str() << 2 * count << ";\n"
        << f.str() << "MeshMaterialList {\n1;\n" << 2 * count << ";\n";
    for (int k = 0; k < 2 * count; ++k) out << "0" << (k + 1 < 2 * count ? "," : ";") << "\n";
    out << "Material {\n0.9;0.9;0.9;1.0;;\n20.0;\n0.6;0.6;0.6;;\n0.0;0.0;0.0;;\n}\n}\n"
        << "MeshNormals {\n" << count << ";\n" << n.str() << 2 * count << ";\n" << f.str()
        << "}\n}\n";
  }
  static void WritePlate(const std::string& path) {
    std::ofstream out(path);
    out << "xof 0302txt 0032\nMesh plate {\n8;\n"
           "-150;150;0;, 150;150;0;, 150;-150;0;, -150;-150;0;,\n"
           "-150;150;0;, 150;150;0;, 150;-150;0;, -150;-150;0;;\n"
           "4;\n3;0,1,2;, 3;0,2,3;, 3;4,6,5;, 3;4,7,6;;\n"
           "MeshNormals {\n2;\n0;0;-1;, 0;0;1;;\n4;\n3;0,0,0;, 3;0,0,0;, 3;1,1,1;, 3;1,1,1;;\n}\n"
           "MeshTextureCoords {\n8;\n0;0;, 1;0;, 1;1;, 0;1;, 0;0;, 1;0;, 1;1;, 0;1;;\n}\n"
           "MeshMaterialList {\n1;\n4;\n0,0,0,0;\n"
           "Material {\n1.0;1.0;1.0;1.0;;\n0.0;\n0.0;0.0;0.0;;\n0.0;0.0;0.0;;\n}\n}\n}\n";
  }

  QTemporaryDir temp_;
  std::string dir_;
  bool generated_ = true;
};

// ---------------------------------------------------------------- a run

// One full-screen set-up on the virtual display with one device, and the
// scene of the logo screen: four rings about the textured logo, the camera
// at -450, the point light at -30.
class LogoRun {
 public:
  LogoRun(const std::string& guid, std::int32_t width, std::int32_t height, std::int32_t bpp,
          int detail, const std::string& dir)
      : v_(MakeVirtualPlatform(dir)) {
    auto platform = std::make_shared<Platform>(*v_.platform);
    RegisterGlDevice(*platform);  // as the program does; offscreen on this display
    v_.display->SetDevices({kSoftware, kHardware});
    platform_ = platform;
    dx_ = std::make_shared<DirectX7>(platform_);
    window_ = std::make_unique<FullScreenWindow>(platform_, "compare");
    dd_ = dx_->DirectDraw4Create("");
    window_->Show();
    dd_->SetCooperativeLevel(window_->hWnd(), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
    dd_->SetDisplayMode(width, height, bpp, 0, 0);
    DDSURFACEDESC2 desc;
    desc.lFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    desc.lBackBufferCount = 1;
    primary_ = dd_->CreateSurface(desc);
    DDSCAPS2 caps;
    caps.lCaps = DDSCAPS_BACKBUFFER;
    back_ = primary_->GetAttachedSurface(caps);
    rm_ = dx_->Direct3DRMCreate();
    device_ = rm_->CreateDeviceFromSurface(guid, dd_, back_, 0);
    device_->SetBufferCount(1);
    device_->SetQuality(D3DRMRENDER_GOURAUD);
    device_->SetTextureQuality(D3DRMTEXTURE_LINEAR);
    device_->SetRenderMode(D3DRMRENDERMODE_BLENDEDTRANSPARENCY);

    const std::string ring = dir + (detail ? "\\Models\\rm_Torus_Hi.x" : "\\Models\\rm_Torus_Lo.x");
    const std::string logo = dir + (detail ? "\\Models\\rm_Logo_Hi.x" : "\\Models\\rm_Logo_Lo.x");
    scene_ = rm_->CreateFrame(nullptr);
    auto camera = rm_->CreateFrame(scene_);
    std::vector<FramePtr> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(rm_->CreateFrame(scene_));
    scene_->SetSceneBackgroundRGB(0, 0, 0);
    camera->SetPosition(nullptr, 0, 0, -450);
    viewport_ = rm_->CreateViewport(device_, camera, 0, 0, width, height);
    std::vector<MeshBuilderPtr> meshes;
    for (int i = 0; i < 5; ++i) {
      meshes.push_back(rm_->CreateMeshBuilder());
      meshes[i]->LoadFromFile(i < 4 ? ring : logo, 0, D3DRMLOAD_FROMFILE, nullptr, nullptr);
      meshes[i]->SetQuality(i < 4 ? D3DRMRENDER_GOURAUD : D3DRMRENDER_UNLITFLAT);
    }
    const float scales[] = {1.0f, 1.3f, 1.7f, 2.3f};
    for (int i = 0; i < 4; ++i) {
      if (i > 0) meshes[i]->ScaleMesh(scales[i], scales[i], scales[i]);
      frames[i]->AddVisual(meshes[i]);
    }
    auto texture = rm_->LoadTexture(dir + "\\logo.bmp");
    meshes[4]->SetColorRGB(0.5f, 0.5f, 0.5f);
    meshes[4]->SetTexture(texture);
    meshes[4]->ScaleMesh(0.3f, 0.3f, 0.3f);
    frames[4]->AddVisual(meshes[4]);
    frames[4]->SetPosition(nullptr, 0, 0, 50);
    frames[0]->SetRotation(nullptr, 0, 1, 0, 1.0f);
    frames[1]->SetRotation(nullptr, 0, 0, 0, 1.1f);
    frames[2]->SetRotation(nullptr, 0, 1, 0, 1.0f);
    frames[3]->SetRotation(nullptr, 0, 0, 0, 1.1f);
    viewport_->SetBack(600);
    auto lightFrame = rm_->CreateFrame(scene_);
    light_ = rm_->CreateLightRGB(D3DRMLIGHT_POINT, 1, 0, 0);
    lightFrame->AddLight(light_);
    lightFrame->SetPosition(nullptr, 0, 0, -30);
  }

  // The picture at `time` (advanced in steps of 0.05, as the frame loop
  // does) with the light in `colour`, as 0x00RRGGBB per pixel.
  std::vector<std::uint32_t> Draw(int steps, std::array<float, 3> colour) {
    for (; steps_ < steps; ++steps_) scene_->Move(0.05f);
    light_->SetColorRGB(colour[0], colour[1], colour[2]);
    viewport_->Clear(D3DRMCLEAR_ALL);
    device_->Update();
    viewport_->Render(scene_);
    const PixelView view = back_->Lock();
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(view.width) * view.height);
    for (int y = 0; y < view.height; ++y)
      for (int x = 0; x < view.width; ++x) {
        const std::uint8_t* p = view.data + y * view.pitch + x * BytesPerPixel(view.format);
        std::uint32_t c;
        if (view.format == PixelFormat::RGB565) {
          std::uint16_t q;
          std::memcpy(&q, p, 2);
          const std::uint32_t r = q >> 11, g = (q >> 5) & 63, b = q & 31;
          c = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
        } else {
          std::memcpy(&c, p, 4);
          c &= 0xFFFFFF;
        }
        rgb[static_cast<std::size_t>(y) * view.width + x] = c;
      }
    return rgb;
  }

 private:
  VirtualPlatform v_;
  PlatformPtr platform_;
  std::shared_ptr<DirectX7> dx_;
  std::unique_ptr<FullScreenWindow> window_;
  std::shared_ptr<DirectDraw4> dd_;
  std::shared_ptr<DirectDrawSurface4> primary_, back_;
  std::shared_ptr<Direct3DRM3> rm_;
  std::shared_ptr<Direct3DRMDevice3> device_;
  std::shared_ptr<Direct3DRMViewport2> viewport_;
  FramePtr scene_;
  std::shared_ptr<Direct3DRMLight> light_;
  int steps_ = 0;
};

// ---------------------------------------------------------- comparison

double Psnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
      sum += d * d;
    }
  const double mse = sum / (3.0 * static_cast<double>(a.size()));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// 8 x 8 groups that are all background in one picture while the other has
// geometry in at least a quarter of it: a part missing or misplaced, not an
// edge that falls one pixel differently.
std::vector<std::string> MismatchedGroups(const std::vector<std::uint32_t>& a,
                                          const std::vector<std::uint32_t>& b, int width,
                                          int height, std::uint32_t background) {
  std::vector<std::string> found;
  for (int by = 0; by + 8 <= height; by += 8)
    for (int bx = 0; bx + 8 <= width; bx += 8) {
      int ga = 0, gb = 0;
      for (int y = by; y < by + 8; ++y)
        for (int x = bx; x < bx + 8; ++x) {
          ga += a[static_cast<std::size_t>(y) * width + x] != background;
          gb += b[static_cast<std::size_t>(y) * width + x] != background;
        }
      if ((ga == 0 && gb >= 16) || (gb == 0 && ga >= 16))
        found.push_back("(" + std::to_string(bx) + "," + std::to_string(by) + ") soft " +
                        std::to_string(ga) + " gl " + std::to_string(gb));
    }
  return found;
}

void SaveDiff(const std::string& name, const std::vector<std::uint32_t>& a,
              const std::vector<std::uint32_t>& b, int width, int height) {
  const char* dir = std::getenv("FW_COMPARE_DUMP");
  if (!dir) return;
  QImage image(width * 2, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.setPixel(x, y, 0xFF000000u | a[static_cast<std::size_t>(y) * width + x]);
      image.setPixel(width + x, y, 0xFF000000u | b[static_cast<std::size_t>(y) * width + x]);
    }
  image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

bool GlAvailable(std::string& why) {
  try {
    CreateGlOffscreenRenderer();
    return true;
  } catch (const DxError& e) {
    why = e.what();
    return false;
  }
}

struct Case {
  int detail;
  std::int32_t bpp;
};

class GlCompare : public ::testing::TestWithParam<Case> {};

TEST_P(GlCompare, SameLogoSceneThroughBothDevices) {
  std::string why;
  if (!GlAvailable(why)) GTEST_SKIP() << "no OpenGL context can be made here: " << why;
  const Case c = GetParam();
  SceneData data;
  const int width = 640, height = 480;
  LogoRun soft(kSoftware, width, height, c.bpp, c.detail, data.dir());
  LogoRun gl(kHardware, width, height, c.bpp, c.detail, data.dir());
  struct Moment {
    int steps;
    std::array<float, 3> light;
  };
  // Different turns of the rings and light colours of the cycle.
  const Moment moments[] = {{0, {0.55f, 0.5f, 0.45f}}, {23, {1.0f, 0.1f, 0.0f}},
                            {61, {0.2f, 0.9f, 0.6f}}, {140, {0.0f, 0.3f, 1.0f}}};
  for (const Moment& m : moments) {
    SCOPED_TRACE("step " + std::to_string(m.steps));
    const auto a = soft.Draw(m.steps, m.light);
    const auto b = gl.Draw(m.steps, m.light);
    const std::string name = "detail" + std::to_string(c.detail) + "_" + std::to_string(c.bpp) +
                             "_step" + std::to_string(m.steps);
    SaveDiff(name, a, b, width, height);
    std::size_t lit = 0;
    for (std::uint32_t p : a) lit += p != 0;
    EXPECT_GT(lit, a.size() / 50) << "the scene must cover part of the picture to compare";
    const double psnr = Psnr(a, b);
    EXPECT_GE(psnr, 30.0) << name << (data.generated() ? " (stand-in data)" : "");
    const auto groups = MismatchedGroups(a, b, width, height, 0);
    EXPECT_TRUE(groups.empty()) << name << ": " << groups.size() << " groups, first "
                                << (groups.empty() ? "" : groups.front());
    RecordProperty(name, std::to_string(psnr));
  }
}

INSTANTIATE_TEST_SUITE_P(DetailAndDepth, GlCompare,
                         ::testing::Values(Case{0, 16}, Case{0, 32}, Case{1, 16}, Case{1, 32}),
                         [](const auto& info) {
                           return std::string(info.param.detail ? "High" : "Low") +
                                  std::to_string(info.param.bpp);
                         });

}  // namespace
}  // namespace fw
