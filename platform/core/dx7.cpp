// The DirectX 7 and DirectDraw objects: thin, validating wrappers over the
// display back-end. Every call is recorded in the platform's call log (when
// there is one) before it acts, so tests see attempted calls too.
#include "platform/core/dx7.h"

#include <cstdio>
#include <string>

namespace fw {

namespace {


// Turns DirectX 7 style calls into calls on the bound display back-end and throws DxError for
// arguments it does not support. DirectX7 hands out DirectDraw7, which leads to the device and
// mode lists, and DirectDraw4, which sets the mode and creates the primary surface. That surface
// and its back buffer share one Chain: the swap chain, the text colours, drawing that was put off,
// and a record of who wrote into which buffer. A frame is drawn through the back buffer from
// GetAttachedSurface, with LockFor, Lock or DrawText, and shown by Flip on the primary. Put-off
// drawing runs before another user touches the buffer or it is flipped, which keeps the drawing
// order.
DisplayBackend& DisplayOf(const PlatformPtr& p) {
  if (!p || !p->display) throw DxError(DDERR_NODIRECTDRAWHW, "no display back-end is bound");
  return *p->display;
}

void RequireDefaultDriver(const std::string& guid, const char* what) {
  // Only the default display driver exists; it is named by the empty text.
  if (!guid.empty())
    throw DxError(DDERR_INVALIDPARAMS,
                  std::string(what) + ": unknown display driver \"" + guid + "\"");
}

std::string Hex(std::int32_t v) {
  char buf[16];
  // The cast makes a negative value print as its 32-bit pattern: -1 gives 0xFFFFFFFF. That is the
  // longest result, ten characters and the terminator, so it fits in buf.
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- DirectX7

DirectX7::DirectX7(PlatformPtr platform) : platform_(std::move(platform)) {
  if (!platform_) throw DxError(DDERR_INVALIDPARAMS, "DirectX7: no platform");
}

std::shared_ptr<DirectDraw7> DirectX7::DirectDrawCreate(const std::string& guid) {
  platform_->Record(LogCall("DirectX7", "DirectDrawCreate", guid));
  RequireDefaultDriver(guid, "DirectDrawCreate");
  // Called only for its check: without a display back-end the creation itself fails, not the first
  // use of the new object.
  DisplayOf(platform_);
  return std::make_shared<DirectDraw7>(platform_);
}

std::shared_ptr<DirectDraw4> DirectX7::DirectDraw4Create(const std::string& guid) {
  platform_->Record(LogCall("DirectX7", "DirectDraw4Create", guid));
  RequireDefaultDriver(guid, "DirectDraw4Create");
  DisplayOf(platform_);
  return std::make_shared<DirectDraw4>(platform_);
}

std::int32_t DirectX7::TickCount() {
  platform_->Record(LogCall("DirectX7", "TickCount"));
  return DisplayOf(platform_).TickCount();
}

// ------------------------------------------------------------ enumerations

std::int32_t Direct3DEnumDevices::GetCount() {
  platform_->Record(LogCall("Direct3DEnumDevices", "GetCount"));
  return static_cast<std::int32_t>(guids_.size());
}

std::string Direct3DEnumDevices::GetGuid(std::int32_t index) {
  platform_->Record(LogCall("Direct3DEnumDevices", "GetGuid", index));
  // Indexes count from 1, so index 1 reads guids_[0]. With an empty list every index is refused,
  // since even 1 is greater than 0.
  if (index < 1 || index > static_cast<std::int32_t>(guids_.size()))
    throw DxError(DDERR_INVALIDPARAMS,
                  "GetGuid: device index " + std::to_string(index) + " is outside 1.." +
                      std::to_string(guids_.size()));
  return guids_[static_cast<std::size_t>(index - 1)];
}

std::int32_t DirectDrawEnumModes::GetCount() {
  platform_->Record(LogCall("DirectDrawEnumModes", "GetCount"));
  return static_cast<std::int32_t>(modes_.size());
}

void DirectDrawEnumModes::GetItem(std::int32_t index, DDSURFACEDESC2& desc) {
  platform_->Record(LogCall("DirectDrawEnumModes", "GetItem", index));
  if (index < 1 || index > static_cast<std::int32_t>(modes_.size()))
    throw DxError(DDERR_INVALIDPARAMS,
                  "GetItem: mode index " + std::to_string(index) + " is outside 1.." +
                      std::to_string(modes_.size()));
  // DescribeMode resets desc before filling it, so nothing the caller had put there survives. When
  // the index is refused, desc stays untouched.
  DirectDrawSurface4::DescribeMode(modes_[static_cast<std::size_t>(index - 1)], desc);
}

std::shared_ptr<Direct3DEnumDevices> Direct3D7::GetDevicesEnum() {
  platform_->Record(LogCall("Direct3D7", "GetDevicesEnum"));
  // The enumeration keeps its own list, so the count and the order stay fixed for as long as the
  // object lives.
  return std::make_shared<Direct3DEnumDevices>(platform_, DisplayOf(platform_).DeviceGuids());
}

// ------------------------------------------------------------- DirectDraw7

std::shared_ptr<Direct3D7> DirectDraw7::GetDirect3D() {
  platform_->Record(LogCall("DirectDraw7", "GetDirect3D"));
  return std::make_shared<Direct3D7>(platform_);
}

namespace {
// Shared by DirectDraw7 and DirectDraw4. The flags are compared as whole values, not bit by bit:
// full-screen without exclusive, or either accepted level with an extra bit, is refused. The
// window matters only for the exclusive level; the normal level is accepted without one.
void CheckCooperativeFlags(WindowHandle window, std::int32_t flags, const char* who) {
  if (flags == DDSCL_NORMAL) return;
  if (flags == (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE)) {
    if (window == kNoWindow)
      throw DxError(DDERR_INVALIDPARAMS,
                    std::string(who) + ": exclusive full-screen mode needs a window");
    return;
  }
  throw DxError(DDERR_INVALIDPARAMS,
                std::string(who) + ": unsupported cooperative level " + std::to_string(flags));
}
}  // namespace

void DirectDraw7::SetCooperativeLevel(WindowHandle window, std::int32_t flags) {
  platform_->Record(LogCall("DirectDraw7", "SetCooperativeLevel", static_cast<long long>(window), flags));
  CheckCooperativeFlags(window, flags, "SetCooperativeLevel");
  DisplayOf(platform_).SetCooperativeLevel(window, flags);
}

// Filters the back-end's modes and keeps their order. The flags are logged but do not affect the
// result. No match is not an error: the enumeration is then empty and its GetCount gives 0.
std::shared_ptr<DirectDrawEnumModes> DirectDraw7::GetDisplayModesEnum(std::int32_t flags,
                                                                     DDSURFACEDESC2& desc) {
  platform_->Record(LogCall("DirectDraw7", "GetDisplayModesEnum", flags));
  // The description restricts the enumeration by the members it marks as set.
  std::vector<ModeInfo> modes;
  for (const ModeInfo& m : DisplayOf(platform_).Modes()) {
    // A member is compared only when its bit is set in lFlags. With just DDSD_WIDTH set and lWidth
    // 640, every mode 640 wide passes whatever its height, depth or refresh rate; with none of the
    // four bits set, all modes pass.
    if ((desc.lFlags & DDSD_WIDTH) && m.width != desc.lWidth) continue;
    if ((desc.lFlags & DDSD_HEIGHT) && m.height != desc.lHeight) continue;
    if ((desc.lFlags & DDSD_PIXELFORMAT) && m.bitsPerPixel != desc.ddpfPixelFormat.lRGBBitCount)
      continue;
    if ((desc.lFlags & DDSD_REFRESHRATE) && m.refreshRate != desc.lRefreshRate) continue;
    modes.push_back(m);
  }
  return std::make_shared<DirectDrawEnumModes>(platform_, std::move(modes));
}

// ------------------------------------------------------------- DirectDraw4

DirectDraw4::~DirectDraw4() = default;

void DirectDraw4::SetCooperativeLevel(WindowHandle window, std::int32_t flags) {
  platform_->Record(LogCall("DirectDraw4", "SetCooperativeLevel", static_cast<long long>(window), flags));
  CheckCooperativeFlags(window, flags, "SetCooperativeLevel");
  DisplayOf(platform_).SetCooperativeLevel(window, flags);
}

void DirectDraw4::SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bpp,
                                 std::int32_t refresh, std::int32_t flags) {
  platform_->Record(LogCall("DirectDraw4", "SetDisplayMode", width, height, bpp, refresh, flags));
  // Only the size and the depth are checked here. The refresh rate and the flags go to the
  // back-end as given, and whether such a mode exists is left to it.
  if (width <= 0 || height <= 0)
    throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: no display mode " + std::to_string(width) +
                                         "x" + std::to_string(height) + "x" + std::to_string(bpp));
  // Stricter than the enumeration, which may list other depths: a 24-bit mode can be described by
  // DescribeMode but is refused here.
  if (bpp != 16 && bpp != 32)
    throw DxError(DDERR_INVALIDMODE,
                  "SetDisplayMode: surfaces of " + std::to_string(bpp) + " bits are not supported");
  DisplayOf(platform_).SetDisplayMode(width, height, bpp, refresh, flags);
}

std::shared_ptr<DirectDrawSurface4> DirectDraw4::CreateSurface(DDSURFACEDESC2& desc) {
  platform_->Record(LogCall("DirectDraw4", "CreateSurface", desc.lFlags, desc.ddsCaps.lCaps,
                            desc.lBackBufferCount));
  const std::int32_t caps = desc.ddsCaps.lCaps;
  // The capabilities count only if the description marks them as set, so this test comes before
  // any that looks at caps.
  if (!(desc.lFlags & DDSD_CAPS))
    throw DxError(DDERR_INVALIDPARAMS, "CreateSurface: the description has no capabilities");
  if (!(caps & DDSCAPS_PRIMARYSURFACE))
    throw DxError(DDERR_INVALIDCAPS,
                  "CreateSurface: only the primary surface can be created (caps " + Hex(caps) + ")");
  // DDSCAPS_3DDEVICE and DDSCAPS_FRONTBUFFER are tolerated but change nothing: only the
  // back-buffer count reaches the back-end.
  constexpr std::int32_t kKnown = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX |
                                  DDSCAPS_3DDEVICE | DDSCAPS_FRONTBUFFER;
  // Masking out the known bits leaves the unsupported ones, so a single unknown bit is enough to
  // refuse the request.
  if (caps & ~kKnown)
    throw DxError(DDERR_INVALIDCAPS, "CreateSurface: unsupported capabilities " + Hex(caps));
  if (!(caps & DDSCAPS_FLIP) || !(caps & DDSCAPS_COMPLEX))
    throw DxError(DDERR_INVALIDCAPS,
                  "CreateSurface: the primary surface must be a complex flipping surface");
  if (!(desc.lFlags & DDSD_BACKBUFFERCOUNT))
    throw DxError(DDERR_INVALIDPARAMS, "CreateSurface: a flipping surface needs a back-buffer count");
  if (desc.lBackBufferCount < 1 || desc.lBackBufferCount > 2)
    throw DxError(DDERR_INVALIDPARAMS, "CreateSurface: back-buffer count " +
                                           std::to_string(desc.lBackBufferCount) +
                                           " (1 or 2 are supported)");
  // The new chain starts with both text colours 0, nothing put off and no record of writes. The
  // primary made below is its first holder; the back buffer joins when GetAttachedSurface is first
  // called.
  auto chain = std::make_shared<DirectDrawSurface4::Chain>();
  chain->swap = DisplayOf(platform_).CreateSwapChain(desc.lBackBufferCount);
  return std::make_shared<DirectDrawSurface4>(platform_, std::move(chain), false);
}

HRESULT DirectDraw4::TestCooperativeLevel() {
  platform_->Record(LogCall("DirectDraw4", "TestCooperativeLevel"));
  // A lost or unavailable display is reported through the returned code, so callers compare it
  // with DD_OK. The exception from DisplayOf is for having no back-end at all.
  return DisplayOf(platform_).TestCooperativeLevel();
}

void DirectDraw4::RestoreAllSurfaces() {
  platform_->Record(LogCall("DirectDraw4", "RestoreAllSurfaces"));
  DisplayOf(platform_).RestoreAllSurfaces();
}

void DirectDraw4::RestoreDisplayMode() {
  platform_->Record(LogCall("DirectDraw4", "RestoreDisplayMode"));
  DisplayOf(platform_).RestoreDisplayMode();
}

// ------------------------------------------------------ DirectDrawSurface4

DirectDrawSurface4::DirectDrawSurface4(PlatformPtr platform, std::shared_ptr<Chain> chain,
                                       bool isBackBuffer)
    : platform_(std::move(platform)), chain_(std::move(chain)), isBackBuffer_(isBackBuffer) {}

// The primary holds its back buffer, but the back buffer holds only the chain, so there is no
// ownership cycle. A back buffer kept after the primary is gone still keeps the chain alive.
DirectDrawSurface4::~DirectDrawSurface4() = default;

void DirectDrawSurface4::DescribeMode(const ModeInfo& mode, DDSURFACEDESC2& desc) {
  // Resetting first keeps the members that lFlags does not mark from carrying old values of the
  // caller.
  desc = DDSURFACEDESC2{};
  desc.lFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
  desc.lWidth = mode.width;
  desc.lHeight = mode.height;
  // Bytes per row without padding: a mode 640 wide at 16 bits gives 640 * 2 = 1280.
  desc.lPitch = mode.width * (mode.bitsPerPixel / 8);
  desc.lRefreshRate = mode.refreshRate;
  desc.ddpfPixelFormat.lFlags = DDPF_RGB;
  desc.ddpfPixelFormat.lRGBBitCount = mode.bitsPerPixel;
  // Sixteen bits are described as five red, six green and five blue, from the top bit down. Depths
  // of 24 and 32 share one set of masks with eight bits per colour; any other depth keeps the
  // masks of the reset.
  if (mode.bitsPerPixel == 16) {
    desc.ddpfPixelFormat.lRBitMask = 0xF800;
    desc.ddpfPixelFormat.lGBitMask = 0x07E0;
    desc.ddpfPixelFormat.lBBitMask = 0x001F;
  } else if (mode.bitsPerPixel >= 24) {
    desc.ddpfPixelFormat.lRBitMask = 0xFF0000;
    desc.ddpfPixelFormat.lGBitMask = 0x00FF00;
    desc.ddpfPixelFormat.lBBitMask = 0x0000FF;
  }
}

std::shared_ptr<DirectDrawSurface4> DirectDrawSurface4::GetAttachedSurface(DDSCAPS2& caps) {
  platform_->Record(LogCall("DirectDrawSurface4", "GetAttachedSurface", caps.lCaps));
  // Only the primary has an attached surface. The request must include DDSCAPS_BACKBUFFER; other
  // bits in it are ignored.
  if (isBackBuffer_ || !(caps.lCaps & DDSCAPS_BACKBUFFER))
    throw DxError(DDERR_NOTFOUND,
                  "GetAttachedSurface: no attached surface has the capabilities " + Hex(caps.lCaps));
  // Made on first request and returned again on later ones, so callers can hold on to it across
  // flips. The buffer memory behind it is asked from the swap chain at each use.
  if (!attached_) attached_ = std::make_shared<DirectDrawSurface4>(platform_, chain_, true);
  return attached_;
}

void DirectDrawSurface4::SetForeColor(std::int32_t color) {
  platform_->Record(LogCall("DirectDrawSurface4", "SetForeColor", color));
  // Stored in the chain, so a colour set on the primary also applies to text drawn on the back
  // buffer, and the other way round.
  chain_->foreColor = color;
}

void DirectDrawSurface4::SetFontBackColor(std::int32_t color) {
  platform_->Record(LogCall("DirectDrawSurface4", "SetFontBackColor", color));
  // Kept for FontBackColor to return; DrawText passes only the fore colour on.
  chain_->fontBackColor = color;
}

std::int32_t DirectDrawSurface4::ForeColor() const { return chain_->foreColor; }
std::int32_t DirectDrawSurface4::FontBackColor() const { return chain_->fontBackColor; }

void DirectDrawSurface4::DrawText(std::int32_t x, std::int32_t y, const std::string& text,
                                  bool flag) {
  platform_->Record(LogCall("DirectDrawSurface4", "DrawText", x, y, text, flag));
  if (!isBackBuffer_)
    throw DxError(DDERR_UNSUPPORTED, "DrawText: text is drawn on the back buffer only");
  if (!chain_->swap) throw DxError(DDERR_SURFACELOST, "DrawText: the surface has no chain");
  if (!platform_->toolkit) throw DxError(DDERR_GENERIC, "DrawText: no window toolkit is bound");
  Toolkit& toolkit = *platform_->toolkit;
  // A put-off clear has to land before the text, or it would wipe the text out when it ran later.
  RunPendingDraw();
  const PixelView back = chain_->swap->BackBuffer();
  const PixelRect bounds = toolkit.TextBounds(back, x, y, text);
  // Adds the text's area to what has changed since the buffer's last lock. A renderer that locked
  // it last then learns from LockFor that only this area needs redrawing.
  chain_->WritesOf(back.data).since.rect.Add(bounds);
  chain_->swap->DrawText(toolkit, x, y, text, chain_->foreColor);
  // Tells the chain which part of the buffer was written; false means that the change is limited
  // to these bounds.
  chain_->swap->Written(SurfaceChanges{false, bounds});
}

void SwapChain::DrawText(Toolkit& toolkit, std::int32_t x, std::int32_t y,
                         const std::string& text, std::int32_t packedColor) {
  // Draws straight into the current back buffer and records nothing. DirectDrawSurface4::DrawText
  // does the bookkeeping around this call.
  toolkit.DrawText(BackBuffer(), x, y, text, packedColor);
}

void SwapChain::ShowGlFrames(std::shared_ptr<GlChainFrames>) {
  throw DxError(DDERR_UNSUPPORTED, "this chain cannot show OpenGL frames");
}

void DirectDrawSurface4::Flip(const std::shared_ptr<DirectDrawSurface4>& target,
                              std::int32_t flags) {
  platform_->Record(LogCall("DirectDrawSurface4", "Flip", target ? "surface" : "null", flags));
  if (isBackBuffer_)
    throw DxError(DDERR_INVALIDOBJECT, "Flip: only the primary surface flips");
  if (target)
    throw DxError(DDERR_UNSUPPORTED, "Flip: flipping to a chosen surface is not supported");
  // Drawing put off for this frame must reach the buffer before it is shown, whoever its owner is.
  RunPendingDraw();
  // Only the wait bit is passed on; other flags appear in the log and have no effect.
  chain_->swap->Flip((flags & DDFLIP_WAIT) != 0);
}

PixelView DirectDrawSurface4::Lock() {
  // A plain lock may write anything, and knows nothing of the screen's
  // image beside the buffer: the chain updates it from the buffer.
  PixelView view = LockFor(nullptr);
  // The caller gets no access to the screen's image and so cannot keep it up to date. The whole
  // buffer is reported as written instead, and the image is taken out of the view.
  if (view.shown) {
    chain_->swap->Written(SurfaceChanges{});
    view.shown = nullptr;
    view.shownPitch = 0;
  }
  return view;
}

PixelView DirectDrawSurface4::LockFor(const void* owner, SurfaceChanges* changes) {
  if (!isBackBuffer_)
    throw DxError(DDERR_UNSUPPORTED, "the primary surface cannot be drawn into");
  // The test for a null owner is needed because pendingOwner may be null too: an anonymous lock
  // then still runs drawing that was put off without an owner.
  if (chain_->pendingOwner != owner || owner == nullptr) RunPendingDraw();
  const PixelView view = chain_->swap->BackBuffer();
  // Looked up after RunPendingDraw on purpose: the drawing may lock the surface and add an entry
  // to the list, which could leave an earlier reference dangling.
  Chain::Writes& w = chain_->WritesOf(view.data);
  const std::uint64_t restores = chain_->swap->Restores();
  if (changes) {
    // Must be worked out before the record is overwritten below. If A locks, text is drawn and A
    // locks again, A gets just the text's area. If B locks in between, the record names B and A is
    // told that everything changed; a different restore count has the same effect.
    const bool known = owner != nullptr && w.owner == owner && w.restores == restores;
    *changes = known ? w.since : SurfaceChanges{};
  }
  // From now on only this owner's own drawing goes unrecorded; a Lock
  // (no owner) may write anything.
  w.owner = owner;
  w.restores = restores;
  // Starts a fresh record. For an owner it is empty and DrawText adds to it; for a lock without an
  // owner it is marked as everything from the start.
  w.since = SurfaceChanges{owner == nullptr, {}};
  return view;
}

// Finds the record by the buffer's memory address, since the back buffer may be different memory
// after a flip. A new entry has no owner, so the first LockFor on that memory reports everything
// as changed. The reference holds only until another entry is added.
DirectDrawSurface4::Chain::Writes& DirectDrawSurface4::Chain::WritesOf(const std::uint8_t* data) {
  for (Writes& w : writes)
    if (w.data == data) return w;
  // A few buffers per chain: the list only grows when a new one appears.
  writes.push_back(Writes{data, nullptr, 0, SurfaceChanges{}});
  return writes.back();
}

void DirectDrawSurface4::SetPendingDraw(const void* owner, std::function<void(bool)> draw) {
  // Another owner's drawing is done first to keep the order. The same owner's earlier drawing is
  // replaced without being run, so an owner that still needs it must call RunPendingDraw
  // beforehand.
  if (chain_->pendingOwner != owner) RunPendingDraw();
  chain_->pendingDraw = std::move(draw);
  // An empty function cancels the owner's pending drawing, and the owner is cleared with it so
  // that no stale pointer stays behind.
  chain_->pendingOwner = chain_->pendingDraw ? owner : nullptr;
}

void DirectDrawSurface4::RunPendingDraw(const void* owner) {
  if (!chain_->pendingDraw || (owner != nullptr && chain_->pendingOwner != owner)) return;
  // Taken out first: the drawing locks the surface itself.
  std::function<void(bool)> draw = std::move(chain_->pendingDraw);
  // A moved-from std::function is not guaranteed to be empty. Clearing it makes a nested
  // RunPendingDraw, reached through a lock inside the drawing, return at once instead of running
  // again.
  chain_->pendingDraw = nullptr;
  chain_->pendingOwner = nullptr;
  // The function is called even when the buffers are lost, with false, so that its owner can drop
  // what it had recorded.
  draw(chain_->swap && !chain_->swap->IsLost());
}

}  // namespace fw
