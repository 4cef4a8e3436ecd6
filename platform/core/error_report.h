// The error report: an error that reaches an event handler gives the desktop
// its display mode back and is handed, described, to the toolkit's report
// (Toolkit::ReportFatalError), which in the program shows it and ends the
// program with status 1.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/core/platform.h"

namespace fw {

// The description of the error: DescribeError for a DxError
// ("cannot open model file: ... (D3DRMERR_FILENOTFOUND)"), what() otherwise.
std::string DescribeFatalError(const std::exception& error);
// The whole text of the report's box for that description.
std::string FatalErrorText(const std::string& description);

// Restores the desktop's display mode (errors ignored), then reports the
// description through the platform's toolkit. Without a toolkit it writes
// the description on stderr and exits with status 1.
void ReportFatalError(const Platform& platform, const std::exception& error);
// The same for an exception that is no std::exception.
void ReportUnknownFatalError(const Platform& platform);

// Runs an event handler; any error that leaves it goes to the report. A
// null platform still reports (on stderr, exit status 1), without the mode
// restore.
template <class F>
void RunHandler(const PlatformPtr& platform, F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& error) {
    ReportFatalError(platform ? *platform : Platform{}, error);
  } catch (...) {
    ReportUnknownFatalError(platform ? *platform : Platform{});
  }
}

}  // namespace fw
