// What a running program's object layer is bound to: one display back-end,
// one toolkit and, for tests, a log of calls. The system code receives it
// once and hands it to every root object it creates; nothing is global.
#pragma once

#include <memory>

#include "platform/core/call_log.h"
#include "platform/core/display_backend.h"
#include "platform/core/toolkit.h"

namespace fw {

struct Platform {
  std::shared_ptr<DisplayBackend> display;
  std::shared_ptr<Toolkit> toolkit;
  std::shared_ptr<CallLog> log;  // may be null: then nothing is recorded

  void Record(std::string entry) const {
    if (log) log->Add(std::move(entry));
  }
};

using PlatformPtr = std::shared_ptr<const Platform>;

}  // namespace fw
