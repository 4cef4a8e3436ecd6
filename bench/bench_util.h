// What the bench executables share: a summary of timed samples, comma lists
// and WxH sizes on their command lines, and the scene's meshes rebuilt in
// code (for the benches that run below the object layer).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace fw::bench {

// Median, 95th percentile and range of a set of samples (all 0 when empty).
struct Summary {
  double median = 0, p95 = 0, min = 0, max = 0, mean = 0;
};

inline Summary Summarise(std::vector<double> samples) {
  Summary s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  s.median = n % 2 ? samples[n / 2] : 0.5 * (samples[n / 2 - 1] + samples[n / 2]);
  s.p95 = samples[std::min(n - 1, std::size_t(0.95 * double(n)))];
  s.min = samples.front();
  s.max = samples.back();
  double total = 0;
  for (double v : samples) total += v;
  s.mean = total / double(n);
  return s;
}

// "a,b,,c" as {"a", "b", "c"}.
inline std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// "1024x768" as {1024, 768}; false unless both are positive.
inline bool ParseSize(const std::string& s, int& width, int& height) {
  return std::sscanf(s.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}

// A mesh as flat arrays: 3 floats a position and a normal, 2 a texture
// coordinate, 3 indices a triangle.
struct Mesh {
  std::vector<float> pos, nrm, uv;
  std::vector<std::uint32_t> indices;
};

// The ring: a torus in the x-y plane about the z axis, `seg` segments
// around and `sides` about the tube, the seam's vertices repeated so that
// texture coordinates run 0..1 both ways; triangles wound clockwise seen
// from outside the tube (front faces for the left-handed camera).
inline Mesh Torus(float major, float minor, int seg, int sides) {
  Mesh m;
  constexpr float kTwoPi = 6.2831853f;
  for (int i = 0; i <= seg; ++i) {
    const float a = kTwoPi * float(i) / float(seg);
    for (int j = 0; j <= sides; ++j) {
      const float b = kTwoPi * float(j) / float(sides);
      const float nx = std::cos(a) * std::cos(b), ny = std::sin(a) * std::cos(b), nz = std::sin(b);
      m.pos.insert(m.pos.end(), {std::cos(a) * major + nx * minor, std::sin(a) * major + ny * minor,
                                 nz * minor});
      m.nrm.insert(m.nrm.end(), {nx, ny, nz});
      m.uv.insert(m.uv.end(), {float(i) / float(seg), float(j) / float(sides)});
    }
  }
  const auto row = std::uint32_t(sides + 1);
  for (std::uint32_t i = 0; i < std::uint32_t(seg); ++i)
    for (std::uint32_t j = 0; j < std::uint32_t(sides); ++j) {
      const std::uint32_t a = i * row + j, b = a + row, c = b + 1, d = a + 1;
      m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    }
  return m;
}

// The logo plate: a disc facing -z in `bands` concentric bands of `seg`
// segments, textured across its face, front faces clockwise on screen.
inline Mesh Disc(float radius, int seg, int bands) {
  Mesh m;
  auto add = [&](float x, float y) {
    m.pos.insert(m.pos.end(), {x, y, 0});
    m.nrm.insert(m.nrm.end(), {0, 0, -1});
    m.uv.insert(m.uv.end(), {0.5f + 0.5f * x / radius, 0.5f - 0.5f * y / radius});
  };
  add(0, 0);
  for (int b = 1; b <= bands; ++b) {
    const float r = radius * float(b) / float(bands);
    for (int i = 0; i < seg; ++i) {
      const float a = 6.2831853f * float(i) / float(seg);
      add(std::cos(a) * r, std::sin(a) * r);
    }
  }
  const auto n = std::uint32_t(seg);
  auto ring = [n](std::uint32_t b, std::uint32_t i) { return 1 + (b - 1) * n + i % n; };
  for (std::uint32_t i = 0; i < n; ++i) m.indices.insert(m.indices.end(), {0, ring(1, i + 1), ring(1, i)});
  for (std::uint32_t b = 1; b < std::uint32_t(bands); ++b)
    for (std::uint32_t i = 0; i < n; ++i) {
      m.indices.insert(m.indices.end(), {ring(b, i), ring(b, i + 1), ring(b + 1, i + 1)});
      m.indices.insert(m.indices.end(), {ring(b, i), ring(b + 1, i + 1), ring(b + 1, i)});
    }
  return m;
}

}  // namespace fw::bench
