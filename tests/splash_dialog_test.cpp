// frmSplash as a window (offscreen): caption and window kind, fixed client
// size, the controls' kinds, texts and geometry, tab order, the Alt+P access
// key, Enter as the default button, the ticked check box, that every text
// fits its control in the dialog font, Escape and the close box, and the
// lists' accessible names.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <ostream>
#include <string>

#include "platform/virtual/virtual_display.h"
#include "startup/device_entries.h"
#include "startup/frmsplash.h"
#include "tests/support/key_events.h"

namespace {

// A dialog on the virtual display, shown and active.
struct ShownDialog {
  explicit ShownDialog(std::vector<fw::ModeInfo> modes = {{640, 480, 16, 60}, {1024, 768, 32, 60}})
      : v(fw::MakeVirtualPlatform()) {
    v.display->SetDevices({fw::IID_IDirect3DRGBDevice, fw::IID_IDirect3DHALDevice, "IID_Other"});
    v.display->SetModes(std::move(modes));
    dialog = std::make_unique<frmSplash>(v.platform);
    dialog->show();
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  }
  fw::VirtualPlatform v;
  std::unique_ptr<frmSplash> dialog;
};

TEST(SplashDialog, IsAFixedToolWindowWithACloseBoxOnly) {
  fw::VirtualPlatform v = fw::MakeVirtualPlatform();
  frmSplash dialog(v.platform);
  EXPECT_EQ(dialog.windowTitle(), "Fenwold Logo program");
  const Qt::WindowFlags flags = dialog.windowFlags();
  // The window type is a value spread over several bits, not a single flag. Qt::Tool shares bits
  // with Qt::Window and Qt::Dialog, so only the masked value compared as a whole tells them apart.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
  // With this hint Qt drops its default title bar buttons and gives only those asked for, which is
  // why the absent ones are checked below as well.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_EQ(dialog.size(), QSize(249, 242));
  // Equal minimum and maximum sizes are what stop a resize, whatever the window manager makes of
  // the fixed-size hint.
  EXPECT_EQ(dialog.minimumSize(), QSize(249, 242));
  EXPECT_EQ(dialog.maximumSize(), QSize(249, 242));
}

TEST(SplashDialog, IsCentredOnTheScreenWhenFirstShown) {
  // The dialog must be shown here: the window frame, which frameGeometry() includes, exists only
  // once the window does.
  ShownDialog s;
  const QRect screen = s.dialog->screen()->availableGeometry();
  const QPoint offset = s.dialog->frameGeometry().center() - screen.center();
  // QRect::center() rounds to whole pixels, so the two centres can differ by a pixel on each axis,
  // 1 + 1 = 2, without the dialog being off centre.
  EXPECT_LE(offset.manhattanLength(), 2)
      << "frame " << s.dialog->frameGeometry().x() << "," << s.dialog->frameGeometry().y();
  EXPECT_EQ(s.dialog->size(), QSize(249, 242));
}

TEST(SplashDialog, ControlsHaveTheirKindTextAndPlace) {
  fw::VirtualPlatform v = fw::MakeVirtualPlatform();
  frmSplash d(v.platform);
  // One row per control. The text of a combo box row is not compared, as the lists' contents are
  // not under test here.
  struct Control {
    const char* name;
    QWidget* widget;
    const char* kind;
    QWidget* parent;
    QString text;
    QRect geometry;  // for self-sizing labels: the top-left only
    bool sizesToText;
  } controls[] = {
      {"Label1",
       d.Label1,
       "QLabel",
       &d,
       "Please Select which renderer you would like to use:",
       {4, 4, 249, 17},
       false},
      {"cmbRenderer", d.cmbRenderer, "QComboBox", &d, "", {4, 20, 241, 21}, false},
      {"Label2", d.Label2, "QLabel", &d, "Please Select Level Of Detail:", {8, 44, 141, 13}, true},
      {"cmbDetail", d.cmbDetail, "QComboBox", &d, "", {4, 60, 241, 21}, false},
      {"Label4", d.Label4, "QLabel", &d, "Please Select the display mode:", {4, 84, 150, 13}, true},
      {"cmbDisplay", d.cmbDisplay, "QComboBox", &d, "", {4, 100, 241, 21}, false},
      {"chkBuffer",
       d.chkBuffer,
       "QCheckBox",
       &d,
       "Use Triple Buffering (Improves Speed)",
       {4, 128, 213, 13},
       false},
      {"Frame1", d.Frame1, "QGroupBox", &d, "Information", {4, 144, 241, 61}, false},
      {"Label3",
       d.Label3,
       "QLabel",
       d.Frame1,
       "This logo screen is made by Fenwold. It was written by the Fenwold team.",
       {4, 16, 229, 41},
       false},
      {"cmdProceed", d.cmdProceed, "QPushButton", &d, "&Proceed", {156, 212, 89, 25}, false},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    // Stops the test on a null control, since the lines below dereference it.
    ASSERT_NE(c.widget, nullptr);
    // className() gives the exact class, so a subclass with its own Q_OBJECT would fail here even
    // though the casts below would accept it.
    EXPECT_STREQ(c.widget->metaObject()->className(), c.kind);
    // The parent decides what the geometry is measured from: Label3 at 4,16 inside Frame1 at 4,144
    // lies at 8,160 in the dialog.
    EXPECT_EQ(c.widget->parentWidget(), c.parent);
    if (auto* label = qobject_cast<QLabel*>(c.widget)) {
      EXPECT_EQ(label->text(), c.text);
      EXPECT_FALSE(label->autoFillBackground());
      EXPECT_TRUE(label->styleSheet().isEmpty());
    } else if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
      EXPECT_EQ(button->text(), c.text);
    } else if (auto* frame = qobject_cast<QGroupBox*>(c.widget)) {
      EXPECT_EQ(frame->title(), c.text);
    } else if (auto* list = qobject_cast<QComboBox*>(c.widget)) {
      EXPECT_FALSE(list->isEditable()) << "only listed entries can be chosen";
    }
    // The size of such a label follows the font, so it is held against the label's own size hint
    // and only the position is fixed.
    if (c.sizesToText) {
      EXPECT_EQ(c.widget->pos(), c.geometry.topLeft());
      EXPECT_EQ(c.widget->size(), c.widget->sizeHint());
    } else {
      EXPECT_EQ(c.widget->geometry(), c.geometry);
    }
  }
  EXPECT_TRUE(d.Label3->wordWrap());
  EXPECT_TRUE(d.chkBuffer->isChecked());
  // isChecked() is also true for a partly checked box, so the state itself is compared to rule
  // that out.
  EXPECT_EQ(d.chkBuffer->checkState(), Qt::Checked);
}

TEST(SplashDialog, TabMovesThroughTheControlsInOrder) {
  ShownDialog s;
  frmSplash& d = *s.dialog;
  for (QWidget* passive :
       std::initializer_list<QWidget*>{d.Label1, d.Label2, d.Label3, d.Label4, d.Frame1})
    EXPECT_EQ(passive->focusPolicy(), Qt::NoFocus) << passive->metaObject()->className();

  EXPECT_EQ(QApplication::focusWidget(), d.cmbRenderer) << "the first control has the focus";
  // The order starts after cmbRenderer, which already has the focus, and ends with it, so five
  // Tabs close the ring. Proceed comes before the check box although it lies below it.
  const std::vector<QWidget*> order{d.cmbDetail, d.cmbDisplay, d.cmdProceed, d.chkBuffer,
                                    d.cmbRenderer};
  for (QWidget* expected : order) {
    // The key goes to whichever control has the focus now, so one wrong step shows up in the later
    // ones too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected) << expected->metaObject()->className();
  }
  // Back from the first control wraps to the last one, the check box.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), d.chkBuffer);
}

TEST(SplashDialog, AltPPressesProceedAtOnce) {
  // With no listed mode, Proceed answers with a message and starts nothing.
  ShownDialog s({{320, 200, 8, 70}});
  QSignalSpy clicks(s.dialog->cmdProceed, &QPushButton::clicked);
  // The click is made while the key is delivered, not a moment later.
  QTest::keyClick(s.dialog->cmbDetail, Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(s.v.toolkit->Messages(), std::vector<std::string>{"No usable display mode was found."});
  EXPECT_TRUE(s.dialog->isVisible());
  // A button animated by the key would still be down at this point.
  EXPECT_FALSE(s.dialog->cmdProceed->isDown());

  // A plain P does not press it.
  QTest::keyClick(s.dialog->cmbDetail, Qt::Key_P);
  // QAbstractButton::animateClick() clicks only after a delay of about 100 ms, so a wrong click
  // would need this time to be counted.
  QTest::qWait(300);
  EXPECT_EQ(clicks.count(), 1);
}

// A key held down repeats; on X11 as a release and a press with the same
// timestamp, which Qt does not always mark as a repeat. Only a new press
// presses Proceed, so a run that ends while the key is still held starts no
// second one.
TEST(SplashDialog, HeldKeysPressProceedOnce) {
  ShownDialog s({{320, 200, 8, 70}});
  frmSplash& d = *s.dialog;
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* focus;
    bool markedRepeat;       // Qt says it is a repeat
    qint64 sincePrevRelease;  // ms from the key's last release to this press
    bool presses;
  } cases[] = {
      {"Alt+P", Qt::Key_P, Qt::AltModifier, d.cmbRenderer, false, 250, true},
      {"Alt+P marked as a repeat", Qt::Key_P, Qt::AltModifier, d.cmbRenderer, true, 40, false},
      {"Alt+P repeating unmarked", Qt::Key_P, Qt::AltModifier, d.cmbRenderer, false, 0, false},
      {"Enter in a list", Qt::Key_Return, Qt::NoModifier, d.cmbDisplay, false, 250, true},
      {"Enter in a list, repeating", Qt::Key_Return, Qt::NoModifier, d.cmbDisplay, true, 40,
       false},
      {"Enter in a list, repeating unmarked", Qt::Key_Return, Qt::NoModifier, d.cmbDisplay, false,
       0, false},
      {"Enter on Proceed", Qt::Key_Return, Qt::NoModifier, d.cmdProceed, false, 250, true},
      {"Enter on Proceed, repeating unmarked", Qt::Key_Return, Qt::NoModifier, d.cmdProceed,
       false, 0, false},
      {"Enter on Proceed, repeating", Qt::Key_Return, Qt::NoModifier, d.cmdProceed, true, 40,
       false},
  };
  QSignalSpy clicks(d.cmdProceed, &QPushButton::clicked);
  quint64 now = 100000;  // the window system's time, ms
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.focus->setFocus();
    const int before = clicks.count();
    fw::test::SendKeyRelease(c.focus, c.key, c.modifiers, c.markedRepeat, now);
    now += static_cast<quint64>(c.sincePrevRelease);
    fw::test::SendKeyPress(c.focus, c.key, c.modifiers, c.markedRepeat, now);
    EXPECT_EQ(clicks.count() - before, c.presses ? 1 : 0);
    now += 500;
  }
}

// What the dialog shows and did, to see that a key acted on nothing.
struct DialogState {
  int renderer, detail, display;
  bool ticked, visible, popupOpen;
  int clicks, finished;
  bool operator==(const DialogState&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const DialogState& s) {
    return out << "lists at " << s.renderer << "/" << s.detail << "/" << s.display
               << (s.ticked ? ", ticked" : ", cleared") << (s.visible ? ", shown" : ", hidden")
               << (s.popupOpen ? ", a list open" : "") << ", " << s.clicks << " Proceed clicks, "
               << s.finished << " closes";
  }
};

// A key pressed where the dialog did not see it (in the full-screen run) and
// still held repeats into the dialog once it has the keyboard again: the
// repeats and the release act on nothing, whichever control has the focus.
// A new press of the same key in the dialog acts, and so do the repeats of a
// key pressed there.
TEST(SplashDialog, KeysHeldDownElsewhereActOnNothing) {
  ShownDialog s({{640, 480, 16, 60}, {800, 600, 16, 60}, {1024, 768, 32, 60}});
  frmSplash& d = *s.dialog;
  QSignalSpy clicks(d.cmdProceed, &QPushButton::clicked);
  QSignalSpy finished(&d, &QDialog::finished);
  d.cmbDisplay->setCurrentIndex(1);
  const auto state = [&] {
    return DialogState{d.cmbRenderer->currentIndex(),
                       d.cmbDetail->currentIndex(),
                       d.cmbDisplay->currentIndex(),
                       d.chkBuffer->isChecked(),
                       d.isVisible(),
                       QApplication::activePopupWidget() != nullptr,
                       static_cast<int>(clicks.count()),
                       static_cast<int>(finished.count())};
  };
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* focus;
  } cases[] = {
      {"Escape", Qt::Key_Escape, Qt::NoModifier, d.cmbDisplay},
      {"Enter in a list", Qt::Key_Return, Qt::NoModifier, d.cmbDisplay},
      {"Enter on Proceed", Qt::Key_Return, Qt::NoModifier, d.cmdProceed},
      {"Space in a list", Qt::Key_Space, Qt::NoModifier, d.cmbRenderer},
      {"Space on the check box", Qt::Key_Space, Qt::NoModifier, d.chkBuffer},
      {"Space on Proceed", Qt::Key_Space, Qt::NoModifier, d.cmdProceed},
      {"Alt+P", Qt::Key_P, Qt::AltModifier, d.cmbDetail},
      {"Down in a list", Qt::Key_Down, Qt::NoModifier, d.cmbDisplay},
  };
  quint64 now = 100000;  // the window system's time, ms
  const DialogState before = state();
  for (const Case& c : cases) {
    for (bool marked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (marked ? ", repeats marked" : ", repeats unmarked"));
      c.focus->setFocus();
      now = fw::test::SendRepeatsAndRelease(c.focus, c.key, c.modifiers, marked, 3, now);
      QTest::qWait(50);
      EXPECT_EQ(state(), before);
    }
  }

  // The repeats of a key pressed in the dialog act: Down held in a list.
  d.cmbDisplay->setFocus();
  d.cmbDisplay->setCurrentIndex(0);
  fw::test::SendKeyPress(d.cmbDisplay, Qt::Key_Down, Qt::NoModifier, false, now);
  fw::test::SendRepeatsAndRelease(d.cmbDisplay, Qt::Key_Down, Qt::NoModifier, true, 1, now);
  EXPECT_EQ(d.cmbDisplay->currentIndex(), 2);
  // And a new press of a key held before acts: Escape closes the dialog.
  QTest::keyClick(d.cmbDisplay, Qt::Key_Escape);
  EXPECT_EQ(finished.count(), 1);
}

// Keys pressed in the dialog count as pressed elsewhere once another window
// has had the keyboard: held on, they repeat into the dialog for nothing.
TEST(SplashDialog, KeysHeldWhileAnotherWindowHadTheKeyboardActOnNothing) {
  ShownDialog s({{640, 480, 16, 60}, {800, 600, 16, 60}, {1024, 768, 32, 60}});
  frmSplash& d = *s.dialog;
  d.cmbDisplay->setFocus();
  d.cmbDisplay->setCurrentIndex(0);
  quint64 now = 100000;
  fw::test::SendKeyPress(d.cmbDisplay, Qt::Key_Down, Qt::NoModifier, false, now);
  ASSERT_EQ(d.cmbDisplay->currentIndex(), 1);
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  fw::test::SendRepeatsAndRelease(d.cmbDisplay, Qt::Key_Down, Qt::NoModifier, true, 1, now);
  EXPECT_EQ(d.cmbDisplay->currentIndex(), 1);
}

TEST(SplashDialog, EnterPressesProceedFromEveryControl) {
  // With no usable mode the dialog stays open after each press, so the loop can go on to the next
  // control.
  ShownDialog s({{320, 200, 8, 70}});
  frmSplash& d = *s.dialog;
  EXPECT_TRUE(d.cmdProceed->isDefault());
  QSignalSpy clicks(d.cmdProceed, &QPushButton::clicked);
  int expected = 0;
  for (QWidget* from : std::initializer_list<QWidget*>{d.cmbRenderer, d.cmbDetail, d.cmbDisplay,
                                                       d.chkBuffer, d.cmdProceed}) {
    // Return and the keypad's Enter are different keys to Qt. Five controls with two keys each
    // make ten presses.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      from->setFocus();
      QTest::keyClick(from, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      ++expected;
      // The click may come later, from the event loop. Waiting for each one before the next key
      // keeps two presses from running together.
      EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() == expected; }, 2000))
          << from->metaObject()->className() << " key " << key;
    }
  }
  // Each press ran the Proceed handler, which found no mode to start.
  EXPECT_EQ(s.v.toolkit->Messages().size(), static_cast<std::size_t>(expected));
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(d.chkBuffer->isChecked()) << "Enter in the check box does not toggle it";
}

// Counts the close events a widget receives: the close box and close() both
// send one, and the dialog's Unload handler runs from it.
class CloseCounter : public QObject {
 public:
  int closes = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) ++closes;
    // False lets the event through, so the dialog still handles its own close.
    return false;
  }
};

TEST(SplashDialog, EscapeClosesTheDialogThroughTheCloseBoxPath) {
  for (bool fromList : {true, false}) {
    // A new dialog for each round, as the first one is closed by its Escape.
    ShownDialog s;
    CloseCounter counter;
    s.dialog->installEventFilter(&counter);
    QSignalSpy finished(s.dialog.get(), &QDialog::finished);
    // The two arms have different pointer types, so one is cast to the common base to give the
    // conditional a type.
    QWidget* from = fromList ? static_cast<QWidget*>(s.dialog->cmbDisplay) : s.dialog->cmdProceed;
    from->setFocus();
    QTest::keyClick(from, Qt::Key_Escape);
    EXPECT_FALSE(s.dialog->isVisible()) << (fromList ? "from a list" : "from the button");
    // Being hidden does not prove this path, since a dialog can also be hidden without any close
    // event.
    EXPECT_EQ(counter.closes, 1) << "Escape closes as the close box does";
    // Exactly one: ending the dialog a second time from the close handling would be counted here.
    EXPECT_EQ(finished.count(), 1) << "the program ends when the dialog has finished";
  }
}

TEST(SplashDialog, EscapeInAnOpenListClosesOnlyTheList) {
  ShownDialog s;
  QSignalSpy finished(s.dialog.get(), &QDialog::finished);
  s.dialog->cmbDisplay->showPopup();
  QWidget* popup = QApplication::activePopupWidget();
  // Without an open popup the key below would have no target, so the test stops.
  ASSERT_NE(popup, nullptr);
  QTest::keyClick(popup, Qt::Key_Escape);
  // The popup may close only after events have run, so its end is waited for.
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
  EXPECT_TRUE(s.dialog->isVisible());
  EXPECT_EQ(finished.count(), 0);
}

TEST(SplashDialog, EnterInAnOpenListTakesTheEntryAndPressesNothing) {
  ShownDialog s({{320, 200, 8, 70}});
  frmSplash& d = *s.dialog;
  QSignalSpy clicks(d.cmdProceed, &QPushButton::clicked);
  d.cmbDetail->setFocus();
  d.cmbDetail->showPopup();
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr);
  const int before = d.cmbDetail->currentIndex();
  QWidget* view = d.cmbDetail->view();
  // Moves away from the current entry in whichever direction exists: down from entry 0, otherwise
  // up. The list needs at least two entries for this.
  QTest::keyClick(view, before == 0 ? Qt::Key_Down : Qt::Key_Up);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
  // Leaves time for a delayed click of the default button, which would be the sign that Enter had
  // reached the dialog too.
  QTest::qWait(300);
  EXPECT_NE(d.cmbDetail->currentIndex(), before) << "Enter takes the highlighted entry";
  EXPECT_EQ(clicks.count(), 0) << "Enter in an open list is the list's";
  EXPECT_TRUE(d.isVisible());
}

TEST(SplashDialog, EachListIsNamedByItsLabelForAssistiveTools) {
  ShownDialog s;
  frmSplash& d = *s.dialog;
  struct Case {
    QWidget* control;
    QString name;
  };
  // The lists' names are compared with whatever their labels say, and the button's name carries no
  // ampersand.
  const Case cases[] = {
      {d.cmbRenderer, d.Label1->text()},
      {d.cmbDetail, d.Label2->text()},
      {d.cmbDisplay, d.Label4->text()},
      {d.chkBuffer, QStringLiteral("Use Triple Buffering (Improves Speed)")},
      {d.cmdProceed, QStringLiteral("Proceed")},
  };
  for (const Case& c : cases) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.control);
    ASSERT_NE(iface, nullptr) << c.control->metaObject()->className();
    EXPECT_EQ(iface->text(QAccessible::Name), c.name) << c.control->metaObject()->className();
  }
  // Proceed's access key is its key binding.
  QAccessibleActionInterface* press =
      QAccessible::queryAccessibleInterface(d.cmdProceed)->actionInterface();
  ASSERT_NE(press, nullptr);
  EXPECT_EQ(press->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
            QStringList{QKeySequence(Qt::ALT | Qt::Key_P).toString()});
  // The shown entry is the list's value.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(d.cmbDisplay)->text(QAccessible::Value),
            "1024x768x32");
  // The case for cmbRenderer compares the label with its list and would pass if both were wrong
  // alike, so the wording is pinned here.
  EXPECT_EQ(d.Label1->text(), "Please Select which renderer you would like to use:");
  EXPECT_EQ(d.Label2->buddy(), d.cmbDetail);
}

// The width left for text in a control, as the style lays it out.
QRect ComboTextRect(QComboBox* list) {
  // initFrom() copies the list's rectangle, font metrics and state, so the style computes with the
  // real control.
  QStyleOptionComboBox opt;
  opt.initFrom(list);
  opt.editable = false;
  return list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField,
                                       list);
}

QRect ButtonTextRect(QAbstractButton* button, QStyle::SubElement element) {
  QStyleOptionButton opt;
  opt.initFrom(button);
  opt.text = button->text();
  // An empty icon size keeps the style from setting space aside for an icon.
  opt.iconSize = QSize();
  return button->style()->subElementRect(element, &opt, button);
}

TEST(SplashDialog, EveryTextFitsItsControl) {
  ShownDialog s;
  frmSplash& d = *s.dialog;
  const QFontMetrics fm(d.font());
  for (QWidget* w : d.findChildren<QWidget*>())
    EXPECT_EQ(w->font(), d.font()) << w->metaObject()->className() << " uses the dialog font";

  // Label1 is wider than the client area; its text must fit the visible part.
  const int label1Visible = std::min(d.Label1->width(), d.width() - d.Label1->x());
  EXPECT_LE(fm.horizontalAdvance(d.Label1->text()), label1Visible);
  EXPECT_LE(fm.height(), d.Label1->height());
  for (QLabel* label : {d.Label2, d.Label4}) {
    EXPECT_LE(fm.horizontalAdvance(label->text()), label->width());
    EXPECT_LE(fm.height(), label->height());
    EXPECT_LE(label->geometry().right(), d.width() - 1);
  }

  const QRect notice =
      fm.boundingRect(QRect(QPoint(0, 0), d.Label3->size()),
                      Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, d.Label3->text());
  EXPECT_LE(notice.width(), d.Label3->width());
  EXPECT_LE(notice.height(), d.Label3->height());

  const QRect check = ButtonTextRect(d.chkBuffer, QStyle::SE_CheckBoxContents);
  EXPECT_LE(fm.horizontalAdvance(d.chkBuffer->text()), check.width());
  EXPECT_LE(fm.height(), d.chkBuffer->height());
  const QRect indicator = ButtonTextRect(d.chkBuffer, QStyle::SE_CheckBoxIndicator);
  EXPECT_LE(indicator.height(), d.chkBuffer->height());

  const QRect button = ButtonTextRect(d.cmdProceed, QStyle::SE_PushButtonContents);
  EXPECT_LE(fm.horizontalAdvance("Proceed"), button.width());
  EXPECT_LE(fm.height(), button.height());

  EXPECT_LE(fm.horizontalAdvance(d.Frame1->title()) + 2 * fm.height(), d.Frame1->width());

  // Every entry the lists can hold, in the narrowest of them.
  const QRect field = ComboTextRect(d.cmbDisplay);
  for (const char* entry : {fw::kSoftwareEntry, fw::kHardwareEntry, fw::kUnknownDeviceEntry,
                            "Low Detail (Faster)", "High Detail (Slower)", "1024x768x32"}) {
    EXPECT_LE(fm.horizontalAdvance(entry), field.width()) << entry;
  }
  EXPECT_LE(fm.height(), field.height());
}

}  // namespace
