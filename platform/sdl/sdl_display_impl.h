// The SDL display's inner class, shared by its files (one per concern):
// sdl_display.cpp (set-up, modes, cooperative levels, restore paths),
// sdl_window.cpp (windows and events, lost and regained screens),
// sdl_present.cpp (flipping chains) and sdl_gl_context.cpp (OpenGL on a
// chain's window); the X11 requests they make are in sdl_x11.cpp. Not for
// use outside platform/sdl.
#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/mode_switch.h"
#include "platform/sdl/sdl_display.h"
#include "platform/sdl/sdl_guardian.h"
#include "platform/sdl/sdl_modes.h"
#include "platform/sdl/wayland_presenter.h"

namespace fw {

class SdlSwapChain;

class SdlDisplay : public DisplayBackend, public std::enable_shared_from_this<SdlDisplay> {
 public:
  explicit SdlDisplay(const SdlDisplayOptions& options);
  ~SdlDisplay() override;

  std::vector<std::string> DeviceGuids() override;
  std::vector<ModeInfo> Modes() override;
  std::int32_t TickCount() override;
  WindowHandle CreateWindow(const WindowDesc& desc, WindowCallbacks callbacks) override;
  void DestroyWindow(WindowHandle window) override;
  void PumpEvents() override;
  void SetCooperativeLevel(WindowHandle window, std::int32_t flags) override;
  void SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bpp,
                      std::int32_t refresh, std::int32_t flags) override;
  void RestoreDisplayMode() override;
  HRESULT TestCooperativeLevel() override;
  std::unique_ptr<SwapChain> CreateSwapChain(std::int32_t backBufferCount) override;
  void RestoreAllSurfaces() override;
  ModeInfo CurrentMode() const override { return current_; }
  bool OffersOpenGl() override;
  std::unique_ptr<GlWindowContext> CreateGlContext(WindowHandle window) override;

  // For the chains.
  void Register(SdlSwapChain* chain) { chains_.push_back(chain); }
  void Unregister(SdlSwapChain* chain);
  bool ScreenLost() const { return lost_; }
  SDL_Window* SdlWindow(WindowHandle window) const;
  // The presenter of a window not made for OpenGL on Wayland (made on
  // first use, kept with the window); null elsewhere.
  std::shared_ptr<WaylandPresenter> WaylandPresenterOf(WindowHandle window);
  // Whether the display really switches modes or emulates them.
  ModeSwitching Switching() const { return switching_; }

  // Program end without destructors (exit, quick_exit): the desktop mode
  // back through SDL, and the guardian told to make sure.
  void EmergencyRestore() noexcept;

 private:
  // How long one pump blocks on window events while the screen is lost.
  static constexpr int kLostWaitMs = 15;
  // How long taking the full screen waits for the compositor's answer.
  static constexpr std::uint64_t kFullScreenWaitMs = 2000;
  // How the screen was lost, which decides what counts as its return.
  enum class Loss { kHidden, kFocus, kModeTaken };
  struct WindowRec {
    SDL_Window* sdl = nullptr;
    WindowCallbacks callbacks;
    bool leftDown = false;  // a left press began on it
    bool openGl = false;    // made for the OpenGL device
    std::shared_ptr<WaylandPresenter> wayland;  // WaylandPresenterOf's
    bool waylandTried = false;
  };

  void ApplyChosenMode();
  // An emulating display's full screen: the output at the desktop's mode,
  // waited for (up to kFullScreenWaitMs).
  void TakeOutput(SDL_Window* w);
  // Shows a black frame in the window (its first buffer on Wayland).
  void ShowBlack(SDL_Window* w);
  ModeSwitchReport ReportMode(SDL_Window* w, const SDL_DisplayMode& dm, bool fullScreen);
  void LeaveExclusive();
  void Lose(Loss how);
  bool ModeTakenAway();
  // Whether the display really shows the chosen size (X11 RandR); nullopt: cannot tell.
  std::optional<bool> DisplayShowsChosenMode();
  void Regain();
  void CheckExclusive();
  void HandleEvent(const SDL_Event& e);
  void Click(WindowHandle window);
  void SetIcon(SDL_Window* window);

  SdlDisplayOptions options_;
  bool x11_ = false;
  bool wayland_ = false;  // SDL's Wayland video
  ModeSwitching switching_ = ModeSwitching::kSwitches;
  std::vector<RealMode> realModes_;
  std::optional<OpenGlProbe> glProbe_;  // started first, asked when first needed
  std::optional<bool> openGl_;          // its answer, once asked
  // SDL loads the OpenGL library with the first OpenGL window and unloads
  // it with the last, and every load leaks a colormap on SDL's X
  // connection (its extension check); held from the first window to the end.
  bool glLibraryHeld_ = false;
  std::map<WindowHandle, WindowRec> windows_;
  WindowHandle exclusive_ = kNoWindow;
  bool modeChanged_ = false;     // the display is (or should be) in chosen_
  RealMode chosen_;
  ModeInfo current_{};
  bool lost_ = false;            // exclusive mode held but the screen taken
  bool regainHint_ = false;      // shown / restored / focus came back since the loss
  Loss loss_ = Loss::kHidden;
  std::uint64_t lastModePoll_ = 0;  // SDL ticks of the last check of the display's real mode
  std::vector<SdlSwapChain*> chains_;
  GuardianClient guardian_;
};

}  // namespace fw
