// Affine transforms on row vectors (p' = p * M) for the scene graph and the
// renderers.
#include <cmath>

#include "platform/rm/d3drm.h"

namespace fw {

// Composes, inverts and applies 4x4 transforms stored row by row, with the translation in m[12] to
// m[14]. Because points are row vectors, Multiply(a, b) applies a first and then b. The functions
// share no state, and each returns a new value.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i * 4 + k] * b.m[k * 4 + j];
      r.m[i * 4 + j] = s;
    }
  return r;
}

// Reads only the upper 3x3 and the translation; the fourth column of the result stays as a default
// Matrix4 has it.
Matrix4 AffineInverse(const Matrix4& a) {
  const auto& m = a.m;
  // Inverse of the upper 3x3 by cofactors, in double for accuracy.
  double c00 = double(m[5]) * m[10] - double(m[6]) * m[9];
  double c01 = double(m[6]) * m[8] - double(m[4]) * m[10];
  double c02 = double(m[4]) * m[9] - double(m[5]) * m[8];
  double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  Matrix4 r;
  // Only an exact zero counts as singular, so a tiny determinant is still inverted. The caller
  // gets a default Matrix4 and no error.
  if (det == 0 || !std::isfinite(det)) return r;  // singular: nothing sensible to undo
  double inv = 1.0 / det;
  double i3[9] = {
      c00 * inv,
      (double(m[2]) * m[9] - double(m[1]) * m[10]) * inv,
      (double(m[1]) * m[6] - double(m[2]) * m[5]) * inv,
      c01 * inv,
      (double(m[0]) * m[10] - double(m[2]) * m[8]) * inv,
      (double(m[2]) * m[4] - double(m[0]) * m[6]) * inv,
      c02 * inv,
      (double(m[1]) * m[8] - double(m[0]) * m[9]) * inv,
      (double(m[0]) * m[5] - double(m[1]) * m[4]) * inv,
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i * 4 + j] = float(i3[i * 3 + j]);
  // Translation: -t * inverse(R).
  for (int j = 0; j < 3; ++j) {
    double s = 0;
    // With scale 2 and translation (6, 0, 0), s is 6 * 0.5 = 3 and m[12] becomes -3, so x = 8 maps
    // back to 4 - 3 = 1.
    for (int k = 0; k < 3; ++k) s += double(m[12 + k]) * i3[k * 3 + j];
    r.m[12 + j] = float(-s);
  }
  return r;
}

Matrix4 RotationMatrix(float x, float y, float z, float angle) {
  Matrix4 r;
  double len = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
  // Written as !(len > 0) so that a NaN length is caught along with a zero axis.
  if (!(len > 0) || !std::isfinite(len) || !std::isfinite(angle)) return r;
  double ax = x / len, ay = y / len, az = z / len;
  // The angle is in radians. A quarter turn about z takes (1, 0, 0) to (0, 1, 0).
  double c = std::cos(double(angle)), s = std::sin(double(angle)), t = 1 - c;
  // Row-vector form: a positive angle turns clockwise seen from the axis'
  // positive end (left-handed).
  double rot[9] = {t * ax * ax + c,      t * ax * ay + s * az, t * ax * az - s * ay,
                   t * ax * ay - s * az, t * ay * ay + c,      t * ay * az + s * ax,
                   t * ax * az + s * ay, t * ay * az - s * ax, t * az * az + c};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i * 4 + j] = float(rot[i * 3 + j]);
  return r;
}

std::array<float, 3> TransformPoint(const Matrix4& a, std::array<float, 3> p) {
  const auto& m = a.m;
  return {p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12],
          p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
          p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
}

// Leaves out the translation, as suits directions. The result is not normalised, so any scale in
// the matrix changes its length.
std::array<float, 3> TransformVector(const Matrix4& a, std::array<float, 3> v) {
  const auto& m = a.m;
  return {v[0] * m[0] + v[1] * m[4] + v[2] * m[8], v[0] * m[1] + v[1] * m[5] + v[2] * m[9],
          v[0] * m[2] + v[1] * m[6] + v[2] * m[10]};
}

}  // namespace fw
