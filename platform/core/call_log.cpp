/*
 * Turns each argument of a logged call into text; LoggedCall::Text joins the pieces with commas.
 */
#include "platform/core/call_log.h"

#include <cstdio>

namespace fw {

std::string LogArg(int v) { return std::to_string(v); }
std::string LogArg(long v) { return std::to_string(v); }
std::string LogArg(long long v) { return std::to_string(v); }
std::string LogArg(unsigned v) { return std::to_string(v); }
std::string LogArg(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
std::string LogArg(bool v) { return v ? "true" : "false"; }
std::string LogArg(const std::string& v) { return "\"" + v + "\""; }
// Left unquoted, unlike std::string, so object kinds and null differ from quoted texts.
std::string LogArg(const char* v) { return v ? std::string(v) : std::string("null"); }

}  // namespace fw
