// fw-splash-probe: builds the program's real platform (the SDL2 display and
// the Qt toolkit), creates the start-up dialog, whose constructor runs the
// Load handler, prints the entries of its three lists and exits without
// showing it. Run by tests/e2e/splash_probe_e2e.sh on the private X server
// to compare the mode list with what the server really offers.
//
// Output, one line per entry, in list order:
//   <list> <mark> <entry text>
// where <list> is cmbRenderer, cmbDetail or cmbDisplay and <mark> is "*" for
// the selected entry and "-" for the others. Exit status 0 on success, 1 when
// the platform could not be built.
#include <QApplication>
#include <QComboBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/core/dx_error.h"
#include "platform/core/platform.h"
#include "platform/gl/gl_device.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/rgb/rgb_device.h"
#include "platform/sdl/sdl_display.h"
#include "startup/frmsplash.h"

namespace {

void PrintList(const char* name, const QComboBox& list) {
  for (int i = 0; i < list.count(); ++i) {
    const char mark = i == list.currentIndex() ? '*' : '-';
    std::printf("%s %c %s\n", name, mark, list.itemText(i).toStdString().c_str());
  }
}

int Fail(const char* what) {
  std::fprintf(stderr, "fw-splash-probe: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) return Fail("DISPLAY is not set");

  std::shared_ptr<fw::DisplayBackend> display;
  try {
    // Bound as app/main.cpp binds it, so that the lists are the ones the
    // program's dialog shows.
    fw::SdlDisplayOptions options;
    options.offerHardwareDevice = true;
    display = fw::CreateSdlDisplay(options);
  } catch (const fw::DxError& error) {
    return Fail(fw::DescribeError(error).c_str());
  } catch (const std::exception& error) {
    return Fail(error.what());
  }

  QApplication app(argc, argv);
  auto platform = std::make_shared<fw::Platform>();
  platform->display = display;
  platform->toolkit = std::make_shared<fw::QtToolkit>(display);
  fw::RegisterSoftDevice(*platform);
  fw::RegisterGlDevice(*platform);
  const fw::PlatformPtr bound = platform;

  try {
    frmSplash dialog(bound);
    PrintList("cmbRenderer", *dialog.cmbRenderer);
    PrintList("cmbDetail", *dialog.cmbDetail);
    PrintList("cmbDisplay", *dialog.cmbDisplay);
  } catch (const fw::DxError& error) {
    return Fail(fw::DescribeError(error).c_str());
  }
  std::fflush(stdout);
  return 0;
}
