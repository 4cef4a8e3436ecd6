// Helpers shared by the retained-mode object files: log tokens for object
// arguments and the checks every call makes.
#pragma once

#include <string>

#include "platform/core/dx_error.h"
#include "platform/core/platform.h"

namespace fw::rm {

// An object argument in the call log: its kind, or null.
template <typename P>
const char* Ref(const P& p, const char* kind) {
  return p ? kind : "null";
}

// Records a call when the platform keeps a log; without one nothing is
// formatted, so the frame loop's calls cost no allocation.
template <typename... Args>
void Log(const PlatformPtr& platform, const char* object, const char* method,
         const Args&... args) {
  if (platform->log) platform->Record(LogCall(object, method, args...));
}

template <typename P>
void RequireObject(const P& p, const std::string& what) {
  if (!p) throw DxError(D3DRMERR_BADOBJECT, what + ": no object given");
}

}  // namespace fw::rm
