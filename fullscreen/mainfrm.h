// MainFrm: the full-screen window, owner of the screen during a run. It
// takes exclusive full-screen mode, builds the scene, runs the frame loop and
// gives the display back on a click. Its fields are public so that tests and
// the benchmark can read and set them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/dx7.h"
#include "platform/core/fullscreen_window.h"
#include "platform/rm/d3drm.h"

class MainFrm {
 public:
  // 16-bit booleans: true is all bits set.
  static constexpr std::int16_t kTrue = -1;
  static constexpr std::int16_t kFalse = 0;

  explicit MainFrm(fw::PlatformPtr platform);
  MainFrm(const MainFrm&) = delete;
  MainFrm& operator=(const MainFrm&) = delete;

  // ---- full-screen set-up ----
  std::shared_ptr<fw::DirectX7> DX;
  std::shared_ptr<fw::DirectDraw4> DD;
  std::shared_ptr<fw::Direct3DRM3> D3DRM;
  std::shared_ptr<fw::DirectDrawSurface4> Primary;
  std::shared_ptr<fw::DirectDrawSurface4> BackBuffer;
  fw::DDSURFACEDESC2 ddsdPrimary{};
  fw::DDSCAPS2 ddsCapsBack{};
  std::shared_ptr<fw::Direct3DRMDevice3> Device;

  // ---- scene ----
  fw::FramePtr Scene;
  fw::FramePtr Camera;
  std::shared_ptr<fw::Direct3DRMViewport2> Viewport;
  std::array<fw::FramePtr, 5> Frames;          // 0-3 the rings, smallest first; 4 the logo
  std::array<fw::MeshBuilderPtr, 5> Meshes;    // same indices as Frames
  std::shared_ptr<fw::Direct3DRMTexture3> LogoTexture;

  // ---- colour-cycling light ----
  fw::FramePtr LightFrame;
  std::shared_ptr<fw::Direct3DRMLight> Light;
  std::uint8_t nLightPhase = 0;  // rising channel: 0 red, 1 green, 2 blue
  float fRed = 0.0f;
  float fGreen = 0.0f;
  float fBlue = 0.0f;

  // ---- frame loop ----
  std::int16_t bRunning = kFalse;
  std::int16_t bLost = kFalse;
  std::int16_t nFrameCount = 0;    // wraps from 32767 to -32768
  std::int32_t nLastFpsTick = 0;
  std::string sFpsText;

  // Starts a full-screen run and returns when it is over.
  void InitDX(const std::int16_t& nWidth, const std::int16_t& nHeight, const std::int16_t& nDepth,
              const std::string& nGUID, const std::int16_t& nDetail,
              const std::int16_t& bTripleBuffer);
  // Builds the scene graph on D3DRM and Device; its last step is LightStuff.
  void InitScene(std::int32_t Width, std::int32_t Height, std::int16_t Detail);
  // Creates the light and applies the first colour step.
  void LightStuff();
  // One colour step of the light.
  void UpdateLights();
  // The frame loop; returns once bRunning is found cleared at the top of a pass.
  void RenderLoop();
  // -1 while exclusive mode is held.
  std::int16_t ExModeActive();
  // Stops the loop, gives the display back and unloads the window.
  void EndIT();
  // The window's Click handler. Errors leave it (the toolkit reports them).
  void Form_Click();

  // The dialog is closing: a run that is under way ends now (or, during the
  // set-up, as soon as the set-up is done).
  void EndRunForClose();
  // During a run whose screen another program has taken: asks for
  // exclusive full-screen mode on the window again, so that the waiting
  // frame loop goes on. Does nothing otherwise; a refusal leaves the run
  // waiting as it was.
  void ResumeRun();
  // True from the start of InitDX until it returns.
  bool IsRunActive() const { return runPhase_ != RunPhase::Idle; }

  fw::FullScreenWindow& Window() { return window_; }
  const fw::PlatformPtr& platform() const { return platform_; }

 private:
  enum class RunPhase { Idle, SettingUp, Looping };

  // A tick reading on DX, creating DX first when it is empty.
  std::int32_t ReadTick();
  void DoEvents();
  // A click or the dialog closing during the set-up: the run ends as soon
  // as the set-up is done, and the loading still to come is abandoned.
  void EndAfterSetUp();

  fw::PlatformPtr platform_;
  fw::FullScreenWindow window_;
  RunPhase runPhase_ = RunPhase::Idle;
  // Set by a click (or the dialog closing) before the frame loop starts: the
  // run ends right after its set-up instead of entering the loop.
  bool bEndAfterSetUp_ = false;
};
