// DirectDraw4 and its surfaces on the virtual display: flipping chains,
// refused descriptions, text, flip order, cooperative levels across a lost
// screen, restore, and the tick count's wrap.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/dx7.h"
#include "platform/core/fullscreen_window.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/virtual/virtual_display.h"

namespace fw {
namespace {

// The tests drive the DirectX objects over a virtual platform built afresh each time, then read
// the outcome from its display, toolkit and log rather than from a real screen. Most take the same
// path: show a window, take the exclusive level, set a mode, create a primary surface, fetch its
// back buffer, draw, and flip. That order matters, since a mode is refused without the exclusive
// level. Locks, text and flips meet in the chain's memory, and FrontPixel shows what reached the
// front.
constexpr std::int32_t kPrimaryCaps =
    DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;

// Sets both flags because CreateSurface refuses a description that lacks either one. The count is
// passed on unchecked: 1 and 2 are accepted, while 0, 3 and -1 are refused.
DDSURFACEDESC2 PrimaryDesc(std::int32_t backBuffers) {
  DDSURFACEDESC2 d;
  d.lFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  d.ddsCaps.lCaps = kPrimaryCaps;
  d.lBackBufferCount = backBuffers;
  return d;
}

// A display object in exclusive mode at the given mode, on the virtual display.
struct Exclusive {
  // Members are initialised in the order they are declared, not in the order of this list, so v
  // must stay the first member: dx and window are both built from v.platform.
  explicit Exclusive(std::int32_t w = 640, std::int32_t h = 480, std::int32_t bpp = 32)
      : v(MakeVirtualPlatform()), dx(std::make_shared<DirectX7>(v.platform)),
        window(v.platform, "test") {
    // Gives the virtual toolkit something to draw glyphs with. Without this, DrawText is only
    // recorded and no pixel changes.
    v.toolkit->DrawTextWith(std::make_shared<QtToolkit>(nullptr));
    dd = dx->DirectDraw4Create("");
    // The window has to exist before the next line asks for its handle, and the level has to be
    // held before the mode is set; SetDisplayMode throws otherwise.
    window.Show();
    dd->SetCooperativeLevel(window.hWnd(), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
    dd->SetDisplayMode(w, h, bpp, 0, 0);
  }
  VirtualPlatform v;
  std::shared_ptr<DirectX7> dx;
  FullScreenWindow window;
  std::shared_ptr<DirectDraw4> dd;
};

// Goes row by row because the pitch may be larger than the visible row; bytes past the width are
// left alone. One byte value fills every channel, so byte 3 in a 32-bit buffer reads back as
// 0x030303.
void Fill(const PixelView& view, std::uint8_t byte) {
  for (int y = 0; y < view.height; ++y) std::memset(view.data + y * view.pitch, byte, view.width * BytesPerPixel(view.format));
}

TEST(DirectDraw4, ChainOfOneOrTwoBackBuffersFlipsInOrder) {
  for (std::int32_t count : {1, 2}) {
    SCOPED_TRACE(count);
    Exclusive x;
    DDSURFACEDESC2 desc = PrimaryDesc(count);
    auto primary = x.dd->CreateSurface(desc);
    DDSCAPS2 caps;
    caps.lCaps = DDSCAPS_BACKBUFFER;
    auto back = primary->GetAttachedSurface(caps);
    EXPECT_EQ(back, primary->GetAttachedSurface(caps)) << "one back-buffer object for the run";
    // Draw frame k in colour k; after each flip frame k is what is shown and
    // the same back-buffer object takes frame k+1 in other memory.
    std::vector<const std::uint8_t*> memory;
    // Six frames go round either chain at least twice: a count of 1 repeats its memory every 2
    // frames, a count of 2 every 3 frames.
    for (std::uint8_t k = 1; k <= 6; ++k) {
      PixelView view = back->Lock();
      memory.push_back(view.data);
      Fill(view, k);
      // The view from Lock is not used after this point: the flip gives the back buffer other
      // memory, so each frame locks again.
      primary->Flip(nullptr, DDFLIP_WAIT);
      EXPECT_EQ(x.v.display->FrontPixel(0, 0), 0x010101u * k);
    }
    // The back buffer cycles through count distinct buffers plus the front.
    EXPECT_NE(memory[0], memory[1]);
    // With one back buffer memory[0] returns as memory[2], with two as memory[3].
    EXPECT_EQ(memory[0], memory[static_cast<std::size_t>(count) + 1]);
    EXPECT_EQ(x.v.display->FlipCount(), 6);
  }
}

// Each row departs from an acceptable description in one respect. Missing flags and bad counts
// give DDERR_INVALIDPARAMS, wrong caps give DDERR_INVALIDCAPS.
TEST(DirectDraw4, RefusesDescriptionsItCannotCreate) {
  struct Case {
    const char* name;
    std::int32_t flags, caps, count;
    HRESULT code;
  };
  const Case cases[] = {
      {"no caps flag", DDSD_BACKBUFFERCOUNT, kPrimaryCaps, 1, DDERR_INVALIDPARAMS},
      {"no back-buffer count flag", DDSD_CAPS, kPrimaryCaps, 1, DDERR_INVALIDPARAMS},
      {"zero back buffers", DDSD_CAPS | DDSD_BACKBUFFERCOUNT, kPrimaryCaps, 0, DDERR_INVALIDPARAMS},
      {"three back buffers", DDSD_CAPS | DDSD_BACKBUFFERCOUNT, kPrimaryCaps, 3, DDERR_INVALIDPARAMS},
      {"negative count", DDSD_CAPS | DDSD_BACKBUFFERCOUNT, kPrimaryCaps, -1, DDERR_INVALIDPARAMS},
      {"not primary", DDSD_CAPS | DDSD_BACKBUFFERCOUNT, DDSCAPS_FLIP | DDSCAPS_COMPLEX, 1,
       DDERR_INVALIDCAPS},
      {"primary without flip", DDSD_CAPS | DDSD_BACKBUFFERCOUNT, DDSCAPS_PRIMARYSURFACE, 1,
       DDERR_INVALIDCAPS},
      {"unknown caps", DDSD_CAPS | DDSD_BACKBUFFERCOUNT, kPrimaryCaps | 0x40000000, 1,
       DDERR_INVALIDCAPS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new display object for each row, so no result depends on what an earlier row left behind.
    Exclusive x;
    DDSURFACEDESC2 d;
    d.lFlags = c.flags;
    d.ddsCaps.lCaps = c.caps;
    d.lBackBufferCount = c.count;
    try {
      x.dd->CreateSurface(d);
      // ADD_FAILURE records the failure and goes on, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const DxError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
  }
}

TEST(DirectDraw4, ModeAndLevelErrors) {
  auto v = MakeVirtualPlatform();
  // The DirectX7 is a temporary that the test does not hold, so dd has to keep working without the
  // caller's reference to it.
  auto dd = std::make_shared<DirectX7>(v.platform)->DirectDraw4Create("");
  // No exclusive mode: the mode cannot be changed.
  EXPECT_THROW(dd->SetDisplayMode(640, 480, 32, 0, 0), DxError);
  FullScreenWindow window(v.platform, "w");
  window.Show();
  // Level 17 with this window is accepted two lines below, so here the added 2 is what gets
  // refused, and on the next line the absent window.
  EXPECT_THROW(dd->SetCooperativeLevel(window.hWnd(), 17 | 2), DxError);
  EXPECT_THROW(dd->SetCooperativeLevel(kNoWindow, 17), DxError);
  dd->SetCooperativeLevel(window.hWnd(), 17);
  // The exclusive level is now held, so the mode itself is at fault: a depth of 8, a width one off
  // the accepted 640, and a negative width.
  for (auto [w, h, bpp] : {std::tuple{640, 480, 8}, {641, 480, 32}, {-1, 480, 16}}) {
    try {
      dd->SetDisplayMode(w, h, bpp, 0, 0);
      ADD_FAILURE() << w << "x" << h << "x" << bpp;
    } catch (const DxError& e) {
      EXPECT_EQ(e.code(), DDERR_INVALIDMODE);
    }
  }
  EXPECT_THROW(std::make_shared<DirectX7>(v.platform)->DirectDraw4Create("other"), DxError);
}

TEST(DirectDrawSurface4, TextInForeColourAtItsPosition) {
  for (std::int32_t bpp : {16, 32}) {
    SCOPED_TRACE(bpp);
    Exclusive x(640, 480, bpp);
    DDSURFACEDESC2 desc = PrimaryDesc(1);
    auto primary = x.dd->CreateSurface(desc);
    DDSCAPS2 caps;
    caps.lCaps = DDSCAPS_BACKBUFFER;
    auto back = primary->GetAttachedSurface(caps);
    // Starts from zero so that any non-zero pixel found later must come from the text.
    Fill(back->Lock(), 0);
    back->SetForeColor(PackRGB(128, 128, 128));
    // Red would be counted in `other` below if the background were painted.
    back->SetFontBackColor(PackRGB(255, 0, 0));  // the background stays transparent
    back->DrawText(1, 1, "FPS: 88", false);
    primary->Flip(nullptr, DDFLIP_WAIT);
    int glyph = 0, other = 0, minX = 1000, minY = 1000, maxY = 0;
    for (int y = 0; y < 40; ++y)
      for (int x2 = 0; x2 < 120; ++x2) {
        std::uint32_t p = x.v.display->FrontPixel(x2, y);
        if (p == 0) continue;
        // 128 survives 565 as 0x84 (5 bits) / 0x82 (6 bits) after expansion.
        const std::uint32_t grey = bpp == 32 ? 0x808080u : 0x848284u;
        // Exact equality also rules out blended edges, which would land in `other`. At 16 bits, 5
        // bits keep 128 as 16, which expands to 16*8 + 16/4 = 132 (0x84); 6 bits keep 32, which
        // expands to 32*4 + 32/16 = 130 (0x82).
        if (p == grey) {
          ++glyph;
          minX = std::min(minX, x2);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        } else {
          ++other;
        }
      }
    EXPECT_GT(glyph, 40);
    EXPECT_EQ(other, 0) << "glyphs are one colour on a transparent background";
    EXPECT_EQ(x.v.toolkit->TextCount(), 1);
    EXPECT_EQ(x.v.toolkit->LastText().text, "FPS: 88");
    EXPECT_EQ(x.v.toolkit->LastText().color, PackRGB(128, 128, 128));
    // The text position is the top left of the text, with a few pixels allowed for the font's own
    // margin. If no glyph were found, minX would still be 1000 and fail the upper bound.
    EXPECT_GE(minX, 1);
    EXPECT_GE(minY, 1);
    EXPECT_LE(minX, 4);
    EXPECT_LE(maxY, 20);
    // Nothing far from the text.
    EXPECT_EQ(x.v.display->FrontPixel(300, 300), 0u);
  }
}

// The virtual toolkit has no font of its own: given none to draw with, it
// records the text, and the surface is unchanged and says so.
TEST(DirectDrawSurface4, TextWithoutGlyphsIsRecordedAndChangesNothing) {
  // Built by hand because Exclusive installs a toolkit that draws glyphs, which this test must do
  // without.
  VirtualPlatform v = MakeVirtualPlatform();
  auto dx = std::make_shared<DirectX7>(v.platform);
  FullScreenWindow window(v.platform, "test");
  auto dd = dx->DirectDraw4Create("");
  window.Show();
  dd->SetCooperativeLevel(window.hWnd(), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
  dd->SetDisplayMode(640, 480, 16, 0, 0);
  DDSURFACEDESC2 desc = PrimaryDesc(1);
  auto primary = dd->CreateSurface(desc);
  DDSCAPS2 caps;
  caps.lCaps = DDSCAPS_BACKBUFFER;
  auto back = primary->GetAttachedSurface(caps);
  int owner = 0;
  // Locking as an owner makes this the point later changes are measured from. The fill is the
  // owner's own drawing and is not reported back to it; a plain Lock here would make the next
  // report say everything changed.
  Fill(back->LockFor(&owner), 0x33);
  back->SetForeColor(PackRGB(1, 2, 3));
  back->DrawText(5, 7, "FPS: Still Checking", false);
  EXPECT_EQ(v.toolkit->TextCount(), 1);
  EXPECT_EQ(v.toolkit->LastText().x, 5);
  EXPECT_EQ(v.toolkit->LastText().y, 7);
  EXPECT_EQ(v.toolkit->LastText().text, "FPS: Still Checking");
  EXPECT_EQ(v.toolkit->LastText().color, PackRGB(1, 2, 3));
  SurfaceChanges changes;
  const PixelView view = back->LockFor(&owner, &changes);
  EXPECT_FALSE(changes.all);
  EXPECT_TRUE(changes.rect.Empty());
  // Two bytes per pixel, as the mode is 16-bit. ASSERT stops at the first wrong byte instead of
  // reporting up to 614400 of them.
  for (int y = 0; y < view.height; ++y)
    for (int i = 0; i < view.width * 2; ++i)
      ASSERT_EQ(view.data[y * view.pitch + i], 0x33) << i << "," << y;
}

// What a renderer is told has changed in a back buffer since it last
// locked that memory: everything the first time, after a Lock, after
// another owner's lock and after a restore; only the text's box after text;
// nothing when nothing else drew. Each buffer of a chain of two is kept
// apart.
TEST(DirectDrawSurface4, LockForSaysWhatOthersChangedSinceTheOwnersLastLock) {
  Exclusive x(640, 480, 32);
  DDSURFACEDESC2 desc = PrimaryDesc(2);
  auto primary = x.dd->CreateSurface(desc);
  DDSCAPS2 caps;
  caps.lCaps = DDSCAPS_BACKBUFFER;
  auto back = primary->GetAttachedSurface(caps);
  // Only the addresses of these two serve, as identities for LockFor; their values do not matter.
  int owner = 0, other = 0;
  SurfaceChanges c;
  const auto lock = [&](const void* who) {
    // Preloads a false flag and a non-empty box, so a LockFor that wrote nothing would fail both
    // the checks for "everything" and those for "nothing".
    c = SurfaceChanges{false, {1, 2, 3, 4}};
    return back->LockFor(who, &c);
  };
  // The three buffers in turn: each is new to the owner once.
  const std::uint8_t* first = lock(&owner).data;
  EXPECT_TRUE(c.all);
  for (int i = 0; i < 2; ++i) {
    primary->Flip(nullptr, DDFLIP_WAIT);
    lock(&owner);
    EXPECT_TRUE(c.all) << "buffer " << i + 1;
  }
  // The third flip comes back to the first buffer, which nobody has drawn in since the owner
  // locked it.
  primary->Flip(nullptr, DDFLIP_WAIT);
  EXPECT_EQ(lock(&owner).data, first);
  EXPECT_FALSE(c.all);
  EXPECT_TRUE(c.rect.Empty());

  lock(&owner);  // nothing drawn in between
  EXPECT_FALSE(c.all);
  EXPECT_TRUE(c.rect.Empty());

  back->DrawText(10, 100, "FPS: 123", false);
  lock(&owner);
  EXPECT_FALSE(c.all);
  // The bounds are loose because glyph sizes depend on the font: the box must cover at least the
  // start of the text and stay within a small area around it.
  EXPECT_LE(c.rect.x0, 10);
  EXPECT_LE(c.rect.y0, 100);
  EXPECT_GT(c.rect.x1, 40);
  EXPECT_GT(c.rect.y1, 110);
  EXPECT_LT(c.rect.x1, 200);
  EXPECT_LT(c.rect.y1, 140);
  // Every pixel the text changed is inside the box.
  Fill(back->Lock(), 0);
  // The same text at the same place as before, so its pixels can be held against the box still in
  // c; plain Lock calls do not touch c.
  back->DrawText(10, 100, "FPS: 123", false);
  const PixelView v = back->Lock();
  for (int y = 0; y < v.height; ++y)
    for (int x2 = 0; x2 < v.width; ++x2) {
      std::uint32_t p;
      // Copies the four bytes out because the view is a byte pointer; this avoids reading it
      // through a pointer of another type.
      std::memcpy(&p, v.data + y * v.pitch + 4 * x2, 4);
      if (p != 0) {
        ASSERT_TRUE(x2 >= c.rect.x0 && x2 < c.rect.x1 && y >= c.rect.y0 && y < c.rect.y1)
            << x2 << "," << y;
      }
    }

  lock(&owner);  // after the Lock above: anything
  EXPECT_TRUE(c.all);
  // The other owner writes nothing, yet its lock alone counts as a change, since it was handed
  // writable memory.
  lock(&other);
  lock(&owner);
  EXPECT_TRUE(c.all) << "another owner drew";
  lock(&owner);
  EXPECT_FALSE(c.all);

  x.v.display->SetLost(true);
  // The screen must be back before the restore, which throws while it is still lost.
  x.v.display->SetLost(false);
  x.dd->RestoreAllSurfaces();
  lock(&owner);
  EXPECT_TRUE(c.all) << "restored";
}

TEST(DirectDraw4, CooperativeLevelAcrossALostScreen) {
  Exclusive x;
  DDSURFACEDESC2 desc = PrimaryDesc(2);
  auto primary = x.dd->CreateSurface(desc);
  DDSCAPS2 caps;
  caps.lCaps = DDSCAPS_BACKBUFFER;
  auto back = primary->GetAttachedSurface(caps);
  EXPECT_EQ(x.dd->TestCooperativeLevel(), DD_OK);

  x.v.display->SetLost(true);
  EXPECT_NE(x.dd->TestCooperativeLevel(), DD_OK);
  try {
    primary->Flip(nullptr, DDFLIP_WAIT);
    ADD_FAILURE() << "flip while lost";
  } catch (const DxError& e) {
    EXPECT_EQ(e.code(), DDERR_SURFACELOST);
  }
  EXPECT_THROW(x.dd->RestoreAllSurfaces(), DxError) << "cannot restore while still lost";

  // Back: exclusive mode is held again, but the surfaces stay lost until restored.
  x.v.display->SetLost(false);
  // DD_OK here speaks only for the level. A caller that went straight on to Lock would get an
  // exception until RestoreAllSurfaces has run.
  EXPECT_EQ(x.dd->TestCooperativeLevel(), DD_OK);
  EXPECT_THROW(back->Lock(), DxError);
  x.dd->RestoreAllSurfaces();
  // One, not two: the attempt refused while the screen was lost is not counted.
  EXPECT_EQ(x.v.display->RestoreCount(), 1);
  EXPECT_NO_THROW(back->Lock());
  EXPECT_NO_THROW(primary->Flip(nullptr, DDFLIP_WAIT));

  // Lost again, then the normal level: the test answers DD_OK there.
  x.v.display->SetLost(true);
  // Both calls have to work with the screen still lost, as SetLost(false) is not called again.
  x.dd->RestoreDisplayMode();
  x.dd->SetCooperativeLevel(x.window.hWnd(), DDSCL_NORMAL);
  EXPECT_EQ(x.dd->TestCooperativeLevel(), DD_OK);
  EXPECT_FALSE(x.v.display->ModeChanged());
}

TEST(DirectX7, TickCountWrapsAsSigned32Bit) {
  auto v = MakeVirtualPlatform();
  DirectX7 dx(v.platform);
  // Starts the clock at the first value and moves it on by 500 with each reading. The third is
  // 2147484000, above the signed limit of 2147483647, so it becomes 2147484000 - 4294967296 =
  // -2147483296.
  v.display->SetTicks(2147483000, 500);
  EXPECT_EQ(dx.TickCount(), 2147483000);
  EXPECT_EQ(dx.TickCount(), 2147483500);
  EXPECT_EQ(dx.TickCount(), -2147483296);  // 2147484000 wrapped
  EXPECT_EQ(dx.TickCount(), -2147482796);
}

TEST(DirectDraw7, EnumerationsFillRecordsAndLogCalls) {
  auto v = MakeVirtualPlatform();
  // The two modes differ only in depth and refresh rate, so reading 32 and 75 below proves that
  // the second was returned.
  v.display->SetModes({{800, 600, 16, 60}, {800, 600, 32, 75}});
  v.display->SetDevices({IID_IDirect3DRGBDevice, "X"});
  DirectX7 dx(v.platform);
  auto dd7 = dx.DirectDrawCreate("");
  auto devices = dd7->GetDirect3D()->GetDevicesEnum();
  ASSERT_EQ(devices->GetCount(), 2);
  // Indexes start at 1: with two devices 2 is the last, and both 0 and 3 throw.
  EXPECT_EQ(devices->GetGuid(2), "X");
  EXPECT_THROW(devices->GetGuid(0), DxError);
  EXPECT_THROW(devices->GetGuid(3), DxError);
  DDSURFACEDESC2 desc;
  auto modes = dd7->GetDisplayModesEnum(0, desc);
  ASSERT_EQ(modes->GetCount(), 2);
  modes->GetItem(2, desc);
  EXPECT_EQ(desc.lWidth, 800);
  EXPECT_EQ(desc.lHeight, 600);
  EXPECT_EQ(desc.ddpfPixelFormat.lRGBBitCount, 32);
  EXPECT_EQ(desc.lRefreshRate, 75);
  EXPECT_EQ(desc.lBackBufferCount, 0);
  EXPECT_THROW(modes->GetItem(3, desc), DxError);
  // The log keeps call order and includes the calls that threw, such as GetGuid(0) and GetItem(3).
  // Adding or moving a call above means changing this list too.
  const std::vector<std::string> expected = {
      "DirectX7.DirectDrawCreate(\"\")", "DirectDraw7.GetDirect3D()", "Direct3D7.GetDevicesEnum()",
      "Direct3DEnumDevices.GetCount()", "Direct3DEnumDevices.GetGuid(2)",
      "Direct3DEnumDevices.GetGuid(0)", "Direct3DEnumDevices.GetGuid(3)",
      "DirectDraw7.GetDisplayModesEnum(0)", "DirectDrawEnumModes.GetCount()",
      "DirectDrawEnumModes.GetItem(2)", "DirectDrawEnumModes.GetItem(3)"};
  EXPECT_EQ(v.log->Entries(), expected);
}

TEST(FullScreenWindow, UnloadKeepsTheObjectAndShowMakesANewWindow) {
  auto v = MakeVirtualPlatform();
  FullScreenWindow window(v.platform, "Retained Mode Lighting example");
  int clicks = 0;
  window.Click = [&] { ++clicks; };
  window.Show();
  // Kept now because hWnd() throws after Unload, and the handle is needed to aim a click at the
  // destroyed window.
  WindowHandle first = window.hWnd();
  v.display->QueueClick(first);
  // QueueClick only queues; the handler runs when DoEvents delivers the click.
  v.toolkit->DoEvents();
  EXPECT_EQ(clicks, 1);
  window.Unload();
  EXPECT_FALSE(window.IsLoaded());
  EXPECT_THROW(window.hWnd(), DxError);
  v.display->QueueClick(first);
  v.toolkit->DoEvents();
  EXPECT_EQ(clicks, 1) << "a destroyed window gets no clicks";
  window.Show();
  // A new handle keeps clicks meant for the old window from reaching the new one, and the count
  // below shows that only one window remains open.
  EXPECT_NE(window.hWnd(), first);
  EXPECT_EQ(v.display->OpenWindows().size(), 1u);
}

}  // namespace
}  // namespace fw
