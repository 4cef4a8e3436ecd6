// fenwold-bench: frames per second of the program's own logo scene, built
// by MainFrm::InitScene through the object layer on the virtual display,
// for every mode, detail level, surface depth, thread count and 3D device
// asked for; plus the memory-bound minimal frame at 1024x768x32 with the
// same threads (clear colour and depth, write each pixel, copy it out: 20
// bytes a pixel), of which the 1024x768x32 lines print their share.
// Each line also gives the CPU time a frame costs (all threads); --pace
// waits for a clock at that rate before each frame, as a paced display
// does, and prints what share of one core that is.
// The virtual display's Flip does not copy, so these are frame rates
// without presenting. With both devices, each case runs them side by side
// in alternating rounds and prints the ratio of their frame rates; the
// hardware device renders offscreen through Mesa with as many threads
// (LP_NUM_THREADS) as the software device's last thread count. The
// software device alone with both 16 and 32 bits runs the two depths of
// each case side by side the same way and prints the ratio 16/32.
//
// With --window the cases run on the real display instead (DISPLAY, e.g.
// the private X server), full screen in each case's mode as a run takes
// it, one case after another: the hardware device then draws into the
// window through OpenGL and the software device presents through the SDL
// display's chain, and each frame also runs the window events once.
//
//   fenwold-bench [--frames N] [--threads 1,2,all] [--device rgb,hal]
//                 [--res 640x480,...] [--bpp 16,32] [--detail lo,hi]
//                 [--png out.png] [--pace HZ] [--window]
#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "fullscreen/mainfrm.h"
#include "platform/gl/gl_device.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/rgb/rgb_device.h"
#include "platform/sdl/sdl_display.h"
#include "platform/rm/rm_renderer.h"
#include "platform/soft/soft_pool.h"
#include "platform/virtual/virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int frames = 300;
  std::vector<int> threads{1, 2, 0};  // 0: all hardware threads
  std::vector<std::string> devices{fw::IID_IDirect3DRGBDevice, fw::IID_IDirect3DHALDevice};
  std::vector<std::pair<int, int>> sizes{{640, 480}, {800, 600}, {1024, 768}};
  std::vector<int> depths{16, 32};
  std::vector<int> details{0, 1};
  std::string png;
  double pace = 0;  // frames a second to wait for between frames; 0: none
  bool window = false;  // full screen on the real display, presenting
};

using fw::bench::SplitList;

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "fenwold-bench: %s\nusage: fenwold-bench [--frames N] [--threads 1,2,all] "
               "[--device rgb,hal] [--res 640x480,...] [--bpp 16,32] [--detail lo,hi] "
               "[--png out.png] [--pace HZ] [--window]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--window") {
      o.window = true;
      continue;
    }
    if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
    std::string v = argv[++i];
    if (a == "--frames") {
      o.frames = std::atoi(v.c_str());
      if (o.frames < 1) Usage("--frames wants a positive count");
    } else if (a == "--threads") {
      o.threads.clear();
      for (const auto& t : SplitList(v)) o.threads.push_back(t == "all" ? 0 : std::atoi(t.c_str()));
    } else if (a == "--device") {
      o.devices.clear();
      for (const auto& d : SplitList(v))
        o.devices.push_back(d == "rgb" ? fw::IID_IDirect3DRGBDevice
                            : d == "hal" ? fw::IID_IDirect3DHALDevice
                                         : d);
    } else if (a == "--res") {
      o.sizes.clear();
      for (const auto& r : SplitList(v)) {
        int w = 0, h = 0;
        if (!fw::bench::ParseSize(r, w, h)) Usage("--res wants WxH");
        o.sizes.push_back({w, h});
      }
    } else if (a == "--bpp") {
      o.depths.clear();
      for (const auto& b : SplitList(v)) o.depths.push_back(std::atoi(b.c_str()));
    } else if (a == "--detail") {
      o.details.clear();
      for (const auto& d : SplitList(v)) o.details.push_back(d == "hi" || d == "1" ? 1 : 0);
    } else if (a == "--png") {
      o.png = v;
    } else if (a == "--pace") {
      o.pace = std::atof(v.c_str());
      if (o.pace < 0) Usage("--pace wants frames a second");
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  return o;
}

// User and system time of all the process's threads so far.
double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return 1e3 * double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-3 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double PeakMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;  // Linux reports kilobytes
}

int ThreadsShown(int threads) {
  return threads > 0 ? threads : int(std::max(1u, std::thread::hardware_concurrency()));
}

struct Timing {
  double fps, median, p95, cpuMs;  // cpuMs: CPU time a frame, all threads
};

Timing Summarise(const std::vector<double>& ms, double cpuMs) {
  const fw::bench::Summary s = fw::bench::Summarise(ms);
  return {1000.0 / s.mean, s.median, s.p95, cpuMs / double(ms.size())};
}

bool SavePng(const fw::PixelView& view, const std::string& path) {
  if (!view.data) return false;
  QImage image(view.data, view.width, view.height, view.pitch,
               view.format == fw::PixelFormat::RGB565 ? QImage::Format_RGB16
                                                      : QImage::Format_RGB32);
  return image.copy().save(QString::fromStdString(path), "PNG");
}

// The Qt toolkit with the build's data folder as the program's directory:
// the bench does not sit beside the data as the program does.
class BenchToolkit : public fw::QtToolkit {
 public:
  BenchToolkit(std::shared_ptr<fw::DisplayBackend> display, std::string dataDir)
      : QtToolkit(std::move(display)), dataDir_(std::move(dataDir)) {}
  std::string AppPath() override { return dataDir_; }

 private:
  std::string dataDir_;
};

struct Case {
  std::string device;
  int width, height, bpp, detail, threads;
};

const char* DeviceName(const std::string& guid) {
  return guid == fw::IID_IDirect3DHALDevice ? "hal" : "rgb";
}

// One case set up like InitDX, with the scene built by InitScene, ready to
// run the frame loop's body. Throws DxError when the device cannot be made.
class SceneRun {
 public:
  SceneRun(const Case& c, const std::string& binDir, bool window)
      : v_(fw::MakeVirtualPlatform(binDir)), window_(window), frm_(Bind(c, binDir)) {
    const auto start = Clock::now();
    MainFrm& frm = *frm_;
    frm.DX = std::make_shared<fw::DirectX7>(platform_);
    frm.DD = frm.DX->DirectDraw4Create("");
    frm.Window().Show();
    frm.DD->SetCooperativeLevel(frm.Window().hWnd(), fw::DDSCL_FULLSCREEN | fw::DDSCL_EXCLUSIVE);
    frm.DD->SetDisplayMode(c.width, c.height, c.bpp, 0, 0);
    frm.ddsdPrimary.lFlags = fw::DDSD_CAPS | fw::DDSD_BACKBUFFERCOUNT;
    frm.ddsdPrimary.ddsCaps.lCaps = fw::DDSCAPS_PRIMARYSURFACE | fw::DDSCAPS_FLIP |
                                    fw::DDSCAPS_COMPLEX | fw::DDSCAPS_3DDEVICE;
    frm.ddsdPrimary.lBackBufferCount = 1;
    frm.Primary = frm.DD->CreateSurface(frm.ddsdPrimary);
    frm.ddsCapsBack.lCaps = fw::DDSCAPS_BACKBUFFER;
    frm.BackBuffer = frm.Primary->GetAttachedSurface(frm.ddsCapsBack);
    frm.D3DRM = frm.DX->Direct3DRMCreate();
    frm.BackBuffer->SetForeColor(fw::PackRGB(128, 128, 128));
    frm.Device = frm.D3DRM->CreateDeviceFromSurface(c.device, frm.DD, frm.BackBuffer, 0);
    frm.Device->SetBufferCount(1);
    frm.Device->SetQuality(fw::D3DRMRENDER_GOURAUD);
    frm.Device->SetTextureQuality(fw::D3DRMTEXTURE_LINEAR);
    frm.Device->SetRenderMode(fw::D3DRMRENDERMODE_BLENDEDTRANSPARENCY);
    frm.InitScene(c.width, c.height, std::int16_t(c.detail));
    Frame();
    firstMs_ = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (int i = 0; i < 20; ++i) Frame();  // warm caches and worker threads
  }

  void Frame() {
    MainFrm& frm = *frm_;
    if (window_) platform_->toolkit->DoEvents();
    frm.Scene->Move(0.05f);
    frm.Viewport->Clear(fw::D3DRMCLEAR_TARGET | fw::D3DRMCLEAR_ZBUFFER);
    frm.Device->Update();
    frm.Viewport->Render(frm.Scene);
    frm.BackBuffer->DrawText(1, 1, "FPS: 123", false);
    frm.Primary->Flip(nullptr, fw::DDFLIP_WAIT);
  }
  // Runs n frames, adding each one's time to ms and the process's CPU time
  // (all its threads) to cpuMs. With pace, each frame starts on the next
  // tick of a clock at that rate, as on a display that shows pace frames a
  // second.
  void Time(int n, std::vector<double>& ms, double& cpuMs, double pace = 0) {
    const double cpu0 = CpuMs();
    const auto tick = pace > 0 ? std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(1.0 / pace))
                               : Clock::duration{};
    auto next = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (pace > 0) {
        next += tick;
        std::this_thread::sleep_until(next);
      }
      auto t0 = Clock::now();
      Frame();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    cpuMs += CpuMs() - cpu0;
  }

  double firstMs() const { return firstMs_; }
  long Triangles() const {
    long triangles = 0;
    for (const auto& mesh : frm_->Meshes)
      for (const auto& g : mesh->groups()) triangles += long(g.indices.size() / 3);
    return triangles;
  }
  fw::PixelView FrontView() const {
    return window_ ? fw::PixelView{} : v_.display->FrontView();
  }

 private:
  std::unique_ptr<MainFrm> Bind(const Case& c, const std::string& binDir) {
    if (window_) {
      // Bound as the program binds itself: the SDL display, the Qt toolkit
      // and both devices.
      fw::SdlDisplayOptions options;
      options.offerHardwareDevice = true;
      options.useGuardian = false;
      auto display = fw::CreateSdlDisplay(options);
      auto platform = std::make_shared<fw::Platform>();
      platform->display = display;
      platform->toolkit = std::make_shared<BenchToolkit>(display, binDir);
      platform->renderThreads = c.threads;
      fw::RegisterSoftDevice(*platform);
      fw::RegisterGlDevice(*platform);
      platform_ = platform;
      return std::make_unique<MainFrm>(platform_);
    }
    v_.display->SetDevices({fw::IID_IDirect3DRGBDevice, fw::IID_IDirect3DHALDevice});
    v_.display->SetModes({{c.width, c.height, c.bpp, 60}});
    v_.toolkit->DrawTextWith(std::make_shared<fw::QtToolkit>(nullptr));  // the program's glyphs
    auto platform = std::make_shared<fw::Platform>(*v_.platform);
    platform->log = nullptr;  // a benchmark keeps no call log
    platform->renderThreads = c.threads;
    fw::RegisterGlDevice(*platform);  // offscreen on the virtual display
    platform_ = platform;
    return std::make_unique<MainFrm>(platform_);
  }

  fw::VirtualPlatform v_;
  bool window_;
  fw::PlatformPtr platform_;
  std::unique_ptr<MainFrm> frm_;
  double firstMs_ = 0;
};

void PrintRun(const Case& c, const SceneRun& run, const Timing& t, double referenceFps,
              double pace) {
  std::printf("%-6s %4dx%-4d %2d %-2s %3d threads: %8.1f fps  median %6.3f ms  p95 %6.3f ms  "
              "cpu %6.3f ms  %6ld tris  first frame %6.1f ms  peak %6.1f MB",
              DeviceName(c.device), c.width, c.height, c.bpp, c.detail ? "hi" : "lo",
              ThreadsShown(c.threads), t.fps, t.median, t.p95, t.cpuMs, run.Triangles(),
              run.firstMs(), PeakMb());
  if (referenceFps > 0 && c.width == 1024 && c.height == 768 && c.bpp == 32)
    std::printf("  %.0f%% of the minimal frame", 100.0 * t.fps / referenceFps);
  if (pace > 0) std::printf("  paced at %g Hz: %.1f%% of one core", pace, t.cpuMs * pace / 10.0);
  std::printf("\n");
  std::fflush(stdout);
}

void SkippedRun(const Case& c, const fw::DxError& e) {
  std::printf("%-6s %4dx%-4d %2d %-2s %3d threads: skipped (%s)\n", DeviceName(c.device), c.width,
              c.height, c.bpp, c.detail ? "hi" : "lo", ThreadsShown(c.threads), e.what());
}

void MaybeSavePng(const SceneRun& run, const Options& o, bool savePng) {
  if (!savePng) return;
  if (SavePng(run.FrontView(), o.png))
    std::printf("wrote %s\n", o.png.c_str());
  else
    std::printf("could not write %s\n", o.png.c_str());
}

// Returns false when the device cannot be made here.
bool RunCase(const Case& c, const Options& o, const std::string& binDir, bool savePng,
             double referenceFps) {
  std::unique_ptr<SceneRun> run;
  try {
    run = std::make_unique<SceneRun>(c, binDir, o.window);
  } catch (const fw::DxError& e) {
    if (e.code() != fw::DDERR_UNSUPPORTED && e.code() != fw::D3DRMERR_BADDEVICE) throw;
    SkippedRun(c, e);
    return false;
  }
  std::vector<double> ms;
  ms.reserve(std::size_t(o.frames));
  double cpuMs = 0;
  run->Time(o.frames, ms, cpuMs, o.pace);
  PrintRun(c, *run, Summarise(ms, cpuMs), referenceFps, o.pace);
  MaybeSavePng(*run, o, savePng);
  return true;
}

// Times o.frames frames of a and as many of b (when there is one) in ten
// alternating rounds, so that drift of the machine hits both alike.
void TimeAlternating(SceneRun& a, SceneRun* b, const Options& o, Timing& ta, Timing& tb) {
  std::vector<double> aMs, bMs;
  aMs.reserve(std::size_t(o.frames));
  bMs.reserve(std::size_t(o.frames));
  double aCpu = 0, bCpu = 0;
  constexpr int kRounds = 10;
  for (int r = 0; r < kRounds; ++r) {
    const int n = o.frames / kRounds + (r < o.frames % kRounds ? 1 : 0);
    a.Time(n, aMs, aCpu, o.pace);
    if (b) b->Time(n, bMs, bCpu, o.pace);
  }
  ta = Summarise(aMs, aCpu);
  if (b) tb = Summarise(bMs, bCpu);
}

// The software and the hardware device on the same case, their frames
// timed in alternating rounds so that drift (clock, heat, other load) hits
// both alike; prints both and the ratio of their frame rates.
bool RunPair(const Case& soft, const Options& o, const std::string& binDir, bool savePng,
             double referenceFps) {
  Case hard = soft;
  hard.device = fw::IID_IDirect3DHALDevice;
  auto softRun = std::make_unique<SceneRun>(soft, binDir, false);
  std::unique_ptr<SceneRun> hardRun;
  try {
    hardRun = std::make_unique<SceneRun>(hard, binDir, false);
  } catch (const fw::DxError& e) {
    if (e.code() != fw::DDERR_UNSUPPORTED && e.code() != fw::D3DRMERR_BADDEVICE) throw;
    SkippedRun(hard, e);
    hardRun.reset();
  }
  Timing ts{}, th{};
  TimeAlternating(*softRun, hardRun.get(), o, ts, th);
  PrintRun(soft, *softRun, ts, referenceFps, o.pace);
  if (hardRun) {
    PrintRun(hard, *hardRun, th, referenceFps, o.pace);
    std::printf("ratio  %4dx%-4d %2d %-2s %3d threads: hal/rgb %.2f (rgb/hal %.2f)\n", soft.width,
                soft.height, soft.bpp, soft.detail ? "hi" : "lo", ThreadsShown(soft.threads),
                th.fps / ts.fps, ts.fps / th.fps);
    std::fflush(stdout);
  }
  MaybeSavePng(*softRun, o, savePng);
  return true;
}

// The software device on one case in 16 and in 32 bits, their frames timed
// in alternating rounds as in RunPair; prints both and the ratio of their
// frame rates. The first depth asked for comes first (and gives the PNG).
bool RunDepths(const Case& first, int otherBpp, const Options& o, const std::string& binDir,
               bool savePng, double referenceFps) {
  Case other = first;
  other.bpp = otherBpp;
  auto firstRun = std::make_unique<SceneRun>(first, binDir, false);
  auto otherRun = std::make_unique<SceneRun>(other, binDir, false);
  Timing tf{}, to{};
  TimeAlternating(*firstRun, otherRun.get(), o, tf, to);
  PrintRun(first, *firstRun, tf, referenceFps, o.pace);
  PrintRun(other, *otherRun, to, referenceFps, o.pace);
  const double fps16 = first.bpp == 16 ? tf.fps : to.fps, fps32 = first.bpp == 16 ? to.fps : tf.fps;
  std::printf("ratio  %4dx%-4d    %-2s %3d threads: 16/32 bits %.3f\n", first.width, first.height,
              first.detail ? "hi" : "lo", ThreadsShown(first.threads), fps16 / fps32);
  std::fflush(stdout);
  MaybeSavePng(*firstRun, o, savePng);
  return true;
}

// The memory-bound minimal frame at 1024x768: clear colour and depth,
// write each pixel, copy the frame out (4 + 4 + 4 + 4 read + 4 written: 20
// bytes a pixel), each a pass over the whole frame spread over a pool of
// these threads in bands of rows, so that every byte goes through the
// memory hierarchy as a frame's buffers do (9 MB do not stay in one core's
// caches).
double MinimalFrameFps(int threads, int frames) {
  constexpr int w = 1024, h = 768;
  constexpr std::size_t kPixels = std::size_t(w) * h;
  std::vector<std::uint32_t> color(kPixels), target(kPixels);
  std::vector<float> depth(kPixels);
  fw::soft::WorkerPool pool(ThreadsShown(threads));
  const int bands = pool.size() == 1 ? 1 : 4 * pool.size();
  std::uint32_t frame = 0;
  // Runs pass(first, count) over the frame's pixels in bands.
  auto pass = [&](auto&& step) {
    pool.Run(bands, [&](int band, int) {
      const std::size_t first = kPixels * std::size_t(band) / std::size_t(bands);
      const std::size_t end = kPixels * std::size_t(band + 1) / std::size_t(bands);
      step(first, end - first);
      asm volatile("" ::: "memory");  // every pass really stores
    });
  };
  auto one = [&] {
    ++frame;
    pass([&](std::size_t at, std::size_t n) { std::fill_n(color.data() + at, n, 0u); });
    pass([&](std::size_t at, std::size_t n) { std::fill_n(depth.data() + at, n, 1.0f); });
    pass([&](std::size_t at, std::size_t n) {
      std::fill_n(color.data() + at, n, 0x336699u ^ frame);
    });
    pass([&](std::size_t at, std::size_t n) {
      std::memcpy(target.data() + at, color.data() + at, n * 4);
    });
  };
  for (int i = 0; i < 20; ++i) one();
  auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) one();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (target[kPixels - 1] != (0x336699u ^ frame)) std::abort();
  return frames / s;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Options o = Parse(argc, argv);
  if (o.threads.empty() || o.devices.empty()) Usage("--threads and --device want at least one value");
  // The hardware device (Mesa's llvmpipe) gets as many threads as the
  // software device's last count; llvmpipe reads this once per process.
  if (!std::getenv("LP_NUM_THREADS"))
    setenv("LP_NUM_THREADS", std::to_string(ThreadsShown(o.threads.back())).c_str(), 1);
  QGuiApplication app(argc, argv);  // text on surfaces is drawn with Qt
  // The data files are the build's, beside the program in bin/ (the bench
  // itself lands in bench/); FW_DATA_DIR names another folder.
  const char* dataDir = std::getenv("FW_DATA_DIR");
  const std::string binDir =
      dataDir ? std::string(dataDir)
              : (std::filesystem::path(argv[0]).parent_path() / ".." / "bin").lexically_normal().string();
  if (!std::filesystem::exists(std::filesystem::path(binDir) / "Models" / "rm_Torus_Hi.x")) {
    std::fprintf(stderr, "fenwold-bench: the data files are not in %s (FW_DATA_DIR names their folder)\n",
                 binDir.c_str());
    return 1;
  }
  std::printf("fenwold-bench: %d frames per case, %u hardware threads, %s; "
              "hardware device: LP_NUM_THREADS=%s\n",
              o.frames, std::thread::hardware_concurrency(),
              o.window ? "full screen on the display, presenting" : "without presenting",
              std::getenv("LP_NUM_THREADS"));
  bool pngDone = o.png.empty();
  const bool hasSoft = std::count(o.devices.begin(), o.devices.end(), fw::IID_IDirect3DRGBDevice) > 0;
  const bool hasHard = std::count(o.devices.begin(), o.devices.end(), fw::IID_IDirect3DHALDevice) > 0;
  for (int threads : o.threads) {
    double ref = MinimalFrameFps(threads, std::max(o.frames, 200));
    std::printf("minimal frame 1024x768x32 (clear colour and depth, write, copy: 20 bytes a "
                "pixel), %d threads: %.1f fps\n",
                ThreadsShown(threads), ref);
    // Mesa's llvmpipe takes its thread count once per process (set in main),
    // so the hardware device runs with the last thread count only, beside
    // the software device with the same count.
    // On the display the cases run one after another: one full-screen
    // window at a time.
    const bool pair = hasSoft && hasHard && threads == o.threads.back() && !o.window;
    // The software device alone: 16 and 32 bits side by side.
    const bool depths = hasSoft && !hasHard && !o.window &&
                        std::count(o.depths.begin(), o.depths.end(), 16) > 0 &&
                        std::count(o.depths.begin(), o.depths.end(), 32) > 0;
    for (const std::string& device : o.devices) {
      const bool soft = device == fw::IID_IDirect3DRGBDevice;
      if (!soft && (pair || threads != o.threads.back())) continue;
      for (int detail : o.details)
        for (auto [w, h] : o.sizes)
          for (int bpp : o.depths) {
            Case c{device, w, h, bpp, detail, threads};
            // With depths, the first of 16 and 32 runs both.
            const bool other = depths && (bpp == 16 || bpp == 32);
            const int firstOf = *std::find_if(o.depths.begin(), o.depths.end(),
                                              [](int b) { return b == 16 || b == 32; });
            if (other && bpp != firstOf) continue;
            try {
              const bool done = soft && pair    ? RunPair(c, o, binDir, !pngDone, ref)
                                : soft && other ? RunDepths(c, bpp == 16 ? 32 : 16, o, binDir,
                                                            !pngDone, ref)
                                                : RunCase(c, o, binDir, !pngDone, ref);
              if (done) pngDone = true;
            } catch (const fw::DxError& e) {
              std::printf("case failed: %s\n", fw::DescribeError(e).c_str());
              return 1;
            }
          }
    }
  }
  return 0;
}
