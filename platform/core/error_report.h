// The error report: an error that reaches an event handler gives the desktop
// its display mode back, is shown in a modal box naming what failed, and
// ends the program with status 1.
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

// The modal box with the critical icon, the program's title and an OK
// button; returns when it is dismissed.
void ShowFatalErrorBox(const std::string& text);

// Restores the desktop's display mode (errors ignored), writes the
// description on stderr, shows the box and exits with status 1.
[[noreturn]] void ReportFatalError(const Platform& platform, const std::exception& error);
// The same for an exception that is no std::exception.
[[noreturn]] void ReportUnknownFatalError(const Platform& platform);

// Runs an event handler; any error that leaves it ends the program through
// the report. A null platform still reports, without the mode restore.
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
