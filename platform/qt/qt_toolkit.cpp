// PLATFORM: Qt 6. Runs pending events (Qt's, then the display back-end's),
// shows the plain message box and tells the folder of the program's data.
// DEPENDENCIES: Qt Widgets.
#include "platform/qt/qt_toolkit.h"

#include <QCoreApplication>
#include <QFont>
#include <QMessageBox>
#include <QString>
#include <filesystem>

#include "platform/core/program_files.h"

namespace fw {

QtToolkit::QtToolkit(std::shared_ptr<DisplayBackend> display) : display_(std::move(display)) {}

QtToolkit::~QtToolkit() = default;

void QtToolkit::DoEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (display_) display_->PumpEvents();
}

void QtToolkit::MsgBox(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kProgramTitle),
                  QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
}

std::string QtToolkit::AppPath() {
  // The folder that holds the data files: beside the executable, or the
  // installed data folder; an error names every place looked in.
  std::filesystem::path exeFolder = ExecutableFolder();
  if (exeFolder.empty()) exeFolder = QCoreApplication::applicationDirPath().toStdString();
  return FindDataFolder(DataFolders(exeFolder)).string();
}

}  // namespace fw
