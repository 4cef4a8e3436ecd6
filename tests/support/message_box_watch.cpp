// Test helper: finds the active modal message box, reports it and dismisses it.
#include "tests/support/message_box_watch.h"

#include <QAbstractButton>
#include <QApplication>

namespace fw::test {

// Polls every 5 ms for a visible modal message box, hands its details to the callback while the
// box still exists, then dismisses it, which works because the box's own event loop keeps timers
// running.
std::unique_ptr<QTimer> DismissMessageBoxes(std::function<void(const SeenMessageBox&)> seen) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(5);
  QObject::connect(timer.get(), &QTimer::timeout, [seen = std::move(seen)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen({box->icon(), box->windowTitle().toStdString(), box->text().toStdString(),
          box->standardButtons(), static_cast<int>(box->buttons().size())});
    // Clicking OK makes exec return as if the user had chosen it; a box without that button is
    // closed with result 0.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->done(0);
  });
  timer->start();
  return timer;
}

std::string DescribeForStderr(const SeenMessageBox& box) {
  std::string text = box.text;
  for (char& c : text)
    if (c == '\n') c = '|';
  return "message box: icon=" + std::to_string(static_cast<int>(box.icon)) + " title=" + box.title +
         " text=" + text;
}

}  // namespace fw::test
