// An ordered record of object-layer calls, for tests that compare what the
// system did with the order it must keep. Each entry reads like the call:
//   "DirectDraw4.SetDisplayMode(800,600,16,0,0)"
// Numbers are printed in decimal (floats with %g), texts in double quotes,
// object references as their kind ("Frame3#7") or "null".
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fw {

// Formats call arguments the way the log wants them.
std::string LogArg(int v);
std::string LogArg(long v);
std::string LogArg(long long v);
std::string LogArg(unsigned v);
std::string LogArg(double v);
std::string LogArg(bool v);
std::string LogArg(const std::string& v);
std::string LogArg(const char* v);

// A call as the log will read it. It only refers to its arguments and is
// formatted when a log takes it, so a program without a log pays nothing
// for its calls being loggable. It lives only as long as the full
// expression that made it: pass it straight to Platform::Record or
// CallLog::Add, never keep it.
template <typename... Args>
class LoggedCall {
 public:
  LoggedCall(const char* object, const char* method, const Args&... args)
      : object_(object), method_(method), args_(args...) {}

  std::string Text() const {
    std::string s = std::string(object_) + "." + method_ + "(";
    if constexpr (sizeof...(Args) > 0) {
      std::apply(
          [&s](const Args&... a) {
            bool first = true;
            ((s += (first ? "" : ","), s += LogArg(a), first = false), ...);
          },
          args_);
    }
    return s + ")";
  }

 private:
  const char* object_;
  const char* method_;
  std::tuple<const Args&...> args_;
};

template <typename... Args>
LoggedCall<Args...> LogCall(const char* object, const char* method, const Args&... args) {
  return LoggedCall<Args...>(object, method, args...);
}

class CallLog {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  template <typename... Args>
  void Add(const LoggedCall<Args...>& call) {
    Add(call.Text());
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

}  // namespace fw
