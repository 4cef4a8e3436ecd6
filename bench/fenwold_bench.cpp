// fenwold-bench: frames per second of the program's own logo scene, built
// by MainFrm::InitScene through the object layer on the virtual display,
// for every mode, detail level, surface depth, thread count and 3D device
// asked for; plus a memory-bandwidth reference (clearing colour and depth
// and writing every pixel once at 1024x768x32 with the same threads).
// The virtual display's Flip does not copy, so these are frame rates
// without presenting.
//
//   fenwold-bench [--frames N] [--threads 1,2,all] [--device rgb,hal]
//                 [--res 640x480,...] [--bpp 16,32] [--detail lo,hi]
//                 [--png out.png]
#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fullscreen/mainfrm.h"
#include "platform/gl/gl_device.h"
#include "platform/rm/rm_renderer.h"
#include "platform/soft/soft_raster.h"
#include "platform/virtual/virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int frames = 300;
  std::vector<int> threads{1, 2, 0};  // 0: all hardware threads
  std::vector<std::string> devices{"IID_IDirect3DRGBDevice", "IID_IDirect3DHALDevice"};
  std::vector<std::pair<int, int>> sizes{{640, 480}, {800, 600}, {1024, 768}};
  std::vector<int> depths{16, 32};
  std::vector<int> details{0, 1};
  std::string png;
};

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "fenwold-bench: %s\nusage: fenwold-bench [--frames N] [--threads 1,2,all] "
               "[--device rgb,hal] [--res 640x480,...] [--bpp 16,32] [--detail lo,hi] "
               "[--png out.png]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
    std::string v = argv[++i];
    if (a == "--frames") {
      o.frames = std::atoi(v.c_str());
      if (o.frames < 1) Usage("--frames wants a positive count");
    } else if (a == "--threads") {
      o.threads.clear();
      for (const auto& t : Split(v)) o.threads.push_back(t == "all" ? 0 : std::atoi(t.c_str()));
    } else if (a == "--device") {
      o.devices.clear();
      for (const auto& d : Split(v))
        o.devices.push_back(d == "rgb" ? "IID_IDirect3DRGBDevice"
                            : d == "hal" ? "IID_IDirect3DHALDevice"
                                         : d);
    } else if (a == "--res") {
      o.sizes.clear();
      for (const auto& r : Split(v)) {
        int w = 0, h = 0;
        if (std::sscanf(r.c_str(), "%dx%d", &w, &h) != 2) Usage("--res wants WxH");
        o.sizes.push_back({w, h});
      }
    } else if (a == "--bpp") {
      o.depths.clear();
      for (const auto& b : Split(v)) o.depths.push_back(std::atoi(b.c_str()));
    } else if (a == "--detail") {
      o.details.clear();
      for (const auto& d : Split(v)) o.details.push_back(d == "hi" || d == "1" ? 1 : 0);
    } else if (a == "--png") {
      o.png = v;
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  return o;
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
  double fps, median, p95;
};

Timing Summarise(std::vector<double> ms) {
  double total = 0;
  for (double m : ms) total += m;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
  return {1000.0 * double(ms.size()) / total, at(0.5), at(0.95)};
}

bool SavePng(const fw::PixelView& view, const std::string& path) {
  if (!view.data) return false;
  QImage image(view.data, view.width, view.height, view.pitch,
               view.format == fw::PixelFormat::RGB565 ? QImage::Format_RGB16
                                                      : QImage::Format_RGB32);
  return image.copy().save(QString::fromStdString(path), "PNG");
}

struct Case {
  std::string device;
  int width, height, bpp, detail, threads;
};

// Sets up like InitDX, builds the scene with InitScene and runs the frame
// loop's body. Returns false when the device cannot be made here.
bool RunCase(const Case& c, const Options& o, const std::string& binDir, bool savePng,
             double referenceFps) {
  auto v = fw::MakeVirtualPlatform(binDir);
  v.display->SetDevices({"IID_IDirect3DRGBDevice", "IID_IDirect3DHALDevice"});
  v.display->SetModes({{c.width, c.height, c.bpp, 60}});
  auto platform = std::make_shared<fw::Platform>(*v.platform);
  platform->log = nullptr;  // a benchmark keeps no call log
  platform->renderThreads = c.threads;
  platform->RegisterRenderer("IID_IDirect3DHALDevice",
                             [](const std::shared_ptr<fw::DirectDraw4>&,
                                const std::shared_ptr<fw::DirectDrawSurface4>&) {
                               return fw::CreateGlOffscreenRenderer();
                             });

  const auto start = Clock::now();
  MainFrm frm(platform);
  frm.DX = std::make_shared<fw::DirectX7>(platform);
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
  try {
    frm.Device = frm.D3DRM->CreateDeviceFromSurface(c.device, frm.DD, frm.BackBuffer, 0);
  } catch (const fw::DxError& e) {
    std::printf("%-6s %4dx%-4d %2d %-2s %3d threads: skipped (%s)\n",
                c.device == "IID_IDirect3DHALDevice" ? "hal" : "rgb", c.width, c.height, c.bpp,
                c.detail ? "hi" : "lo", ThreadsShown(c.threads), e.what());
    return false;
  }
  frm.Device->SetBufferCount(1);
  frm.Device->SetQuality(fw::D3DRMRENDER_GOURAUD);
  frm.Device->SetTextureQuality(fw::D3DRMTEXTURE_LINEAR);
  frm.Device->SetRenderMode(fw::D3DRMRENDERMODE_BLENDEDTRANSPARENCY);
  frm.InitScene(c.width, c.height, std::int16_t(c.detail));

  auto frame = [&] {
    frm.Scene->Move(0.05f);
    frm.Viewport->Clear(fw::D3DRMCLEAR_TARGET | fw::D3DRMCLEAR_ZBUFFER);
    frm.Device->Update();
    frm.Viewport->Render(frm.Scene);
    frm.BackBuffer->DrawText(1, 1, "FPS: 123", false);
    frm.Primary->Flip(nullptr, fw::DDFLIP_WAIT);
  };
  frame();
  const double firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (int i = 0; i < 20; ++i) frame();  // warm caches and worker threads

  std::vector<double> ms;
  ms.reserve(std::size_t(o.frames));
  for (int i = 0; i < o.frames; ++i) {
    auto t0 = Clock::now();
    frame();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  Timing t = Summarise(ms);
  long triangles = 0;
  for (const auto& mesh : frm.Meshes)
    for (const auto& g : mesh->groups()) triangles += long(g.indices.size() / 3);

  std::printf("%-6s %4dx%-4d %2d %-2s %3d threads: %8.1f fps  median %6.3f ms  p95 %6.3f ms  "
              "%6ld tris  first frame %6.1f ms  peak %6.1f MB",
              c.device == "IID_IDirect3DHALDevice" ? "hal" : "rgb", c.width, c.height, c.bpp,
              c.detail ? "hi" : "lo", ThreadsShown(c.threads), t.fps, t.median, t.p95, triangles,
              firstMs, PeakMb());
  if (referenceFps > 0 && c.width == 1024 && c.height == 768 && c.bpp == 32)
    std::printf("  %.0f%% of reference", 100.0 * t.fps / referenceFps);
  std::printf("\n");
  std::fflush(stdout);
  if (savePng) {
    if (SavePng(v.display->FrontView(), o.png))
      std::printf("wrote %s\n", o.png.c_str());
    else
      std::printf("could not write %s\n", o.png.c_str());
  }
  return true;
}

// Clearing colour and depth and covering every pixel once with one flat
// full-screen triangle pair through the rasterizer: the least any frame at
// 1024x768x32 costs with these threads.
double ReferenceFps(int threads, int frames) {
  const int w = 1024, h = 768;
  std::vector<std::uint8_t> memory(std::size_t(w) * h * 4);
  fw::PixelView view{memory.data(), w, h, w * 4, fw::PixelFormat::XRGB8888};
  fw::soft::RasterContext ctx(threads);
  const fw::soft::Vertex corner{0, 0, 0.5f, 1, 0.2f, 0.4f, 0.6f, 1, 0, 0, 0, 0, 0};
  fw::soft::Vertex quad[4] = {corner, corner, corner, corner};
  const float xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 4; ++i) quad[i].x = xy[i][0], quad[i].y = xy[i][1];
  const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
  fw::soft::DrawState state;
  state.cullBack = false;
  auto one = [&] {
    ctx.Begin(view, 0, 0, w, h);
    ctx.Clear(true, 0, true);
    ctx.DrawTriangles(quad, indices, state);
    ctx.End();
  };
  for (int i = 0; i < 20; ++i) one();
  auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) one();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return frames / s;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Options o = Parse(argc, argv);
  QGuiApplication app(argc, argv);  // text on surfaces is drawn with Qt
  const std::string binDir = std::filesystem::path(argv[0]).parent_path().string();
  if (!std::filesystem::exists(std::filesystem::path(binDir) / "Models" / "rm_Torus_Hi.x")) {
    std::fprintf(stderr, "fenwold-bench: the data files are not beside the program in %s\n",
                 binDir.c_str());
    return 1;
  }
  std::printf("fenwold-bench: %d frames per case, %u hardware threads, without presenting\n",
              o.frames, std::thread::hardware_concurrency());
  bool pngDone = o.png.empty();
  for (int threads : o.threads) {
    double ref = ReferenceFps(threads, std::max(o.frames, 200));
    std::printf("reference 1024x768x32 clear colour+depth and fill once, %d threads: %.1f fps\n",
                ThreadsShown(threads), ref);
    for (const std::string& device : o.devices) {
      // The GL device's speed does not depend on our thread count.
      if (device != "IID_IDirect3DRGBDevice" && threads != o.threads.back()) continue;
      for (int detail : o.details)
        for (auto [w, h] : o.sizes)
          for (int bpp : o.depths) {
            Case c{device, w, h, bpp, detail, threads};
            try {
              if (RunCase(c, o, binDir, !pngDone, ref)) pngDone = true;
            } catch (const fw::DxError& e) {
              std::printf("case failed: %s\n", fw::DescribeError(e).c_str());
              return 1;
            }
          }
    }
  }
  return 0;
}
