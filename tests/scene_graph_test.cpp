// Frames of the retained-mode scene graph: composed transforms, spins
// advanced by Move, the zero axis, and positions given in another frame's
// space.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/rm/d3drm.h"
#include "platform/virtual/virtual_display.h"

namespace fw {
namespace {

using Vec3 = std::array<float, 3>;
constexpr float kPi = 3.14159265358979f;

struct SceneGraph : ::testing::Test {
  VirtualPlatform v = MakeVirtualPlatform();
  std::shared_ptr<Direct3DRM3> rm = std::make_shared<Direct3DRM3>(v.platform);
  FramePtr root = rm->CreateFrame(nullptr);

  Vec3 WorldOrigin(const FramePtr& f) { return TransformPoint(f->GetWorldTransform(), {0, 0, 0}); }
  // Gives a frame a fixed orientation: a spin of `angle` for one time unit.
  void Turn(const FramePtr& f, Vec3 axis, float angle) {
    f->SetRotation(nullptr, axis[0], axis[1], axis[2], angle);
    f->Move(1.0f);
    f->SetRotation(nullptr, 0, 0, 0, 0);
  }
};

void ExpectNear(Vec3 got, Vec3 want, float tol = 1e-4f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

void ExpectMatrixNear(const std::array<float, 9>& o, const Matrix4& r, float tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(o[i * 3 + j], r.m[i * 4 + j], tol) << i << "," << j;
}

TEST_F(SceneGraph, ChildrenAreHeldByTheParentWhoIsHeldWeakly) {
  auto child = rm->CreateFrame(root);
  ASSERT_EQ(root->GetChildren().size(), 1u);
  EXPECT_EQ(root->GetChildren()[0], child);
  EXPECT_EQ(child->GetParent(), root);
  EXPECT_EQ(root->GetParent(), nullptr);
  std::weak_ptr<Direct3DRMFrame3> weakChild = child;
  child.reset();
  EXPECT_FALSE(weakChild.expired()) << "the parent keeps its child";
  root.reset();
  EXPECT_TRUE(weakChild.expired()) << "a child does not keep its parent alive";
}

TEST_F(SceneGraph, RotationSenseIsClockwiseSeenFromTheAxisEnd) {
  // +x turns toward -z about +y; +y toward +z about +x; about -z (seen
  // from the camera's side) +x turns down toward -y.
  ExpectNear(TransformVector(RotationMatrix(0, 1, 0, kPi / 2), {1, 0, 0}), {0, 0, -1});
  ExpectNear(TransformVector(RotationMatrix(1, 0, 0, kPi / 2), {0, 1, 0}), {0, 0, 1});
  ExpectNear(TransformVector(RotationMatrix(0, 0, -1, kPi / 2), {1, 0, 0}), {0, -1, 0});
  // The axis' length does not matter.
  ExpectNear(TransformVector(RotationMatrix(0, 5, 0, kPi / 2), {1, 0, 0}), {0, 0, -1});
}

TEST_F(SceneGraph, ChildTransformIsComposedOverTheParents) {
  // Parent: turned a quarter about y, then placed at (10, 0, 0); child at
  // (0, 0, 5) in the parent's space, itself turned a quarter about x.
  auto parent = rm->CreateFrame(root);
  auto child = rm->CreateFrame(parent);
  Turn(parent, {0, 1, 0}, kPi / 2);
  parent->SetPosition(nullptr, 10, 0, 0);
  child->SetPosition(nullptr, 0, 0, 5);
  Turn(child, {1, 0, 0}, kPi / 2);
  ExpectNear(child->GetPositionInParent(), {0, 0, 5});
  // (0,0,5) under the parent's turn is (5,0,0), then moved by (10,0,0).
  ExpectNear(WorldOrigin(child), {15, 0, 0});
  // The child's own y axis: x-turn gives +z, the parent's y-turn maps +z to +x.
  ExpectNear(TransformVector(child->GetWorldTransform(), {0, 1, 0}), {1, 0, 0});
  // A point off the child's origin goes through both: (0,1,0) -> child
  // (0,0,1)+(0,0,5) -> parent (6,0,0)+(10,0,0).
  ExpectNear(TransformPoint(child->GetWorldTransform(), {0, 1, 0}), {16, 0, 0});
  // The parent's own turn did not touch the child's orientation.
  ExpectMatrixNear(child->GetOrientation(), RotationMatrix(1, 0, 0, kPi / 2), 1e-5f);
}

TEST_F(SceneGraph, MoveAdvancesEverySpinBelowByAnglePerUnitTimesDelta) {
  auto ring = rm->CreateFrame(root);
  auto inner = rm->CreateFrame(ring);
  auto other = rm->CreateFrame(root);
  ring->SetRotation(nullptr, 0, 1, 0, 1.0f);
  inner->SetRotation(nullptr, 1, 0, 0, 2.0f);
  other->SetRotation(nullptr, 0, 0, 1, 0.5f);
  for (int i = 0; i < 20; ++i) root->Move(0.05f);
  // 20 steps of 0.05 are one time unit.
  ExpectMatrixNear(ring->GetOrientation(), RotationMatrix(0, 1, 0, 1.0f), 1e-5f);
  ExpectMatrixNear(inner->GetOrientation(), RotationMatrix(1, 0, 0, 2.0f), 1e-5f);
  ExpectMatrixNear(other->GetOrientation(), RotationMatrix(0, 0, 1, 0.5f), 1e-5f);
  // Moving a subtree leaves the frames outside it alone.
  ring->Move(1.0f);
  ExpectMatrixNear(ring->GetOrientation(), RotationMatrix(0, 1, 0, 2.0f), 1e-5f);
  ExpectMatrixNear(inner->GetOrientation(), RotationMatrix(1, 0, 0, 4.0f), 1e-5f);
  ExpectMatrixNear(other->GetOrientation(), RotationMatrix(0, 0, 1, 0.5f), 1e-5f);
}

TEST_F(SceneGraph, LongSpinsStayOrthonormal) {
  auto f = rm->CreateFrame(root);
  f->SetRotation(nullptr, 0.3f, 1, -0.2f, 1.1f);
  for (int i = 0; i < 100000; ++i) f->Move(0.05f);
  // 100000 steps of 1.1 * 0.05 radians (as floats), wrapped, is where the
  // frame must be.
  const double total = 100000.0 * double(1.1f) * double(0.05f);
  ExpectMatrixNear(f->GetOrientation(),
                   RotationMatrix(0.3f, 1, -0.2f, float(std::fmod(total, 2 * 3.141592653589793))),
                   1e-5f);
  const auto& o = f->GetOrientation();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float dot = o[i * 3] * o[j * 3] + o[i * 3 + 1] * o[j * 3 + 1] + o[i * 3 + 2] * o[j * 3 + 2];
      EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
    }
  // The spin axis is a fixed line of the turn.
  Vec3 axis{0.3f, 1, -0.2f};
  Vec3 turned = TransformVector(f->GetLocalTransform(), axis);
  ExpectNear(turned, axis, 1e-4f);
}

TEST_F(SceneGraph, ZeroAxisOrZeroAngleGivesNoTurnAndNoNaN) {
  struct Case { Vec3 axis; float angle; };
  for (const Case& c : {Case{{0, 0, 0}, 1.1f}, Case{{0, 1, 0}, 0.0f}}) {
    SCOPED_TRACE(c.axis[0]);
    auto f = rm->CreateFrame(root);
    f->SetPosition(nullptr, 1, 2, 3);
    f->SetRotation(nullptr, c.axis[0], c.axis[1], c.axis[2], c.angle);
    for (int i = 0; i < 1000; ++i) root->Move(0.05f);
    const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(f->GetOrientation(), identity);
    for (float x : f->GetWorldTransform().m) EXPECT_TRUE(std::isfinite(x));
    ExpectNear(WorldOrigin(f), {1, 2, 3});
  }
}

TEST_F(SceneGraph, NonFiniteArgumentsAreRefused) {
  auto f = rm->CreateFrame(root);
  const float nan = std::nanf("");
  EXPECT_THROW(f->SetRotation(nullptr, nan, 1, 0, 1), DxError);
  EXPECT_THROW(f->SetRotation(nullptr, 0, 1, 0, INFINITY), DxError);
  EXPECT_THROW(f->SetPosition(nullptr, 0, nan, 0), DxError);
  ExpectNear(WorldOrigin(f), {0, 0, 0});
}

TEST_F(SceneGraph, PositionWithoutReferenceIsInTheParentsSpace) {
  auto parent = rm->CreateFrame(root);
  parent->SetPosition(nullptr, 0, 0, 100);
  Turn(parent, {0, 0, 1}, kPi / 2);
  auto child = rm->CreateFrame(parent);
  child->SetPosition(nullptr, 0, 0, -450);
  ExpectNear(child->GetPositionInParent(), {0, 0, -450});
  ExpectNear(WorldOrigin(child), {0, 0, -350});
  child->SetPosition(nullptr, 2, 0, 0);
  // In the parent's turned space: +x goes where the parent's x axis points.
  Vec3 px = TransformVector(parent->GetWorldTransform(), {1, 0, 0});
  ExpectNear(WorldOrigin(child), {2 * px[0], 2 * px[1], 100});
  // A later position replaces the earlier one; it does not add to it.
  root->SetPosition(nullptr, 5, 5, 5);
  root->SetPosition(nullptr, 1, 0, 0);
  ExpectNear(WorldOrigin(root), {1, 0, 0});
}

TEST_F(SceneGraph, PositionRelativeToAnotherFrame) {
  // Reference: turned a quarter about y and placed at (100, 0, 0).
  auto reference = rm->CreateFrame(root);
  Turn(reference, {0, 1, 0}, kPi / 2);
  reference->SetPosition(nullptr, 100, 0, 0);
  // The frame to place hangs under a parent of its own at (0, 10, 0).
  auto parent = rm->CreateFrame(root);
  parent->SetPosition(nullptr, 0, 10, 0);
  auto f = rm->CreateFrame(parent);
  f->SetPosition(reference, 0, 0, 5);
  // (0,0,5) in the reference's space is (105, 0, 0) in the world ...
  ExpectNear(WorldOrigin(f), {105, 0, 0});
  // ... which is (105, -10, 0) in its parent's.
  ExpectNear(f->GetPositionInParent(), {105, -10, 0});
  // Relative to itself: a step along its own axes.
  f->SetPosition(f, 1, 0, 0);
  ExpectNear(WorldOrigin(f), {106, 0, 0});
}

TEST_F(SceneGraph, RotationAxisRelativeToAnotherFrame) {
  // The reference's x axis is the world's -z (a quarter turn about y), so a
  // spin about the reference's x is a spin about the world's -z.
  auto reference = rm->CreateFrame(root);
  Turn(reference, {0, 1, 0}, kPi / 2);
  auto f = rm->CreateFrame(root);
  f->SetRotation(reference, 1, 0, 0, kPi / 2);
  f->Move(1.0f);
  ExpectMatrixNear(f->GetOrientation(), RotationMatrix(0, 0, -1, kPi / 2), 1e-5f);
}

}  // namespace
}  // namespace fw
