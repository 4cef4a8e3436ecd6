// The software device against the OpenGL device (Mesa on an offscreen EGL
// context): the logo scene, built by MainFrm::InitScene as the full-screen
// run builds it, drawn at fixed times through both into virtual-display
// back buffers, at low and high detail, 16 and 32 bits, must give nearly
// the same picture.
#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fullscreen/mainfrm.h"
#include "platform/gl/gl_device.h"
#include "platform/rm/d3drm.h"
#include "tests/support/system_rig.h"

namespace fw {
namespace {

constexpr const char* kSoftware = IID_IDirect3DRGBDevice;
constexpr const char* kHardware = IID_IDirect3DHALDevice;

// ---------------------------------------------------------------- a run

// One full-screen set-up on the virtual display with one device, and the
// logo screen's scene built by MainFrm::InitScene on the generated data.
class LogoRun {
 public:
  LogoRun(const std::string& guid, std::int32_t width, std::int32_t height, std::int32_t bpp,
          std::int16_t detail)
      : rig_({}, test::HalDevice::OpenGl) {
    rig_.SetUpDisplay(width, height, bpp, guid);
    rig_.SetDeviceStates();
    rig_.mf->InitScene(width, height, detail);
  }

  // The picture after `steps` moves of 0.05 (as the frame loop makes)
  // with the light in `colour`, as 0x00RRGGBB per pixel.
  // With text, the frame loop's text is drawn over the picture as well.
  std::vector<std::uint32_t> Draw(int steps, std::array<float, 3> colour,
                                  const char* text = nullptr) {
    MainFrm& m = *rig_.mf;
    for (; steps_ < steps; ++steps_) m.Scene->Move(0.05f);
    m.Light->SetColorRGB(colour[0], colour[1], colour[2]);
    m.Viewport->Clear(D3DRMCLEAR_ALL);
    m.Device->Update();
    m.Viewport->Render(m.Scene);
    if (text) {
      m.BackBuffer->SetForeColor(PackRGB(128, 128, 128));
      m.BackBuffer->DrawText(1, 1, text, false);
    }
    const PixelView view = m.BackBuffer->Lock();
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
  test::SystemRig rig_;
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
  std::int16_t detail;
  std::int32_t bpp;
};

class GlCompare : public ::testing::TestWithParam<Case> {};

TEST_P(GlCompare, SameLogoSceneThroughBothDevices) {
  std::string why;
  if (!GlAvailable(why)) GTEST_SKIP() << "no OpenGL context can be made here: " << why;
  const Case c = GetParam();
  const int width = 640, height = 480;
  LogoRun soft(kSoftware, width, height, c.bpp, c.detail);
  LogoRun gl(kHardware, width, height, c.bpp, c.detail);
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
    EXPECT_GE(psnr, 30.0) << name;
    const auto groups = MismatchedGroups(a, b, width, height, 0);
    EXPECT_TRUE(groups.empty()) << name << ": " << groups.size() << " groups, first "
                                << (groups.empty() ? "" : groups.front());
    RecordProperty(name, std::to_string(psnr));
  }
}

// The frame-rate text lands on top of what either device drew, glyph for
// glyph the same, whenever the device gets its picture into memory.
TEST_P(GlCompare, TextOverThePictureIsTheSameOnBothDevices) {
  std::string why;
  if (!GlAvailable(why)) GTEST_SKIP() << "no OpenGL context can be made here: " << why;
  const Case c = GetParam();
  const int width = 640, height = 480;
  LogoRun soft(kSoftware, width, height, c.bpp, c.detail);
  LogoRun gl(kHardware, width, height, c.bpp, c.detail);
  const auto a = soft.Draw(5, {1.0f, 0.2f, 0.1f}, "FPS: 123");
  const auto b = gl.Draw(5, {1.0f, 0.2f, 0.1f}, "FPS: 123");
  const std::uint32_t grey = c.bpp == 16 ? 0x848284u : 0x808080u;  // 128 grey in RGB565
  int text = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 100; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      if (a[i] != grey) continue;
      ++text;
      ASSERT_EQ(b[i], grey) << x << "," << y;
    }
  EXPECT_GT(text, 30);
}

INSTANTIATE_TEST_SUITE_P(DetailAndDepth, GlCompare,
                         ::testing::Values(Case{0, 16}, Case{0, 32}, Case{1, 16}, Case{1, 32}),
                         [](const auto& info) {
                           return std::string(info.param.detail ? "High" : "Low") +
                                  std::to_string(info.param.bpp);
                         });

}  // namespace
}  // namespace fw
