// Loading models through a mesh builder, on the virtual display.
//
//   model-load-bench [triangles]     grouping: one model of `triangles`
//       triangles (default 262144) with 256 to 16384 materials, each load
//       timed; prints milliseconds and nanoseconds per (face + material),
//       which stays flat when grouping is linear in materials.
//   model-load-bench --file PATH     loads one file as InitScene would (in
//       a fresh scene) and prints the time it took and what came of it;
//       run under `/usr/bin/time -v` for its peak memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/dx7.h"
#include "platform/rm/d3drm.h"
#include "platform/virtual/virtual_display.h"
#include "tests/support/hostile_models.h"

namespace {

double LoadMs(const fw::PlatformPtr& platform, const std::string& path, std::string& outcome) {
  auto dx = std::make_shared<fw::DirectX7>(platform);
  auto rm = dx->Direct3DRMCreate();
  auto mesh = rm->CreateMeshBuilder();
  const auto t0 = std::chrono::steady_clock::now();
  try {
    mesh->LoadFromFile(path, 0, 0, nullptr, nullptr);
    outcome = "loaded: " + std::to_string(mesh->positions().size()) + " vertices, " +
              std::to_string(mesh->groups().size()) + " groups";
  } catch (const std::exception& e) {
    outcome = std::string("refused: ") + e.what();
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  auto v = fw::MakeVirtualPlatform();
  auto platform = std::make_shared<fw::Platform>(*v.platform);
  platform->log = nullptr;  // no call log: measure the load, not the log

  if (argc == 3 && std::strcmp(argv[1], "--file") == 0) {
    std::string outcome;
    const double ms = LoadMs(platform, argv[2], outcome);
    std::printf("%.1f ms  %s\n", ms, outcome.substr(0, 200).c_str());
    return 0;
  }

  const std::uint32_t triangles = argc > 1 ? std::uint32_t(std::atol(argv[1])) : 262144u;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("model-load-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::printf("%u triangles\n%10s %12s %22s\n", triangles, "materials", "load ms",
              "ns per face+material");
  for (std::uint32_t materials = 256; materials <= 16384; materials *= 2) {
    const std::string path = (dir / ("m" + std::to_string(materials) + ".x")).string();
    {
      const auto bytes = fw::test::AsTextFile(fw::test::ManyMaterialsBody(materials, triangles));
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string outcome;
    double best = 1e300;
    for (int rep = 0; rep < 3; ++rep) best = std::min(best, LoadMs(platform, path, outcome));
    std::printf("%10u %12.1f %22.1f   %s\n", materials, best,
                best * 1e6 / double(triangles + materials), outcome.substr(0, 60).c_str());
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
