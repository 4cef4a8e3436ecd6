// The error report's toolkit-independent part: the description, the
// desktop's mode first, then the toolkit.
#include "platform/core/error_report.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/dx_error.h"

namespace fw {

namespace {

void Report(const Platform& platform, const std::string& description) {
  // The desktop first: a box behind a changed display mode may be unreadable.
  if (platform.display) {
    try {
      platform.display->RestoreDisplayMode();
    } catch (...) {
      // Nothing more can be done for the screen; the report goes on.
    }
  }
  if (platform.toolkit) {
    platform.toolkit->ReportFatalError(description);
    return;
  }
  std::fprintf(stderr, "fenwold-logo: %s\n", description.c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

std::string DescribeFatalError(const std::exception& error) {
  if (const auto* dx = dynamic_cast<const DxError*>(&error)) return DescribeError(*dx);
  std::string what = error.what();
  return what.empty() ? std::string("an error without a description") : what;
}

std::string FatalErrorText(const std::string& description) {
  return "The program has to end because of an error:\n\n" + description;
}

void ReportFatalError(const Platform& platform, const std::exception& error) {
  Report(platform, DescribeFatalError(error));
}

void ReportUnknownFatalError(const Platform& platform) { Report(platform, "an unknown error"); }

}  // namespace fw
