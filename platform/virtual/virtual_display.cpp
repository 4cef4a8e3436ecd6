// VIRTUAL DISPLAY: see virtual_display.h.
#include "platform/virtual/virtual_display.h"

#include <cstring>

#include "platform/core/dx_error.h"
#include "platform/rgb/rgb_device.h"

namespace fw {

namespace {

// Adds through unsigned, where overflow is defined to wrap: 2147483647 + 1 gives -2147483648,
// while the signed sum would be undefined behaviour.
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// One front and 1 or 2 back buffers in plain memory.
class VirtualSwapChain : public SwapChain {
 public:
  VirtualSwapChain(VirtualDisplay& display, ModeInfo mode, std::int32_t backBuffers)
      : display_(display), backBuffers_(backBuffers) {
    // Any depth other than 16 gets four bytes per pixel.
    format_ = mode.bitsPerPixel == 16 ? PixelFormat::RGB565 : PixelFormat::XRGB8888;
    width_ = mode.width;
    height_ = mode.height;
    // Rows padded to 32 bytes, as a real back-end may do: renderers must use the pitch.
    pitch_ = (width_ * BytesPerPixel(format_) + 31) / 32 * 32;
    // A 100-pixel RGB565 row takes 200 bytes and is padded to a pitch of 224, so ten such rows
    // need 2240 bytes.
    bufferBytes_ = static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(height_);
    // All buffers share one zero-filled block, one after another. It is never resized afterwards,
    // so the views handed out stay valid for as long as the chain lives.
    memory_.assign(bufferBytes_ * static_cast<std::size_t>(backBuffers + 1), 0);
    // Buffer 0 starts as the front, so the first frame is drawn into buffer 1.
    back_ = 1;
  }
  // The display may still hold a view into this memory from the last Flip, and must drop it before
  // the block is freed. The chain keeps a plain reference, so the display has to outlive it.
  ~VirtualSwapChain() override { display_.ForgetChain(memory_.data(), memory_.size()); }

  std::int32_t BackBufferCount() const override { return backBuffers_; }

  PixelView BackBuffer() override {
    display_.MaybeFail("Lock");
    if (display_.SurfacesLost()) throw DxError(DDERR_SURFACELOST, "the back buffer is lost");
    return View(back_);
  }

  // Shows the back buffer without copying, then moves on round the ring: with two back buffers
  // back_ runs 1, 2, 0, 1, with one it alternates 1, 0. The next frame therefore never overwrites
  // the picture on show. A throw leaves back_ as it was, so the same frame can be flipped again.
  void Flip(bool /*wait*/) override {
    display_.MaybeFail("Flip");
    if (display_.SurfacesLost()) throw DxError(DDERR_SURFACELOST, "Flip: the surfaces are lost");
    display_.RecordFlip(View(back_));
    back_ = (back_ + 1) % (backBuffers_ + 1);
  }

  bool IsLost() const override { return display_.SurfacesLost(); }
  // Only counts the call; the lost state belongs to the display and ends in RestoreAllSurfaces.
  void Restore() override { ++restores_; }
  // The display restores every chain at once (RestoreAllSurfaces).
  std::uint64_t Restores() const override {
    return restores_ + static_cast<std::uint64_t>(display_.RestoreCount());
  }

 private:
  PixelView View(int index) {
    PixelView v;
    v.data = memory_.data() + bufferBytes_ * static_cast<std::size_t>(index);
    v.width = width_;
    v.height = height_;
    v.pitch = pitch_;
    v.format = format_;
    return v;
  }

  VirtualDisplay& display_;
  std::uint64_t restores_ = 0;
  std::int32_t backBuffers_;
  PixelFormat format_;
  std::int32_t width_ = 0, height_ = 0, pitch_ = 0;
  std::size_t bufferBytes_ = 0;
  std::vector<std::uint8_t> memory_;
  int back_;  // index of the buffer the next frame is drawn into
};

}  // namespace

VirtualDisplay::VirtualDisplay() = default;
VirtualDisplay::~VirtualDisplay() = default;

// Scripts failures for one operation, replacing its earlier script. The first skip calls pass,
// then count calls throw: with count 2 and skip 1, call one passes, calls two and three throw and
// later ones pass. A negative count fails until replaced, and zero disarms.
void VirtualDisplay::Fail(const std::string& op, HRESULT code, int count, int skip) {
  failures_[op] = Failure{code, count, skip};
}

void VirtualDisplay::MaybeFail(std::string_view op) {
  auto it = failures_.find(op);
  if (it == failures_.end()) return;
  Failure& f = it->second;
  if (f.skip > 0) {
    --f.skip;
    return;
  }
  if (f.count == 0) return;
  // Counted down before the throw, which leaves the function; a negative count is not touched and
  // so never runs out.
  if (f.count > 0) --f.count;
  throw DxError(f.code, "virtual display: " + std::string(op) + " failed as scripted");
}

// Losing the screen also loses the surfaces, but getting it back does not return them:
// surfacesLost_ stays set until RestoreAllSurfaces.
void VirtualDisplay::SetLost(bool lost) {
  if (lost && !lost_) surfacesLost_ = true;
  lost_ = lost;
}

std::vector<WindowHandle> VirtualDisplay::OpenWindows() const {
  std::vector<WindowHandle> out;
  for (const auto& [h, cb] : windows_) out.push_back(h);
  return out;
}

// Reads the buffer last flipped, not the one being drawn. Gives 0 outside the picture, before the
// first flip and once the shown chain is gone, which looks the same as a black pixel.
std::uint32_t VirtualDisplay::FrontPixel(int x, int y) const {
  if (!shown_.data || x < 0 || y < 0 || x >= shown_.width || y >= shown_.height) return 0;
  const std::uint8_t* row = shown_.data + static_cast<std::size_t>(y) * shown_.pitch;
  if (shown_.format == PixelFormat::RGB565) {
    std::uint16_t p;
    std::memcpy(&p, row + x * 2, 2);
    return Expand565(p);
  }
  std::uint32_t p;
  std::memcpy(&p, row + x * 4, 4);
  // The top byte of XRGB8888 carries no colour, so it is masked off to keep comparisons exact.
  return p & 0xFFFFFF;
}

std::vector<std::string> VirtualDisplay::DeviceGuids() {
  MaybeFail("DeviceGuids");
  return devices_;
}

std::vector<ModeInfo> VirtualDisplay::Modes() {
  MaybeFail("Modes");
  return modes_;
}

std::int32_t VirtualDisplay::TickCount() {
  MaybeFail("TickCount");
  if (!tickScript_.empty()) {
    // A scripted value also becomes the clock's position, without a step: after a script of just
    // 100 with a step of 16, calls return 100, 100, 116.
    ticks_ = tickScript_.front();
    tickScript_.pop_front();
    return ticks_;
  }
  std::int32_t v = ticks_;
  ticks_ = WrapAdd(ticks_, tickStep_);
  return v;
}

WindowHandle VirtualDisplay::CreateWindow(const WindowDesc& desc, WindowCallbacks callbacks) {
  MaybeFail("CreateWindow");
  // Handles count upwards and are not reused, so a late click for a destroyed window cannot reach
  // a newer one.
  WindowHandle h = nextWindow_++;
  windows_[h] = std::move(callbacks);
  if (desc.openGl && OffersOpenGl()) openGlWindows_.insert(h);
  return h;
}

void VirtualDisplay::DestroyWindow(WindowHandle window) {
  MaybeFail("DestroyWindow");
  windows_.erase(window);
  // Exclusive mode ends with the window that holds it; destroying another window leaves it alone.
  if (window == exclusiveWindow_) {
    exclusiveWindow_ = kNoWindow;
    fullScreen_ = false;
    coopLevel_ = DDSCL_NORMAL;
  }
}

void VirtualDisplay::PumpEvents() {
  MaybeFail("PumpEvents");
  int n = pumpCount_++;
  // Runs before the clicks are delivered, so a click queued by the hook arrives in this same pump.
  if (pumpHook_) pumpHook_(n);
  while (!pendingClicks_.empty()) {
    WindowHandle w = pendingClicks_.front();
    // Taken off the queue before its handler runs, so a handler that pumps events again does not
    // receive the same click twice.
    pendingClicks_.pop_front();
    auto it = windows_.find(w);
    if (it == windows_.end()) continue;  // clicks on a window that is gone are lost
    auto onClick = it->second.onClick;  // the handler may destroy the window
    if (onClick) onClick();
  }
}

void VirtualDisplay::SetCooperativeLevel(WindowHandle window, std::int32_t flags) {
  MaybeFail("SetCooperativeLevel");
  if (flags == (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE)) {
    if (!windows_.count(window))
      throw DxError(DDERR_INVALIDPARAMS, "SetCooperativeLevel: no such window");
    // Asked for again by the window that holds it while another program
    // has the screen: the window is brought to the front and the screen
    // comes back.
    if (lost_ && exclusiveWindow_ == window && coopLevel_ == flags) lost_ = false;
    // Surfaces lost in the meantime stay lost here; the caller still has to restore them.
    exclusiveWindow_ = window;
    coopLevel_ = flags;
  } else if (flags == DDSCL_NORMAL) {
    exclusiveWindow_ = kNoWindow;
    coopLevel_ = flags;
    fullScreen_ = false;
  } else {
    throw DxError(DDERR_INVALIDPARAMS, "SetCooperativeLevel: unsupported level");
  }
}

void VirtualDisplay::SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bpp,
                                    std::int32_t refresh, std::int32_t /*flags*/) {
  MaybeFail("SetDisplayMode");
  if (coopLevel_ != (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE))
    throw DxError(DDERR_NOEXCLUSIVEMODE, "SetDisplayMode: exclusive mode is not held");
  // The first match decides, and a refresh of 0 accepts any rate. If that mode is refused the call
  // throws without trying later entries, and the current mode is unchanged because the fields are
  // set only after ModeTaken agrees.
  for (const ModeInfo& m : modes_) {
    if (m.width == width && m.height == height && m.bitsPerPixel == bpp &&
        (refresh == 0 || m.refreshRate == refresh)) {
      ModeSwitchReport report;
      report.fullScreen = !refusesFullScreen_;
      report.reportsChosen = !keepsDesktopMode_;
      report.showsChosen = !keepsDesktopMode_;
      if (!ModeTaken(switching_, report))
        throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: the display refused " +
                                             std::to_string(width) + "x" + std::to_string(height));
      mode_ = m;
      modeChanged_ = switching_ == ModeSwitching::kSwitches;
      fullScreen_ = true;
      return;
    }
  }
  throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: the display has no mode " +
                                       std::to_string(width) + "x" + std::to_string(height) +
                                       "x" + std::to_string(bpp));
}

void VirtualDisplay::RestoreDisplayMode() {
  MaybeFail("RestoreDisplayMode");
  modeChanged_ = false;
  fullScreen_ = false;
}

// Reports only the loss of the screen, and only at the exclusive level. DD_OK can therefore come
// while the surfaces are still lost, and BackBuffer and Flip keep throwing until
// RestoreAllSurfaces.
HRESULT VirtualDisplay::TestCooperativeLevel() {
  MaybeFail("TestCooperativeLevel");
  if (coopLevel_ == (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE) && lost_) return DDERR_NOEXCLUSIVEMODE;
  return DD_OK;
}

std::unique_ptr<SwapChain> VirtualDisplay::CreateSwapChain(std::int32_t backBufferCount) {
  MaybeFail("CreateSwapChain");
  if (mode_.width <= 0 || mode_.height <= 0)
    throw DxError(DDERR_NOEXCLUSIVEMODE, "CreateSurface: no display mode has been set");
  if (backBufferCount < 1 || backBufferCount > 2)
    throw DxError(DDERR_INVALIDPARAMS, "CreateSurface: 1 or 2 back buffers");
  // The chain takes its size and format from the mode now; a later SetDisplayMode does not alter
  // existing chains.
  return std::make_unique<VirtualSwapChain>(*this, mode_, backBufferCount);
}

void VirtualDisplay::RestoreAllSurfaces() {
  MaybeFail("RestoreAllSurfaces");
  // The screen must come back first; restoring while it is lost changes nothing and throws.
  if (lost_) throw DxError(DDERR_WRONGMODE, "RestoreAllSurfaces: exclusive mode is not held");
  surfacesLost_ = false;
  ++restoreCount_;
}

void VirtualDisplay::RecordFlip(const PixelView& shown) {
  ++flipCount_;
  // Keeps a view, not the pixels, hence the need for ForgetChain.
  shown_ = shown;
  if (capture_) {
    const std::size_t bytes = static_cast<std::size_t>(shown.pitch) * shown.height;
    // Captured frames are real copies, row padding included, so readers must step by the pitch.
    frames_.emplace_back(shown.data, shown.data + bytes);
  }
}

void VirtualDisplay::ForgetChain(const std::uint8_t* memory, std::size_t size) {
  // The range covers every buffer of the dying chain, whichever is on show; a picture from another
  // chain stays.
  if (shown_.data >= memory && shown_.data < memory + size) shown_ = PixelView{};
}

// ------------------------------------------------------------- toolkit

void VirtualToolkit::DoEvents() {
  if (log_) log_->Add(LogCall("Toolkit", "DoEvents"));
  display_->PumpEvents();
  // Runs after the pump, so it sees what the click handlers did.
  if (hook_) hook_();
}

void VirtualToolkit::MsgBox(const std::string& text) {
  if (log_) log_->Add(LogCall("Toolkit", "MsgBox", text));
  // Recorded and returned from at once; nothing waits for an answer.
  messages_.push_back(text);
}

void VirtualToolkit::DrawText(const PixelView& view, std::int32_t x, std::int32_t y,
                              const std::string& text, std::int32_t packedColor) {
  // Recorded even without glyphs_, so text can be checked when no pixels are drawn.
  ++textCount_;
  lastText_.x = x;
  lastText_.y = y;
  lastText_.text.assign(text);  // keeps its capacity: no allocation once it has held as much
  lastText_.color = packedColor;
  if (glyphs_) glyphs_->DrawText(view, x, y, text, packedColor);
}

PixelRect VirtualToolkit::TextBounds(const PixelView& view, std::int32_t x, std::int32_t y,
                                     const std::string& text) {
  return glyphs_ ? glyphs_->TextBounds(view, x, y, text) : PixelRect{};
}

void VirtualToolkit::ReportFatalError(const std::string& description) {
  if (log_) log_->Add(LogCall("Toolkit", "ReportFatalError", description));
  // Stored before the hook runs, so the message is kept even if the hook throws.
  fatalErrors_.push_back(description);
  if (fatalHook_) fatalHook_(description);
}

VirtualPlatform MakeVirtualPlatform(const std::string& appPath) {
  VirtualPlatform v;
  v.log = std::make_shared<CallLog>();
  v.display = std::make_shared<VirtualDisplay>();
  v.toolkit = std::make_shared<VirtualToolkit>(v.display, v.log, appPath);
  // The platform shares the same display, toolkit and log objects as the returned struct, so
  // failures or ticks scripted through v.display reach code that sees only the platform.
  auto p = std::make_shared<Platform>();
  p->display = v.display;
  p->toolkit = v.toolkit;
  p->log = v.log;
  RegisterSoftDevice(*p);
  v.platform = p;
  return v;
}

}  // namespace fw
