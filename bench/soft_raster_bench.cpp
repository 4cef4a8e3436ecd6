// Micro-benchmark of the software rasterizer alone: the high-detail logo
// scene rebuilt in code (four lit rings of 64x24 segments, 12,288 triangles,
// at scales 1, 1.3, 1.7 and 2.3 turning about a textured disc), 1024x768,
// colour and depth cleared every frame, nothing presented. Vertex transform
// and lighting happen outside the timed part.
//
//   soft-raster-bench [threads|all] [frames] [16|32]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/soft/soft_raster.h"

namespace {

using fw::soft::Vertex;

// Index i picks the same vertex in pos, nrm and uv, and each three entries of indices form a
// triangle. Transform reads the vertex arrays, while the indices go to the rasterizer as they are.
struct Mesh {
  std::vector<float> pos, nrm;  // 3 per vertex, model space
  std::vector<float> uv;        // 2 per vertex
  std::vector<std::uint32_t> indices;
};

// The seam vertices are repeated at i = seg and j = sides, so no index has to wrap. With 64 x 24
// segments that is 65 * 25 = 1,625 vertices and 3,072 triangles.
Mesh Torus(float major, float minor, int seg, int sides) {
  Mesh m;
  for (int i = 0; i <= seg; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(seg);
    for (int j = 0; j <= sides; ++j) {
      const float b = 6.2831853f * static_cast<float>(j) / static_cast<float>(sides);
      const float nx = std::cos(a) * std::cos(b), ny = std::sin(a) * std::cos(b), nz = std::sin(b);
      m.pos.insert(m.pos.end(), {std::cos(a) * major + nx * minor,
                                 std::sin(a) * major + ny * minor, nz * minor});
      m.nrm.insert(m.nrm.end(), {nx, ny, nz});
      // The rings are drawn with a state that sets no texture, but Transform reads a uv pair for
      // every vertex, so the entries must exist.
      m.uv.insert(m.uv.end(), {0, 0});
    }
  }
  const auto row = static_cast<std::uint32_t>(sides + 1);
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(seg); ++i) {
    for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(sides); ++j) {
      // Corners a and d lie on one cross-section, b and c on the next. With row = 25, i = 1 and j
      // = 2 they are 27, 52, 53 and 28, giving triangles (27, 52, 53) and (27, 53, 28).
      const std::uint32_t a = i * row + j, b = a + row, c = b + 1, d = a + 1;
      m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    }
  }
  return m;
}

// A disc facing -z in concentric bands, front faces clockwise on screen.
Mesh Disc(float radius, int seg, int bands) {
  Mesh m;
  auto add = [&](float x, float y) {
    m.pos.insert(m.pos.end(), {x, y, 0});
    m.nrm.insert(m.nrm.end(), {0, 0, -1});
    // The texture's centre falls on the disc's centre. The v term is subtracted because y points
    // up while v grows downwards: y = radius gives v = 0.
    m.uv.insert(m.uv.end(), {0.5f + 0.5f * x / radius, 0.5f - 0.5f * y / radius});
  };
  // The centre must be added first: ring() counts from 1 because vertex 0 is taken.
  add(0, 0);
  for (int b = 1; b <= bands; ++b) {
    const float r = radius * static_cast<float>(b) / static_cast<float>(bands);
    for (int i = 0; i < seg; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(seg);
      add(std::cos(a) * r, std::sin(a) * r);
    }
  }
  const auto n = static_cast<std::uint32_t>(seg);
  // Bands count from 1 and i wraps, so the last segment closes on the first: with n = 64, ring(2,
  // 64) is 65, the same as ring(2, 0).
  auto ring = [n](std::uint32_t b, std::uint32_t i) { return 1 + (b - 1) * n + i % n; };
  // The innermost band is a fan around the centre. The bands outside it need two triangles per
  // segment, so 64 segments in 3 bands give 64 + 2 * 128 = 320 triangles.
  for (std::uint32_t i = 0; i < n; ++i) m.indices.insert(m.indices.end(), {0, ring(1, i + 1), ring(1, i)});
  for (std::uint32_t b = 1; b < static_cast<std::uint32_t>(bands); ++b) {
    for (std::uint32_t i = 0; i < n; ++i) {
      m.indices.insert(m.indices.end(), {ring(b, i), ring(b, i + 1), ring(b + 1, i + 1)});
      m.indices.insert(m.indices.end(), {ring(b, i), ring(b + 1, i + 1), ring(b + 1, i)});
    }
  }
  return m;
}

// Camera at (0, 0, -450) looking along +z, front 1, back 600, tan(fov/2)
// 0.5; the mesh turned by angle about y and placed at z.
void Transform(const Mesh& m, float scale, float angle, float z, float aspect,
               std::vector<Vertex>& out, bool lit) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float front = 1, back = 600;
  const float light[3] = {0, 200, -300};
  // The caller passes the same vectors every frame, so the storage is reused once it has grown.
  out.resize(m.pos.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float* p = &m.pos[i * 3];
    const float* n = &m.nrm[i * 3];
    const float x = (c * p[0] + s * p[2]) * scale, y = p[1] * scale;
    // Depth is measured from the camera, hence the 450. The largest ring reaches 64 * 2.3 = 147.2
    // units from its centre, so its depth stays between 302.8 and 597.2, inside the front and back
    // planes.
    const float zc = (-s * p[0] + c * p[2]) * scale + z + 450;
    // The normal is turned but not scaled. The scale is the same on all axes, so the direction
    // still holds and the length stays 1.
    const float nx = c * n[0] + s * n[2], ny = n[1], nz = -s * n[0] + c * n[2];
    Vertex& v = out[i];
    // These are clip coordinates, not yet divided by w. A point on the top edge of the view has y
    // = 0.5 * zc, which gives v.y = zc = v.w.
    v.x = x / (0.5f * aspect);
    v.y = y / 0.5f;
    // Depth runs from 0 at the front plane to w at the back one: zc = 1 gives 0 and zc = 600 gives
    // 599 * 600 / 599 = 600.
    v.z = (zc - front) * back / (back - front);
    v.w = zc;
    // The light is placed in world space, so the camera offset is taken off the depth again before
    // the two are compared.
    float lx = light[0] - x, ly = light[1] - y, lz = light[2] - (zc - 450);
    const float len = std::sqrt(lx * lx + ly * ly + lz * lz);
    lx /= len, ly /= len, lz /= len;
    // Lit brightness runs from 0.2, facing away from the light, to 1, facing it. The highlight
    // below is a power of this value, so it peaks at 0.5 and fades quickly.
    const float d = lit ? 0.2f + 0.8f * std::max(0.0f, nx * lx + ny * ly + nz * lz) : 1.0f;
    v.r = 0.9f * d, v.g = 0.6f * d, v.b = 0.3f * d, v.a = 1;
    const float sp = lit ? std::pow(d, 16.0f) * 0.5f : 0.0f;
    v.sr = v.sg = v.sb = sp;
    v.u = m.uv[i * 2], v.v = m.uv[i * 2 + 1];
  }
}

}  // namespace

int main(int argc, char** argv) {
  // No argument, "all" and text that is not a number all leave 0 here. The count printed at the
  // end is asked back from the context.
  int threads = 0;
  if (argc > 1 && std::string(argv[1]) != "all") threads = std::atoi(argv[1]);
  // At least one frame is needed, because the median and percentile below index into the list of
  // times.
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  const bool wide = argc > 3 ? std::string(argv[3]) != "16" : true;
  const int W = 1024, H = 768;

  fw::soft::RasterContext ctx(threads);
  const int bpp = wide ? 4 : 2;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(W) * H * bpp);
  // The view only points into pixels, with rows packed without padding, so the vector must keep
  // its size and outlive the drawing.
  fw::PixelView view{pixels.data(), W, H, W * bpp,
                     wide ? fw::PixelFormat::XRGB8888 : fw::PixelFormat::RGB565};

  const Mesh torus = Torus(60.5f, 3.5f, 64, 24);
  const Mesh disc = Disc(24, 64, 3);
  // Squares of 32 texels alternate between two colours, and x is merged into the low byte so that
  // neighbouring texels differ: x = 40, y = 0 gives 0xE0C080 | 0x28 = 0xE0C0A8.
  std::vector<std::uint32_t> texels(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      texels[static_cast<std::size_t>(y * 256 + x)] =
          0xFF000000u | (((x ^ y) & 32) ? 0xE0C080u : 0x304080u) | static_cast<std::uint32_t>(x);
  fw::soft::Texture tex{texels.data(), 256, 256, false};

  const float scales[4] = {1.0f, 1.3f, 1.7f, 2.3f};
  std::vector<Vertex> ringVerts[4], discVerts;
  fw::soft::DrawState ringState;
  fw::soft::DrawState discState;
  discState.texture = &tex;
  discState.bilinear = true;

  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(frames));
  const float aspect = static_cast<float>(W) / static_cast<float>(H);
  const int warmup = std::min(50, frames);
  // Negative frames are the warm-up: they are drawn like the others but not recorded. The angle
  // counts from the first of them, so the motion does not jump at frame 0.
  for (int f = -warmup; f < frames; ++f) {
    const float t = 0.05f * static_cast<float>(f + warmup);
    // Odd rings turn a tenth faster and each starts 0.7 radians after the one before, so their
    // relative positions keep changing.
    for (int r = 0; r < 4; ++r)
      Transform(torus, scales[r], t * (r % 2 ? 1.1f : 1.0f) + 0.7f * static_cast<float>(r), 0,
                aspect, ringVerts[r], true);
    Transform(disc, 1, 0, 50, aspect, discVerts, false);
    // Transform writes its own colour into every vertex each time, so the grey has to be set again
    // after it.
    for (auto& v : discVerts) v.r = v.g = v.b = 0.5f;
    const auto t0 = std::chrono::steady_clock::now();
    ctx.Begin(view, 0, 0, W, H);
    ctx.Clear(true, 0x000000, true);
    // All four rings share one index list, as they are the same mesh under different transforms.
    for (const auto& rv : ringVerts) ctx.DrawTriangles(rv, torus.indices, ringState);
    ctx.DrawTriangles(discVerts, disc.indices, discState);
    // Ending the frame is inside the timed part, so work left until then is counted too.
    ctx.End();
    const auto t1 = std::chrono::steady_clock::now();
    if (f >= 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  double total = 0;
  for (double v : ms) total += v;
  // Every frame starts from a clear to black, so this counts the pixels of the last frame that are
  // not black. The fourth byte of a pixel is ignored.
  std::size_t covered = 0;
  if (wide) {
    for (std::size_t i = 0; i < pixels.size(); i += 4)
      covered += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
  }
  std::printf("threads %d, %dx%dx%d, %zu triangles, %d frames\n", ctx.threads(), W, H,
              wide ? 32 : 16, torus.indices.size() / 3 * 4 + disc.indices.size() / 3, frames);
  // The frame rate comes from the summed times, the rest from the sorted copy. For 2,000 frames
  // the percentile is entry 1,900; for a single frame both indices are 0.
  std::printf("fps %.0f  median %.3f ms  p95 %.3f ms", 1000.0 * frames / total,
              sorted[sorted.size() / 2], sorted[sorted.size() * 95 / 100]);
  if (wide) std::printf("  (%.0f%% of pixels drawn)", 100.0 * covered / (W * H));
  std::printf("\n");
  return 0;
}
