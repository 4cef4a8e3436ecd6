// The Qt toolkit's message box as the user sees it: no icon, an OK button
// and nothing else, the program's title as its caption and the text as
// given; MsgBox returns once it is dismissed.
#include <gtest/gtest.h>

#include <QApplication>
#include <vector>

#include "platform/core/toolkit.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/virtual/virtual_display.h"
#include "tests/support/message_box_watch.h"

namespace {

TEST(QtToolkit, MessageBoxHasNoIconOnlyOkAndTheProgramsTitle) {
  fw::VirtualPlatform v = fw::MakeVirtualPlatform();
  fw::QtToolkit toolkit(v.display);
  std::vector<fw::test::SeenMessageBox> seen;
  const auto watch = fw::test::DismissMessageBoxes([&](const fw::test::SeenMessageBox& box) {
    seen.push_back(box);
  });
  toolkit.MsgBox("Please Choose another Device");
  toolkit.MsgBox("No usable display mode was found.");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "Please Choose another Device");
  EXPECT_EQ(seen[1].text, "No usable display mode was found.");
  for (const auto& box : seen) {
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.title, fw::kProgramTitle);
    EXPECT_EQ(box.title, "Fenwold Logo program");
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.buttonCount, 1);
  }
}

}  // namespace
