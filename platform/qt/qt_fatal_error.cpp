// PLATFORM: Qt 6. The error report's end: the line on stderr, a modal
// critical box, exit status 1. The desktop's mode is already back
// (platform/core/error_report.cpp).
// LIMITATIONS: needs a QApplication for the box; without one the report is
// only the line on stderr. DEPENDENCIES: Qt Widgets.
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/core/error_report.h"
#include "platform/qt/qt_toolkit.h"

namespace fw {

void QtToolkit::ReportFatalError(const std::string& description) {
  std::fprintf(stderr, "fenwold-logo: %s\n", description.c_str());
  std::fflush(stderr);
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kProgramTitle),
                    QString::fromStdString(FatalErrorText(description)), QMessageBox::Ok);
    box.exec();
  }
  std::exit(1);
}

}  // namespace fw
