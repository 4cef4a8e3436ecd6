// present-bench: frames per second presenting a full-screen frame on the real
// display (run it on the private X server: DISPLAY=... present-bench), with a
// simulated render time per frame:
//   - the SDL display's flipping chain with 1 and with 2 back buffers, paced
//     by the display's refresh and unpaced (on X11: the presenting thread,
//     through X Present and through X shared-memory puts);
//   - for comparison, presenting on the rendering thread: X shared memory
//     directly, and SDL's window surface (SDL_UpdateWindowSurface).
// It also prints what converting one frame costs, and what the server's copy
// of a shared image costs by the length of its rows.
// Options: --seconds S per measurement (default 1.5), --bpp 16|32 (default 32),
// --res WxH the display mode (default 1024x768), --ceiling only the flipping
// chains with nothing to render (the "0 ms" column).
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "platform/core/dx_error.h"
#include "platform/sdl/pixel_convert.h"
#include "platform/sdl/sdl_display.h"
#include "platform/sdl/xshm_presenter.h"

namespace {

using Clock = std::chrono::steady_clock;

// "Renders" for `micros`: touches the frame once, then spins until the time is up.
void Render(const fw::PixelView& v, int micros, int frame) {
  const auto until = Clock::now() + std::chrono::microseconds(micros);
  std::memset(v.data + static_cast<std::ptrdiff_t>(frame % v.height) * v.pitch, frame & 0xFF,
              static_cast<std::size_t>(v.pitch));
  while (Clock::now() < until) {
  }
}

double Measure(double seconds, const std::function<void(int)>& frame) {
  for (int i = 0; i < 20; ++i) frame(i);  // warm up
  const auto start = Clock::now();
  int n = 0;
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) frame(n++);
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.5;
  int bpp = 32;
  int width = 1024, height = 768;
  bool ceilingOnly = false;
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--ceiling")) ceilingOnly = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--ceiling")) {
      --i;
      continue;
    }
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--bpp")) bpp = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--res") &&
        !fw::bench::ParseSize(argv[i + 1], width, height)) {
      std::fprintf(stderr, "present-bench: --res takes WIDTHxHEIGHT\n");
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "present-bench: needs an X display (DISPLAY=...)\n");
    return 1;
  }
  try {
    fw::SdlDisplayOptions options;
    options.useGuardian = false;  // a crash of the bench leaves a test server's mode behind
    auto display = fw::CreateSdlDisplay(options);
    const fw::WindowHandle win = display->CreateWindow(fw::WindowDesc{"present-bench", 453, 411}, {});
    display->SetCooperativeLevel(win, fw::DDSCL_FULLSCREEN | fw::DDSCL_EXCLUSIVE);
    display->SetDisplayMode(width, height, bpp, 0, 0);
    for (int i = 0; i < 30; ++i) {
      display->PumpEvents();
      SDL_Delay(10);
    }
    SDL_Window* sdlWin = SDL_GetWindowFromID(static_cast<Uint32>(win));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    const bool x11 = SDL_GetWindowWMInfo(sdlWin, &info) && info.subsystem == SDL_SYSWM_X11;

    // A frame of our own for the on-thread paths.
    const fw::PixelFormat format = bpp == 16 ? fw::PixelFormat::RGB565 : fw::PixelFormat::XRGB8888;
    const int pitch = (width * fw::BytesPerPixel(format) + 31) / 32 * 32;
    std::vector<std::uint8_t> own(static_cast<std::size_t>(pitch) * height, 0x30);
    const fw::PixelView ownView{own.data(), width, height, pitch, format};

    std::printf("present-bench: %dx%dx%d, %.1f s per row, video driver %s\n", width, height, bpp,
                seconds, SDL_GetCurrentVideoDriver());
    {
      // What converting one frame into an XRGB8888 image costs (the 16-bit
      // path does it on every present; the 32-bit one only copies).
      std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * 4 * height);
      for (fw::PixelFormat f : {fw::PixelFormat::RGB565, fw::PixelFormat::XRGB8888}) {
        const int p = width * fw::BytesPerPixel(f);
        std::vector<std::uint8_t> in(static_cast<std::size_t>(p) * height, 0x5A);
        const fw::PixelView v{in.data(), width, height, p, f};
        const double perSecond = Measure(seconds / 3, [&](int) {
          fw::ConvertPixels(v, out.data(), width * 4, fw::TargetFormat::Xrgb8888(), width, height);
        });
        std::printf("convert %s -> XRGB8888: %.3f ms a frame\n",
                    f == fw::PixelFormat::RGB565 ? "RGB565" : "XRGB8888", 1000.0 / perSecond);
      }
    }
    if (ceilingOnly)
      std::printf("%-44s %8s\n", "path \\ render time per frame", "0 ms");
    else
      std::printf("%-44s %8s %8s %8s %8s %8s %8s\n", "path \\ render time per frame", "0 ms",
                  "1 ms", "3 ms", "0-4 ms", "12 ms", "20 ms");
    // -1: uniformly 0..4 ms, 2 ms on average. 12 and 20 ms: frames that fit
    // in one refresh at 60 Hz, and ones that miss it.
    std::vector<int> renders{0, 1000, 3000, -1, 12000, 20000};
    if (ceilingOnly) renders.resize(1);
    auto row = [&](const char* name, const std::function<void(int, int)>& frame) {
      std::printf("%-44s", name);
      for (int r : renders) {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> jitter(0, 4000);
        const double fps =
            Measure(seconds, [&](int n) { frame(r < 0 ? jitter(rng) : r, n); });
        std::printf(" %8.0f", fps);
        std::fflush(stdout);
      }
      std::printf("\n");
    };

    // Paced by the display's refresh (X Present), then with pacing off
    // (vblank_mode=0, read when a chain is made).
    const char* pacing = std::getenv("vblank_mode");
    const std::string keep = pacing ? pacing : "";
    for (bool paced : {true, false}) {
      if (paced)
        unsetenv("vblank_mode");
      else
        setenv("vblank_mode", "0", 1);
      for (int buffers : {1, 2}) {
        auto chain = display->CreateSwapChain(buffers);
        const std::string name = std::string("flipping chain, ") + std::to_string(buffers) +
                                 " back buffer" + (buffers == 2 ? "s, " : ", ") +
                                 (paced ? "paced" : "unpaced");
        row(name.c_str(), [&](int micros, int n) {
          Render(chain->BackBuffer(), micros, n);
          chain->Flip(true);
        });
      }
    }
    if (pacing)
      setenv("vblank_mode", keep.c_str(), 1);
    else
      unsetenv("vblank_mode");
    if (x11 && !ceilingOnly) {
      auto xshm = fw::XShmPresenter::Create(XDisplayString(info.info.x11.display),
                                            info.info.x11.window, width, height);
      if (xshm)
        row("X shared memory on the rendering thread", [&](int micros, int n) {
          Render(ownView, micros, n);
          xshm->Present(ownView);
        });
    }
    if (x11 && !ceilingOnly) {
      // The server's copy of a shared image by its row length: rows exactly
      // the window's width against padded ones, the frame put alone (32 bits)
      // and converted from our 16-bit frame first. Three alternating rounds,
      // the median of each; the padding the presenter uses is marked.
      const int pads[] = {0, 32, 64, 128, 256};
      const fw::PixelFormat formats[] = {fw::PixelFormat::XRGB8888, fw::PixelFormat::RGB565};
      std::vector<std::uint8_t> frame16(static_cast<std::size_t>(width) * 2 * height, 0x21);
      const fw::PixelView view16{frame16.data(), width, height, width * 2, fw::PixelFormat::RGB565};
      std::printf("%-44s", "shared image put, puts a second: row pad");
      for (int pad : pads) std::printf(" %7dB%s", pad, pad == fw::XShmPresenter::kRowPadBytes ? "*" : " ");
      std::printf("\n");
      for (fw::PixelFormat f : formats) {
        std::vector<std::vector<double>> rates(std::size(pads));
        for (int round = 0; round < 3; ++round) {
          for (std::size_t p = 0; p < std::size(pads); ++p) {
            auto xshm = fw::XShmPresenter::Create(XDisplayString(info.info.x11.display),
                                                  info.info.x11.window, width, height, 1, pads[p]);
            if (!xshm) continue;
            rates[p].push_back(Measure(seconds / 3, [&](int) {
              if (f == fw::PixelFormat::RGB565)
                xshm->Present(view16);
              else
                xshm->Put(0);
            }));
          }
        }
        std::printf("%-44s", f == fw::PixelFormat::RGB565 ? "  16-bit frame converted, then put"
                                                          : "  32-bit image put as it is");
        for (const auto& r : rates) std::printf(" %8.0f ", fw::bench::Summarise(r).median);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    if (!ceilingOnly) row("SDL window surface on the rendering thread", [&](int micros, int n) {
      Render(ownView, micros, n);
      SDL_Surface* s = SDL_GetWindowSurface(sdlWin);
      if (!s) throw fw::DxError(fw::DDERR_GENERIC, SDL_GetError());
      fw::ConvertPixels(ownView, static_cast<std::uint8_t*>(s->pixels), s->pitch,
                        fw::TargetFormat{s->format->BytesPerPixel, s->format->Rmask,
                                         s->format->Gmask, s->format->Bmask},
                        s->w, s->h);
      SDL_UpdateWindowSurface(sdlWin);
    });
    display->RestoreDisplayMode();
    display->SetCooperativeLevel(win, fw::DDSCL_NORMAL);
    display->DestroyWindow(win);
  } catch (const fw::DxError& e) {
    std::fprintf(stderr, "present-bench: %s\n", fw::DescribeError(e).c_str());
    return 1;
  }
  return 0;
}
