// MainFrm's full-screen set-up (InitDX) and end of run (EndIT, Click).
// InitDX runs its twenty steps in order and handles no error: a failure
// travels to the Proceed handler, which reports it.
#include "fullscreen/mainfrm.h"

#include "platform/core/error_report.h"

namespace {

constexpr const char* kCaption = "Retained Mode Lighting example";

// Primary surface: DDSD_CAPS | DDSD_BACKBUFFERCOUNT, and
// PRIMARYSURFACE | FLIP | COMPLEX | 3DDEVICE.
constexpr std::int32_t kPrimaryFlags = fw::DDSD_CAPS | fw::DDSD_BACKBUFFERCOUNT;  // 33
constexpr std::int32_t kPrimaryCaps = fw::DDSCAPS_PRIMARYSURFACE | fw::DDSCAPS_FLIP |
                                      fw::DDSCAPS_COMPLEX | fw::DDSCAPS_3DDEVICE;  // 0x2218

}  // namespace

MainFrm::MainFrm(fw::PlatformPtr platform)
    : platform_(std::move(platform)), window_(platform_, kCaption) {
  // The toolkit reports an error leaving the handler and ends the program.
  window_.Click = [this] { fw::RunHandler(platform_, [this] { Form_Click(); }); };
}

void MainFrm::DoEvents() { platform_->toolkit->DoEvents(); }

void MainFrm::InitDX(const std::int16_t& nWidth, const std::int16_t& nHeight,
                     const std::int16_t& nDepth, const std::string& nGUID,
                     const std::int16_t& nDetail, const std::int16_t& bTripleBuffer) {
  // Back to idle however the run ends, so a failed run never looks active.
  struct PhaseGuard {
    RunPhase& phase;
    ~PhaseGuard() { phase = RunPhase::Idle; }
  } guard{runPhase_};
  runPhase_ = RunPhase::SettingUp;
  bEndAfterSetUp_ = false;

  // 1-2: the display object of this run.
  if (!DX) DX = std::make_shared<fw::DirectX7>(platform_);
  DD = DX->DirectDraw4Create("");
  // 3-5: show the window, let it appear, read its handle. It is made for
  // the device step 13 creates on it: for OpenGL only when that device
  // draws with OpenGL.
  window_.ForDevice(nGUID);
  window_.Show();
  DoEvents();
  const fw::WindowHandle hWnd = window_.hWnd();
  // 6-7: exclusive full screen in the chosen mode (widening keeps the sign).
  DD->SetCooperativeLevel(hWnd, fw::DDSCL_FULLSCREEN | fw::DDSCL_EXCLUSIVE);
  const std::int32_t nWidth32 = nWidth;
  const std::int32_t nHeight32 = nHeight;
  DD->SetDisplayMode(nWidth32, nHeight32, static_cast<std::int32_t>(nDepth), 0, 0);
  // 8-9: the primary with one or two back buffers. The triple-buffer test
  // is exact: only -1 counts as true.
  const bool bTriple = bTripleBuffer == kTrue;
  ddsdPrimary.lFlags = kPrimaryFlags;
  ddsdPrimary.ddsCaps.lCaps = kPrimaryCaps;
  ddsdPrimary.lBackBufferCount = bTriple ? 2 : 1;
  Primary = DD->CreateSurface(ddsdPrimary);
  // 10: its back buffer.
  ddsCapsBack.lCaps = fw::DDSCAPS_BACKBUFFER;
  BackBuffer = Primary->GetAttachedSurface(ddsCapsBack);
  // 11: the retained-mode root.
  if (!DX) DX = std::make_shared<fw::DirectX7>(platform_);
  D3DRM = DX->Direct3DRMCreate();
  if (bEndAfterSetUp_) D3DRM->AbandonLoading();  // clicked already: load nothing
  // 12: grey glyphs for the frame-rate line.
  BackBuffer->SetForeColor(fw::PackRGB(128, 128, 128));
  // 13-17: the device on the back buffer.
  Device = D3DRM->CreateDeviceFromSurface(nGUID, DD, BackBuffer, 0);
  Device->SetBufferCount(bTriple ? 2 : 1);
  Device->SetQuality(fw::D3DRMRENDER_GOURAUD);
  Device->SetTextureQuality(fw::D3DRMTEXTURE_LINEAR);
  Device->SetRenderMode(fw::D3DRMRENDERMODE_BLENDEDTRANSPARENCY);
  // 18-19.
  sFpsText = "Still Checking";
  InitScene(nWidth32, nHeight32, nDetail);

  // A click that came before the loop could start ends the run here, with
  // the desktop given back, instead of entering the loop.
  if (bEndAfterSetUp_) {
    EndIT();
    return;
  }
  // 20.
  runPhase_ = RunPhase::Looping;
  RenderLoop();
}

void MainFrm::EndIT() {
  bRunning = kFalse;  // before any platform call, so it holds even if one fails
  DD->RestoreDisplayMode();
  const fw::WindowHandle hWnd = window_.hWnd();
  DD->SetCooperativeLevel(hWnd, fw::DDSCL_NORMAL);
  window_.Unload();
}

void MainFrm::Form_Click() {
  // During the set-up the window exists but the run is half made: ending it
  // now would leave the later set-up steps without a window.
  if (runPhase_ == RunPhase::SettingUp) {
    EndAfterSetUp();
    return;
  }
  EndIT();
}

void MainFrm::ResumeRun() {
  if (runPhase_ != RunPhase::Looping || bRunning != kTrue || !DD || !window_.IsLoaded()) return;
  try {
    if (ExModeActive() != 0) return;
    DD->SetCooperativeLevel(window_.hWnd(), fw::DDSCL_FULLSCREEN | fw::DDSCL_EXCLUSIVE);
  } catch (const fw::DxError&) {
    // Still not ours: the loop keeps waiting, as before the press.
  }
}

void MainFrm::EndAfterSetUp() {
  bEndAfterSetUp_ = true;
  // The models load after the mode switch and run window events while a
  // load takes long; a load under way stops there and the rest is skipped.
  if (D3DRM) D3DRM->AbandonLoading();
}

void MainFrm::EndRunForClose() {
  if (runPhase_ == RunPhase::SettingUp) {
    EndAfterSetUp();
    return;
  }
  // The window is loaded exactly while a run holds the screen; once EndIT
  // has run (or before any run) there is nothing to give back.
  if (window_.IsLoaded()) EndIT();
  bRunning = kFalse;
}
