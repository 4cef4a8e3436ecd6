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

// What a 3D device needs of the full-screen window that shows its frames:
// a plain one, or one made for OpenGL (WindowDesc::openGl).
enum class DeviceWindow { kPlain, kOpenGl };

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
  void Register(const std::string& guid, RendererFactory factory,
                DeviceWindow window = DeviceWindow::kPlain) {
    if (Entry* e = EntryOf(guid))
      *e = {guid, std::move(factory), window};
    else
      devices_.push_back({guid, std::move(factory), window});
  }
  // Null when no device of that identifier is registered.
  const RendererFactory* Find(const std::string& guid) const {
    const Entry* e = EntryOf(guid);
    return e ? &e->factory : nullptr;
  }
  // True when the device of that identifier draws into an OpenGL window;
  // false for any other, registered or not.
  bool NeedsOpenGlWindow(const std::string& guid) const {
    const Entry* e = EntryOf(guid);
    return e && e->window == DeviceWindow::kOpenGl;
  }
  std::vector<std::string> Guids() const {
    std::vector<std::string> out;
    for (const Entry& e : devices_) out.push_back(e.guid);
    return out;
  }

 private:
  struct Entry {
    std::string guid;
    RendererFactory factory;
    DeviceWindow window;
  };
  const Entry* EntryOf(const std::string& guid) const {
    for (const Entry& e : devices_)
      if (e.guid == guid) return &e;
    return nullptr;
  }
  Entry* EntryOf(const std::string& guid) {
    return const_cast<Entry*>(std::as_const(*this).EntryOf(guid));
  }
  std::vector<Entry> devices_;
};

struct Platform {
  std::shared_ptr<DisplayBackend> display;
  std::shared_ptr<Toolkit> toolkit;
  std::shared_ptr<CallLog> log;  // may be null: then nothing is recorded
  // The 3D devices; filled before the platform is shared.
  DeviceRegistry devices;
  // Worker threads of the software device; 0: one per hardware thread.
  int renderThreads = 0;

  void RegisterDevice(const std::string& guid, RendererFactory factory,
                      DeviceWindow window = DeviceWindow::kPlain) {
    devices.Register(guid, std::move(factory), window);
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
