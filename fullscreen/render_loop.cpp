// MainFrm's frame loop (RenderLoop) and its exclusive-mode test.
// The loop is a numbered state machine: each statement runs in a try of its
// own, and a failing statement is skipped, going on with the next number.
// Nothing is reported.
#include <exception>
#include <string>

#include "fullscreen/mainfrm.h"

namespace {

constexpr float kTimeStep = 0.05f;
constexpr std::int32_t kLightInterval = 250;   // ms between light steps
constexpr std::int32_t kRateInterval = 1000;   // ms between frame-rate publications

// Tick arithmetic wraps in 32 bits.
std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t MainFrm::ReadTick() {
  if (!DX) DX = std::make_shared<fw::DirectX7>(platform_);
  return DX->TickCount();
}

std::int16_t MainFrm::ExModeActive() {
  return DD->TestCooperativeLevel() == fw::DD_OK ? kTrue : kFalse;
}

void MainFrm::RenderLoop() {
  std::int32_t nLastLightTick = 0;
  int stmt = 1;
  for (;;) {
    // The successor of a statement that completes without a jump, and of
    // one that fails (after 25 comes 2).
    int next = stmt == 25 ? 2 : stmt + 1;
    try {
      switch (stmt) {
        case 1:
          bRunning = kTrue;
          break;
        case 2:  // pass test
          if (bRunning != kTrue) return;
          break;
        case 3:
          DoEvents();
          break;
        case 4:
          bLost = kFalse;
          break;
        case 5:  // wait test
          if (ExModeActive() != 0) next = 8;
          break;
        case 6:
          DoEvents();
          break;
        case 7:
          bLost = kTrue;
          next = 5;
          break;
        case 8:
          DoEvents();
          break;
        case 9:
          if (bLost == 0) next = 12;
          break;
        case 10:
          bLost = kFalse;
          break;
        case 11:
          DD->RestoreAllSurfaces();
          break;
        case 12:
          Scene->Move(kTimeStep);
          break;
        case 13: {  // light test
          const std::int32_t t = ReadTick();
          if (WrapSub(t, nLastLightTick) < kLightInterval) next = 16;
          break;
        }
        case 14:
          UpdateLights();
          break;
        case 15:
          nLastLightTick = ReadTick();
          break;
        case 16:
          Viewport->Clear(fw::D3DRMCLEAR_TARGET | fw::D3DRMCLEAR_ZBUFFER);
          break;
        case 17:
          Device->Update();
          break;
        case 18:
          Viewport->Render(Scene);
          break;
        case 19:
          BackBuffer->DrawText(1, 1, "FPS: " + sFpsText, false);
          break;
        case 20:
          Primary->Flip(nullptr, fw::DDFLIP_WAIT);
          break;
        case 21:
          nFrameCount = static_cast<std::int16_t>(nFrameCount + 1);
          break;
        case 22: {  // rate test
          const std::int32_t t = ReadTick();
          if (t < WrapAdd(nLastFpsTick, kRateInterval)) next = 2;
          break;
        }
        case 23:
          nLastFpsTick = ReadTick();
          break;
        case 24:
          sFpsText = std::to_string(nFrameCount);
          break;
        case 25:
          nFrameCount = 0;
          next = 2;
          break;
        default:
          return;  // no such statement
      }
    } catch (const std::exception&) {
      // Skipped: `next` is already the following statement.
    }
    // An ended run never hangs in the wait for exclusive mode, even when the
    // platform keeps reporting it as not held after the normal level is back.
    if (stmt == 5 && next != 8 && bRunning != kTrue) next = 8;
    stmt = next;
  }
}
