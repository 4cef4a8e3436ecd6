// Frames of the scene graph: parent and children, position and orientation
// relative to the parent, spins advanced by Move.
#include <cmath>

#include "platform/rm/d3drm.h"
#include "platform/rm/rm_internal.h"

namespace fw {

namespace {

using Vec3 = std::array<float, 3>;

// The order of arguments sets the sign: y cross z gives +x, which is why Spin gets right from up
// and forward in that order.
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Works in double so that squaring large or tiny floats neither overflows nor vanishes. Returns
// false and leaves v untouched for a zero or non-finite length; (3, 4, 0) becomes (0.6, 0.8, 0).
bool Normalize(Vec3& v) {
  double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (!(len > 0) || !std::isfinite(len)) return false;
  for (float& c : v) c = float(c / len);
  return true;
}

bool Finite(float x, float y, float z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// Transform from `frame`'s space to its root's; identity for no frame.
Matrix4 WorldOf(const FramePtr& frame) { return frame ? frame->GetWorldTransform() : Matrix4{}; }

}  // namespace

// Records the parent link only. CreateFrame adds the frame to the parent's children, without which
// Move and Render on the parent would not reach it.
Direct3DRMFrame3::Direct3DRMFrame3(PlatformPtr platform, std::weak_ptr<Direct3DRMFrame3> parent)
    : platform_(std::move(platform)), parent_(std::move(parent)) {}

// Duplicates are not filtered: a mesh added twice is collected and drawn twice. AddLight behaves
// alike, so an ambient light added twice counts double.
void Direct3DRMFrame3::AddVisual(const std::shared_ptr<Direct3DRMVisual>& visual) {
  rm::Log(platform_, "Frame3", "AddVisual", rm::Ref(visual, "MeshBuilder3"));
  rm::RequireObject(visual, "AddVisual");
  visuals_.push_back(visual);
}

void Direct3DRMFrame3::AddLight(const std::shared_ptr<Direct3DRMLight>& light) {
  rm::Log(platform_, "Frame3", "AddLight", rm::Ref(light, "Light"));
  rm::RequireObject(light, "AddLight");
  lights_.push_back(light);
}

void Direct3DRMFrame3::SetPosition(const FramePtr& reference, float x, float y, float z) {
  rm::Log(platform_, "Frame3", "SetPosition", rm::Ref(reference, "Frame3"), double(x), double(y), double(z));
  if (!Finite(x, y, z)) throw DxError(D3DRMERR_BADVALUE, "SetPosition: the position is not finite");
  Vec3 p{x, y, z};
  if (reference) {
    // From the reference's space through the common root into the parent's.
    Vec3 world = TransformPoint(reference->GetWorldTransform(), p);
    // With unturned frames, a parent at (10, 0, 0) and a reference at (0, 0, 5), the point (1, 0,
    // 0) is (1, 0, 5) in the world and is stored as (-9, 0, 5). Later moves of the reference do
    // not change it.
    p = TransformPoint(AffineInverse(WorldOf(GetParent())), world);
  }
  position_ = p;
}

// Sets up a spin without turning the frame yet; the angle is the turn per unit of time given to
// Move.
void Direct3DRMFrame3::SetRotation(const FramePtr& reference, float x, float y, float z,
                                   float angle) {
  rm::Log(platform_, "Frame3", "SetRotation", rm::Ref(reference, "Frame3"), double(x),
                            double(y), double(z), double(angle));
  if (!Finite(x, y, z) || !std::isfinite(angle))
    throw DxError(D3DRMERR_BADVALUE, "SetRotation: the axis or angle is not finite");
  Vec3 axis{x, y, z};
  if (reference) {
    Matrix4 toParent = Multiply(reference->GetWorldTransform(), AffineInverse(WorldOf(GetParent())));
    axis = TransformVector(toParent, axis);
  }
  // A zero axis is kept as zero: Spin then leaves the orientation alone.
  spinAxis_ = axis;
  spinAngle_ = angle;
  // The present orientation becomes the new base and the total restarts at zero. Keeping the old
  // total would apply the earlier turn a second time.
  spinBase_ = orientation_;
  spunAngle_ = 0.0;
}

void Direct3DRMFrame3::Spin(float delta) {
  // Children go first because the early returns below would otherwise stop them whenever this
  // frame itself does not spin.
  for (const FramePtr& c : children_) c->Spin(delta);
  Vec3 axis = spinAxis_;
  if (!Normalize(axis) || spinAngle_ == 0.0f || delta == 0.0f) return;  // no turn
  // orientation = base * Rotation(axis, total angle): the same as one step
  // at a time, without the rounding that piles up over many steps.
  constexpr double kTurn = 6.283185307179586;
  // Whole turns are dropped to keep the total small and precise: 6.2 + 0.2 = 6.4 becomes about
  // 0.117. A negative total keeps its sign.
  spunAngle_ = std::fmod(spunAngle_ + double(spinAngle_) * double(delta), kTurn);
  Matrix4 r = RotationMatrix(axis[0], axis[1], axis[2], float(spunAngle_));
  std::array<float, 9> o{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Each row of the base is one of the frame's axes in parent space. Multiplying by the turn
      // on the right rotates those axes about an axis given in that same space.
      double s = 0;
      for (int k = 0; k < 3; ++k) s += double(spinBase_[i * 3 + k]) * r.m[k * 4 + j];
      o[i * 3 + j] = float(s);
    }
  // Rebuilds three perpendicular unit axes from up and forward, since rounding can skew them.
  // Forward keeps its direction and up gives way; if the two are parallel, the old orientation
  // stays.
  Vec3 up{o[3], o[4], o[5]}, fwd{o[6], o[7], o[8]};
  if (!Normalize(fwd)) return;
  Vec3 right = Cross(up, fwd);
  if (!Normalize(right)) return;
  up = Cross(fwd, right);
  orientation_ = {right[0], right[1], right[2], up[0], up[1], up[2], fwd[0], fwd[1], fwd[2]};
}

void Direct3DRMFrame3::Move(float delta) {
  rm::Log(platform_, "Frame3", "Move", double(delta));
  // Checked once here, as Spin hands the same step down the whole subtree without testing it. A
  // negative step turns backwards.
  if (!std::isfinite(delta)) throw DxError(D3DRMERR_BADVALUE, "Move: the time step is not finite");
  Spin(delta);
}

void Direct3DRMFrame3::SetSceneBackgroundRGB(float r, float g, float b) {
  rm::Log(platform_, "Frame3", "SetSceneBackgroundRGB", double(r), double(g), double(b));
  // The inner fmax also turns NaN into 0, since it returns the operand that is a number; 1.5
  // becomes 1 and -0.2 becomes 0.
  background_ = {std::fmin(std::fmax(r, 0.0f), 1.0f), std::fmin(std::fmax(g, 0.0f), 1.0f),
                 std::fmin(std::fmax(b, 0.0f), 1.0f)};
}

Matrix4 Direct3DRMFrame3::GetLocalTransform() const {
  Matrix4 t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t.m[i * 4 + j] = orientation_[i * 3 + j];
  // Translation lies in the last row, matching row vectors multiplied from the left.
  t.m[12] = position_[0];
  t.m[13] = position_[1];
  t.m[14] = position_[2];
  return t;
}

Matrix4 Direct3DRMFrame3::GetWorldTransform() const {
  Matrix4 t = GetLocalTransform();
  // Each ancestor goes on the right, so the nearest applies first. A child at (1, 0, 0) under an
  // unturned root at (0, 2, 0) ends at (1, 2, 0).
  for (FramePtr p = GetParent(); p; p = p->GetParent()) t = Multiply(t, p->GetLocalTransform());
  return t;
}

}  // namespace fw
