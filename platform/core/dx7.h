// The DirectX 7 object layer: the root object, DirectDraw with its
// enumerations for the start-up dialog, DirectDraw4 and its surfaces for the
// full-screen run. Objects are counted through std::shared_ptr; a failing
// call throws fw::DxError. The retained-mode objects are in platform/rm.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dx_error.h"
#include "platform/core/dx_types.h"
#include "platform/core/platform.h"

namespace fw {

class DirectDraw7;
class DirectDraw4;
class DirectDrawSurface4;
class Direct3D7;
class Direct3DEnumDevices;
class DirectDrawEnumModes;
class Direct3DRM3;

class DirectX7 {
 public:
  explicit DirectX7(PlatformPtr platform);

  std::shared_ptr<DirectDraw7> DirectDrawCreate(const std::string& guid);
  std::shared_ptr<DirectDraw4> DirectDraw4Create(const std::string& guid);
  std::shared_ptr<Direct3DRM3> Direct3DRMCreate();
  // Signed 32-bit milliseconds, wrapping.
  std::int32_t TickCount();

  const PlatformPtr& platform() const { return platform_; }

 private:
  PlatformPtr platform_;
};

class Direct3DEnumDevices {
 public:
  Direct3DEnumDevices(PlatformPtr platform, std::vector<std::string> guids)
      : platform_(std::move(platform)), guids_(std::move(guids)) {}
  std::int32_t GetCount();
  // index 1 to GetCount()
  std::string GetGuid(std::int32_t index);

 private:
  PlatformPtr platform_;
  std::vector<std::string> guids_;
};

class DirectDrawEnumModes {
 public:
  DirectDrawEnumModes(PlatformPtr platform, std::vector<ModeInfo> modes)
      : platform_(std::move(platform)), modes_(std::move(modes)) {}
  std::int32_t GetCount();
  // index 1 to GetCount(); fills width, height, refresh and pixel format.
  void GetItem(std::int32_t index, DDSURFACEDESC2& desc);

 private:
  PlatformPtr platform_;
  std::vector<ModeInfo> modes_;
};

class Direct3D7 {
 public:
  explicit Direct3D7(PlatformPtr platform) : platform_(std::move(platform)) {}
  std::shared_ptr<Direct3DEnumDevices> GetDevicesEnum();

 private:
  PlatformPtr platform_;
};

class DirectDraw7 {
 public:
  explicit DirectDraw7(PlatformPtr platform) : platform_(std::move(platform)) {}
  std::shared_ptr<Direct3D7> GetDirect3D();
  void SetCooperativeLevel(WindowHandle window, std::int32_t flags);
  std::shared_ptr<DirectDrawEnumModes> GetDisplayModesEnum(std::int32_t flags,
                                                          DDSURFACEDESC2& desc);

 private:
  PlatformPtr platform_;
};

class DirectDraw4 : public std::enable_shared_from_this<DirectDraw4> {
 public:
  explicit DirectDraw4(PlatformPtr platform) : platform_(std::move(platform)) {}
  ~DirectDraw4();

  void SetCooperativeLevel(WindowHandle window, std::int32_t flags);
  void SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bpp,
                      std::int32_t refresh, std::int32_t flags);
  // The primary surface with its flipping chain. The description must have
  // DDSD_CAPS and DDSD_BACKBUFFERCOUNT, the caps PRIMARYSURFACE | FLIP |
  // COMPLEX (3DDEVICE allowed), and a back-buffer count of 1 or 2.
  std::shared_ptr<DirectDrawSurface4> CreateSurface(DDSURFACEDESC2& desc);
  HRESULT TestCooperativeLevel();
  void RestoreAllSurfaces();
  void RestoreDisplayMode();

  const PlatformPtr& platform() const { return platform_; }

 private:
  PlatformPtr platform_;
};

// A surface of the flipping chain. The primary owns the chain; its attached
// back buffer is one object for the whole run, drawn into between flips.
class DirectDrawSurface4 : public std::enable_shared_from_this<DirectDrawSurface4> {
 public:
  // Shared by the primary and its back buffer: the back-end's flipping
  // chain and the text colours.
  struct Chain {
    std::unique_ptr<SwapChain> swap;
    std::int32_t foreColor = 0;
    std::int32_t fontBackColor = 0;
    // Drawing into the back buffer that a renderer has put off (a recorded
    // clear, drawn together with its next render), and whose it is. Called
    // with true to draw it, false to drop it (the buffers were lost).
    std::function<void(bool)> pendingDraw;
    const void* pendingOwner = nullptr;
    // Per back buffer (by its memory), who last locked it for drawing and
    // what others have written into it since: what a renderer may rely on
    // still holding what it drew.
    struct Writes {
      const std::uint8_t* data = nullptr;
      const void* owner = nullptr;
      std::uint64_t restores = 0;
      SurfaceChanges since;
    };
    std::vector<Writes> writes;
    Writes& WritesOf(const std::uint8_t* data);
  };
  DirectDrawSurface4(PlatformPtr platform, std::shared_ptr<Chain> chain, bool isBackBuffer);
  ~DirectDrawSurface4();

  std::shared_ptr<DirectDrawSurface4> GetAttachedSurface(DDSCAPS2& caps);
  void SetForeColor(std::int32_t color);
  void SetFontBackColor(std::int32_t color);
  // The text at (x, y) in the toolkit's surface font, glyphs in the fore
  // colour, on a transparent background. The flag is accepted and has no
  // effect.
  void DrawText(std::int32_t x, std::int32_t y, const std::string& text, bool flag);
  void Flip(const std::shared_ptr<DirectDrawSurface4>& target, std::int32_t flags);

  // Fills a DDSURFACEDESC2 form of a mode (width, height, pitch, refresh,
  // RGB pixel format with its masks).
  static void DescribeMode(const ModeInfo& mode, DDSURFACEDESC2& desc);

  // For renderers: the memory of this surface for the current frame, after
  // any drawing put off on it has been done. Throws DDERR_SURFACELOST while
  // lost. The view never carries the screen's image (PixelView::shown):
  // the chain takes the whole buffer as written.
  PixelView Lock();
  // As Lock, but drawing put off by owner stays pending: the owner draws or
  // takes it over itself. Others' is done first. With changes, also says
  // what may have changed in this memory since owner last locked it:
  // everything unless owner was the last to lock it and nothing but text
  // has been drawn into it since (a restore, Lock or another owner's lock
  // count as everything). The view may carry the screen's image
  // (PixelView::shown), which the owner keeps as it draws.
  PixelView LockFor(const void* owner, SurfaceChanges* changes = nullptr);
  // Puts drawing into the back buffer off until the back buffer is next
  // used by someone other than owner (Lock, DrawText, Flip) or
  // RunPendingDraw. Another owner's pending drawing is done first.
  void SetPendingDraw(const void* owner, std::function<void(bool)> draw);
  // Does the pending drawing now (drops it while the surfaces are lost);
  // with an owner, only when it is that owner's.
  void RunPendingDraw(const void* owner = nullptr);
  bool IsBackBuffer() const { return isBackBuffer_; }
  std::int32_t ForeColor() const;
  std::int32_t FontBackColor() const;
  DirectDrawSurface4::Chain& chain() { return *chain_; }
  const PlatformPtr& platform() const { return platform_; }

 private:
  PlatformPtr platform_;
  std::shared_ptr<Chain> chain_;
  bool isBackBuffer_;
  std::shared_ptr<DirectDrawSurface4> attached_;  // the primary's back buffer, made once
};

}  // namespace fw
