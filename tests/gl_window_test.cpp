// The OpenGL device in a window, on a stand-in for a display's GL window
// context (an EGL pbuffer the size of the chain, so no display server is
// needed): the picture drawn straight into the window's framebuffer is the
// one a memory surface gets, the right way up with the text at the top
// left, the chain sets its swap interval once however often it flips, and
// the device made through the platform hands its frames to the display's
// chain, which a second device on that chain shares; what the device
// holds is given back when the screen is lost and, with its context, when
// the window goes; unpaced frames split in two for the driver draw what
// whole ones draw.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
#include "tests/support/rm_models.h"

namespace fw {
namespace {

constexpr int kWidth = 160, kHeight = 120;

struct ContextLog {
  std::vector<int> intervals;
  int swaps = 0;
  int contexts = 0;  // made by the display
  int closed = 0;    // destroyed again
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
    ++log_->closed;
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

// The virtual display's chain made to show OpenGL frames as a display with
// the capability does: once the device's frames are set they replace its
// buffers, and the lost state stays the inner chain's.
class GlShowingChain final : public SwapChain {
 public:
  GlShowingChain(std::unique_ptr<SwapChain> inner, WindowHandle window)
      : inner_(std::move(inner)), window_(window) {}

  std::int32_t BackBufferCount() const override { return inner_->BackBufferCount(); }
  PixelView BackBuffer() override {
    if (!frames_) return inner_->BackBuffer();
    const PixelView memory = inner_->BackBuffer();  // throws while lost
    frames_->Prepare();
    return PixelView{nullptr, memory.width, memory.height, 0, memory.format};
  }
  void Flip(bool wait) override {
    if (!frames_) return inner_->Flip(wait);
    if (inner_->IsLost()) throw DxError(DDERR_SURFACELOST, "Flip: the surfaces are lost");
    frames_->Present();
  }
  bool IsLost() const override { return inner_->IsLost(); }
  void Restore() override { inner_->Restore(); }
  std::uint64_t Restores() const override { return inner_->Restores(); }
  void DrawText(Toolkit& toolkit, std::int32_t x, std::int32_t y, const std::string& text,
                std::int32_t packedColor) override {
    if (!frames_) return inner_->DrawText(toolkit, x, y, text, packedColor);
    frames_->DrawText(toolkit, BackBuffer(), x, y, text, packedColor);
  }
  WindowHandle Window() const override { return window_; }
  void ShowGlFrames(std::shared_ptr<GlChainFrames> frames) override { frames_ = std::move(frames); }
  std::shared_ptr<GlChainFrames> GlFrames() const override { return frames_; }

 private:
  std::unique_ptr<SwapChain> inner_;
  WindowHandle window_;
  std::shared_ptr<GlChainFrames> frames_;
};

// A display with the OpenGL capability whose contexts are pbuffers.
class PbufferDisplay final : public VirtualDisplay {
 public:
  explicit PbufferDisplay(ContextLog* log) : log_(log) {}
  bool OffersOpenGl() override { return true; }
  std::unique_ptr<GlWindowContext> CreateGlContext(WindowHandle window) override {
    if (window != ExclusiveWindow()) throw DxError(DDERR_SURFACELOST, "not the chain's window");
    auto c = std::make_unique<PbufferContext>(log_);
    if (!c->Usable()) throw DxError(D3DRMERR_BADDEVICE, "no pbuffer context here");
    c->MakeCurrent();
    ++log_->contexts;
    return c;
  }
  std::unique_ptr<SwapChain> CreateSwapChain(std::int32_t backBuffers) override {
    return std::make_unique<GlShowingChain>(VirtualDisplay::CreateSwapChain(backBuffers),
                                            ExclusiveWindow());
  }

 private:
  ContextLog* log_;
};

// The primary chain of a mode of that depth (kWidth x kHeight unless given)
// on a display with pbuffer contexts, its frames drawn by a GL renderer in the window's
// context as the device draws them.
struct WindowChain {
  std::shared_ptr<PbufferDisplay> display;
  std::unique_ptr<SwapChain> chain;
  std::shared_ptr<gl::Renderer> renderer;
};

WindowChain ExclusiveChain(ContextLog* log, std::int32_t bpp = 32, int width = kWidth,
                           int height = kHeight) {
  WindowChain w;
  w.display = std::make_shared<PbufferDisplay>(log);
  w.display->SetModes({{width, height, bpp, 60}});
  const WindowHandle window = w.display->CreateWindow({}, {});
  w.display->SetCooperativeLevel(window, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
  w.display->SetDisplayMode(width, height, bpp, 0, 0);
  w.chain = w.display->CreateSwapChain(1);
  w.renderer = std::make_shared<gl::Renderer>(
      gl::CreateWindowContext(w.display->CreateGlContext(w.chain->Window())));
  w.chain->ShowGlFrames(
      std::make_shared<gl::WindowFrames>(w.display, w.chain->Window(), w.renderer));
  return w;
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

// A memory surface's pixels as 0x00RRGGBB (16-bit ones widened as the
// software device shows them).
std::vector<std::uint32_t> MemoryPixels(const std::vector<std::uint8_t>& memory,
                                        PixelFormat format) {
  std::vector<std::uint32_t> out(std::size_t(kWidth) * kHeight);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (format == PixelFormat::RGB565) {
      std::uint16_t p;
      std::memcpy(&p, &memory[2 * i], 2);
      out[i] = Expand565(p);
    } else {
      std::uint32_t p;
      std::memcpy(&p, &memory[4 * i], 4);
      out[i] = p & 0xFFFFFF;
    }
  }
  return out;
}

// Whether 0x00RRGGBB is a 16-bit colour: each channel a 5- or 6-bit value
// widened by repeating its top bits, or (exact) by rounding k * 255 / max.
bool Is16BitColour(std::uint32_t p, bool roundedToo) {
  for (int shift : {0, 8, 16}) {
    const int v = int((p >> shift) & 0xFF), bits = shift == 8 ? 6 : 5;
    const int k = v >> (8 - bits), max = (1 << bits) - 1;
    const int widened = (k << (8 - bits)) | (k >> (2 * bits - 8));
    const int kr = (v * max + 127) / 255;
    if (v != widened && !(roundedToo && v == (kr * 255 + max / 2) / max)) return false;
  }
  return true;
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

// A lit frame set-up of the whole kWidth x kHeight view with one item.
RMFrameSetup OneItem(const Direct3DRMMeshBuilder3* mesh, float above) {
  RMFrameSetup s{};
  s.x = 0, s.y = 0, s.width = kWidth, s.height = kHeight;
  s.front = 1, s.back = 600, s.tanHalfFovY = 0.5f;
  s.quality = D3DRMRENDER_GOURAUD;
  s.textureQuality = D3DRMTEXTURE_LINEAR;
  s.renderMode = D3DRMRENDERMODE_BLENDEDTRANSPARENCY;
  s.lights.push_back({{0, 40, 0}, {1, 0.8f, 0.6f}});
  Matrix4 place;
  place.m[13] = above;  // off the middle, so a picture upside down shows
  place.m[14] = 100;    // in front of the camera
  s.items.push_back({mesh, place});
  return s;
}

// A background that dithers on 16-bit frames (0x1A1A33 lies between 16-bit
// steps), so a pattern laid the wrong way up shows.
const std::array<float, 3> kBackground{0.1f, 0.1f, 0.2f};

// The program's low-detail ring with the logo bitmap on it.
MeshBuilderPtr TexturedRing(Direct3DRM3& rm) {
  MeshBuilderPtr mesh = rm.CreateMeshBuilder();
  mesh->LoadFromFile(std::string(FW_BIN_DIR) + "/Models/rm_Torus_Lo.x", 0, 0, nullptr, nullptr);
  mesh->SetTexture(rm.LoadTexture(std::string(FW_BIN_DIR) + "/logo.bmp"));
  return mesh;
}

// A textured, lit ring of the program's own data drawn twice by the GL
// renderer, at each depth: into memory, and through the window path, where
// it is drawn straight into the window (the picture is there before the
// flip) and every pixel is the colour the memory surface shows.
TEST_F(GlWindow, DrawsInTheWindowWhatAMemorySurfaceGets) {
  VirtualPlatform v = MakeVirtualPlatform();
  auto rm = std::make_shared<Direct3DRM3>(v.platform);
  MeshBuilderPtr mesh = TexturedRing(*rm);
  const RMFrameSetup s = OneItem(mesh.get(), 20);

  std::unique_ptr<RMRenderer> offscreen;
  try {
    offscreen = CreateGlOffscreenRenderer();
  } catch (const DxError& e) {
    GTEST_SKIP() << e.what();
  }
  auto& memoryRenderer = static_cast<gl::Renderer&>(*offscreen);
  QtToolkit text(nullptr);
  const std::int32_t grey = PackRGB(128, 128, 128);
  for (const std::int32_t bpp : {32, 16}) {
    SCOPED_TRACE(bpp);
    const PixelFormat format = bpp == 16 ? PixelFormat::RGB565 : PixelFormat::XRGB8888;
    const int bytes = bpp / 8;
    std::vector<std::uint8_t> memory(std::size_t(kWidth) * kHeight * bytes);
    const PixelView view{memory.data(), kWidth, kHeight, kWidth * bytes, format};
    memoryRenderer.Clear(view, 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, kBackground);
    memoryRenderer.Render(view, s);
    memoryRenderer.DrawText(text, view, 1, 1, "FPS: 123", grey);
    const std::vector<std::uint32_t> want = MemoryPixels(memory, format);
    const std::uint32_t background = want.back();
    const std::uint32_t glyph = bpp == 16 ? Expand565(Pack565(0x808080u)) : 0x808080u;

    log_ = {};
    WindowChain w = ExclusiveChain(&log_, bpp);
    SwapChain& window = *w.chain;
    const auto& renderer = w.renderer;
    for (int frame = 0; frame < 2; ++frame) {
      SCOPED_TRACE(frame);
      const PixelView target = window.BackBuffer();
      ASSERT_EQ(target.data, nullptr);
      ASSERT_EQ(target.format, format);
      renderer->Clear(target, 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, kBackground);
      renderer->Render(target, s);
      window.DrawText(text, 1, 1, "FPS: 123", grey);
      const std::vector<std::uint32_t> got = WindowPixels(*renderer);
      int differ = 0, ring = 0, glyphs = 0, not16 = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        differ += ChannelGap(want[i], got[i]) > 8;
        ring += ChannelGap(want[i], background) > 8 && want[i] != glyph;
        not16 += bpp == 16 && !Is16BitColour(got[i], false);
      }
      EXPECT_GT(ring, kWidth * kHeight / 20) << "the ring is drawn";
      // The same triangles rasterised the other way up: colours a rounding
      // step apart, and a different colour only on some edge pixels.
      EXPECT_LE(differ, int(want.size()) / 50) << differ << " pixels differ";
      EXPECT_EQ(not16, 0) << "pixels of a 16-bit frame that no 16-bit colour shows";
      // The cleared background at the bottom, where the ring is not: on
      // 16-bit frames its dither pattern, pixel for pixel.
      int cleared = 0;
      for (int y = kHeight - 8; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const std::size_t i = std::size_t(y) * kWidth + x;
          if (ChannelGap(want[i], background) > 8) continue;
          ++cleared;
          ASSERT_EQ(got[i], want[i]) << x << "," << y;
        }
      EXPECT_GT(cleared, kWidth * 4);
      // The text comes from the same glyph image: exactly where memory has it.
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
          if (want[std::size_t(y) * kWidth + x] == glyph) {
            ++glyphs;
            ASSERT_EQ(got[std::size_t(y) * kWidth + x], glyph) << x << "," << y;
          }
      EXPECT_GT(glyphs, 30);
      window.Flip(true);
    }
  }
}

// A frame of another shape than the window (an emulated mode in a window
// the output's size): shown scaled with its aspect kept, centred, black
// beside it: at the sides of a square frame, above and below a wide one.
// Before each flip the window is filled with another colour, as a swap may
// hand back a buffer that holds an earlier frame: the bands are black again
// every frame.
TEST_F(GlWindow, AFrameOfAnotherShapeKeepsItsAspectWithBlackBesideIt) {
  struct Case {
    int frameW, frameH;
    int x0, y0, w, h;  // where the picture lands in the kWidth x kHeight window
  };
  const Case cases[] = {
      {kHeight / 2, kHeight / 2, (kWidth - kHeight) / 2, 0, kHeight, kHeight},
      // 71 rows left over: 35 above, 36 below (a band put the wrong way up
      // leaves a row uncleared)
      {kWidth, 49, 0, 35, kWidth, 49},
  };
  const std::array<float, 3> white{1, 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frameW) + "x" + std::to_string(c.frameH));
    WindowChain w = ExclusiveChain(&log_, 32, c.frameW, c.frameH);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      w.renderer->Clear(w.chain->BackBuffer(), 0, 0, c.frameW, c.frameH, D3DRMCLEAR_ALL, white);
      const gl::Api& gl = w.renderer->context().api();
      gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      gl.Disable(GL_SCISSOR_TEST);
      gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      gl.ClearColor(1, 0, 1, 1);
      gl.Clear(GL_COLOR_BUFFER_BIT);
      w.chain->Flip(true);
      const std::vector<std::uint32_t> got = WindowPixels(*w.renderer);
      int wrong = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const bool inside = x >= c.x0 && x < c.x0 + c.w && y >= c.y0 && y < c.y0 + c.h;
          wrong += got[std::size_t(y) * kWidth + x] != (inside ? 0xFFFFFFu : 0u);
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// See-through faces on a 16-bit chain: blended in the window's 8 bits a
// channel they would show colours no 16-bit frame holds; from the frame
// after the first that has them, the chain keeps them in 16 bits.
TEST_F(GlWindow, SeeThroughFacesOnA16BitChainShowOnly16BitColours) {
  VirtualPlatform v = MakeVirtualPlatform();
  auto rm = std::make_shared<Direct3DRM3>(v.platform);
  test::ScratchDir dir;
  MeshBuilderPtr veil = rm->CreateMeshBuilder();
  veil->LoadFromFile(
      dir.Write("veil.x", test::XText(test::Quad(-30, -20, 30, 20, test::Coloured(0.9f, 0.6f, 0.3f,
                                                                                    0.45f)))),
      0, 0, nullptr, nullptr);
  const RMFrameSetup s = OneItem(veil.get(), 0);

  WindowChain w = ExclusiveChain(&log_, 16);
  SwapChain& window = *w.chain;
  const auto& renderer = w.renderer;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const PixelView target = window.BackBuffer();
    renderer->Clear(target, 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, kBackground);
    renderer->Render(target, s);
    window.Flip(true);
    const std::vector<std::uint32_t> got = WindowPixels(*renderer);
    const std::uint32_t middle = got[std::size_t(kHeight / 2) * kWidth + kWidth / 2];
    EXPECT_GT(ChannelGap(middle, got.back()), 40) << "the veil is drawn";
    if (frame == 0) continue;
    int not16 = 0;
    for (std::uint32_t p : got) not16 += !Is16BitColour(p, true);
    EXPECT_EQ(not16, 0) << "pixels that no 16-bit colour shows";
  }
}

// The pixels of the textured ring drawn into the chain's window, after a
// clear and the frame-rate text.
std::vector<std::uint32_t> DrawRing(WindowChain& w, const RMFrameSetup& s, Toolkit& text) {
  const PixelView target = w.chain->BackBuffer();
  w.renderer->Clear(target, 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, kBackground);
  w.renderer->Render(target, s);
  w.chain->DrawText(text, 1, 1, "FPS: 12", PackRGB(128, 128, 128));
  return WindowPixels(*w.renderer);
}

// The screen taken during a run: the uploads are given back, and the next
// frame uploads them again and draws the same picture.
TEST_F(GlWindow, GivesBackItsUploadsWhileTheScreenIsLostAndDrawsTheSameAfterwards) {
  VirtualPlatform v = MakeVirtualPlatform();
  auto rm = std::make_shared<Direct3DRM3>(v.platform);
  MeshBuilderPtr mesh = TexturedRing(*rm);
  const RMFrameSetup s = OneItem(mesh.get(), 20);
  QtToolkit text(nullptr);

  WindowChain w = ExclusiveChain(&log_);
  const int closed = log_.closed;  // the fixture's probe context
  const std::vector<std::uint32_t> before = DrawRing(w, s, text);
  ASSERT_EQ(w.renderer->MeshUploads(), 1);
  ASSERT_EQ(w.renderer->TextureUploads(), 1);
  w.renderer->ReleaseWorkingMemory();
  const std::vector<std::uint32_t> after = DrawRing(w, s, text);
  EXPECT_EQ(w.renderer->MeshUploads(), 2) << "the mesh is uploaded again";
  EXPECT_EQ(w.renderer->TextureUploads(), 2) << "the texture is uploaded again";
  EXPECT_EQ(after, before);
  EXPECT_EQ(log_.closed, closed) << "the context stays while the window does";
}

// The window about to go (the end of a run): the context is destroyed
// then, while it can still be made current, and from then on everything
// the chain asks of the frames says the surface is lost, the renderer's
// own release included; the renderer goes later without touching the GL.
// The next run's window and context draw the same picture again.
TEST_F(GlWindow, GivesBackItsContextWhenTheWindowGoesAndTheNextRunDrawsTheSame) {
  VirtualPlatform v = MakeVirtualPlatform();
  auto rm = std::make_shared<Direct3DRM3>(v.platform);
  MeshBuilderPtr mesh = TexturedRing(*rm);
  const RMFrameSetup s = OneItem(mesh.get(), 20);
  QtToolkit text(nullptr);

  std::vector<std::uint32_t> first;
  {
    WindowChain w = ExclusiveChain(&log_);
    first = DrawRing(w, s, text);
    w.chain->Flip(true);
    const int probes = log_.closed;  // the fixture's probe context
    w.chain->GlFrames()->WindowClosing();
    EXPECT_EQ(log_.closed, probes + 1) << "the context is destroyed with the window's end";
    auto lost = [](auto&& call) {
      try {
        call();
      } catch (const DxError& e) {
        return e.code() == DDERR_SURFACELOST;
      }
      return false;
    };
    EXPECT_TRUE(lost([&] { w.chain->BackBuffer(); }));
    EXPECT_TRUE(lost([&] { w.chain->Flip(true); }));
    EXPECT_TRUE(lost([&] { w.chain->DrawText(text, 1, 1, "FPS: 12", 0); }));
    const PixelView window{nullptr, kWidth, kHeight, 0, PixelFormat::XRGB8888};
    EXPECT_TRUE(lost([&] { w.renderer->Render(window, s); }));
    EXPECT_TRUE(lost([&] {
      w.renderer->Clear(window, 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, kBackground);
    }));
    w.renderer->ReleaseWorkingMemory();  // the viewport's release after the run: nothing left
    w.chain->GlFrames()->WindowClosing();
    EXPECT_EQ(log_.closed, probes + 1) << "closed once";
  }
  WindowChain next = ExclusiveChain(&log_);
  EXPECT_EQ(DrawRing(next, s, text), first);
}

// Window frames handed to the driver in two parts, once a frame however
// many renders it has: the picture is the one a frame sent whole gets,
// pixel for pixel, at both depths (two rings, so the split falls in the
// second). A chain made with pacing off times its frames both ways, one
// made with pacing on sends them whole.
TEST_F(GlWindow, AnUnpacedFrameSplitOnceIsTheFrameSentWhole) {
  VirtualPlatform v = MakeVirtualPlatform();
  auto rm = std::make_shared<Direct3DRM3>(v.platform);
  MeshBuilderPtr ring = rm->CreateMeshBuilder();
  ring->LoadFromFile(std::string(FW_BIN_DIR) + "/Models/rm_Torus_Hi.x", 0, 0, nullptr, nullptr);
  RMFrameSetup s = OneItem(ring.get(), 20);
  Matrix4 second = s.items[0].modelToCamera;
  second.m[13] = -15;
  second.m[14] = 160;
  s.items.push_back({ring.get(), second});

  const char* saved = std::getenv("vblank_mode");
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* vblankMode;  // null: not set
    bool splits;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"0", true}}) {
    SCOPED_TRACE(c.vblankMode ? c.vblankMode : "unset");
    if (c.vblankMode)
      setenv("vblank_mode", c.vblankMode, 1);
    else
      unsetenv("vblank_mode");
    for (const std::int32_t bpp : {32, 16}) {
      SCOPED_TRACE(bpp);
      log_ = {};
      WindowChain w = ExclusiveChain(&log_, bpp);
      std::vector<std::uint32_t> pictures[3];
      for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Two frames the case's way, then one the other way.
        const bool split = frame < 2 ? c.splits : !c.splits;
        if (frame == 0) {
          // The chain's own choice: timed when unpaced.
          EXPECT_EQ(w.renderer->SplitMode(),
                    c.splits ? gl::Renderer::Split::Timed : gl::Renderer::Split::Never);
          w.renderer->SplitFrames(c.splits ? gl::Renderer::Split::Always
                                           : gl::Renderer::Split::Never);
        }
        if (frame == 2)
          w.renderer->SplitFrames(split ? gl::Renderer::Split::Always : gl::Renderer::Split::Never);
        const int before = w.renderer->SplitFlushes();
        const PixelView target = w.chain->BackBuffer();
        w.renderer->Clear(target, 0, 0, kWidth, kHeight, D3DRMCLEAR_ALL, kBackground);
        w.renderer->Render(target, s);
        pictures[frame] = WindowPixels(*w.renderer);
        w.renderer->Render(target, s);  // a second render: no second split
        EXPECT_EQ(w.renderer->SplitFlushes() - before, split ? 1 : 0);
        w.chain->Flip(true);
      }
      int ring = 0;
      for (std::uint32_t p : pictures[0]) ring += ChannelGap(p, pictures[0].back()) > 8;
      EXPECT_GT(ring, kWidth * kHeight / 10) << "the rings are drawn";
      EXPECT_TRUE(pictures[1] == pictures[0]);
      EXPECT_TRUE(pictures[2] == pictures[0]);
    }
  }
  if (saved)
    setenv("vblank_mode", keep.c_str(), 1);
  else
    unsetenv("vblank_mode");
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
    WindowChain w = ExclusiveChain(&log_);
    SwapChain& window = *w.chain;
    const auto& renderer = w.renderer;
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

// The device as the program makes it, through the platform's registry on a
// display with the OpenGL capability: its context is made on the window
// the chain names, the chain then shows the device's frames (its back
// buffer has no memory, its flips are the context's swaps), and a second
// device on the same chain draws into the same frame with no second
// context.
TEST_F(GlWindow, TheDisplaysChainShowsTheDevicesFramesAndASecondDeviceSharesThem) {
  auto display = std::make_shared<PbufferDisplay>(&log_);
  display->SetModes({{kWidth, kHeight, 32, 60}});
  auto log = std::make_shared<CallLog>();
  auto platform = std::make_shared<Platform>();
  platform->display = display;
  platform->toolkit = std::make_shared<VirtualToolkit>(display, log, ".");
  RegisterGlDevice(*platform);
  auto dx = std::make_shared<DirectX7>(platform);
  auto dd = dx->DirectDraw4Create("");
  const WindowHandle window = display->CreateWindow({}, {});
  dd->SetCooperativeLevel(window, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
  dd->SetDisplayMode(kWidth, kHeight, 32, 0, 0);
  DDSURFACEDESC2 desc;
  desc.lFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  desc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
  desc.lBackBufferCount = 1;
  auto primary = dd->CreateSurface(desc);
  DDSCAPS2 caps;
  caps.lCaps = DDSCAPS_BACKBUFFER;
  auto back = primary->GetAttachedSurface(caps);
  SwapChain& chain = *back->chain().swap;
  ASSERT_EQ(chain.GlFrames(), nullptr);
  ASSERT_NE(chain.BackBuffer().data, nullptr) << "memory until a device draws there";

  auto rm = dx->Direct3DRMCreate();
  auto first = rm->CreateDeviceFromSurface(IID_IDirect3DHALDevice, dd, back, 0);
  const std::shared_ptr<GlChainFrames> frames = chain.GlFrames();
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(&*back->chain().swap, &chain) << "the display's chain stays the chain";
  EXPECT_EQ(chain.BackBuffer().data, nullptr);
  EXPECT_EQ(log_.contexts, 1);
  EXPECT_EQ(log_.intervals, std::vector<int>{1});

  auto second = rm->CreateDeviceFromSurface(IID_IDirect3DHALDevice, dd, back, 0);
  EXPECT_EQ(chain.GlFrames(), frames);
  EXPECT_EQ(log_.contexts, 1) << "the second device made a context of its own";
  for (const auto& device : {first, second}) {
    auto scene = rm->CreateFrame(nullptr);
    auto camera = rm->CreateFrame(scene);
    auto viewport = rm->CreateViewport(device, camera, 0, 0, kWidth, kHeight);
    viewport->Clear(D3DRMCLEAR_TARGET | D3DRMCLEAR_ZBUFFER);
    viewport->Render(scene);
    primary->Flip(nullptr, DDFLIP_WAIT);
  }
  EXPECT_EQ(log_.swaps, 2);
  EXPECT_EQ(log_.intervals, std::vector<int>{1});
}

}  // namespace
}  // namespace fw
