// frmSplash's Load handler on the virtual display: the device list and its
// selection, the detail list, the display-mode filter and its selection,
// ModeIndex, the order of platform calls, and a failing Load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QStringList>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/virtual/virtual_display.h"
#include "startup/device_entries.h"
#include "startup/frmsplash.h"

namespace {

constexpr const char* kRGB = fw::IID_IDirect3DRGBDevice;
constexpr const char* kHAL = fw::IID_IDirect3DHALDevice;
constexpr const char* kSoftware = fw::kSoftwareEntry;
constexpr const char* kHardware = fw::kHardwareEntry;
constexpr const char* kUnknown = fw::kUnknownDeviceEntry;

// Both modes pass the display filter, so a case that varies just the devices expects both entries,
// with the last one (index 1) selected.
const std::vector<fw::ModeInfo> kTwoModes{{640, 480, 16, 60}, {800, 600, 32, 60}};

// Copying the whole list out lets one EXPECT_EQ check the texts, their order and their number, and
// a mismatch prints both lists in full.
std::vector<std::string> Entries(const QComboBox* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->itemText(i).toStdString());
  return out;
}

// One set of platform data and the dialog state expected from it. Devices are given in enumeration
// order while the renderer entries read from the top, so the two run in opposite directions: RGB
// then HAL gives Hardware above Software.
struct LoadCase {
  const char* name;
  std::vector<std::string> devices;
  std::vector<fw::ModeInfo> modes;
  std::vector<std::string> renderer;  // entries top-down
  // In the cases below this is the topmost entry that is not the unknown one. With RGB, HAL and
  // another device the list reads Unknown, Hardware, Software, so the index is 1; with unknown
  // entries alone nothing is selected.
  int rendererSelected;               // -1: none
  std::vector<std::string> display;
  int displaySelected;
  // Holds the number of the mode behind each display entry, counted from 1 as the platform does.
  // When no mode passes the filter the dialog has no index at all, which is not the same as an
  // empty one.
  std::optional<std::vector<std::int16_t>> modeIndex;  // nullopt: absent
};

// The count - 1 leading modes fail the filter, so the usable one has number count. A count of 300
// puts it past what a byte could hold. The count must be at least 1, since count - 1 is converted
// to an unsigned size.
std::vector<fw::ModeInfo> ManyModesLastUsable(int count) {
  std::vector<fw::ModeInfo> modes(static_cast<std::size_t>(count - 1), {320, 200, 8, 70});
  modes.push_back({800, 600, 16, 60});
  return modes;
}

std::vector<fw::ModeInfo> BeyondTheCounter() {
  // Modes 32767 and 32768 are usable; the 16-bit counter reaches only the first.
  std::vector<fw::ModeInfo> modes(32766, {320, 200, 8, 70});
  // With 32766 fillers ahead, this is mode 32767 counted from 1, the largest value of the
  // std::int16_t elements in ModeIndex.
  modes.push_back({800, 600, 16, 60});
  // This mode would pass the filter as well, so a scan that went on past the counter's range would
  // show up as a second display entry.
  modes.push_back({1024, 768, 32, 60});
  return modes;
}

// clang-format off
const std::vector<LoadCase>& LoadCases() {
  // The "filter edges" case fixes the bounds from both sides: width 600 is refused and 601 taken,
  // 1024 taken and 1025 refused; height 400 is refused and 401 taken, 768 taken and 769 refused;
  // depth 15 is refused and 16 taken. Of its 14 modes, numbers 2, 4, 5, 8, 11 and 14 remain, and
  // the last of them, at index 5, is selected.
  static const std::vector<LoadCase> cases{
      {"RGB then HAL", {kRGB, kHAL}, kTwoModes, {kHardware, kSoftware}, 0,
       {"640x480x16", "800x600x32"}, 1, std::vector<std::int16_t>{1, 2}},
      {"HAL then RGB", {kHAL, kRGB}, kTwoModes, {kSoftware, kHardware}, 0,
       {"640x480x16", "800x600x32"}, 1, std::vector<std::int16_t>{1, 2}},
      {"RGB, HAL, other", {kRGB, kHAL, "IID_IDirect3DMMXDevice"}, kTwoModes,
       {kUnknown, kHardware, kSoftware}, 1, {"640x480x16", "800x600x32"}, 1,
       std::vector<std::int16_t>{1, 2}},
      {"other between known ones", {kHAL, "IID_Other", kRGB}, kTwoModes,
       {kSoftware, kUnknown, kHardware}, 0, {"640x480x16", "800x600x32"}, 1,
       std::vector<std::int16_t>{1, 2}},
      {"only others, case matters", {"IID_Other", "iid_direct3drgbdevice", ""}, kTwoModes,
       {kUnknown, kUnknown, kUnknown}, -1, {"640x480x16", "800x600x32"},
       1, std::vector<std::int16_t>{1, 2}},
      {"no device", {}, kTwoModes, {}, -1, {"640x480x16", "800x600x32"}, 1,
       std::vector<std::int16_t>{1, 2}},
      {"filter edges",
       {kRGB},
       {{600, 480, 16, 60},
        {601, 480, 16, 60},
        {640, 400, 16, 60},
        {640, 401, 16, 60},
        {1024, 768, 32, 60},
        {1025, 768, 16, 60},
        {800, 769, 16, 60},
        {800, 768, 16, 60},
        {800, 600, 8, 60},
        {800, 600, 15, 60},
        {800, 600, 16, 60},
        {1280, 1024, 32, 60},
        {-800, 600, 16, 60},
        {640, 480, 24, 60}},
       {kSoftware},
       0,
       {"601x480x16", "640x401x16", "1024x768x32", "800x768x16", "800x600x16", "640x480x24"},
       5,
       std::vector<std::int16_t>{2, 4, 5, 8, 11, 14}},
      {"300 modes, only the last usable", {kRGB}, ManyModesLastUsable(300), {kSoftware}, 0,
       {"800x600x16"}, 0, std::vector<std::int16_t>{300}},
      // Selecting by text finds the first entry with that text.
      {"duplicate modes", {kRGB}, {{640, 480, 16, 60}, {800, 600, 16, 60}, {800, 600, 16, 75}},
       {kSoftware}, 0, {"640x480x16", "800x600x16", "800x600x16"}, 1,
       std::vector<std::int16_t>{1, 2, 3}},
      {"no usable mode", {kRGB}, {{640, 480, 8, 60}, {1280, 1024, 32, 60}, {320, 240, 16, 60}},
       {kSoftware}, 0, {}, -1, std::nullopt},
      {"no mode at all", {kRGB}, {}, {kSoftware}, 0, {}, -1, std::nullopt},
      {"more modes than the counter reaches", {kRGB}, BeyondTheCounter(), {kSoftware}, 0,
       {"800x600x16"}, 0, std::vector<std::int16_t>{32767}},
  };
  return cases;
}
// clang-format on

TEST(SplashLoad, FillsAndSelectsTheLists) {
  for (const LoadCase& c : LoadCases()) {
    SCOPED_TRACE(c.name);
    fw::VirtualPlatform v = fw::MakeVirtualPlatform();
    v.display->SetDevices(c.devices);
    v.display->SetModes(c.modes);
    // Devices and modes must be set before this line, because Load has already run by the time the
    // constructor returns.
    frmSplash dialog(v.platform);

    EXPECT_EQ(Entries(dialog.cmbRenderer), c.renderer);
    EXPECT_EQ(dialog.cmbRenderer->currentIndex(), c.rendererSelected);
    // An index of -1 means an empty current text in Qt. The test for it comes first because -1
    // converted to std::size_t would index far outside the vector.
    EXPECT_EQ(
        dialog.cmbRenderer->currentText().toStdString(),
        c.rendererSelected < 0 ? "" : c.renderer[static_cast<std::size_t>(c.rendererSelected)]);

    // The detail list does not depend on the platform's data, so the same two entries and the same
    // selection hold in each case, even with no device or no mode.
    EXPECT_EQ(Entries(dialog.cmbDetail),
              (std::vector<std::string>{"Low Detail (Faster)", "High Detail (Slower)"}));
    EXPECT_EQ(dialog.cmbDetail->currentIndex(), 1);
    EXPECT_EQ(dialog.cmbDetail->currentText(), "High Detail (Slower)");

    EXPECT_EQ(Entries(dialog.cmbDisplay), c.display);
    EXPECT_EQ(dialog.cmbDisplay->currentIndex(), c.displaySelected);
    EXPECT_EQ(dialog.cmbDisplay->currentText().toStdString(),
              c.displaySelected < 0 ? "" : c.display[static_cast<std::size_t>(c.displaySelected)]);

    if (c.modeIndex) {
      // A missing index must stop the test here, as the next line dereferences it. ASSERT returns
      // from the whole test function, so the cases after a failing one do not run.
      ASSERT_TRUE(dialog.ModeIndex);
      EXPECT_EQ(*dialog.ModeIndex, *c.modeIndex);
    } else {
      EXPECT_FALSE(dialog.ModeIndex);
    }
    // Proceed needs these to fetch the chosen mode again.
    EXPECT_TRUE(dialog.DX7 && dialog.DD7 && dialog.D3D7 && dialog.DeviceEnum && dialog.ModeEnum);
    // The field keeps the last enumerated identifier, which need not belong to the selected entry:
    // with RGB, HAL and the MMX device it holds the MMX text while Hardware is selected.
    EXPECT_EQ(dialog.sDeviceGuid, c.devices.empty() ? "" : c.devices.back());
  }
}

// The device identifier table in the system's own texts, both ways: the
// constants the other tests use stand for these.
TEST(SplashLoad, DeviceTableInTheSystemsOwnTexts) {
  const std::pair<std::string_view, std::string_view> known[] = {
      {"IID_IDirect3DRGBDevice", "Software"}, {"IID_IDirect3DHALDevice", "Hardware"}};
  // Wrapping the constants in string_view compares characters; bare const char pointers would be
  // compared by address.
  EXPECT_EQ(known[0], (std::pair<std::string_view, std::string_view>{kRGB, kSoftware}));
  EXPECT_EQ(known[1], (std::pair<std::string_view, std::string_view>{kHAL, kHardware}));
  for (const auto& [guid, entry] : known) {
    EXPECT_EQ(fw::DeviceEntryFor(guid), entry);
    EXPECT_EQ(fw::DeviceGuidFor(entry), guid);
  }
  // Lookup is exact: another device, a known name in lower case and an empty text end at the same
  // entry.
  for (std::string_view other : {"IID_IDirect3DMMXDevice", "iid_direct3dhaldevice", ""})
    EXPECT_EQ(fw::DeviceEntryFor(other), "Unknown Device") << other;
  // The unknown entry has no way back to an identifier, so the round trip above holds for the two
  // known pairs alone. The trailing space in "Hardware " shows that texts are not trimmed.
  for (std::string_view other : {"Unknown Device", "software", "Hardware ", ""})
    EXPECT_EQ(fw::DeviceGuidFor(other), "") << other;
}

TEST(SplashLoad, ModeIndexFetchesTheListedModeAgain) {
  // Every listed position leads back, through ModeIndex and GetItem, to a
  // mode carrying the entry's text.
  fw::VirtualPlatform v = fw::MakeVirtualPlatform();
  // Mode 1 is too large and mode 3 has 8 bits, so positions 0, 1 and 2 stand for modes 2, 4 and 5.
  // The gap between position and number changes along the list, so adding a fixed offset would not
  // pass.
  v.display->SetModes({{1280, 1024, 32, 60},
                       {800, 600, 16, 60},
                       {640, 480, 8, 60},
                       {1024, 768, 32, 60},
                       {800, 600, 16, 75}});
  frmSplash dialog(v.platform);
  ASSERT_TRUE(dialog.ModeIndex);
  // Equal sizes are required before the loop, which uses combo box positions to index the vector.
  ASSERT_EQ(dialog.ModeIndex->size(), static_cast<std::size_t>(dialog.cmbDisplay->count()));
  for (int p = 0; p < dialog.cmbDisplay->count(); ++p) {
    fw::DDSURFACEDESC2 desc;
    // The stored number is passed on unchanged, because GetItem also counts from 1.
    dialog.ModeEnum->GetItem((*dialog.ModeIndex)[static_cast<std::size_t>(p)], desc);
    EXPECT_EQ(dialog.cmbDisplay->itemText(p).toStdString(),
              std::to_string(desc.lWidth) + "x" + std::to_string(desc.lHeight) + "x" +
                  std::to_string(desc.ddpfPixelFormat.lRGBBitCount));
  }
  // Modes 2 and 5 both read 800x600x16, so the text comparison in the loop cannot tell them apart;
  // the exact numbers can.
  EXPECT_EQ(*dialog.ModeIndex, (std::vector<std::int16_t>{2, 4, 5}));
}

TEST(SplashLoad, CallsThePlatformInOrder) {
  fw::VirtualPlatform v = fw::MakeVirtualPlatform();
  v.display->SetDevices({kRGB, kHAL});
  v.display->SetModes(kTwoModes);
  frmSplash dialog(v.platform);

  // The window handle differs from run to run, so the expected SetCooperativeLevel entry is built
  // from the dialog's own id.
  const std::string window = std::to_string(static_cast<long long>(dialog.winId()));
  // The whole log is compared, so an extra, missing or repeated call fails too, such as asking for
  // the count again on each pass of a loop.
  EXPECT_EQ(v.log->Entries(), (std::vector<std::string>{
                                  "DirectX7.DirectDrawCreate(\"\")",
                                  "DirectDraw7.GetDirect3D()",
                                  "Direct3D7.GetDevicesEnum()",
                                  "Direct3DEnumDevices.GetCount()",
                                  "Direct3DEnumDevices.GetGuid(1)",
                                  "Direct3DEnumDevices.GetGuid(2)",
                                  "DirectDraw7.SetCooperativeLevel(" + window + ",8)",
                                  "DirectDraw7.GetDisplayModesEnum(0)",
                                  "DirectDrawEnumModes.GetCount()",
                                  "DirectDrawEnumModes.GetItem(1)",
                                  "DirectDrawEnumModes.GetItem(2)",
                              }));
  EXPECT_EQ(v.display->CooperativeLevel(), fw::DDSCL_NORMAL);
  EXPECT_FALSE(dialog.isVisible()) << "Load runs before the dialog is shown";
}

// The error does not leave the constructor: the dialog is built normally and the failure appears
// as one fatal report.
TEST(SplashLoadReport, AFailingPlatformCallGoesToTheReport) {
  fw::VirtualPlatform v = fw::MakeVirtualPlatform();
  v.display->Fail("Modes", fw::DDERR_GENERIC);
  frmSplash dialog(v.platform);
  ASSERT_EQ(v.toolkit->FatalErrors().size(), 1u);
  // Just the ending is fixed, which leaves the wording before the error name free to change.
  EXPECT_THAT(v.toolkit->FatalErrors()[0], ::testing::EndsWith("(DDERR_GENERIC)"));
  EXPECT_EQ(dialog.cmbDisplay->count(), 0) << "Load is left at the failing call";
}

}  // namespace
