// Test helper: watches for modal message boxes while code under test runs
// its own event loop (QMessageBox::exec), reports each one and dismisses it.
#pragma once

#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

namespace fw::test {

struct SeenMessageBox {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::string title;
  std::string text;
  QMessageBox::StandardButtons buttons;  // the standard buttons it offers
  int buttonCount = 0;                   // every button, standard or not
};

// While the returned timer lives, every modal QMessageBox that becomes
// active is passed to `seen` and then dismissed with OK (or closed).
std::unique_ptr<QTimer> DismissMessageBoxes(std::function<void(const SeenMessageBox&)> seen);

// One line for a box, for death tests that match the child's stderr:
// "message box: icon=<n> title=<title> text=<text with newlines as |>".
std::string DescribeForStderr(const SeenMessageBox& box);

}  // namespace fw::test
