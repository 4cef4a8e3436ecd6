// The SDL display on SDL's dummy video driver (no X needed): its one mode
// at both depths, windows and clicks, cooperative levels, the mode switch
// and its refusals, flipping chains (16-bit converted when shown), lost and
// regained screens, and the signal handlers that call the guardian.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/core/dx_error.h"
#include "platform/sdl/guardian_protocol.h"
#include "platform/sdl/pixel_convert.h"
#include "platform/sdl/sdl_display.h"
#include "platform/sdl/sdl_guardian.h"

namespace fw {
namespace {

// Drives a display backend through its public calls and checks the outcome twice: by the error
// codes it gives and by what SDL itself reports of the window. The fixture makes a fresh display
// for each of its tests, and its helpers follow the order the backend insists on: a window, the
// exclusive level on it, a mode, then a swap chain. Input is queued as SDL events and takes effect
// when the test calls PumpEvents, so a push without a pump proves nothing. The tests after the
// fixture's need no display; they work on process-wide signal handlers and on a guardian client by
// itself.
constexpr std::int32_t kExclusive = DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE;

// Turns the outcome of a call into a code that can be compared: a normal return counts as DD_OK, a
// DxError gives its code. An exception of another type passes through and fails the test.
HRESULT CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const DxError& e) {
    return e.code();
  }
  return DD_OK;
}

// Shared setup for the display tests. The handles it returns double as SDL window IDs, which is
// how the tests reach the SDL_Window behind a handle and address events to it.
class SdlDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a driver already set in the environment. The variable has to be in
    // place before the display is created, because SDL reads it when its video part starts.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    SdlDisplayOptions o;
    o.useGuardian = false;
    display = CreateSdlDisplay(o);
    SDL_DisplayMode dm{};
    // SDL can answer this once its video part is running, so the query follows CreateSdlDisplay. A
    // fatal failure here makes gtest skip the test body.
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &dm), 0);
    desktop = dm;
  }
  // Chains held as locals of a test body are already destroyed when this runs, so the display goes
  // last.
  void TearDown() override { display.reset(); }

  // The callback keeps the pointer, not the count, so the counter must outlive the window. With
  // null the window has no click handler.
  WindowHandle Window(int* clicks = nullptr) {
    WindowCallbacks cb;
    if (clicks) cb.onClick = [clicks] { ++*clicks; };
    return display->CreateWindow(WindowDesc{"Retained Mode Lighting example", 453, 411}, cb);
  }
  // Exclusive on a new window, in the display's own mode at `bpp`.
  WindowHandle FullScreen(std::int32_t bpp) {
    // The order matters: without the exclusive level SetDisplayMode fails with
    // DDERR_NOEXCLUSIVEMODE, and without a window there is nothing to give the level to.
    WindowHandle w = Window();
    display->SetCooperativeLevel(w, kExclusive);
    display->SetDisplayMode(desktop.w, desktop.h, bpp, 0, 0);
    return w;
  }
  // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
  // number on error. The ASSERT leaves just this helper; the test itself goes on with the failure
  // recorded.
  void Push(const SDL_Event& e) { ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&e)), 1); }
  void PushWindowEvent(WindowHandle w, SDL_WindowEventID id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = static_cast<Uint32>(w);
    e.window.event = id;
    Push(e);
  }
  void PushButton(WindowHandle w, Uint32 type, Uint8 button) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = static_cast<Uint32>(w);
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    Push(e);
  }
  // A nonzero repeat marks the key-down as the auto-repeat of a held key, not a new press.
  void PushKey(WindowHandle w, SDL_Keycode key, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = static_cast<Uint32>(w);
    e.key.keysym.sym = key;
    e.key.repeat = repeat;
    Push(e);
  }

  std::shared_ptr<DisplayBackend> display;
  SDL_DisplayMode desktop{};
};

TEST_F(SdlDisplayTest, OffersEachRealModeAtSixteenAndThirtyTwoBits) {
  const std::vector<ModeInfo> modes = display->Modes();
  // The even count is asserted first because the loop reads modes in pairs, i and i + 1.
  ASSERT_EQ(modes.size() % 2, 0u);
  ASSERT_GE(modes.size(), 2u);
  for (std::size_t i = 0; i < modes.size(); i += 2) {
    EXPECT_EQ(modes[i].bitsPerPixel, 16);
    EXPECT_EQ(modes[i + 1].bitsPerPixel, 32);
    EXPECT_EQ(modes[i].width, modes[i + 1].width);
    EXPECT_EQ(modes[i].height, modes[i + 1].height);
  }
  // The desktop's own size must lead the list.
  EXPECT_EQ(modes[0].width, desktop.w);
  EXPECT_EQ(modes[0].height, desktop.h);
}

TEST_F(SdlDisplayTest, SoftwareDeviceAlwaysAndNoHardwareDeviceWithoutOpenGl) {
  EXPECT_FALSE(ProbeOpenGl());  // the dummy driver has no OpenGL
  SdlDisplayOptions o;
  o.offerHardwareDevice = true;
  o.useGuardian = false;
  // The old display is dropped first. Plain assignment would build the second one while the first
  // was still alive.
  display.reset();
  display = CreateSdlDisplay(o);
  EXPECT_EQ(display->DeviceGuids(), (std::vector<std::string>{IID_IDirect3DRGBDevice}));
  // The full-screen window is still made (not as an OpenGL window, which
  // this display cannot give), and goes full screen.
  const WindowHandle w = Window();
  display->SetCooperativeLevel(w, kExclusive);
  display->SetDisplayMode(desktop.w, desktop.h, 32, 0, 0);
  EXPECT_NO_THROW(display->CreateSwapChain(1)->Flip(true));
}

TEST_F(SdlDisplayTest, TickCountRises) {
  const std::int32_t a = display->TickCount();
  SDL_Delay(20);
  const std::int32_t b = display->TickCount();
  // The 20 ms wait is checked against 15, which leaves room for a coarse or rounded tick.
  EXPECT_GE(b - a, 15);
}

TEST_F(SdlDisplayTest, WindowIsBorderlessShownCaptionedAndGoneWhenDestroyed) {
  const WindowHandle w = Window();
  SDL_Window* sw = SDL_GetWindowFromID(static_cast<Uint32>(w));
  ASSERT_NE(sw, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(sw), "Retained Mode Lighting example");
  const Uint32 flags = SDL_GetWindowFlags(sw);
  EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
  EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
  display->DestroyWindow(w);
  // The window is looked up again by ID because sw dangles once the window is destroyed.
  EXPECT_EQ(SDL_GetWindowFromID(static_cast<Uint32>(w)), nullptr);
  EXPECT_EQ(CodeOf([&] { display->DestroyWindow(w); }), DDERR_INVALIDOBJECT);
}

TEST_F(SdlDisplayTest, ClicksAreALeftPressAndReleaseOnTheWindowOrEscape) {
  int clicks = 0, otherClicks = 0;
  const WindowHandle w = Window(&clicks);
  const WindowHandle other = Window(&otherClicks);
  // Each want is the running total after that step, not the clicks of the step alone: the first
  // full click makes 1, the stray release and the right button leave it there, Escape makes 2, and
  // the rest must not add to it.
  struct Step { const char* what; std::function<void()> push; int want; } steps[] = {
      {"press alone", [&] { PushButton(w, SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT); }, 0},
      {"then release", [&] { PushButton(w, SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT); }, 1},
      {"release without press", [&] { PushButton(w, SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT); }, 1},
      {"right button", [&] {
         PushButton(w, SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
         PushButton(w, SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
       }, 1},
      {"escape", [&] { PushKey(w, SDLK_ESCAPE); }, 2},
      {"escape repeating", [&] { PushKey(w, SDLK_ESCAPE, 1); }, 2},
      {"another key", [&] { PushKey(w, SDLK_SPACE); }, 2},
      {"click on the other window", [&] {
         PushButton(other, SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
         PushButton(other, SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
       }, 2},
  };
  for (auto& s : steps) {
    // Pumping after each step ties a wrong count to the step that caused it. It also shows that a
    // press is remembered from one pump to the next.
    s.push();
    display->PumpEvents();
    EXPECT_EQ(clicks, s.want) << s.what;
  }
  EXPECT_EQ(otherClicks, 1);
}

TEST_F(SdlDisplayTest, AClickHandlerMayDestroyItsWindowAndLeaveFullScreen) {
  const WindowHandle w = FullScreen(32);
  bool ran = false;
  WindowHandle self = w;
  // Rebind: a second window whose handler ends the run like EndIT does.
  WindowCallbacks cb;
  auto& d = *display;
  // The handler captures self by reference and reads it when the click comes. The callback has to
  // exist before the window does, so self still holds the old handle here and gets the new one
  // from CreateWindow below.
  cb.onClick = [&] {
    ran = true;
    d.RestoreDisplayMode();
    d.SetCooperativeLevel(self, DDSCL_NORMAL);
    d.DestroyWindow(self);
  };
  display->DestroyWindow(w);
  self = display->CreateWindow(WindowDesc{"x", 453, 411}, cb);
  display->SetCooperativeLevel(self, kExclusive);
  display->SetDisplayMode(desktop.w, desktop.h, 32, 0, 0);
  PushButton(self, SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
  PushButton(self, SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
  PushKey(self, SDLK_ESCAPE);  // arrives after the window is gone: ignored
  // One pump takes all three events, so the handler destroys the window while the Escape for it is
  // still waiting in the queue.
  display->PumpEvents();
  EXPECT_TRUE(ran);
  EXPECT_EQ(SDL_GetWindowFromID(static_cast<Uint32>(self)), nullptr);
  EXPECT_EQ(display->TestCooperativeLevel(), DD_OK);
}

TEST_F(SdlDisplayTest, SetDisplayModeNeedsExclusiveModeAndAModeTheDisplayHas) {
  const WindowHandle w = Window();
  EXPECT_EQ(CodeOf([&] { display->SetDisplayMode(desktop.w, desktop.h, 32, 0, 0); }),
            DDERR_NOEXCLUSIVEMODE);
  // The offset gives a handle that belongs to no window.
  EXPECT_EQ(CodeOf([&] { display->SetCooperativeLevel(w + 1000, kExclusive); }),
            DDERR_INVALIDPARAMS);
  EXPECT_EQ(CodeOf([&] { display->SetCooperativeLevel(w, 5); }), DDERR_INVALIDPARAMS);
  display->SetCooperativeLevel(w, kExclusive);
  // The cases run in order on the same window. A refresh of 0 asks for no particular rate, while
  // another value has to match. Sizes must match exactly: one pixel more, or width and height
  // swapped, is refused. The two accepted cases come last, so the 32-bit one is the mode in force
  // afterwards.
  struct Case { int w, h, bpp, refresh; HRESULT want; } cases[] = {
      {desktop.w, desktop.h, 24, 0, DDERR_INVALIDMODE},
      {desktop.w, desktop.h, 8, 0, DDERR_INVALIDMODE},
      {desktop.w + 1, desktop.h, 32, 0, DDERR_INVALIDMODE},
      {desktop.h, desktop.w, 16, 0, DDERR_INVALIDMODE},
      {desktop.w, desktop.h, 32, desktop.refresh_rate + 7, DDERR_INVALIDMODE},
      {desktop.w, desktop.h, 16, 0, DD_OK},
      {desktop.w, desktop.h, 32, desktop.refresh_rate, DD_OK},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeOf([&] { display->SetDisplayMode(c.w, c.h, c.bpp, c.refresh, 0); }), c.want)
        << c.w << "x" << c.h << "x" << c.bpp << "@" << c.refresh;
  EXPECT_EQ(display->CurrentMode().bitsPerPixel, 32);
  EXPECT_TRUE(SDL_GetWindowFlags(SDL_GetWindowFromID(static_cast<Uint32>(w))) &
              SDL_WINDOW_FULLSCREEN);
}

TEST_F(SdlDisplayTest, RestoreDisplayModeLeavesFullScreenAndIsIdempotent) {
  const WindowHandle w = FullScreen(16);
  SDL_Window* sw = SDL_GetWindowFromID(static_cast<Uint32>(w));
  ASSERT_TRUE(SDL_GetWindowFlags(sw) & SDL_WINDOW_FULLSCREEN);
  display->RestoreDisplayMode();
  EXPECT_FALSE(SDL_GetWindowFlags(sw) & SDL_WINDOW_FULLSCREEN);
  EXPECT_NO_THROW(display->RestoreDisplayMode());
  // The exclusive level outlasts RestoreDisplayMode: the next SetDisplayMode is accepted without
  // asking for the level again.
  EXPECT_EQ(display->TestCooperativeLevel(), DD_OK);
  // The normal level also leaves full screen.
  display->SetDisplayMode(desktop.w, desktop.h, 32, 0, 0);
  ASSERT_TRUE(SDL_GetWindowFlags(sw) & SDL_WINDOW_FULLSCREEN);
  display->SetCooperativeLevel(w, DDSCL_NORMAL);
  EXPECT_FALSE(SDL_GetWindowFlags(sw) & SDL_WINDOW_FULLSCREEN);
  // Dropping to the normal level, unlike restoring the mode, does take away the right to set one.
  EXPECT_EQ(CodeOf([&] { display->SetDisplayMode(desktop.w, desktop.h, 32, 0, 0); }),
            DDERR_NOEXCLUSIVEMODE);
}

TEST_F(SdlDisplayTest, ChainsHaveTheModesSizeAndDepthWithAlignedRows) {
  // The count of 1 is valid, so the missing exclusive level is the sole reason for this refusal.
  EXPECT_EQ(CodeOf([&] { display->CreateSwapChain(1); }), DDERR_NOEXCLUSIVEMODE);
  FullScreen(16);
  EXPECT_EQ(CodeOf([&] { display->CreateSwapChain(0); }), DDERR_INVALIDPARAMS);
  EXPECT_EQ(CodeOf([&] { display->CreateSwapChain(3); }), DDERR_INVALIDPARAMS);
  for (int count : {1, 2}) {
    auto chain = display->CreateSwapChain(count);
    EXPECT_EQ(chain->BackBufferCount(), count);
    std::set<const std::uint8_t*> seen;
    const std::uint8_t* first = chain->BackBuffer().data;
    // A chain with count back buffers rotates count + 1, since the shown one takes its turn too.
    // With 2, the back buffer is A, B, then C, and the third flip brings A back.
    for (int i = 0; i < count + 1; ++i) {
      const PixelView v = chain->BackBuffer();
      EXPECT_EQ(v.width, desktop.w);
      EXPECT_EQ(v.height, desktop.h);
      EXPECT_EQ(v.format, PixelFormat::RGB565);
      // Rows are padded to a multiple of 32 bytes, so code must step by pitch, not by width. A
      // 1366 pixel row at 16 bits takes 2732 bytes and needs a pitch of at least 2752. With the
      // first row aligned as well, every row starts on a 32-byte boundary.
      EXPECT_EQ(v.pitch % 32, 0);
      EXPECT_GE(v.pitch, v.width * 2);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data) % 32, 0u);
      seen.insert(v.data);
      chain->Flip(true);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(count + 1)) << "every buffer used in turn";
    EXPECT_EQ(chain->BackBuffer().data, first) << "round again to the first";
  }
}

// The window surface shows the flipped frame, 16-bit frames widened.
TEST_F(SdlDisplayTest, FlipShowsTheBackBufferInTheWindow) {
  // Both depths run the same picture, each on its own window and chain.
  for (int bpp : {16, 32}) {
    const WindowHandle w = FullScreen(bpp);
    auto chain = display->CreateSwapChain(2);
    const PixelView v = chain->BackBuffer();
    const std::uint32_t grey = 0x808080, red = 0xFF0000;
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) {
        // A small grey block in the top left corner makes shifts visible: (7, 7) is its last pixel
        // and (8, 1) lies just past its edge, so an error of one column or a wrong pitch shows up.
        const std::uint32_t c = (x < 8 && y < 8) ? grey : red;
        std::uint8_t* p = v.data + y * v.pitch + x * BytesPerPixel(v.format);
        if (bpp == 16) {
          const std::uint16_t c16 = Pack565(c);
          std::memcpy(p, &c16, 2);
        } else {
          std::memcpy(p, &c, 4);
        }
      }
    chain->Flip(true);
    SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(static_cast<Uint32>(w)));
    ASSERT_NE(s, nullptr);
    // Reads a pixel by the surface's own pitch and format, since the window's layout need not be
    // that of the chain. The value starts at zero because a pixel may have fewer than four bytes.
    auto at = [&](int x, int y) {
      std::uint32_t p = 0;
      std::memcpy(&p, static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                  s->format->BytesPerPixel);
      Uint8 r, g, b;
      SDL_GetRGB(p, s->format, &r, &g, &b);
      return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    };
    // The 565 format keeps 5 or 6 bits of a channel, so mid grey need not survive the trip
    // unchanged. The expected value takes the same round trip; full red must come back exact at
    // both depths.
    const std::uint32_t wantGrey = bpp == 16 ? Expand565(Pack565(grey)) : grey;
    EXPECT_EQ(at(1, 1), wantGrey) << bpp;
    EXPECT_EQ(at(7, 7), wantGrey) << bpp;
    EXPECT_EQ(at(8, 1), red) << bpp;
    EXPECT_EQ(at(s->w - 1, s->h - 1), red) << bpp;
    chain.reset();
    display->DestroyWindow(w);
  }
}

TEST_F(SdlDisplayTest, ALostScreenLosesTheSurfacesUntilRestoredAfterItComesBack) {
  const WindowHandle w = FullScreen(32);
  SDL_Window* sw = SDL_GetWindowFromID(static_cast<Uint32>(w));
  auto chain = display->CreateSwapChain(1);
  chain->Flip(true);
  // Each entry pairs a way to lose the screen with the way to get it back. The same window and
  // chain go through all three in turn, so each round also depends on the recovery of the one
  // before.
  struct Loss { const char* how; std::function<void()> lose, regain; } losses[] = {
      {"focus lost", [&] { PushWindowEvent(w, SDL_WINDOWEVENT_FOCUS_LOST); },
       [&] { PushWindowEvent(w, SDL_WINDOWEVENT_FOCUS_GAINED); }},
      {"hidden, shown again", [&] { SDL_HideWindow(sw); }, [&] { SDL_ShowWindow(sw); }},
      {"hidden, no restore event", [&] { SDL_HideWindow(sw); }, [&] {
         SDL_ShowWindow(sw);
         SDL_FlushEvent(SDL_WINDOWEVENT);  // only the flags tell
       }},
  };
  for (const Loss& l : losses) {
    l.lose();
    display->PumpEvents();
    EXPECT_EQ(display->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE) << l.how;
    EXPECT_TRUE(chain->IsLost()) << l.how;
    EXPECT_EQ(CodeOf([&] { chain->Flip(true); }), DDERR_SURFACELOST) << l.how;
    EXPECT_EQ(CodeOf([&] { chain->BackBuffer(); }), DDERR_SURFACELOST) << l.how;
    // Surfaces cannot be restored while the screen is still away; the call fails and the chain
    // stays lost.
    EXPECT_EQ(CodeOf([&] { display->RestoreAllSurfaces(); }), DDERR_WRONGMODE) << l.how;
    // Asking again for the level it already has does not make it held.
    display->SetCooperativeLevel(w, kExclusive);
    EXPECT_EQ(display->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE) << l.how;
    l.regain();
    display->PumpEvents();
    // Pumping alone regains the level and full screen, but the surfaces need the explicit
    // RestoreAllSurfaces below. A caller that draws as soon as the test succeeds would still get
    // DDERR_SURFACELOST.
    EXPECT_EQ(display->TestCooperativeLevel(), DD_OK) << l.how;
    EXPECT_TRUE(SDL_GetWindowFlags(sw) & SDL_WINDOW_FULLSCREEN) << l.how;
    EXPECT_TRUE(chain->IsLost()) << l.how << ": lost until restored";
    display->RestoreAllSurfaces();
    EXPECT_FALSE(chain->IsLost()) << l.how;
    EXPECT_NO_THROW(chain->Flip(true)) << l.how;
  }
}

TEST_F(SdlDisplayTest, AtTheNormalLevelNothingIsLostAndTheTestSucceeds) {
  const WindowHandle w = FullScreen(32);
  PushWindowEvent(w, SDL_WINDOWEVENT_FOCUS_LOST);
  display->PumpEvents();
  ASSERT_EQ(display->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE);
  // EndIT's order: restore, normal level, unload; the loop's wait then ends.
  display->RestoreDisplayMode();
  display->SetCooperativeLevel(w, DDSCL_NORMAL);
  // No focus event has arrived since the loss, so it is the change of level that makes the test
  // succeed. A loop waiting for DD_OK can therefore end.
  EXPECT_EQ(display->TestCooperativeLevel(), DD_OK);
  display->DestroyWindow(w);
  EXPECT_EQ(display->TestCooperativeLevel(), DD_OK);
}

TEST_F(SdlDisplayTest, AChainOutlivingItsWindowFailsCleanly) {
  const WindowHandle w = FullScreen(32);
  auto chain = display->CreateSwapChain(2);
  display->DestroyWindow(w);
  EXPECT_EQ(CodeOf([&] { chain->Flip(true); }), DDERR_SURFACELOST);
  // With its window gone the chain can't come back, yet restoring must not throw because of it;
  // the next flip still reports the loss.
  EXPECT_NO_THROW(display->RestoreAllSurfaces());
  EXPECT_EQ(CodeOf([&] { chain->Flip(true); }), DDERR_SURFACELOST);
}

// ------------------------------------------------------- signal handlers

// In a child: handlers installed with one end of a socket, the signal
// raised. The child must die of that very signal and the guardian's end
// must have received "restore now" first.
TEST(SdlRestoreSignals, EachHandledSignalAsksTheGuardianAndStillKills) {
  // Fork only (no re-run of the test body): the child must use this very socket.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The block runs in the forked child, which has its own copies of both descriptors, so closing
    // one there leaves the parent's open. Were the signal swallowed, the child would exit with 0
    // and KilledBySignal would fail.
    EXPECT_EXIT(
        {
          close(fds[0]);
          InstallRestoreSignalHandlers(fds[1]);
          raise(sig);
          _exit(0);  // not reached
        },
        ::testing::KilledBySignal(sig), "")
        << strsignal(sig);
    // The parent must close its copy of the sending end before reading. Otherwise, had the child
    // sent nothing, read would wait forever instead of returning 0. A byte that was sent stays in
    // the socket after the child's death.
    close(fds[1]);
    char got = 0;
    EXPECT_EQ(read(fds[0], &got, 1), 1) << strsignal(sig);
    EXPECT_EQ(got, static_cast<char>(GuardianMessage::kRestoreNow)) << strsignal(sig);
    close(fds[0]);
  }
}

TEST(SdlRestoreSignals, RemovedHandlersPutBackWhatWasThere) {
  struct sigaction before {};
  sigaction(SIGHUP, nullptr, &before);
  // No signal is raised in this test, so a descriptor of -1 will do; just the installed handlers
  // are compared.
  InstallRestoreSignalHandlers(-1);
  struct sigaction during {};
  sigaction(SIGHUP, nullptr, &during);
  EXPECT_NE(during.sa_handler, before.sa_handler);
  RemoveRestoreSignalHandlers();
  struct sigaction after {};
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(SdlRestoreSignals, ASignalIgnoredBeforehandStaysIgnored) {
  struct sigaction ign {}, old {};
  // A program started under nohup begins with SIGHUP ignored like this, and installing handlers
  // must not make it mortal again.
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGHUP, &ign, &old);
  InstallRestoreSignalHandlers(-1);
  struct sigaction during {};
  sigaction(SIGHUP, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  RemoveRestoreSignalHandlers();
  struct sigaction after {};
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  // Signal handling belongs to the whole process, so the former action is put back for the tests
  // that follow.
  sigaction(SIGHUP, &old, nullptr);
}

TEST(SdlGuardianClient, AGuardianThatCannotStartIsReportedNotFatal) {
  // The path names no program. The failure must show as false from the calls, and Restored must be
  // harmless without a running guardian.
  GuardianClient g("/nonexistent/fenwold-guardian");
  EXPECT_FALSE(g.Changing());
  EXPECT_FALSE(g.Running());
  EXPECT_NO_THROW(g.Restored());
}

}  // namespace
}  // namespace fw
