// See system_rig.h.
#include "tests/support/system_rig.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/gl/gl_device.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/rgb/rgb_device.h"

namespace fw::test {

namespace {

// Paths relative to both the generated folder and the copy. Names in `leaveOut` are compared with
// these strings exactly, folder part included.
const char* const kDataFiles[] = {"Models/rm_Torus_Lo.x", "Models/rm_Torus_Hi.x",
                                  "Models/rm_Logo_Lo.x", "Models/rm_Logo_Hi.x", "logo.bmp"};

}  // namespace

std::filesystem::path GeneratedDataDir() { return std::filesystem::path(FW_BIN_DIR); }

DataDir::DataDir(const std::set<std::string>& leaveOut) {
  std::string pattern = (std::filesystem::temp_directory_path() / "fw-data-XXXXXX").string();
  // mkdtemp creates the folder and replaces the X's in the string itself, so `pattern` holds the
  // real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
  // Made even when all models are left out; copy_file does not create parent folders.
  std::filesystem::create_directories(path_ / "Models");
  for (const char* file : kDataFiles) {
    if (leaveOut.count(file)) continue;
    // Throws when a generated file is absent, so only the files in `leaveOut` can be lacking once
    // the folder is set up.
    std::filesystem::copy_file(GeneratedDataDir() / file, path_ / file);
  }
}

DataDir::~DataDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

SystemRig::SystemRig(const std::set<std::string>& leaveOut, HalDevice hal)
    : v(MakeVirtualPlatform()), data(leaveOut) {
  v.toolkit->SetAppPath(data.path().string());
  v.toolkit->DrawTextWith(std::make_shared<QtToolkit>(nullptr));  // the pictures show the text
  v.display->SetModes({{320, 240, 32, 60}, {640, 480, 16, 60}, {640, 480, 32, 60},
                       {800, 600, 16, 60}, {800, 600, 32, 60}, {1024, 768, 16, 60},
                       {1024, 768, 32, 60}});
  // The device and thread count are set on a copy, which then replaces v.platform, so the rig, v
  // and the MainFrm share one platform. The MainFrm is made last, when the platform is complete.
  auto p = std::make_shared<Platform>(*v.platform);
  p->renderThreads = 2;
  if (hal == HalDevice::OpenGl)
    RegisterGlDevice(*p);  // offscreen on the virtual display
  else
    p->RegisterDevice(
        IID_IDirect3DHALDevice,
        [](const std::shared_ptr<DirectDraw4>&, const std::shared_ptr<DirectDrawSurface4>&) {
          // Both arguments are ignored: asking for the HAL identifier yields the software renderer
          // with two threads.
          return MakeSoftRenderer(2);
        });
  platform = p;
  v.platform = p;
  mf = std::make_shared<MainFrm>(platform);
}

// An existing DX object is kept, while DirectDraw, the surfaces and the device are made anew on
// each call.
void SystemRig::SetUpDisplay(std::int32_t width, std::int32_t height, std::int32_t bpp,
                             const std::string& guid) {
  MainFrm& m = *mf;
  if (!m.DX) m.DX = std::make_shared<DirectX7>(platform);
  m.DD = m.DX->DirectDraw4Create("");
  // Must come before SetCooperativeLevel, since OpenWindow finds the handle among the windows open
  // on the display and would give kNoWindow for a hidden one.
  m.Window().Show();
  m.DD->SetCooperativeLevel(OpenWindow(), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
  m.DD->SetDisplayMode(width, height, bpp, 0, 0);
  m.ddsdPrimary.lFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  m.ddsdPrimary.ddsCaps.lCaps =
      DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
  m.ddsdPrimary.lBackBufferCount = 1;
  m.Primary = m.DD->CreateSurface(m.ddsdPrimary);
  m.ddsCapsBack.lCaps = DDSCAPS_BACKBUFFER;
  m.BackBuffer = m.Primary->GetAttachedSurface(m.ddsCapsBack);
  m.D3DRM = m.DX->Direct3DRMCreate();
  m.BackBuffer->SetForeColor(PackRGB(128, 128, 128));
  m.Device = m.D3DRM->CreateDeviceFromSurface(guid, m.DD, m.BackBuffer, 0);
  m.sFpsText = "Still Checking";
}

// Needs the Device that SetUpDisplay makes. SetUpScene does not call this.
void SystemRig::SetDeviceStates() {
  MainFrm& m = *mf;
  m.Device->SetBufferCount(1);
  m.Device->SetQuality(D3DRMRENDER_GOURAUD);
  m.Device->SetTextureQuality(D3DRMTEXTURE_LINEAR);
  m.Device->SetRenderMode(D3DRMRENDERMODE_BLENDEDTRANSPARENCY);
}

void SystemRig::SetUpScene(std::int16_t detail, std::int32_t width, std::int32_t height) {
  // Only the size is passed on, so the scene is set up at 32 bits with the default empty
  // identifier.
  SetUpDisplay(width, height);
  mf->InitScene(width, height, detail);
  v.log->Clear();
}

WindowHandle SystemRig::OpenWindow() const {
  const auto windows = v.display->OpenWindows();
  return windows.empty() ? kNoWindow : windows.back();
}

void SystemRig::EndLoopAfterPasses(int passes) {
  // Shared, so that copies of the callback keep counting in one place. The callback also holds
  // `this` and works only while the rig lives.
  auto count = std::make_shared<int>(0);
  v.display->OnPump([this, passes, count](int) {
    const auto log = v.log->Entries();
    // The entry before this pump's "Toolkit.DoEvents()" tells where it runs:
    // after Window.Show() it is the set-up's, after the exclusive-mode test
    // the wait's or statement 8's, otherwise statement 3 of a new pass.
    const std::string prev = log.size() >= 2 ? log[log.size() - 2] : std::string();
    // Showing the window marks a new run, so the count starts again and one call serves several
    // runs.
    if (prev == "Window.Show()") {
      *count = 0;
      return;
    }
    if (prev == "DirectDraw4.TestCooperativeLevel()") return;
    // Events run inside a long model load are the set-up's too.
    if (prev.rfind("MeshBuilder3.LoadFromFile(", 0) == 0) return;
    // The test is for equality, so a run gets one click even if further passes follow. With passes
    // = 3 the third counted pump queues it; with 0 no click is ever queued, as the count is
    // already 1 at the first test.
    if (++*count == passes) v.display->QueueClick(OpenWindow());
  });
}

int Count(const std::vector<std::string>& log, const std::string& entry) {
  int n = 0;
  for (const auto& e : log) n += e == entry;
  return n;
}

int CountPrefix(const std::vector<std::string>& log, const std::string& prefix) {
  int n = 0;
  // rfind from position 0 can match only at the start, so a prefix found later in an entry does
  // not count.
  for (const auto& e : log) n += e.rfind(prefix, 0) == 0;
  return n;
}

// A negative `from` searches from the beginning and one past the end gives -1. Passing the last
// result plus 1 finds the next match.
int Find(const std::vector<std::string>& log, const std::string& entry, int from) {
  for (std::size_t i = static_cast<std::size_t>(from < 0 ? 0 : from); i < log.size(); ++i)
    if (log[i] == entry) return static_cast<int>(i);
  return -1;
}

std::vector<std::vector<std::string>> SplitPasses(const std::vector<std::string>& log) {
  std::vector<std::vector<std::string>> passes;
  for (std::size_t i = 0; i < log.size(); ++i) {
    // Entry 0 always opens a pass, so passes.back() exists and log[i - 1] is not read at 0. The
    // entries A, TickCount, DoEvents, B give two passes, {A, TickCount} and {DoEvents, B}; an
    // empty log gives none.
    const bool starts = i == 0 || (log[i] == "Toolkit.DoEvents()" &&
                                   log[i - 1] == "DirectX7.TickCount()");
    if (starts) passes.emplace_back();
    passes.back().push_back(log[i]);
  }
  return passes;
}

std::vector<std::string> After(const std::vector<std::string>& log, const std::string& entry) {
  // Runs backwards to meet the last match first: for a, b, a, c and entry a the result is just c.
  // A match at the very end gives an empty list.
  for (std::size_t i = log.size(); i-- > 0;)
    if (log[i] == entry) return {log.begin() + static_cast<std::ptrdiff_t>(i) + 1, log.end()};
  return log;
}

}  // namespace fw::test
