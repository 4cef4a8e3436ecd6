// The colour-cycling light: LightStuff's calls and first step, and
// UpdateLights' sequence bit for bit, with its phase changes, clamps, a
// later run's start and an unknown phase.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fullscreen/mainfrm.h"
#include "platform/virtual/virtual_display.h"

namespace {

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
// The nine-digit values identify a float exactly.
float Parse(const char* text) { return std::strtof(text, nullptr); }

class LightCycleTest : public ::testing::Test {
 protected:
  LightCycleTest() : v(fw::MakeVirtualPlatform()), mf(v.platform) {
    mf.DX = std::make_shared<fw::DirectX7>(v.platform);
    mf.D3DRM = mf.DX->Direct3DRMCreate();
    mf.Scene = mf.D3DRM->CreateFrame(nullptr);
    v.log->Clear();
  }

  void ExpectColour(const char* r, const char* g, const char* b, int step) {
    EXPECT_EQ(Bits(mf.fRed), Bits(Parse(r))) << "red at step " << step << ": " << mf.fRed;
    EXPECT_EQ(Bits(mf.fGreen), Bits(Parse(g))) << "green at step " << step << ": " << mf.fGreen;
    EXPECT_EQ(Bits(mf.fBlue), Bits(Parse(b))) << "blue at step " << step << ": " << mf.fBlue;
    // The light receives exactly the stored channels.
    const auto c = mf.Light->color();
    EXPECT_EQ(Bits(c[0]), Bits(mf.fRed)) << "step " << step;
    EXPECT_EQ(Bits(c[1]), Bits(mf.fGreen)) << "step " << step;
    EXPECT_EQ(Bits(c[2]), Bits(mf.fBlue)) << "step " << step;
  }

  fw::VirtualPlatform v;
  MainFrm mf;
};

TEST_F(LightCycleTest, LightStuffCreatesTheLightAndAppliesTheFirstStep) {
  mf.LightStuff();
  const std::vector<std::string> expected = {
      "Direct3DRM3.CreateFrame(Frame3)",
      "Direct3DRM3.CreateLightRGB(1,1,0,0)",
      "Frame3.AddLight(Light)",
      "Frame3.SetPosition(null,0,0,-30)",
      "Light.SetColorRGB(0.55,0.5,0.45)",
  };
  EXPECT_EQ(v.log->Entries(), expected);
  ASSERT_EQ(mf.Scene->GetChildren().size(), 1u);
  EXPECT_EQ(mf.Scene->GetChildren()[0], mf.LightFrame);
  ASSERT_EQ(mf.LightFrame->GetLights().size(), 1u);
  EXPECT_EQ(mf.LightFrame->GetLights()[0], mf.Light);
  EXPECT_EQ(mf.Light->type(), fw::D3DRMLIGHT_POINT);
  ExpectColour("0.550000012", "0.5", "0.449999988", 1);
  EXPECT_EQ(mf.nLightPhase, 0);
}

struct Row {
  int step;
  const char* red;
  const char* green;
  const char* blue;
  int phase;
};

TEST_F(LightCycleTest, SequenceFromANewWindowMatchesEveryRowBitForBit) {
  const std::vector<Row> rows = {
      {1, "0.550000012", "0.5", "0.449999988", 0},
      {9, "0.950000107", "0.5", "0.0499999635", 0},
      {10, "1", "0.5", "0", 1},
      {11, "0.949999988", "0.550000012", "0", 1},
      {20, "0.499999881", "1", "0", 2},
      {21, "0.499999881", "0.949999988", "0.0500000007", 2},
      {40, "0.499999881", "0", "1", 0},
      {50, "1", "0", "0.499999881", 1},
      {70, "0", "1", "0.499999881", 2},
      {80, "0", "0.499999881", "1", 0},
      {100, "1", "0.499999881", "0", 1},
      {110, "0.499999881", "1", "0", 2},
  };
  mf.LightStuff();  // step 1
  int step = 1;
  std::uint32_t after20[3] = {};
  for (const Row& row : rows) {
    while (step < row.step) {
      mf.UpdateLights();
      ++step;
      if (step == 20) after20[0] = Bits(mf.fRed), after20[1] = Bits(mf.fGreen),
                      after20[2] = Bits(mf.fBlue);
    }
    ExpectColour(row.red, row.green, row.blue, row.step);
    EXPECT_EQ(mf.nLightPhase, row.phase) << "step " << row.step;
  }
  // From step 21 on the same 90 steps repeat.
  EXPECT_EQ(Bits(mf.fRed), after20[0]);
  EXPECT_EQ(Bits(mf.fGreen), after20[1]);
  EXPECT_EQ(Bits(mf.fBlue), after20[2]);
  EXPECT_EQ(v.log->Entries().size(), 5u + 109u);  // one colour call per step
}

// The clamps: a value past a bound becomes exactly the bound (+0, never -0),
// and the phase test reads the value before the clamp.
TEST_F(LightCycleTest, PhaseEndsOnTheUnclampedValueAndClampsGiveExactBounds) {
  mf.LightStuff();
  for (int step = 2; step <= 9; ++step) mf.UpdateLights();
  // Step 10: red 1.00000012 before the clamp, blue -3.65078456e-08.
  EXPECT_GT(static_cast<double>(mf.fRed) + 0.05, 1.0);
  mf.UpdateLights();
  EXPECT_EQ(mf.nLightPhase, 1);
  EXPECT_EQ(Bits(mf.fRed), Bits(1.0f));
  EXPECT_EQ(Bits(mf.fBlue), 0u);  // +0
  // Step 40: green falls to -1.55717132e-07 and becomes +0; blue reaches 1.00000012.
  for (int step = 11; step <= 39; ++step) mf.UpdateLights();
  EXPECT_EQ(mf.nLightPhase, 2);
  mf.UpdateLights();
  EXPECT_EQ(mf.nLightPhase, 0);
  EXPECT_EQ(Bits(mf.fGreen), 0u);
  EXPECT_EQ(Bits(mf.fBlue), Bits(1.0f));
}

// Steps 50, 80 and 110: the rising channel rounds to exactly 1.0, and that
// ends the phase (1.0 or more, not more than 1.0).
TEST_F(LightCycleTest, ExactlyOneEndsThePhase) {
  mf.LightStuff();
  for (int step = 2; step <= 110; ++step) {
    float* rising = mf.nLightPhase == 0 ? &mf.fRed : mf.nLightPhase == 1 ? &mf.fGreen : &mf.fBlue;
    const float before = *rising;
    const std::uint8_t phase = mf.nLightPhase;
    mf.UpdateLights();
    if (step == 50 || step == 80 || step == 110) {
      EXPECT_EQ(Bits(static_cast<float>(static_cast<double>(before) + 0.05)), Bits(1.0f))
          << "step " << step;
      EXPECT_NE(mf.nLightPhase, phase) << "step " << step;
    }
  }
}

// A later run on the same window starts at 0.5 each in the phase the last
// run ended in.
TEST_F(LightCycleTest, LaterRunStartsFromHalfInTheCarriedPhase) {
  mf.nLightPhase = 1;
  mf.fRed = 0.1f;  // whatever the previous run left
  mf.LightStuff();
  ExpectColour("0.449999988", "0.550000012", "0.5", 1);
  EXPECT_EQ(mf.nLightPhase, 1);
  for (int step = 2; step <= 9; ++step) mf.UpdateLights();
  EXPECT_EQ(mf.nLightPhase, 1);
  mf.UpdateLights();
  EXPECT_EQ(Bits(mf.fGreen), Bits(1.0f));
  EXPECT_EQ(mf.nLightPhase, 2);
}

TEST_F(LightCycleTest, UnknownPhaseMovesNothingButStillClampsAndSetsTheColour) {
  mf.LightStuff();
  v.log->Clear();
  mf.nLightPhase = 7;
  mf.fRed = 1.5f;
  mf.fGreen = -0.25f;
  mf.fBlue = 0.3f;
  mf.UpdateLights();
  EXPECT_EQ(mf.nLightPhase, 7);
  EXPECT_EQ(Bits(mf.fRed), Bits(1.0f));
  EXPECT_EQ(Bits(mf.fGreen), 0u);
  EXPECT_EQ(Bits(mf.fBlue), Bits(0.3f));
  EXPECT_EQ(v.log->Entries(), std::vector<std::string>{"Light.SetColorRGB(1,0,0.3)"});
}

TEST_F(LightCycleTest, FailingColourCallKeepsTheStepApplied) {
  mf.LightStuff();
  // A colour the light refuses: the step is still applied to the fields.
  mf.fBlue = std::numeric_limits<float>::quiet_NaN();
  mf.nLightPhase = 1;
  EXPECT_THROW(mf.UpdateLights(), fw::DxError);
  EXPECT_EQ(Bits(mf.fGreen), Bits(Parse("0.550000012")));
  EXPECT_EQ(Bits(mf.fRed), Bits(Parse("0.5")));
}

}  // namespace
