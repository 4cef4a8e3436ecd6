// What a running program's object layer is bound to: one display back-end,
// one toolkit and, for tests, a log of calls. The system code receives it
// once and hands it to every root object it creates; nothing is global.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/call_log.h"
#include "platform/core/display_backend.h"
#include "platform/core/toolkit.h"

namespace fw {

class DirectDraw4;
class DirectDrawSurface4;
class RMRenderer;

// Makes the renderer of one 3D device for a back buffer of that display
// object. May return null: the device cannot render on that display.
using RendererFactory = std::function<std::unique_ptr<RMRenderer>(
    const std::shared_ptr<DirectDraw4>& dd, const std::shared_ptr<DirectDrawSurface4>& backBuffer)>;

// The 3D devices that can be made on a platform, by identifier: the one
// table CreateDeviceFromSurface looks in. Every device registers the same
// way (the software device with RegisterSoftDevice, platform/rgb; OpenGL
// with RegisterGlDevice, platform/gl), in the order they were registered;
// registering an identifier again replaces its factory. Which of them a
// display lists is the display's answer (DisplayBackend::DeviceGuids).
class DeviceRegistry {
 public:
  void Register(const std::string& guid, RendererFactory factory) {
    for (auto& [id, f] : devices_)
      if (id == guid) {
        f = std::move(factory);
        return;
      }
    devices_.emplace_back(guid, std::move(factory));
  }
  // Null when no device of that identifier is registered.
  const RendererFactory* Find(const std::string& guid) const {
    for (const auto& [id, f] : devices_)
      if (id == guid) return &f;
    return nullptr;
  }
  std::vector<std::string> Guids() const {
    std::vector<std::string> out;
    for (const auto& [id, f] : devices_) out.push_back(id);
    return out;
  }

 private:
  std::vector<std::pair<std::string, RendererFactory>> devices_;
};

struct Platform {
  std::shared_ptr<DisplayBackend> display;
  std::shared_ptr<Toolkit> toolkit;
  std::shared_ptr<CallLog> log;  // may be null: then nothing is recorded
  // The 3D devices; filled before the platform is shared.
  DeviceRegistry devices;
  // Worker threads of the software device; 0: one per hardware thread.
  int renderThreads = 0;

  void RegisterDevice(const std::string& guid, RendererFactory factory) {
    devices.Register(guid, std::move(factory));
  }

  // Adds the entry (a LogCall, formatted only now, or a text) to the log;
  // without a log nothing is formatted.
  template <typename Entry>
  void Record(const Entry& entry) const {
    if (log) log->Add(entry);
  }
};

using PlatformPtr = std::shared_ptr<const Platform>;

}  // namespace fw
