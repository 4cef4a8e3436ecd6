// MainFrm's colour-cycling point light: created by LightStuff at the end of
// the scene construction, stepped by UpdateLights. Red rises while blue
// falls, then green while red falls, then blue while green falls.
#include "fullscreen/mainfrm.h"

namespace {

// A double constant: each step is computed in double from the widened
// float channel and rounded back to float when it is stored.
constexpr double kStep = 0.05;

float Raise(float channel) { return static_cast<float>(static_cast<double>(channel) + kStep); }
float Lower(float channel) { return static_cast<float>(static_cast<double>(channel) - kStep); }

float Clamp01(float channel) {
  if (channel >= 1.0f) channel = 1.0f;
  if (channel <= 0.0f) channel = 0.0f;
  return channel;
}

}  // namespace

void MainFrm::LightStuff() {
  LightFrame = D3DRM->CreateFrame(Scene);
  Light = D3DRM->CreateLightRGB(fw::D3DRMLIGHT_POINT, 1.0f, 0.0f, 0.0f);
  LightFrame->AddLight(Light);
  LightFrame->SetPosition(nullptr, 0.0f, 0.0f, -30.0f);
  fRed = 0.5f;
  fGreen = 0.5f;
  fBlue = 0.5f;
  // nLightPhase carries over from the previous run.
  UpdateLights();
}

void MainFrm::UpdateLights() {
  float* rising = nullptr;
  float* falling = nullptr;
  std::uint8_t nextPhase = nLightPhase;
  switch (nLightPhase) {
    case 0:
      rising = &fRed;
      falling = &fBlue;
      nextPhase = 1;
      break;
    case 1:
      rising = &fGreen;
      falling = &fRed;
      nextPhase = 2;
      break;
    case 2:
      rising = &fBlue;
      falling = &fGreen;
      nextPhase = 0;
      break;
    default:
      break;  // an unknown phase moves no channel
  }
  if (rising) {
    const float newRising = Raise(*rising);  // (a)
    *falling = Lower(*falling);              // (b)
    *rising = newRising;                     // (c)
    if (*rising >= 1.0f) nLightPhase = nextPhase;  // (d), before the clamp
  }
  fRed = Clamp01(fRed);
  fGreen = Clamp01(fGreen);
  fBlue = Clamp01(fBlue);
  Light->SetColorRGB(fRed, fGreen, fBlue);
}
