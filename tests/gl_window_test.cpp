// The OpenGL device in a window, on a stand-in for a display's GL window
// context (an EGL pbuffer the size of the chain, so no display server is
// needed): the picture drawn straight into the window's framebuffer is the
// one a memory surface gets, the right way up with the text at the top
// left, and the chain sets its swap interval once however often it flips.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/dx7.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/gl_device.h"
#include "platform/gl/gl_renderer.h"
#include "platform/gl/gl_window.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/virtual/virtual_display.h"
#include "platform/rm/d3drm.h"
#include "platform/rm/rm_renderer.h"

namespace fw {
namespace {

constexpr int kWidth = 160, kHeight = 120;

struct ContextLog {
  std::vector<int> intervals;
  int swaps = 0;
};

// A window context whose "window" is a pbuffer of kWidth x kHeight.
class PbufferContext final : public GlWindowContext {
 public:
  explicit PbufferContext(ContextLog* log) : log_(log) {
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) return;
    display_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr) ||
        !eglBindAPI(EGL_OPENGL_API))
      return;
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_BIT,   EGL_RED_SIZE,     8,
                                    EGL_GREEN_SIZE,   8,                EGL_BLUE_SIZE,
                                    8,                EGL_ALPHA_SIZE,   0,
                                    EGL_DEPTH_SIZE,   24,               EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display_, configAttribs, &config, 1, &count) || count < 1) return;
    const EGLint surfaceAttribs[] = {EGL_WIDTH, kWidth, EGL_HEIGHT, kHeight, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, surfaceAttribs);
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttribs);
  }
  ~PbufferContext() override {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  }
  bool Usable() const { return surface_ != EGL_NO_SURFACE && context_ != EGL_NO_CONTEXT; }

  bool CoreProfile() const override { return true; }
  void* ProcAddress(const char* name) override {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
  }
  void MakeCurrent() override {
    if (!eglMakeCurrent(display_, surface_, surface_, context_))
      throw DxError(D3DRMERR_BADDEVICE, "the pbuffer context cannot be made current");
  }
  void SwapBuffers() override { ++log_->swaps; }
  void SetSwapInterval(int interval) override { log_->intervals.push_back(interval); }
  void DrawableSize(int& width, int& height) override { width = kWidth, height = kHeight; }
  bool WindowAlive() const override { return true; }

 private:
  ContextLog* log_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
};

// A display with the OpenGL capability whose contexts are pbuffers.
class PbufferDisplay final : public VirtualDisplay {
 public:
  explicit PbufferDisplay(ContextLog* log) : log_(log) {}
  bool OffersOpenGl() override { return true; }
  std::unique_ptr<GlWindowContext> CreateGlContext(SwapChain&) override {
    auto c = std::make_unique<PbufferContext>(log_);
    if (!c->Usable()) throw DxError(D3DRMERR_BADDEVICE, "no pbuffer context here");
    c->MakeCurrent();
    return c;
  }

 private:
  ContextLog* log_;
};

// The primary chain of a kWidth x kHeight x 32 mode on that display.
std::unique_ptr<SwapChain> ExclusiveChain(PbufferDisplay& display) {
  display.SetModes({{kWidth, kHeight, 32, 60}});
  const WindowHandle window = display.CreateWindow({}, {});
  display.SetCooperativeLevel(window, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
  display.SetDisplayMode(kWidth, kHeight, 32, 0, 0);
  return display.CreateSwapChain(1);
}

// The window framebuffer's pixels as 0x00RRGGBB, top row first.
std::vector<std::uint32_t> WindowPixels(gl::Renderer& renderer) {
  const gl::Api& gl = renderer.context().api();
  std::vector<std::uint32_t> rows(std::size_t(kWidth) * kHeight);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.ReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
  std::vector<std::uint32_t> top(rows.size());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      top[std::size_t(y) * kWidth + x] = rows[std::size_t(kHeight - 1 - y) * kWidth + x] & 0xFFFFFF;
  return top;
}

int ChannelGap(std::uint32_t a, std::uint32_t b) {
  int gap = 0;
  for (int shift : {0, 8, 16})
    gap = std::max(gap, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return gap;
}

class GlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      auto probe = std::make_unique<PbufferContext>(&log_);
      if (!probe->Usable()) GTEST_SKIP() << "no EGL pbuffer context can be made here";
    } catch (const DxError& e) {
      GTEST_SKIP() << e.what();
    }
  }
  ContextLog log_;
};

// A textured, lit ring of the program's own data drawn twice by the GL
// renderer: into memory, and through the window path.
TEST_F(GlWindow, DrawsInTheWindowWhatAMemorySurfaceGets) {
  VirtualPlatform v = MakeVirtualPlatform();
  auto rm = std::make_shared<Direct3DRM3>(v.platform);
  MeshBuilderPtr mesh = rm->CreateMeshBuilder();
  mesh->LoadFromFile(std::string(FW_BIN_DIR) + "/Models/rm_Torus_Lo.x", 0, 0, nullptr, nullptr);
  mesh->SetTexture(rm->LoadTexture(std::string(FW_BIN_DIR) + "/logo.bmp"));
  RMFrameSetup s{};
  s.x = 0, s.y = 0, s.width = kWidth, s.height = kHeight;
  s.front = 1, s.back = 600, s.tanHalfFovY = 0.5f;
  s.quality = D3DRMRENDER_GOURAUD;
  s.textureQuality = D3DRMTEXTURE_LINEAR;
  s.renderMode = D3DRMRENDERMODE_BLENDEDTRANSPARENCY;
  s.lights.push_back({{0, 40, 0}, {1, 0.8f, 0.6f}});
  Matrix4 place;
  place.m[13] = 20;   // above the middle, so a picture upside down shows
  place.m[14] = 100;  // in front of the camera
  s.items.push_back({mesh.get(), place});

  std::unique_ptr<RMRenderer> offscreen;
  try {
    offscreen = CreateGlOffscreenRenderer();
  } catch (const DxError& e) {
    GTEST_SKIP() << e.what();
  }
  auto& memoryRenderer = static_cast<gl::Renderer&>(*offscreen);
  std::vector<std::uint32_t> want(std::size_t(kWidth) * kHeight);
  const PixelView memory{reinterpret_cast<std::uint8_t*>(want.data()), kWidth, kHeight,
                         kWidth * 4, PixelFormat::XRGB8888};
  const std::int32_t grey = PackRGB(128, 128, 128);
  const std::array<float, 3> background{0.1f, 0.1f, 0.2f};
  memoryRenderer.Clear(memory, 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, background);
  memoryRenderer.Render(memory, s);
  QtToolkit text(nullptr);
  memoryRenderer.DrawText(text, memory, 1, 1, "FPS: 123", grey);
  for (auto& p : want) p &= 0xFFFFFF;

  auto display = std::make_shared<PbufferDisplay>(&log_);
  auto chain = ExclusiveChain(*display);
  auto renderer = std::make_shared<gl::Renderer>(
      gl::CreateWindowContext(display->CreateGlContext(*chain)));
  gl::WindowSwapChain window(std::move(chain), display, renderer);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const PixelView target = window.BackBuffer();
    ASSERT_EQ(target.data, nullptr);
    renderer->Clear(target, 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, background);
    renderer->Render(target, s);
    window.DrawText(text, 1, 1, "FPS: 123", grey);
    const std::vector<std::uint32_t> got = WindowPixels(*renderer);
    int differ = 0, ring = 0, text = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      differ += ChannelGap(want[i], got[i]) > 8;
      ring += want[i] != 0x1A1A33u && want[i] != 0x808080u;
    }
    EXPECT_GT(ring, kWidth * kHeight / 20) << "the ring is drawn";
    // The same triangles rasterised the other way up: colours a rounding
    // step apart, and a different colour only on some edge pixels.
    EXPECT_LE(differ, int(want.size()) / 50) << differ << " pixels differ";
    // The text comes from the same glyph image: exactly where memory has it.
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 80; ++x)
        if (want[std::size_t(y) * kWidth + x] == 0x808080u) {
          ++text;
          ASSERT_EQ(got[std::size_t(y) * kWidth + x], 0x808080u) << x << "," << y;
        }
    EXPECT_GT(text, 30);
    window.Flip(true);
  }
}

TEST_F(GlWindow, SetsTheSwapIntervalOncePerChain) {
  struct Case {
    const char* vblankMode;  // null: not set
    int interval;
  };
  const Case cases[] = {{nullptr, 1}, {"1", 1}, {"0", 0}};
  const char* saved = std::getenv("vblank_mode");
  const std::string keep = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vblankMode ? c.vblankMode : "unset");
    if (c.vblankMode)
      setenv("vblank_mode", c.vblankMode, 1);
    else
      unsetenv("vblank_mode");
    log_ = {};
    auto display = std::make_shared<PbufferDisplay>(&log_);
    auto chain = ExclusiveChain(*display);
    auto renderer = std::make_shared<gl::Renderer>(
        gl::CreateWindowContext(display->CreateGlContext(*chain)));
    gl::WindowSwapChain window(std::move(chain), display, renderer);
    for (int frame = 0; frame < 5; ++frame) {
      renderer->Clear(window.BackBuffer(), 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, {0, 0, 0});
      window.Flip(frame % 2 == 0);  // with and without DDFLIP_WAIT
    }
    EXPECT_EQ(log_.intervals, std::vector<int>{c.interval});
    EXPECT_EQ(log_.swaps, 5);
  }
  if (saved)
    setenv("vblank_mode", keep.c_str(), 1);
  else
    unsetenv("vblank_mode");
}

}  // namespace
}  // namespace fw
