// A steady frame of the real frame loop allocates nothing: InitDX runs the
// whole run (scene, software device, RenderLoop with its DrawText and Flip)
// on the virtual display with no call log, its text recorded only or drawn
// with Qt's glyphs as the program draws it, and every operator new made
// during each measured pass, on any thread, is counted. The replaced
// operators below belong to this executable only.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "fullscreen/mainfrm.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/rgb/rgb_device.h"
#include "platform/virtual/virtual_display.h"
#include "tests/support/system_rig.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void* Allocate(std::size_t size, std::size_t align = 0) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = nullptr;
  if (align > alignof(std::max_align_t)) {
    if (posix_memalign(&p, align, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  return p;
}

void* AllocateOrThrow(std::size_t size, std::size_t align = 0) {
  void* p = Allocate(size, align);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateOrThrow(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateOrThrow(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

struct LoopRun {
  const char* name;
  std::int16_t width, height, depth;
  std::int16_t detail;
  std::int16_t triple;  // -1: two back buffers
  int threads;
  bool qtGlyphs;  // the text's glyphs drawn by the Qt toolkit, as in the program
};

// Passes run before counting (the caches fill, the chain's buffers are
// each drawn once) and passes counted. The tick count rises 7 ms a
// reading, so the counted passes include light steps and publications.
constexpr int kWarmPasses = 12;
constexpr int kCountedPasses = 120;

struct PassRecord {
  long allocations = 0;
  bool newText = false;  // its text differs from the pass before's
};

TEST(FrameAllocation, SteadyPassesOfTheRealLoopAllocateNothing) {
  const LoopRun runs[] = {
      {"640x480x16, low detail, one back buffer, one thread", 640, 480, 16, 0, 0, 1, false},
      {"640x480x32, high detail, two back buffers, four threads", 640, 480, 32, 1, -1, 4, false},
      {"640x480x16 with Qt's glyphs, two threads", 640, 480, 16, 1, 0, 2, true},
      {"800x600x32 with Qt's glyphs, two back buffers, one thread", 800, 600, 32, 0, -1, 1, true},
  };
  for (const LoopRun& r : runs) {
    SCOPED_TRACE(r.name);
    fw::test::DataDir data;
    auto display = std::make_shared<fw::VirtualDisplay>();
    display->SetTicks(5000, 7);
    auto toolkit = std::make_shared<fw::VirtualToolkit>(display, nullptr, data.path().string());
    if (r.qtGlyphs) toolkit->DrawTextWith(std::make_shared<fw::QtToolkit>(nullptr));
    auto platform = std::make_shared<fw::Platform>();
    platform->display = display;
    platform->toolkit = toolkit;
    platform->renderThreads = r.threads;  // and no call log, as in the program
    fw::RegisterSoftDevice(*platform);
    auto mf = std::make_shared<MainFrm>(platform);

    // Pump 0 is InitDX's; pass k runs pumps 2k - 1 (statement 3) and 2k
    // (statement 8), so pump 2k + 1 sees pass k done. Counting covers whole
    // passes, from one statement 3 to the next; the click that ends the run
    // comes after it stops. Nothing here allocates while counting.
    std::array<PassRecord, kCountedPasses> passes{};
    long before = 0;
    std::string lastText;
    lastText.reserve(64);
    fw::VirtualDisplay* d = display.get();  // the hook must not own the display
    fw::VirtualToolkit* t = toolkit.get();
    d->OnPump([&, d, t](int n) {
      if (n % 2 == 0 || n < 2 * kWarmPasses + 1) return;
      const int done = (n - 1) / 2;
      if (done > kWarmPasses + kCountedPasses) return;
      const long now = gAllocations.load();
      if (done > kWarmPasses) {
        PassRecord& p = passes[static_cast<std::size_t>(done - kWarmPasses - 1)];
        p.allocations = now - before;
        p.newText = t->LastText().text != lastText;
      }
      before = now;
      lastText.assign(t->LastText().text);
      gCounting = done < kWarmPasses + kCountedPasses;
      if (!gCounting) d->QueueClick(d->OpenWindows().back());
    });
    gAllocations = 0;
    const std::int16_t w = r.width, h = r.height, depth = r.depth, detail = r.detail,
                       triple = r.triple;
    mf->InitDX(w, h, depth, fw::IID_IDirect3DRGBDevice, detail, triple);
    gCounting = false;

    ASSERT_GE(d->FlipCount(), kWarmPasses + kCountedPasses) << "the loop did not run its passes";
    EXPECT_GE(toolkit->TextCount(), kWarmPasses + kCountedPasses) << "text went past the toolkit";
    EXPECT_NE(mf->sFpsText, "Still Checking") << "no publication happened";
    // Qt makes the glyphs of a new text once (a few allocations inside
    // Qt); every other pass allocates nothing, and without Qt none does.
    int newTexts = 0;
    for (int i = 0; i < kCountedPasses; ++i) {
      const PassRecord& p = passes[static_cast<std::size_t>(i)];
      newTexts += p.newText;
      if (p.newText && r.qtGlyphs) continue;
      EXPECT_EQ(p.allocations, 0) << "pass " << i << (p.newText ? ", a new text" : "");
    }
    EXPECT_GE(newTexts, 1) << "no pass showed a new count";
  }
}

}  // namespace
