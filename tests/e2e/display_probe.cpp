// fw-display-probe: drives the SDL display through the object layer the way
// the full-screen run does (exclusive mode, a real mode switch, a flipping
// chain, grey "FPS: 123" at the top left, flips in a loop) and ends in the
// way the end-to-end scripts ask, to check what the screen looks like and
// that the desktop mode comes back. A test tool; it prints one status line
// per event on stdout:
//   switch-ms <n>                        how long SetDisplayMode took
//   ready <w>x<h>x<bpp>                  after the first flip
//   lost / regained                      exclusive mode lost and back
//   clicked                              a click or Escape on the window
//   restored                             after RestoreDisplayMode
//   frames <n>                           when the loop ends
//   error <code> <message>               a call failed (exit status 3)
//
// Options:
//   --mode WxHxBPP     (default 800x600x32)
//   --buffers 1|2      back buffers (default 1)
//   --seconds S        loop this long, then end (default: until clicked)
//   --end restore|exit|quick-exit|segv|abort|kill|return
//       restore:    RestoreDisplayMode, normal level, window unloaded (the click does this too)
//       exit:       std::exit(0) with the display still switched (no destructors)
//       quick-exit: std::quick_exit(0), likewise
//       segv:       a real null-pointer write; abort: std::abort(); kill: SIGKILL itself
//       return:     main returns with the mode still switched (destructors restore)
//   --list-modes       print the offered modes and devices (and how long
//                      listing the devices took), then end
#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/dx7.h"
#include "platform/core/fullscreen_window.h"
#include "platform/core/platform.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/sdl/sdl_display.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Options {
  int width = 800, height = 600, bpp = 32, buffers = 1;
  double seconds = -1;
  std::string end = "restore";
  bool listModes = false;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--mode" && std::sscanf(next, "%dx%dx%d", &o.width, &o.height, &o.bpp) == 3) ++i;
    else if (a == "--buffers") o.buffers = std::atoi(argv[++i]);
    else if (a == "--seconds") o.seconds = std::atof(argv[++i]);
    else if (a == "--end") o.end = argv[++i];
    else if (a == "--list-modes") o.listModes = true;
    else {
      std::fprintf(stderr, "fw-display-probe: unknown argument %s\n", a.c_str());
      std::exit(2);
    }
  }
  return o;
}

void Fill(const fw::PixelView& v, std::uint32_t rgb) {
  for (int y = 0; y < v.height; ++y) {
    std::uint8_t* row = v.data + static_cast<std::ptrdiff_t>(y) * v.pitch;
    if (v.format == fw::PixelFormat::RGB565) {
      const auto p = static_cast<std::uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) |
                                                ((rgb >> 3) & 0x1F));
      for (int x = 0; x < v.width; ++x) std::memcpy(row + x * 2, &p, 2);
    } else {
      for (int x = 0; x < v.width; ++x) std::memcpy(row + x * 4, &rgb, 4);
    }
  }
}

}  // namespace

int Run(int argc, char** argv);

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const fw::DxError& e) {
    Say("error " + fw::ResultName(e.code()) + " " + e.what());
    return 3;
  }
}

int Run(int argc, char** argv) {
  const Options opt = Parse(argc, argv);
  // Qt only draws text into memory here; it needs no window of its own.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);

  fw::SdlDisplayOptions sdlOptions;
  sdlOptions.offerHardwareDevice = true;
  auto display = fw::CreateSdlDisplay(sdlOptions);
  auto platform = std::make_shared<fw::Platform>();
  platform->display = display;
  platform->toolkit = std::make_shared<fw::QtToolkit>(display);
  const fw::PlatformPtr bound = platform;

  if (opt.listModes) {
    for (const fw::ModeInfo& m : display->Modes())
      Say("mode " + std::to_string(m.width) + "x" + std::to_string(m.height) + "x" +
          std::to_string(m.bitsPerPixel) + " " + std::to_string(m.refreshRate));
    const std::int32_t before = display->TickCount();
    const std::vector<std::string> devices = display->DeviceGuids();  // probes OpenGL
    const std::int32_t probeMs = display->TickCount() - before;
    for (const std::string& d : devices) Say("device " + d);
    Say("device-probe-ms " + std::to_string(probeMs));
    return 0;
  }

  fw::DirectX7 dx(bound);
  auto dd = dx.DirectDraw4Create("");
  fw::FullScreenWindow window(bound, "Retained Mode Lighting example");
  bool clicked = false;
  window.Click = [&] { clicked = true; };
  window.Show();
  platform->toolkit->DoEvents();
  dd->SetCooperativeLevel(window.hWnd(), fw::DDSCL_FULLSCREEN | fw::DDSCL_EXCLUSIVE);
  const std::int32_t beforeSwitch = dx.TickCount();
  dd->SetDisplayMode(opt.width, opt.height, opt.bpp, 0, 0);
  Say("switch-ms " + std::to_string(dx.TickCount() - beforeSwitch));
  fw::DDSURFACEDESC2 desc;
  desc.lFlags = fw::DDSD_CAPS | fw::DDSD_BACKBUFFERCOUNT;
  desc.ddsCaps.lCaps = fw::DDSCAPS_PRIMARYSURFACE | fw::DDSCAPS_FLIP | fw::DDSCAPS_COMPLEX |
                       fw::DDSCAPS_3DDEVICE;
  desc.lBackBufferCount = opt.buffers;
  auto primary = dd->CreateSurface(desc);
  fw::DDSCAPS2 caps;
  caps.lCaps = fw::DDSCAPS_BACKBUFFER;
  auto back = primary->GetAttachedSurface(caps);
  back->SetForeColor(fw::PackRGB(128, 128, 128));

  const std::int32_t start = dx.TickCount();
  long frames = 0;
  bool lost = false;
  while (!clicked) {
    if (opt.seconds >= 0 && dx.TickCount() - start >= static_cast<std::int32_t>(opt.seconds * 1000))
      break;
    platform->toolkit->DoEvents();
    if (dd->TestCooperativeLevel() != fw::DD_OK) {
      if (!lost) Say("lost");
      lost = true;
      continue;
    }
    if (lost) {
      lost = false;
      dd->RestoreAllSurfaces();
      Say("regained");
    }
    try {
      Fill(back->Lock(), 0x000040);  // dark blue
      back->DrawText(1, 1, "FPS: 123", false);
      primary->Flip(nullptr, fw::DDFLIP_WAIT);
    } catch (const fw::DxError&) {
      continue;  // lost between the test and the flip: the next pass waits
    }
    if (++frames == 1)
      Say("ready " + std::to_string(opt.width) + "x" + std::to_string(opt.height) + "x" +
          std::to_string(opt.bpp));
  }
  if (clicked) Say("clicked");
  Say("frames " + std::to_string(frames));

  const std::string& end = clicked ? std::string("restore") : opt.end;
  if (end == "restore") {
    dd->RestoreDisplayMode();
    dd->SetCooperativeLevel(window.hWnd(), fw::DDSCL_NORMAL);
    window.Unload();
    Say("restored");
    return 0;
  }
  if (end == "exit") std::exit(0);
  if (end == "quick-exit") std::quick_exit(0);
  if (end == "segv") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (end == "abort") std::abort();
  if (end == "kill") std::raise(SIGKILL);
  return 0;  // "return": the display's destructor restores
}
