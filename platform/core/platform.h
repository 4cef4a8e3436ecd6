// What a running program's object layer is bound to: one display back-end,
// one toolkit and, for tests, a log of calls. The system code receives it
// once and hands it to every root object it creates; nothing is global.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/core/call_log.h"
#include "platform/core/display_backend.h"
#include "platform/core/toolkit.h"

namespace fw {

class DirectDraw4;
class DirectDrawSurface4;
class RMRenderer;

// Makes the renderer of a 3D device other than the built-in software one
// (the OpenGL device) for a back buffer of that display object.
using RendererFactory = std::function<std::unique_ptr<RMRenderer>(
    const std::shared_ptr<DirectDraw4>& dd, const std::shared_ptr<DirectDrawSurface4>& backBuffer)>;

struct Platform {
  std::shared_ptr<DisplayBackend> display;
  std::shared_ptr<Toolkit> toolkit;
  std::shared_ptr<CallLog> log;  // may be null: then nothing is recorded
  // 3D devices beyond the software one, by device identifier; filled
  // before the platform is shared.
  std::map<std::string, RendererFactory> renderers;
  // Worker threads of the software device; 0: one per hardware thread.
  int renderThreads = 0;

  void RegisterRenderer(const std::string& guid, RendererFactory factory) {
    renderers[guid] = std::move(factory);
  }

  void Record(std::string entry) const {
    if (log) log->Add(std::move(entry));
  }
};

using PlatformPtr = std::shared_ptr<const Platform>;

}  // namespace fw
