// The SDL display's pure parts: mode expansion, pixel conversion, the
// present queue and flip ring, the guardian's decisions, the icon, GL swaps
// held to the refresh, the OpenGL driver's thread count, the bands beside a
// letterboxed picture, the Wayland presenter's buffer bookkeeping.
#include <gtest/gtest.h>
#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/aspect_fit.h"
#include "platform/core/widen565.h"
#include "platform/sdl/gl_driver_threads.h"
#include "platform/sdl/guardian_protocol.h"
#include "platform/sdl/pixel_convert.h"
#include "platform/sdl/present_queue.h"
#include "platform/sdl/sdl_icon.h"
#include "platform/sdl/sdl_modes.h"
#include "platform/sdl/sdl_wayland_probe.h"
#include "platform/sdl/shm_buffer_ring.h"
#include "platform/sdl/swap_pacing.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

// ------------------------------------------------------------------ modes

TEST(SdlModes, EveryRealModeAtBothDepthsInTheDisplaysOrder) {
  const std::vector<RealMode> real = {
      {1024, 768, 60, 0}, {800, 600, 75, 1}, {800, 600, 60, 2}, {640, 480, 0, 3}};
  const std::vector<ModeInfo> got = ExpandModes(real);
  const std::vector<std::array<int, 4>> want = {
      {1024, 768, 16, 60}, {1024, 768, 32, 60}, {800, 600, 16, 75}, {800, 600, 32, 75},
      {800, 600, 16, 60},  {800, 600, 32, 60},  {640, 480, 16, 0},  {640, 480, 32, 0}};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].width, want[i][0]) << i;
    EXPECT_EQ(got[i].height, want[i][1]) << i;
    EXPECT_EQ(got[i].bitsPerPixel, want[i][2]) << i;
    EXPECT_EQ(got[i].refreshRate, want[i][3]) << i;
  }
}

TEST(SdlModes, AModeListedInSeveralPixelFormatsIsOfferedOnce) {
  // Same size and refresh twice (two SDL pixel formats), with another between.
  const std::vector<RealMode> real = {{800, 600, 60, 0}, {640, 480, 60, 1}, {800, 600, 60, 2}};
  const std::vector<ModeInfo> got = ExpandModes(real);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].width, 640);
  EXPECT_TRUE(ExpandModes({}).empty());
}

TEST(SdlModes, FindRealModeTakesTheFirstForRefreshZeroElseTheExactRefresh) {
  const std::vector<RealMode> real = {{800, 600, 75, 4}, {800, 600, 60, 5}, {640, 480, 60, 6}};
  struct Case { int w, h, refresh, wantIndex; } cases[] = {
      {800, 600, 0, 4}, {800, 600, 60, 5}, {800, 600, 75, 4}, {640, 480, 0, 6},
      {800, 600, 85, -1}, {1024, 768, 0, -1}, {600, 800, 0, -1}, {-1, 600, 0, -1}};
  for (const Case& c : cases) {
    const auto m = FindRealMode(real, c.w, c.h, c.refresh);
    if (c.wantIndex < 0) {
      EXPECT_FALSE(m) << c.w << "x" << c.h << "@" << c.refresh;
    } else {
      ASSERT_TRUE(m) << c.w << "x" << c.h << "@" << c.refresh;
      EXPECT_EQ(m->sdlIndex, c.wantIndex);
    }
  }
}

// ------------------------------------------------------------- conversion

TEST(PixelConvert, Expand565WidensEachChannelToTheFullRange) {
  struct Case { std::uint16_t in; std::uint32_t out; } cases[] = {
      {0x0000, 0x000000}, {0xFFFF, 0xFFFFFF}, {0xF800, 0xFF0000}, {0x07E0, 0x00FF00},
      {0x001F, 0x0000FF}, {0x8410, 0x848284}, {0x0821, 0x080408}};
  for (const Case& c : cases) EXPECT_EQ(Expand565(c.in), c.out) << std::hex << c.in;
  // Packing the widened value gives the original back for every 565 value.
  for (std::uint32_t p = 0; p <= 0xFFFF; ++p)
    ASSERT_EQ(Pack565(Expand565(static_cast<std::uint16_t>(p))), p);
}

// The conversion of every 16-bit frame to a 24-bit screen, in vector steps
// of 16 (AVX2) and 8 (SSE2) pixels and one by one for the rest of a row,
// through ConvertPixels and through each of the row's paths that the
// software rasterizer also uses (Widen565Row): every 565 value widens
// exactly as Expand565 does, at every row length across those steps, and
// nothing past the row is written.
TEST(PixelConvert, Rgb565ToXrgb8888WidensEveryValueAsExpand565) {
  std::vector<std::uint16_t> all(65536);
  for (std::uint32_t p = 0; p <= 0xFFFF; ++p) all[p] = static_cast<std::uint16_t>(p);
  const PixelView every{reinterpret_cast<std::uint8_t*>(all.data()), 256, 256, 512,
                        PixelFormat::RGB565};
  std::vector<std::uint32_t> out(65536);
  ConvertPixels(every, reinterpret_cast<std::uint8_t*>(out.data()), 1024, TargetFormat::Xrgb8888(),
                256, 256);
  for (std::uint32_t p = 0; p <= 0xFFFF; ++p)
    ASSERT_EQ(out[p], Expand565(static_cast<std::uint16_t>(p))) << std::hex << p;

  const struct {
    WidenPath path;
    const char* name;
  } paths[] = {{WidenPath::Scalar, "scalar"}, {WidenPath::Sse2, "SSE2"},
               {WidenPath::Avx2, "AVX2"}, {WidenPath::Best, "best"}};
  for (const auto& [path, name] : paths) {
    if (!WidenPathAvailable(path)) {
      std::printf("%s: not on this processor\n", name);
      continue;
    }
    SCOPED_TRACE(name);
    std::fill(out.begin(), out.end(), 0u);
    Widen565Row(all.data(), out.data(), 65536, path);
    for (std::uint32_t p = 0; p <= 0xFFFF; ++p)
      ASSERT_EQ(out[p], Expand565(static_cast<std::uint16_t>(p))) << std::hex << p;
  }

  for (int width = 1; width <= 50; ++width) {
    const std::size_t first = static_cast<std::size_t>(width) * 1237 % 60000;  // any values
    const PixelView row{reinterpret_cast<std::uint8_t*>(all.data() + first), width, 1, width * 2,
                        PixelFormat::RGB565};
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(width) + 4, 0xDEADBEEF);
    const auto check = [&](const char* how) {
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(dst[static_cast<std::size_t>(x)], Expand565(all[first + static_cast<std::size_t>(x)]))
            << how << ", width " << width << " at " << x;
      for (int x = width; x < width + 4; ++x)
        ASSERT_EQ(dst[static_cast<std::size_t>(x)], 0xDEADBEEF) << how << ", width " << width << " wrote " << x;
    };
    ConvertPixels(row, reinterpret_cast<std::uint8_t*>(dst.data()), (width + 4) * 4,
                  TargetFormat::Xrgb8888(), width, 1);
    check("ConvertPixels");
    for (const auto& [path, name] : paths) {
      if (!WidenPathAvailable(path)) continue;
      std::fill(dst.begin(), dst.end(), 0xDEADBEEF);
      Widen565Row(all.data() + first, dst.data(), width, path);
      check(name);
    }
  }

  // The streaming form, into rows 32-byte aligned (streamed) and not
  // (stored as the plain form stores).
  alignas(32) std::uint32_t row[64 + 8 + 4];
  for (int offset : {0, 1, 4, 8}) {
    for (int width = 1; width <= 64; ++width) {
      const std::size_t first = static_cast<std::size_t>(width) * 911 % 60000;
      for (const auto& [path, name] : paths) {
        if (!WidenPathAvailable(path)) continue;
        std::fill(std::begin(row), std::end(row), 0xDEADBEEF);
        Widen565RowStreaming(all.data() + first, row + offset, width, path);
        _mm_sfence();
        for (int x = 0; x < width + 4; ++x) {
          const std::uint32_t want =
              x < width ? Expand565(all[first + static_cast<std::size_t>(x)]) : 0xDEADBEEF;
          ASSERT_EQ(row[offset + x], want) << "streaming, " << name << ", offset " << offset
                                           << ", width " << width << " at " << x;
        }
      }
    }
  }
}

// A small source with padded rows and a recognisable pattern.
struct Source {
  PixelFormat format;
  int width, height, pitch;
  std::vector<std::uint8_t> bytes;
  PixelView View() { return {bytes.data(), width, height, pitch, format}; }
  std::uint32_t Rgb(int x, int y) const {  // the colour at (x, y), 0x00RRGGBB
    // Unsigned: the product wraps (a signed one would overflow).
    const std::uint32_t rgb = (static_cast<std::uint32_t>(x * 37 + y * 101) * 0x010305u) & 0xFFFFFF;
    return format == PixelFormat::RGB565 ? Expand565(Pack565(rgb)) : rgb;
  }
};

Source MakeSource(PixelFormat f, int w, int h) {
  Source s{f, w, h, (w * BytesPerPixel(f) + 31) / 32 * 32, {}};
  s.bytes.assign(static_cast<std::size_t>(s.pitch * h), 0xEE);  // padding is garbage
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = s.bytes.data() + y * s.pitch + x * BytesPerPixel(f);
      const std::uint32_t rgb = s.Rgb(x, y);
      if (f == PixelFormat::RGB565) {
        const std::uint16_t v = Pack565(rgb);
        std::memcpy(p, &v, 2);
      } else {
        const std::uint32_t v = rgb | 0xAB000000u;  // the X byte is ignored
        std::memcpy(p, &v, 4);
      }
    }
  return s;
}

std::uint32_t Extract(std::uint32_t v, std::uint32_t mask) {
  if (!mask) return 0;
  const int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
  const std::uint32_t c = (v & mask) >> shift;
  return bits >= 8 ? c >> (bits - 8) : c << (8 - bits);
}

TEST(PixelConvert, EverySourceToEveryTargetLayout) {
  const TargetFormat bgr32{4, 0x000000FF, 0x0000FF00, 0x00FF0000};
  const TargetFormat rgb555{2, 0x7C00, 0x03E0, 0x001F};
  const TargetFormat targets[] = {TargetFormat::Xrgb8888(), TargetFormat::Rgb565(), bgr32, rgb555};
  for (PixelFormat f : {PixelFormat::RGB565, PixelFormat::XRGB8888}) {
    Source src = MakeSource(f, 13, 5);
    for (const TargetFormat& t : targets)
    for (int extra : {0, 4, 6}) {  // 6: rows not aligned to the pixel size
      const int dstPitch = 13 * t.bytesPerPixel + extra;
      std::vector<std::uint8_t> dst(static_cast<std::size_t>(dstPitch * 5), 0);
      ConvertPixels(src.View(), dst.data(), dstPitch, t, 13, 5);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
          std::uint32_t v = 0;
          std::memcpy(&v, dst.data() + y * dstPitch + x * t.bytesPerPixel,
                      static_cast<std::size_t>(t.bytesPerPixel));
          const std::uint32_t want = src.Rgb(x, y);
          // Compare each channel at the precision of the narrower of source and target.
          const bool s565 = f == PixelFormat::RGB565;
          auto same = [&](std::uint32_t mask, int srcBits, int shift) {
            const int keep = std::min(__builtin_popcount(mask), s565 ? srcBits : 8);
            const std::uint32_t top = (0xFFu << (8 - keep)) & 0xFFu;
            return (Extract(v, mask) & top) == (((want >> shift) & 0xFFu) & top);
          };
          ASSERT_TRUE(same(t.redMask, 5, 16)) << "red, bpp " << t.bytesPerPixel << " at " << x << "," << y;
          ASSERT_TRUE(same(t.greenMask, 6, 8)) << "green, bpp " << t.bytesPerPixel;
          ASSERT_TRUE(same(t.blueMask, 5, 0)) << "blue, bpp " << t.bytesPerPixel;
        }
    }
  }
}

// A frame shown in a larger window: scaled to fit with its aspect kept,
// centred, black around it; every target pixel is the source pixel its
// centre falls on.
TEST(PixelConvert, ScaledToFitWithTheAspectKept) {
  struct Case {
    int srcW, srcH, dstW, dstH;
    int x0, y0, outW, outH;  // where the picture lands
  };
  const Case cases[] = {
      {4, 3, 8, 6, 0, 0, 8, 6},     // exactly twice
      {4, 3, 10, 6, 1, 0, 8, 6},    // wider window: bars left and right
      {4, 3, 8, 8, 0, 1, 8, 6},     // taller window: bars above and below
      {640, 480, 1024, 768, 0, 0, 1024, 768},
      {640, 480, 1280, 1024, 0, 32, 1280, 960},
      {3, 3, 7, 5, 1, 0, 5, 5},     // a scale that is not a whole number
      {40, 10, 20, 20, 0, 7, 20, 5},  // narrower than the frame: columns skipped
      {1024, 768, 1280, 1024, 0, 32, 1280, 960},
      {1024, 768, 1600, 900, 200, 0, 1200, 900},
      {13, 7, 37, 20, 0, 0, 37, 19},  // steps of eight columns and a rest
      {8, 6, 5, 4, 0, 0, 5, 3},     // a smaller window
  };
  for (PixelFormat f : {PixelFormat::RGB565, PixelFormat::XRGB8888}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " into " +
                   std::to_string(c.dstW) + "x" + std::to_string(c.dstH));
      Source src = MakeSource(f, c.srcW, c.srcH);
      const int pitch = c.dstW * 4 + 8;
      std::vector<std::uint8_t> dst(static_cast<std::size_t>(pitch * c.dstH), 0x77);
      ScaleConvertPixels(src.View(), dst.data(), pitch, TargetFormat::Xrgb8888(), c.dstW, c.dstH);
      int wrong = 0;
      for (int y = 0; y < c.dstH; ++y)
        for (int x = 0; x < c.dstW; ++x) {
          std::uint32_t v = 0;
          std::memcpy(&v, dst.data() + y * pitch + x * 4, 4);
          const bool inside = x >= c.x0 && x < c.x0 + c.outW && y >= c.y0 && y < c.y0 + c.outH;
          const std::uint32_t want =
              inside ? src.Rgb((x - c.x0) * c.srcW / c.outW, (y - c.y0) * c.srcH / c.outH) : 0;
          if ((v & 0xFFFFFF) != want) ++wrong;
        }
      EXPECT_EQ(wrong, 0);
      // The row padding beyond the window is left alone.
      EXPECT_EQ(dst[static_cast<std::size_t>(c.dstW * 4)], 0x77);
      // The picture alone: the same pixels inside, nothing written around it.
      std::vector<std::uint8_t> picture(dst.size(), 0x77);
      ScaleConvertPicture(src.View(), picture.data(), pitch, TargetFormat::Xrgb8888(), c.dstW,
                          c.dstH);
      int differ = 0;
      for (int y = 0; y < c.dstH; ++y)
        for (int x = 0; x < c.dstW * 4; ++x) {
          const std::size_t i = static_cast<std::size_t>(y * pitch + x);
          const bool inside = x / 4 >= c.x0 && x / 4 < c.x0 + c.outW && y >= c.y0 && y < c.y0 + c.outH;
          if (picture[i] != (inside ? dst[i] : 0x77)) ++differ;
        }
      EXPECT_EQ(differ, 0);
    }
  }
}

// The bands beside a picture fitted into a window cover every window pixel
// outside the picture exactly once, and none inside it.
TEST(AspectFit, TheBandsCoverTheWindowOutsideThePictureOnce) {
  struct Case {
    int frameW, frameH, windowW, windowH;
  };
  const Case cases[] = {
      {640, 480, 1280, 1024},  // bands above and below
      {640, 480, 1600, 900},   // bands left and right
      {640, 480, 1024, 768},   // the same shape: no band
      {3, 3, 7, 5},            // an odd split: bands of unequal size
      {5, 3, 4, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frameW) + "x" + std::to_string(c.frameH) + " in " +
                 std::to_string(c.windowW) + "x" + std::to_string(c.windowH));
    const FitRect picture = AspectFit(c.frameW, c.frameH, c.windowW, c.windowH);
    std::vector<int> covered(static_cast<std::size_t>(c.windowW) * c.windowH, 0);
    const auto mark = [&](const FitRect& r) {
      ASSERT_GE(r.width, 0);
      ASSERT_GE(r.height, 0);
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
          ASSERT_TRUE(x >= 0 && x < c.windowW && y >= 0 && y < c.windowH) << x << "," << y;
          ++covered[static_cast<std::size_t>(y) * c.windowW + x];
        }
    };
    mark(picture);
    for (const FitRect& band : AspectBands(picture, c.windowW, c.windowH)) mark(band);
    int wrong = 0;
    for (int n : covered) wrong += n != 1;
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PixelConvert, StopsAtTheSmallerOfSourceAndTargetAndKeepsTheRest) {
  Source src = MakeSource(PixelFormat::RGB565, 8, 8);
  std::vector<std::uint32_t> dst(4 * 4, 0x12345678);
  ConvertPixels(src.View(), reinterpret_cast<std::uint8_t*>(dst.data()), 4 * 4,
                TargetFormat::Xrgb8888(), 3, 2);
  EXPECT_EQ(dst[0], src.Rgb(0, 0));
  EXPECT_EQ(dst[4 + 2], src.Rgb(2, 1));
  EXPECT_EQ(dst[3], 0x12345678u);      // beyond maxWidth
  EXPECT_EQ(dst[2 * 4], 0x12345678u);  // beyond maxHeight
}

// --------------------------------------- a Wayland surface's buffers

// What the presenter does with a plan, as wayland_presenter.cpp does it:
// makes, clears and writes a buffer, commits it. The pixels are modelled
// per buffer as "black outside this rectangle", which is what the plan's
// clear and the picture's write leave.
struct RingModel {
  ShmBufferRing ring;
  int width = 0, height = 0;

  ShmBufferRing::Plan Frame(int w, int h, const FitRect& picture) {
    const ShmBufferRing::Plan p = ring.Next(w, h, picture);
    if (p.buffer < 0) return p;
    EXPECT_FALSE(ring.Busy(p.buffer)) << "a buffer the compositor holds is written";
    if (p.make) ring.Made(p.buffer, w, h);
    ring.Committed(p.buffer, picture);
    return p;
  }
};

bool SameRect(const FitRect& a, const FitRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A steady letterboxed run: three buffers made once, each cleared never
// (made black), only the picture damaged from the second frame on; the
// compositor's releases decide which buffer comes next.
TEST(ShmBufferRing, ASteadyRunMakesThreeBuffersAndDamagesOnlyThePicture) {
  RingModel m;
  const FitRect pic = AspectFit(640, 480, 1600, 900);
  const FitRect all{0, 0, 1600, 900};
  ShmBufferRing::Plan p = m.Frame(1600, 900, pic);
  EXPECT_EQ(p.buffer, 0);
  EXPECT_TRUE(p.make);
  EXPECT_FALSE(p.clear);
  EXPECT_TRUE(SameRect(p.damage, all));  // the first buffer on the surface
  // The compositor holds buffer 0 (on the screen): the next goes elsewhere.
  p = m.Frame(1600, 900, pic);
  EXPECT_EQ(p.buffer, 1);
  EXPECT_TRUE(p.make);
  EXPECT_TRUE(SameRect(p.damage, pic));
  m.ring.Released(0);
  p = m.Frame(1600, 900, pic);
  EXPECT_EQ(p.buffer, 0);  // free and of the size: used again, not a third made
  EXPECT_FALSE(p.make);
  EXPECT_FALSE(p.clear);
  EXPECT_TRUE(SameRect(p.damage, pic));
  // Both held: a third is made; with all three held there is none.
  p = m.Frame(1600, 900, pic);
  EXPECT_EQ(p.buffer, 2);
  EXPECT_TRUE(p.make);
  EXPECT_EQ(m.ring.Next(1600, 900, pic).buffer, -1);
  // Released out of order: the one committed longest ago comes first.
  m.ring.Released(2);
  m.ring.Released(1);
  EXPECT_EQ(m.ring.Next(1600, 900, pic).buffer, 1);
}

// The window's size or the picture changes: buffers of another size are
// made anew once free (never while held), a buffer whose old picture lies
// outside the new one is cleared, and the whole surface is damaged once.
TEST(ShmBufferRing, ANewSizeOrPictureClearsAndDamagesEverythingOnce) {
  struct Step {
    const char* what;
    int w, h;
    FitRect picture;
    bool release;  // the compositor lets go of every buffer before this frame
    bool make, clear, wholeDamage;
  };
  const FitRect small = AspectFit(640, 480, 800, 500);  // black bands at the sides
  const FitRect boxed = AspectFit(640, 480, 1600, 900);
  const Step steps[] = {
      {"black, windowed", 800, 500, FitRect{}, false, true, false, true},
      {"the first picture", 800, 500, small, true, false, false, true},
      {"the same picture", 800, 500, small, true, false, false, false},
      {"full screen: a new size", 1600, 900, boxed, true, true, false, true},
      {"the same again", 1600, 900, boxed, true, false, false, false},
      {"black over the picture", 1600, 900, FitRect{}, true, false, true, true},
      {"a larger picture over black", 1600, 900, FitRect{0, 0, 1600, 900}, true, false, false, true},
      {"a smaller picture over a larger", 1600, 900, boxed, true, false, true, true},
  };
  RingModel m;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.release)
      for (int i = 0; i < ShmBufferRing::kMaxBuffers; ++i) m.ring.Released(i);
    const ShmBufferRing::Plan p = m.Frame(s.w, s.h, s.picture);
    ASSERT_GE(p.buffer, 0);
    EXPECT_EQ(p.make, s.make);
    EXPECT_EQ(p.clear, s.clear);
    EXPECT_EQ(SameRect(p.damage, FitRect{0, 0, s.w, s.h}), s.wholeDamage);
    if (!s.wholeDamage) {
      EXPECT_TRUE(SameRect(p.damage, s.picture));
    }
  }
  // Held buffers of an old size are never taken for the new one.
  ShmBufferRing ring;
  for (int i = 0; i < ShmBufferRing::kMaxBuffers; ++i) {
    const ShmBufferRing::Plan p = ring.Next(800, 500, small);
    ring.Made(p.buffer, 800, 500);
    ring.Committed(p.buffer, small);
  }
  EXPECT_EQ(ring.Next(1600, 900, boxed).buffer, -1);
  ring.Released(1);
  const ShmBufferRing::Plan p = ring.Next(1600, 900, boxed);
  EXPECT_EQ(p.buffer, 1);
  EXPECT_TRUE(p.make);
  ring.Dropped(1);
  EXPECT_FALSE(ring.Exists(1));
}

// ---------------------------------------------------- the Wayland probe

// Sets environment variables for a test and puts them back after it.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// SDL falls to Wayland only where no other driver is named and a Wayland
// display is; a named driver is the one SDL takes.
TEST(WaylandProbe, AsksOnlyWhereSdlMayUseWayland) {
  struct Case {
    const char* driver;
    const char* wayland;
    bool may;
  };
  const Case cases[] = {
      {nullptr, "wayland-0", true}, {"", "wayland-0", true},   {"wayland", nullptr, true},
      {"x11", "wayland-0", false},  {"dummy", "wayland-0", false}, {nullptr, nullptr, false},
      {nullptr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.driver ? c.driver : "(unset)") + " / " + (c.wayland ? c.wayland : "(unset)"));
    ScopedEnv env;
    env.Set("SDL_VIDEODRIVER", c.driver);
    env.Set("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(SdlMayUseWayland(), c.may);
  }
}

TEST(WaylandProbe, NamesAMissingSeatAndNoCompositorIsNoAnswer) {
  EXPECT_EQ(WhyNoSdlWayland({"wl_compositor", "wl_seat", "xdg_wm_base"}), "");
  const std::string why = WhyNoSdlWayland({"wl_compositor", "wl_shm", "xdg_wm_base"});
  EXPECT_NE(why.find("wl_seat"), std::string::npos) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos);
  ScopedEnv env;
  env.Set("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
  env.Set("WAYLAND_DISPLAY", "wayland-none");
  EXPECT_FALSE(WaylandGlobals().has_value());
}

// ---------------------------------------------------- present queue, ring

// A present function that blocks until released, recording what it shows.
class Gate {
 public:
  void Present(int b) {
    std::unique_lock lock(m_);
    started_.push_back(b);
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ > shown_.size(); });
    shown_.push_back(b);
    cv_.notify_all();
  }
  void Release(int n = 1) {
    std::lock_guard lock(m_);
    released_ += static_cast<std::size_t>(n);
    cv_.notify_all();
  }
  void WaitStarted(std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return started_.size() >= n; });
  }
  std::vector<int> Shown() {
    std::lock_guard lock(m_);
    return shown_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t released_ = 0;
  std::vector<int> started_, shown_;
};

TEST(PresentQueue, DepthOneTakesOneFrameAndRefusesOrWaitsForTheNext) {
  Gate gate;
  PresentQueue q(1, [&](int b) { gate.Present(b); });
  EXPECT_TRUE(q.Submit(7, false));
  gate.WaitStarted(1);
  EXPECT_FALSE(q.Submit(8, false));  // full: nothing handed over
  auto waiter = std::async(std::launch::async, [&] { return q.Submit(9, true); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);  // blocked while 7 shows
  gate.Release();
  EXPECT_TRUE(waiter.get());
  gate.Release();
  q.Drain();
  EXPECT_EQ(gate.Shown(), (std::vector<int>{7, 9}));
}

TEST(PresentQueue, DepthTwoTakesASecondFrameWhileTheFirstIsShown) {
  Gate gate;
  PresentQueue q(2, [&](int b) { gate.Present(b); });
  EXPECT_TRUE(q.Submit(0, false));
  gate.WaitStarted(1);
  EXPECT_TRUE(q.Submit(1, false));   // waits behind 0
  EXPECT_FALSE(q.Submit(2, false));  // both still queued
  EXPECT_EQ(q.Pending(), 2);
  gate.Release(2);
  q.Drain();
  EXPECT_EQ(gate.Shown(), (std::vector<int>{0, 1}));
  EXPECT_EQ(q.PresentedCount(), 2u);
}

TEST(PresentQueue, DepthZeroHoldsAWaitingSubmitUntilItsFrameIsShown) {
  Gate gate;
  PresentQueue q(0, [&](int b) { gate.Present(b); });
  EXPECT_TRUE(q.Submit(3, false));  // room: handed over, no wait
  gate.WaitStarted(1);
  EXPECT_FALSE(q.Submit(4, false));  // one being shown: refused
  gate.Release();
  auto waiter = std::async(std::launch::async, [&] { return q.Submit(5, true); });
  gate.WaitStarted(2);
  // 5 is being shown: the waiting Submit has not returned yet.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  gate.Release();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(q.Pending(), 0);
  EXPECT_EQ(gate.Shown(), (std::vector<int>{3, 5}));
}

TEST(PresentQueue, DiscardDropsWaitingFramesAndFinishesTheOneBeingShown) {
  Gate gate;
  PresentQueue q(2, [&](int b) { gate.Present(b); });
  q.Submit(4, true);
  gate.WaitStarted(1);
  q.Submit(5, true);
  auto discard = std::async(std::launch::async, [&] { q.Discard(); });
  EXPECT_EQ(discard.wait_for(50ms), std::future_status::timeout);  // waits for 4
  gate.Release(5);
  discard.get();
  EXPECT_EQ(q.Pending(), 0);
  EXPECT_EQ(gate.Shown(), (std::vector<int>{4}));
}

TEST(PresentQueue, AFailingPresentIsRethrownByTheNextSubmit) {
  PresentQueue q(1, [](int b) {
    if (b == 1) throw std::runtime_error("put failed");
  });
  q.Submit(1, true);
  EXPECT_THROW(q.Drain(), std::runtime_error);
  EXPECT_TRUE(q.Submit(2, true));  // reported once, then the queue goes on
  q.Drain();
}

TEST(PresentQueue, TheDestructorShowsWhatIsStillQueued) {
  std::vector<int> shown;
  {
    PresentQueue q(2, [&](int b) {
      std::this_thread::sleep_for(2ms);
      shown.push_back(b);
    });
    q.Submit(1, true);
    q.Submit(2, true);
  }
  EXPECT_EQ(shown, (std::vector<int>{1, 2}));
}

// The buffers go round in order, and the one being drawn is never the one
// being shown or waiting: checked on every present, at full speed.
TEST(FlipRing, BuffersTurnInOrderAndDrawingNeverTouchesAShownBuffer) {
  for (const auto& [backBuffers, paced] :
       std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {1, true}, {2, true}}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    std::vector<int> shown;
    std::atomic<int> overlaps{0};
    std::atomic<int> drawing{-1};  // the buffer being drawn into between flips
    {
      FlipRing ring(backBuffers, [&](int b) {
        if (b == drawing.load()) ++overlaps;
        shown.push_back(b);
      }, paced);
      EXPECT_EQ(ring.BufferCount(), backBuffers + 1);
      for (int i = 0; i < 300; ++i) {
        const int before = ring.Back();
        drawing = -1;  // the frame is done: flip it
        ASSERT_TRUE(ring.Flip(true));
        drawing = ring.Back();
        EXPECT_EQ(drawing.load(), (before + 1) % (backBuffers + 1));
        // "Draw" for a moment so the presenting thread runs meanwhile.
        for (int spin = 0; spin < 20; ++spin) std::this_thread::yield();
      }
      drawing = -1;
      ring.queue().Drain();
    }
    EXPECT_EQ(overlaps.load(), 0) << backBuffers;
    ASSERT_EQ(shown.size(), 300u);
    for (std::size_t i = 0; i < shown.size(); ++i)
      ASSERT_EQ(shown[i], static_cast<int>(i) % (backBuffers + 1)) << backBuffers << " at " << i;
  }
}

TEST(FlipRing, WithoutWaitAFullQueueLeavesTheBackBufferWhereItIs) {
  Gate gate;
  FlipRing ring(1, [&](int b) { gate.Present(b); });
  ASSERT_TRUE(ring.Flip(false));
  gate.WaitStarted(1);
  EXPECT_EQ(ring.Back(), 1);
  EXPECT_FALSE(ring.Flip(false));
  EXPECT_EQ(ring.Back(), 1);
  gate.Release(2);
}

// Paced by the refresh, a flip waits as a flipping chain's does: with one
// back buffer until its frame is shown, with two only while another frame
// still waits to be shown.
TEST(FlipRing, PacedFlipsWaitForTheFrameBeforeAsAFlippingChain) {
  struct Case {
    int backBuffers;
    bool firstFlipReturnsWhileShown;
  };
  for (const Case c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(c.backBuffers);
    Gate gate;
    FlipRing ring(c.backBuffers, [&](int b) { gate.Present(b); }, true);
    auto first = std::async(std::launch::async, [&] { return ring.Flip(true); });
    gate.WaitStarted(1);
    EXPECT_EQ(first.wait_for(50ms) == std::future_status::ready, c.firstFlipReturnsWhileShown);
    if (c.firstFlipReturnsWhileShown) {
      EXPECT_TRUE(first.get());
      // A second frame finished while the first still shows: this one waits.
      auto second = std::async(std::launch::async, [&] { return ring.Flip(true); });
      EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
      gate.Release();
      EXPECT_TRUE(second.get());
      gate.Release();
    } else {
      gate.Release();
      EXPECT_TRUE(first.get());
    }
    ring.queue().Drain();
    EXPECT_EQ(gate.Shown().size(), c.backBuffers == 2 ? 2u : 1u);
  }
}

// ---------------------------------------------------------------- guardian

GuardianAction Act(bool record, bool reply, bool leave, bool restore, bool exit) {
  return GuardianAction{record, reply, leave, restore, exit};
}

TEST(GuardianProtocol, DecisionsForEachSequenceOfMessages) {
  struct Case {
    const char* name;
    std::string bytes;
    bool eof;
    std::vector<GuardianAction> want;  // one per byte, then one for the end of file
  } cases[] = {
      {"change then program vanishes", "C", true, {Act(1, 1, 0, 0, 0), Act(0, 0, 1, 1, 1)}},
      {"change, restored, then vanishes", "CR", true,
       {Act(1, 1, 0, 0, 0), Act(0, 0, 1, 1, 0), Act(0, 0, 0, 0, 1)}},
      {"signal path", "CX", true, {Act(1, 1, 0, 0, 0), Act(0, 0, 1, 1, 0), Act(0, 0, 0, 0, 1)}},
      {"quit while changed restores", "CQ", false, {Act(1, 1, 0, 0, 0), Act(0, 0, 1, 1, 1)}},
      {"quit after restore", "CRQ", false,
       {Act(1, 1, 0, 0, 0), Act(0, 0, 1, 1, 0), Act(0, 0, 0, 0, 1)}},
      {"second change keeps the first record", "CC", true,
       {Act(1, 1, 0, 0, 0), Act(0, 1, 0, 0, 0), Act(0, 0, 1, 1, 1)}},
      {"a new run records again", "CRC", true,
       {Act(1, 1, 0, 0, 0), Act(0, 0, 1, 1, 0), Act(1, 1, 0, 0, 0), Act(0, 0, 1, 1, 1)}},
      {"another's mode: leave without restoring, join again on taking it back", "CYCX", true,
       {Act(1, 1, 0, 0, 0), Act(0, 0, 1, 0, 0), Act(1, 1, 0, 0, 0), Act(0, 0, 1, 1, 0),
        Act(0, 0, 0, 0, 1)}},
      {"killed after yielding: nothing of ours to undo", "CY", true,
       {Act(1, 1, 0, 0, 0), Act(0, 0, 1, 0, 0), Act(0, 0, 0, 0, 1)}},
      {"nothing changed: nothing restored", "XRY?", true,
       {Act(0, 0, 0, 0, 0), Act(0, 0, 0, 0, 0), Act(0, 0, 0, 0, 0), Act(0, 0, 0, 0, 0),
        Act(0, 0, 0, 0, 1)}},
  };
  for (const Case& c : cases) {
    GuardianProtocol p;
    std::vector<GuardianAction> got;
    for (char b : c.bytes) got.push_back(p.OnByte(b));
    if (c.eof) got.push_back(p.OnEof());
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], c.want[i]) << c.name << ", step " << i << ": record " << got[i].record
                                   << " reply " << got[i].reply << " leave " << got[i].leave
                                   << " restore " << got[i].restore << " exit " << got[i].exit;
    }
  }
}

TEST(GuardianProtocol, HolderSelectionNamesRoundTripAndNothingElseIsOne) {
  for (int n : {0, 1, 9, 10, kHolderSelections - 1})
    EXPECT_EQ(HolderSelectionIndex(HolderSelectionName(n)), n);
  for (const char* name : {"_FENWOLD_HOLDER_", "_FENWOLD_HOLDER_32", "_FENWOLD_HOLDER_01",
                           "_FENWOLD_HOLDER_-1", "_FENWOLD_HOLDER_1x", "_FENWOLD_DESKTOP_MODE",
                           "_fenwold_holder_1", "", "_FENWOLD_HOLDER_99999999999"})
    EXPECT_FALSE(HolderSelectionIndex(name)) << name;
}

// One output on one CRTC at 1024x768, as the display reports it, offering
// 1024x768 (0x40), 800x600 (0x41) and 640x480 (0x42); mode 0x43 (640x400)
// exists but the output does not offer it.
DisplayOffer OneOutputAt(unsigned long mode, unsigned rotation = 1) {
  DisplayOffer d;
  d.modes = {{0x40, 1024, 768}, {0x41, 800, 600}, {0x42, 640, 480}, {0x43, 640, 400}};
  d.outputs = {{0x50, {0x40, 0x41, 0x42}}, {0x51, {0x40}}};
  d.current.crtcs = {{0x60, 0, 0, mode, rotation, {0x50}}, {0x61, 0, 0, 0, 1, {}}};
  for (const auto& m : d.modes)
    if (m.id == mode) d.current.width = m.width, d.current.height = m.height;
  d.current.mmWidth = d.current.width / 4;
  d.current.mmHeight = d.current.height / 4;
  d.minWidth = d.minHeight = 64;
  d.maxWidth = d.maxHeight = 8192;
  return d;
}

DesktopRecord RecordAt(unsigned long mode, int w, int h, unsigned rotation = 1) {
  return DesktopRecord{w, h, w / 4, h / 4, {{0x60, 0, 0, mode, rotation, {0x50}}, {0x61, 0, 0, 0, 1, {}}}};
}

TEST(GuardianRecord, FormatThenParseGivesTheRecordBack) {
  const DesktopRecord r = RecordAt(0x40, 1024, 768);
  EXPECT_EQ(ParseDesktopRecord(FormatDesktopRecord(r)), r);
  const DesktopRecord none{640, 480, 0, 0, {}};
  EXPECT_EQ(ParseDesktopRecord(FormatDesktopRecord(none)), none);
}

TEST(GuardianRecord, AnythingButAWholeRecordOfOursIsRefused) {
  const std::string good = FormatDesktopRecord(RecordAt(0x40, 1024, 768));
  std::string huge = "fenwold-desktop 2\nscreen 1024 768 0 0\n";
  for (int i = 0; i < 65; ++i) huge += "crtc " + std::to_string(i + 1) + " 0 0 64 1 0\n";
  huge += "end\n";
  std::string manyOutputs = "fenwold-desktop 2\nscreen 1024 768 0 0\ncrtc 96 0 0 64 1 65";
  for (int i = 0; i < 65; ++i) manyOutputs += " 80";
  manyOutputs += "\nend\n";
  const std::string cases[] = {
      "",
      "garbage \x01\x02\xff",
      // the earlier format, holders by process id
      "fenwold-desktop 1\nscreen 640 480 0 0\ncrtc 96 0 0 66 1 1 80\nholders 1\n",
      good.substr(0, good.size() / 2),      // truncated
      good.substr(0, good.size() - 4),      // no "end"
      good + "crtc 97 0 0 64 1 0\n",        // words after the end
      "fenwold-desktop 2\nscreen 0 768 0 0\nend\n",
      "fenwold-desktop 2\nscreen 99999 768 0 0\nend\n",
      "fenwold-desktop 2\nscreen 1024 768 0 0\ncrtc 96 0 0 -64 1 1 80\nend\n",
      "fenwold-desktop 2\nscreen 1024 768 0 0\ncrtc 96 0 0 64 1 2 80\nend\n",
      "fenwold-desktop 2\nscreen 1024 768 0 0\ncrtc 96 0 0 64x 1 1 80\nend\n",
      "fenwold-desktop 2\nscreen 1024 768 0 0\ncrtc 96 0 0 18446744073709551617 1 1 80\nend\n",
      huge,
      manyOutputs,
  };
  for (const std::string& text : cases) EXPECT_FALSE(ParseDesktopRecord(text)) << text;
}

TEST(GuardianRecord, RestorePutsBackOnlyAnOfferedModeOnALitCrtc) {
  struct Case {
    const char* name;
    DisplayOffer now;
    DesktopRecord recorded;
    std::vector<CrtcRecord> wantCrtcs;
    bool wantResize;
    int wantW, wantH;
  } cases[] = {
      {"the desktop's mode back, screen and all", OneOutputAt(0x42), RecordAt(0x40, 1024, 768),
       {{0x60, 0, 0, 0x40, 1, {0x50}}}, true, 1024, 768},
      {"in the recorded mode already: nothing", OneOutputAt(0x40), RecordAt(0x40, 1024, 768),
       {}, false, 1024, 768},
      {"a mode the output does not offer (640x400) is not set", OneOutputAt(0x41),
       RecordAt(0x43, 640, 400), {}, false, 800, 600},
      {"a mode no output offers (unknown id)", OneOutputAt(0x41), RecordAt(0x99, 64, 64), {},
       false, 800, 600},
      {"a CRTC off in the record is not turned off; 64x64 does not hold it", OneOutputAt(0x41),
       DesktopRecord{64, 64, 16, 16, {{0x60, 0, 0, 0, 1, {}}}}, {}, false, 800, 600},
      {"rotated in the record: the mode without the rotation", OneOutputAt(0x42),
       RecordAt(0x40, 768, 1024, 2), {{0x60, 0, 0, 0x40, 1, {0x50}}}, true, 1024, 768},
      {"another output or position in the record: kept as they are", OneOutputAt(0x42),
       DesktopRecord{1024, 768, 0, 0, {{0x60, 300, 200, 0x40, 1, {0x51}}}},
       {{0x60, 0, 0, 0x40, 1, {0x50}}}, true, 1024, 768},
      {"a CRTC off now is not turned on", OneOutputAt(0x42),
       DesktopRecord{1024, 768, 0, 0, {{0x60, 0, 0, 0x40, 1, {0x50}}, {0x61, 0, 0, 0x40, 1, {0x51}}}},
       {{0x60, 0, 0, 0x40, 1, {0x50}}}, true, 1024, 768},
      {"a CRTC the record does not know: left alone, the screen sized as recorded", OneOutputAt(0x42),
       DesktopRecord{1024, 768, 0, 0, {{0x77, 0, 0, 0x40, 1, {0x50}}}}, {}, true, 1024, 768},
      {"a recorded screen larger than the CRTCs: kept (within range)", OneOutputAt(0x42),
       RecordAt(0x41, 1600, 1200), {{0x60, 0, 0, 0x41, 1, {0x50}}}, true, 1600, 1200},
      {"a recorded screen past the server's range: what holds the CRTCs", OneOutputAt(0x42),
       RecordAt(0x41, 9000, 9000), {{0x60, 0, 0, 0x41, 1, {0x50}}}, true, 800, 600},
  };
  for (const Case& c : cases) {
    const RestorePlan plan = PlanRestore(c.recorded, c.now);
    EXPECT_EQ(plan.crtcs, c.wantCrtcs) << c.name;
    EXPECT_EQ(plan.resize, c.wantResize) << c.name;
    if (c.wantResize) {
      EXPECT_EQ(plan.width, c.wantW) << c.name;
      EXPECT_EQ(plan.height, c.wantH) << c.name;
      EXPECT_GT(plan.mmWidth, 0) << c.name;
    }
    EXPECT_EQ(plan.Empty(), c.wantCrtcs.empty() && !c.wantResize) << c.name;
  }
}

// -------------------------------------------------------------------- icon

TEST(SdlIcon, BothSizesUseSixteenColoursWithTheLogoInTheMiddle) {
  for (int size : {32, 16}) {
    const IconImage icon = DrawIcon(size);
    ASSERT_EQ(icon.indices.size(), static_cast<std::size_t>(size * size));
    std::set<int> used(icon.indices.begin(), icon.indices.end());
    EXPECT_LT(*used.rbegin(), 16);
    EXPECT_GE(used.size(), 5u) << "rings in several colours";
    EXPECT_EQ(icon.indices[static_cast<std::size_t>(size / 2 * size + size / 2)], 15);  // white logo
    EXPECT_EQ(icon.indices[0], 0);  // corner outside the rings
  }
}

// ------------------------------------------------------------ swap pacing

// A display refreshing every 16.667 ms and a GL driver whose swaps either
// ignore the refresh or queue frames for it, `queued` at most (1: the swap
// blocks until the frame is shown).
struct SwapDisplay {
  static constexpr double kPeriodMs = 1000.0 / 60.0;
  double nowMs = 0;
  bool driverPaces = false;
  int queued = 1;
  bool answers = true;
  std::deque<std::uint64_t> pending;  // refreshes at which queued frames show
  std::uint64_t lastTarget = 0;

  // (A wait that ends at a refresh lands on it exactly, not a rounding before.)
  std::uint64_t Msc() const {
    return static_cast<std::uint64_t>(std::floor(nowMs / kPeriodMs + 1e-9));
  }
  std::optional<std::uint64_t> Wait(std::uint64_t target) {
    if (!answers) return std::nullopt;
    if (target > Msc()) nowMs = static_cast<double>(target) * kPeriodMs;
    return Msc();
  }
  void Swap() {
    if (!driverPaces) return;
    lastTarget = std::max(lastTarget + 1, Msc() + 1);
    pending.push_back(lastTarget);
    while (!pending.empty() && pending.front() <= Msc()) pending.pop_front();
    if (static_cast<int>(pending.size()) > queued - 1) {
      nowMs = static_cast<double>(pending.front()) * kPeriodMs;
      pending.pop_front();
    }
  }
};

// Each case runs 600 swaps from the first one and checks who holds them in
// the end, the pace of the last 300, and (where the swaps are held) every
// second from the first swap on: no more frames than the refresh + 10%.
TEST(SwapPacing, HoldsToTheRefreshOnlyTheSwapsOfDriversThatDoNot) {
  struct Case {
    const char* name;
    bool reportsPacing;  // what the driver says of the interval
    bool driverPaces;    // what it does
    int queued;
    double frameMs;
    bool answers;
    bool waits;               // we hold the swaps ourselves in the end
    double refreshesPerSwap;  // over the last 300 swaps
    bool pacedFromTheStart;   // every second from the first swap at most 66 frames
  };
  const Case cases[] = {
      {"driver without swap control, fast frames", false, false, 1, 2.0, true, true, 1.0, true},
      {"driver without swap control, frames just under a refresh", false, false, 1, 15.0, true,
       true, 1.0, true},
      {"driver without swap control, frames slower than a refresh", false, false, 1, 25.0, true,
       true, 1.5, true},
      {"driver says it paces and ignores it, fast frames", true, false, 1, 2.0, true, true, 1.0,
       true},
      {"driver says it paces and ignores it, 150 frames a second", true, false, 1, 6.7, true,
       true, 1.0, true},
      {"driver says it paces and ignores it, frames slower than a refresh", true, false, 1, 25.0,
       true, false, 1.5, true},
      {"driver waits for each refresh", true, true, 1, 2.0, true, false, 1.0, true},
      {"driver queues three frames ahead", true, true, 3, 2.0, true, false, 1.0, true},
      {"driver queues three frames, frames near a refresh", true, true, 3, 16.0, true, false, 1.0,
       true},
      {"display does not answer", false, false, 1, 2.0, false, true, 0.12, false},
      {"display does not answer, driver says it paces", true, false, 1, 2.0, false, false, 0.12,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwapDisplay display;
    display.driverPaces = c.driverPaces;
    display.queued = c.queued;
    display.answers = c.answers;
    SwapPacing pacing([&](std::uint64_t target) { return display.Wait(target); },
                      c.reportsPacing);
    double lastStartMs = 0;
    std::vector<int> perSecond;
    for (int i = 0; i < 600; ++i) {
      if (i == 300) lastStartMs = display.nowMs;
      display.nowMs += c.frameMs;
      pacing.BeforeSwap();
      display.Swap();
      const auto second = static_cast<std::size_t>(display.nowMs / 1000.0);
      if (perSecond.size() <= second) perSecond.resize(second + 1, 0);
      ++perSecond[second];
    }
    EXPECT_EQ(pacing.Waiting(), c.waits);
    const double refreshesPerSwap =
        (display.nowMs - lastStartMs) / SwapDisplay::kPeriodMs / 300.0;
    EXPECT_NEAR(refreshesPerSwap, c.refreshesPerSwap, 0.02);
    if (c.pacedFromTheStart) {
      for (std::size_t second = 0; second < perSecond.size(); ++second)
        EXPECT_LE(perSecond[second], 66) << "second " << second;
    }
  }
}

// ------------------------------------------- the OpenGL driver's threads

// The user's LP_NUM_THREADS always stands and unpaced runs keep the
// driver's own count; a paced run on a machine with more processors asks
// for kPacedRasterThreads.
TEST(GlDriverThreads, OnlyAPacedRunWithoutTheUsersSettingIsGivenFewThreads) {
  struct Case {
    const char* user;
    bool paced;
    unsigned processors;
    std::optional<int> want;
  };
  const Case cases[] = {
      {nullptr, true, 15, kPacedRasterThreads},
      {nullptr, true, 3, kPacedRasterThreads},
      {nullptr, false, 15, std::nullopt},  // unpaced: every processor draws
      {"15", true, 15, std::nullopt},      // the user's choice, paced or not
      {"1", false, 15, std::nullopt},
      {"", true, 15, std::nullopt},        // set, even empty: the user's
      {nullptr, true, 2, std::nullopt},    // no more processors than asked
      {nullptr, true, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user ? c.user : "unset") + (c.paced ? " paced " : " unpaced ") +
                 std::to_string(c.processors));
    EXPECT_EQ(PacedRasterThreads(c.user, c.paced, c.processors), c.want);
  }
}

// Applied to the environment: set where the rule says so, else untouched.
TEST(GlDriverThreads, ChooseSetsTheEnvironmentOnlyForAPacedRun) {
  const auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const std::optional<std::string> lp = keep("LP_NUM_THREADS"), vblank = keep("vblank_mode");
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  const bool several = CPU_COUNT(&set) > kPacedRasterThreads;

  unsetenv("LP_NUM_THREADS");
  unsetenv("vblank_mode");
  ChooseGlDriverThreads();
  if (several) {
    ASSERT_NE(std::getenv("LP_NUM_THREADS"), nullptr);
    EXPECT_EQ(std::string(std::getenv("LP_NUM_THREADS")), std::to_string(kPacedRasterThreads));
  }
  unsetenv("LP_NUM_THREADS");
  setenv("vblank_mode", "0", 1);
  ChooseGlDriverThreads();
  EXPECT_EQ(std::getenv("LP_NUM_THREADS"), nullptr);
  unsetenv("vblank_mode");
  setenv("LP_NUM_THREADS", "7", 1);
  ChooseGlDriverThreads();
  EXPECT_EQ(std::string(std::getenv("LP_NUM_THREADS")), "7");

  if (lp) setenv("LP_NUM_THREADS", lp->c_str(), 1); else unsetenv("LP_NUM_THREADS");
  if (vblank) setenv("vblank_mode", vblank->c_str(), 1); else unsetenv("vblank_mode");
}

}  // namespace
}  // namespace fw
