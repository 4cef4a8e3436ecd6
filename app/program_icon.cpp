// The program's icon and desktop identity; see program_icon.h.
#include "app/program_icon.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "install_layout.h"

namespace fw {

namespace {

// Must stay in ascending order: ProgramIconImages stops at the first size above
// kLargestWindowIcon, so 16 to 64 are used and 128 ends its loop.
constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};
// The full-screen window's icon property holds every size it is given:
// the large ones only add bytes there.
constexpr int kLargestWindowIcon = 64;

// Both %1 take the size: 48 gives ":/icons/48x48/apps/org.fenwold.logo.png".
QString IconResource(int size) {
  return QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(QLatin1String(kDesktopId));
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : kSizes) icon.addFile(IconResource(size), QSize(size, size));
  return icon;
}

std::vector<WindowIconImage> ProgramIconImages() {
  std::vector<WindowIconImage> images;
  for (int size : kSizes) {
    if (size > kLargestWindowIcon) break;
    const QImage image = QImage(IconResource(size)).convertToFormat(QImage::Format_ARGB32);
    // A resource that fails to load stays null through the conversion; it is skipped, so the
    // result may hold fewer sizes.
    if (image.isNull() || image.width() != size || image.height() != size) continue;
    WindowIconImage out;
    out.size = size;
    out.argb.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    // Copied row by row, so that argb holds exactly size * size pixels, top row first, whatever
    // the image's stride.
    for (int y = 0; y < size; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      out.argb.insert(out.argb.end(), row, row + size);
    }
    images.push_back(std::move(out));
  }
  return images;
}

// HandleCommandLine returns before naming the application when there are no arguments, so a normal
// run gets its name and version here.
void ApplyProgramIdentity() {
  QCoreApplication::setApplicationName(QStringLiteral("fenwold-logo"));
  QCoreApplication::setApplicationVersion(QStringLiteral(FW_VERSION));
  QGuiApplication::setDesktopFileName(QLatin1String(kDesktopId));
  QGuiApplication::setWindowIcon(ProgramIcon());
}

}  // namespace fw
