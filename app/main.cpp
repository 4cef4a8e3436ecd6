// The fenwold-logo program: binds the object layer to the real display (SDL2)
// and the Qt toolkit, opens the start-up dialog and runs until it is closed.
// No configuration; the command line has --help and --version only.
#include <malloc.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/program_icon.h"
#include "app/window_system.h"
#include "platform/core/dx_error.h"
#include "platform/core/platform.h"
#include "platform/core/program_files.h"
#include "platform/gl/gl_device.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/rgb/rgb_device.h"
#include "platform/sdl/sdl_display.h"
#include "startup/frmsplash.h"

namespace {

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

int NoDisplay(const char* reason) {
  std::fprintf(stderr, "fenwold-logo: no display: %s\n", reason);
  return 1;
}

bool HasQtWaylandPlugin() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
  // Each thread's first allocation would get it a malloc arena of its own
  // (up to eight per core), and the software device's worker threads are
  // made anew for every run: what they free stays resident in their
  // arenas, tens of KB more each run. Two arenas, the main thread's and one
  // for all others (a steady frame allocates nothing, so they do not
  // contend).
  mallopt(M_ARENA_MAX, 2);
  if (const std::optional<int> status = fw::HandleCommandLine(argc, argv)) return *status;

  // Checked before Qt, which aborts when it finds no display.
  if (!HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY"))
    return NoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
  // A driver asked for by name is taken as it is (checked before the choice
  // below names one).
  const bool driverNamed = HasEnv("SDL_VIDEODRIVER");
  const fw::app::WindowSystemChoice windowSystem = fw::app::ChooseWindowSystem();

  std::shared_ptr<fw::DisplayBackend> display;
  try {
    fw::SdlDisplayOptions options;
    options.offerHardwareDevice = true;  // "Hardware" where an OpenGL context can be made
    options.icons = fw::ProgramIconImages();
    // SDL falls back to a display of its own in memory when it reaches no
    // real one (an unreachable DISPLAY); Qt would then abort. A driver
    // named by the user is taken as it is.
    options.refuseMemoryDisplay = !driverNamed;
    display = fw::CreateSdlDisplay(options);
  } catch (const fw::NoRealDisplayError& error) {
    return NoDisplay(error.what());
  } catch (const fw::DxError& error) {
    // The window system chosen above is not there.
    if (!driverNamed && windowSystem.system != fw::app::WindowSystem::kOther)
      return NoDisplay("cannot connect to the display named by DISPLAY or WAYLAND_DISPLAY");
    return NoDisplay(fw::DescribeError(error).c_str());
  } catch (const std::exception& error) {
    return NoDisplay(error.what());
  }
  // On Wayland Qt needs its Wayland platform plugin, else it aborts.
  if (windowSystem.system == fw::app::WindowSystem::kWayland && !HasQtWaylandPlugin())
    return NoDisplay(("Wayland is used (" + windowSystem.reason +
                      ") and Qt's Wayland platform plugin is not installed")
                         .c_str());

  QApplication app(argc, argv);
  // The dialog shows on the window system the full-screen run uses, or
  // nowhere anyone sees: a Qt platform without a screen (offscreen,
  // minimal) would leave the program waiting for ever on a hidden dialog.
  const std::string qtPlatform = QGuiApplication::platformName().toStdString();
  const std::string driver = fw::SdlVideoDriverName();
  const bool x11 = driver == "x11";
  if ((x11 && qtPlatform != "xcb") || (driver == "wayland" && qtPlatform.rfind("wayland", 0) != 0))
    return NoDisplay(("the dialog would not be seen: Qt's platform is \"" + qtPlatform +
                      "\" (QT_QPA_PLATFORM), not the " + (x11 ? "X11" : "Wayland") +
                      " display the full screen uses")
                         .c_str());
  // A font configuration that offers no font at all (empty, broken) would
  // make every text boxes: then the typefaces come from their own files.
  if (!QFontDatabase::families().contains(QStringLiteral("DejaVu Sans Condensed")))
    for (const std::filesystem::path& file : fw::TypefaceFiles())
      QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
  fw::ApplyProgramIdentity();
  // The full-screen window is SDL's, not Qt's: only the dialog's end ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  auto platform = std::make_shared<fw::Platform>();
  platform->display = display;
  platform->toolkit = std::make_shared<fw::QtToolkit>(display);
  fw::RegisterSoftDevice(*platform);
  fw::RegisterGlDevice(*platform);
  const fw::PlatformPtr bound = platform;

  frmSplash dialog(bound);  // runs its Load handler
  QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
  dialog.show();
  return app.exec();
}
