// An ordered record of object-layer calls, for tests that compare what the
// system did with the order it must keep. Each entry reads like the call:
//   "DirectDraw4.SetDisplayMode(800,600,16,0,0)"
// Numbers are printed in decimal (floats with %g), texts in double quotes,
// object references as their kind ("Frame3#7") or "null".
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace fw {

class CallLog {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Formats call arguments the way the log wants them.
std::string LogArg(int v);
std::string LogArg(long v);
std::string LogArg(long long v);
std::string LogArg(unsigned v);
std::string LogArg(double v);
std::string LogArg(bool v);
std::string LogArg(const std::string& v);
std::string LogArg(const char* v);

template <typename... Args>
std::string LogCall(const char* object, const char* method, const Args&... args) {
  std::string s = std::string(object) + "." + method + "(";
  bool first = true;
  ((s += (first ? "" : ","), s += LogArg(args), first = false), ...);
  return s + ")";
}

}  // namespace fw
