// The 3D devices the start-up dialog knows: each device identifier and the
// entry that shows it in the renderer list. The Load handler maps
// identifiers to entries, the Proceed handler entries back to identifiers.
#pragma once

#include <string_view>

#include "platform/core/dx_types.h"

namespace fw {

inline constexpr char kSoftwareEntry[] = "Software";
inline constexpr char kHardwareEntry[] = "Hardware";
// Any other identifier; such an entry is never selected when inserted.
inline constexpr char kUnknownDeviceEntry[] = "Unknown Device";

struct KnownDevice {
  const char* guid;
  const char* entry;
};
inline constexpr KnownDevice kKnownDevices[] = {
    {IID_IDirect3DRGBDevice, kSoftwareEntry},
    {IID_IDirect3DHALDevice, kHardwareEntry},
};

// The renderer entry for a device identifier (compared exactly).
constexpr std::string_view DeviceEntryFor(std::string_view guid) {
  for (const KnownDevice& d : kKnownDevices)
    if (guid == d.guid) return d.entry;
  return kUnknownDeviceEntry;
}

// The device identifier a renderer entry stands for (compared exactly);
// empty for "Unknown Device", any other text and the empty text.
constexpr std::string_view DeviceGuidFor(std::string_view entry) {
  for (const KnownDevice& d : kKnownDevices)
    if (entry == d.entry) return d.guid;
  return {};
}

}  // namespace fw
