// The program's identity on the desktop: its icon (the emblem, at the sizes
// installed into the hicolor theme, carried in the executable), its name and
// version, and the desktop entry it belongs to.
#pragma once

#include <QIcon>
#include <vector>

#include "platform/sdl/sdl_display.h"

namespace fw {

// The desktop entry's and the icon's name.
inline constexpr const char* kDesktopId = "org.fenwold.logo";

// The icon at every size the program carries.
QIcon ProgramIcon();
// The same images for the full-screen window, small to large.
std::vector<WindowIconImage> ProgramIconImages();

// Sets the application's name, version, desktop entry and window icon (the
// dialog's and the message boxes'). Call once the QApplication exists.
void ApplyProgramIdentity();

}  // namespace fw
