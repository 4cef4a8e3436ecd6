// Micro-benchmark of the software rasterizer alone: the high-detail logo
// scene rebuilt in code (four lit rings of 64x24 segments, 12,288 triangles,
// at scales 1, 1.3, 1.7 and 2.3 turning about a textured disc), 1024x768,
// colour and depth cleared every frame, nothing presented. The vertices of
// 64 frames are transformed and lit before timing starts; a timed frame is
// the rasterizer's work only. Google Benchmark: one case per thread count
// (0: every hardware thread) and depth, e.g.
//
//   soft-raster-bench --benchmark_filter='Frame/1/32'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_util.h"
#include "platform/soft/soft_raster.h"

namespace {

using fw::soft::Vertex;

// Camera at (0, 0, -450) looking along +z, front 1, back 600, tan(fov/2)
// 0.5; the mesh turned by angle about y and placed at z.
void Transform(const fw::bench::Mesh& m, float scale, float angle, float z, float aspect,
               std::vector<Vertex>& out, bool lit) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float front = 1, back = 600;
  const float light[3] = {0, 200, -300};
  out.resize(m.pos.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float* p = &m.pos[i * 3];
    const float* n = &m.nrm[i * 3];
    const float x = (c * p[0] + s * p[2]) * scale, y = p[1] * scale;
    const float zc = (-s * p[0] + c * p[2]) * scale + z + 450;
    const float nx = c * n[0] + s * n[2], ny = n[1], nz = -s * n[0] + c * n[2];
    Vertex& v = out[i];
    v.x = x / (0.5f * aspect);
    v.y = y / 0.5f;
    v.z = (zc - front) * back / (back - front);
    v.w = zc;
    float lx = light[0] - x, ly = light[1] - y, lz = light[2] - (zc - 450);
    const float len = std::sqrt(lx * lx + ly * ly + lz * lz);
    lx /= len, ly /= len, lz /= len;
    const float d = lit ? 0.2f + 0.8f * std::max(0.0f, nx * lx + ny * ly + nz * lz) : 1.0f;
    v.r = 0.9f * d, v.g = 0.6f * d, v.b = 0.3f * d, v.a = 1;
    const float sp = lit ? std::pow(d, 16.0f) * 0.5f : 0.0f;
    v.sr = v.sg = v.sb = sp;
    v.u = m.uv[i * 2], v.v = m.uv[i * 2 + 1];
  }
}


constexpr int kWidth = 1024, kHeight = 768, kFrames = 64;

// The scene's vertices for kFrames successive frames, rings turning.
struct SceneFrames {
  fw::bench::Mesh torus = fw::bench::Torus(60.5f, 3.5f, 64, 24);
  fw::bench::Mesh disc = fw::bench::Disc(24, 64, 3);
  std::vector<std::vector<Vertex>> rings[kFrames];
  std::vector<Vertex> discVerts;

  SceneFrames() {
    const float scales[4] = {1.0f, 1.3f, 1.7f, 2.3f};
    const float aspect = float(kWidth) / float(kHeight);
    for (int f = 0; f < kFrames; ++f) {
      const float t = 0.05f * float(f);
      rings[f].resize(4);
      for (int r = 0; r < 4; ++r)
        Transform(torus, scales[r], t * (r % 2 ? 1.1f : 1.0f) + 0.7f * float(r), 0, aspect,
                  rings[f][std::size_t(r)], true);
    }
    Transform(disc, 1, 0, 50, aspect, discVerts, false);
    for (auto& v : discVerts) v.r = v.g = v.b = 0.5f;
  }
};

void Frame(benchmark::State& state) {
  static const SceneFrames scene;
  const int threads = int(state.range(0));
  const bool wide = state.range(1) == 32;
  fw::soft::RasterContext ctx(threads);
  const int bpp = wide ? 4 : 2;
  std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * std::size_t(bpp));
  const fw::PixelView view{pixels.data(), kWidth, kHeight, kWidth * bpp,
                           wide ? fw::PixelFormat::XRGB8888 : fw::PixelFormat::RGB565};
  std::vector<std::uint32_t> texels(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      texels[std::size_t(y * 256 + x)] =
          0xFF000000u | (((x ^ y) & 32) ? 0xE0C080u : 0x304080u) | std::uint32_t(x);
  const fw::soft::Texture tex{texels.data(), 256, 256, false};
  const fw::soft::DrawState ringState;
  fw::soft::DrawState discState;
  discState.texture = &tex;
  discState.bilinear = true;

  int f = 0;
  for (auto _ : state) {
    ctx.Begin(view, 0, 0, kWidth, kHeight);
    ctx.Clear(true, 0x000000, true);
    for (const auto& rv : scene.rings[f]) ctx.DrawTriangles(rv, scene.torus.indices, ringState);
    ctx.DrawTriangles(scene.discVerts, scene.disc.indices, discState);
    ctx.End();
    benchmark::DoNotOptimize(pixels.data());
    f = (f + 1) % kFrames;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["threads"] = ctx.threads();
  state.counters["triangles"] =
      double(scene.torus.indices.size() / 3 * 4 + scene.disc.indices.size() / 3);
}
BENCHMARK(Frame)
    ->ArgsProduct({{1, 2, 4, 0}, {32, 16}})
    ->ArgNames({"threads", "bpp"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
