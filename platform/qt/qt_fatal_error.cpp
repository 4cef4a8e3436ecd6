// PLATFORM: Qt 6. The error report for errors that reach an event handler:
// display mode back, a modal critical box, exit status 1.
// LIMITATIONS: needs a QApplication for the box; without one the report is
// only the line on stderr. DEPENDENCIES: Qt Widgets, the display back-end.
#include "platform/qt/error_report.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/core/dx_error.h"
#include "platform/qt/qt_toolkit.h"

namespace fw {

namespace {

[[noreturn]] void Report(const Platform& platform, const std::string& description) {
  // The desktop first: a box behind a changed display mode may be unreadable.
  if (platform.display) {
    try {
      platform.display->RestoreDisplayMode();
    } catch (...) {
      // Nothing more can be done for the screen; the report goes on.
    }
  }
  std::fprintf(stderr, "fenwold-logo: %s\n", description.c_str());
  std::fflush(stderr);
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    ShowFatalErrorBox(FatalErrorText(description));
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

void ShowFatalErrorBox(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kProgramTitle),
                  QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
}

void ReportFatalError(const Platform& platform, const std::exception& error) {
  Report(platform, DescribeFatalError(error));
}

void ReportUnknownFatalError(const Platform& platform) { Report(platform, "an unknown error"); }

}  // namespace fw
