// frmSplash: the start-up dialog's layout and its Load handler, which lists
// the 3D devices, the detail levels and the usable display modes and
// pre-selects one entry in each list. The Proceed and Unload handlers are in
// frmsplash_run.cpp.
#include "startup/frmsplash.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QShowEvent>
#include <QString>
#include <QStyleFactory>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "platform/core/error_report.h"
#include "platform/core/toolkit.h"
#include "startup/device_entries.h"
#include "startup/named_list_accessible.h"

namespace {

// The display-mode filter, each quantity compared as a signed 32-bit value.
bool ModeIsUsable(const fw::DDSURFACEDESC2& mode) {
  const std::int32_t width = mode.lWidth;
  const std::int32_t height = mode.lHeight;
  const std::int32_t bits = mode.ddpfPixelFormat.lRGBBitCount;
  return width > 600 && width <= 1024 && height > 400 && height <= 768 && bits >= 16;
}

QString ModeEntryText(const fw::DDSURFACEDESC2& mode) {
  return QString::number(mode.lWidth) + u'x' + QString::number(mode.lHeight) + u'x' +
         QString::number(mode.ddpfPixelFormat.lRGBBitCount);
}

// The enumeration loops count with the 16-bit nIndex, so an enumeration
// longer than 32767 entries is cut to its first 32767.
constexpr std::int32_t kMaxEnumerated = 32767;

std::int32_t LoopCount(std::int32_t count) { return std::clamp(count, 0, kMaxEnumerated); }

// Inserts an entry without touching the selection. A Qt combo box selects
// the first entry put into an empty list; the dialog's lists select only
// when told to, so "no selection" is kept.
void InsertKeepingSelection(QComboBox* list, int position, const QString& text) {
  const bool hadSelection = list->currentIndex() >= 0;
  list->insertItem(position, text);
  if (!hadSelection) list->setCurrentIndex(-1);
}

void SelectByText(QComboBox* list, const QString& text) {
  list->setCurrentIndex(list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The application's style with the check-box indicator kept within the
// check box's height, so the box is drawn whole.
class CheckBoxStyle : public QProxyStyle {
 public:
  // Takes the application's style by name (the proxy owns its base).
  explicit CheckBoxStyle(int maxIndicator)
      : QProxyStyle(QStyleFactory::create(QApplication::style()->name())),
        maxIndicator_(maxIndicator) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
      return std::min(value, maxIndicator_);
    return value;
  }

 private:
  int maxIndicator_;
};

QComboBox* MakeList(QWidget* parent, int left, int top) {
  auto* list = new QComboBox(parent);
  list->setEditable(false);  // only listed entries can be chosen
  list->setGeometry(left, top, 241, 21);
  return list;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width, int height) {
  auto* label = new QLabel(text, parent);
  label->setAutoFillBackground(false);  // the dialog shows through
  label->setGeometry(left, top, width, height);
  return label;
}

}  // namespace

frmSplash::frmSplash(fw::PlatformPtr platform, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      platform_(std::move(platform)) {
  setWindowTitle(QString::fromUtf8(fw::kProgramTitle));
  setFixedSize(249, 242);

  // The dialog font, chosen rather than left to the desktop: the controls
  // keep their fixed sizes (lists 21, labels and the check box 13 pixels
  // high), and in the desktop's default font at its default size their
  // texts do not fit them. In DejaVu Sans Condensed at 10 pixels every text
  // fits its control (checked by the dialog's tests); the controls inherit it.
  QFont dialogFont(QStringLiteral("DejaVu Sans Condensed"));
  dialogFont.setPixelSize(10);
  setFont(dialogFont);

  // Created in tab order, so the focus chain follows it from the start.
  Label1 = MakeLabel(this, QStringLiteral("Please Select which renderer you would like to use:"), 4,
                     4, 249, 17);
  cmbRenderer = MakeList(this, 4, 20);
  Label2 = MakeLabel(this, QStringLiteral("Please Select Level Of Detail:"), 8, 44, 141, 13);
  Label2->adjustSize();
  cmbDetail = MakeList(this, 4, 60);
  Frame1 = new QGroupBox(QStringLiteral("Information"), this);
  Frame1->setGeometry(4, 144, 241, 61);
  Label3 = MakeLabel(Frame1,
                     QStringLiteral("This logo screen is made by Fenwold. "
                                    "It was written by the Fenwold team."),
                     4, 16, 229, 41);
  Label3->setWordWrap(true);
  // Centred in its height, clear of the group box's top edge.
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Label4 = MakeLabel(this, QStringLiteral("Please Select the display mode:"), 4, 84, 150, 13);
  Label4->adjustSize();
  cmbDisplay = MakeList(this, 4, 100);
  cmdProceed = new QPushButton(QStringLiteral("&Proceed"), this);
  cmdProceed->setGeometry(156, 212, 89, 25);
  // The dialog's default button: Enter anywhere in the dialog presses it
  // (an open list takes Enter for itself).
  cmdProceed->setAutoDefault(false);
  cmdProceed->setDefault(true);
  // The button keeps its mnemonic (Alt+P, which assistive tools read as its
  // key binding), but the dialog takes the shortcut event (eventFilter): the
  // button's own handling would animate the press and click only 100 ms
  // later; the dialog clicks at once. It also sees the dialog's key events
  // before its widgets and shortcuts do, so a key held down elsewhere acts
  // on nothing here and a held key presses Proceed once.
  QApplication::instance()->installEventFilter(this);
  chkBuffer = new QCheckBox(QStringLiteral("Use Triple Buffering (Improves Speed)"), this);
  chkBuffer->setGeometry(4, 128, 213, 13);
  checkBoxStyle_ = std::make_unique<CheckBoxStyle>(chkBuffer->height());
  chkBuffer->setStyle(checkBoxStyle_.get());
  chkBuffer->setChecked(true);

  // Each list is known by its label's text to screen readers and other
  // assistive tools; the label is its buddy as well.
  fw::InstallNamedListAccessible();
  for (auto [label, list] : {std::pair{Label1, cmbRenderer}, std::pair{Label2, cmbDetail},
                             std::pair{Label4, cmbDisplay}}) {
    list->setAccessibleName(label->text());
    label->setBuddy(list);
  }

  // Labels and the group box take no focus; the rest in the Tab column's order.
  QWidget::setTabOrder(cmbRenderer, cmbDetail);
  QWidget::setTabOrder(cmbDetail, cmbDisplay);
  QWidget::setTabOrder(cmbDisplay, cmdProceed);
  QWidget::setTabOrder(cmdProceed, chkBuffer);

  connect(cmdProceed, &QPushButton::clicked, this,
          [this] { fw::RunHandler(platform_, [this] { cmdProceed_Click(); }); });

  // The Load event: the lists are filled before the dialog is first shown.
  fw::RunHandler(platform_, [this] { Form_Load(); });
}

frmSplash::~frmSplash() {
  QApplication::instance()->removeEventFilter(this);
  // The check box outlives this body (Qt deletes children later): let go of
  // its style first.
  chkBuffer->setStyle(nullptr);
}

void frmSplash::Form_Load() {
  if (!DX7) DX7 = std::make_shared<fw::DirectX7>(platform());
  DD7 = DX7->DirectDrawCreate("");
  D3D7 = DD7->GetDirect3D();
  DeviceEnum = D3D7->GetDevicesEnum();

  // Devices: each inserted at the top, so they end in reverse order; the
  // last recognised one stays selected.
  const std::int32_t nDevices = LoopCount(DeviceEnum->GetCount());
  for (std::int32_t i = 1; i <= nDevices; ++i) {
    nIndex = static_cast<std::int16_t>(i);
    sDeviceGuid = DeviceEnum->GetGuid(nIndex);
    const std::string_view entry = fw::DeviceEntryFor(sDeviceGuid);
    const QString text = QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size()));
    InsertKeepingSelection(cmbRenderer, 0, text);
    // A recognised device's entry is selected; "Unknown Device" leaves the selection.
    if (entry != fw::kUnknownDeviceEntry) SelectByText(cmbRenderer, text);
  }

  InsertKeepingSelection(cmbDetail, 0, QStringLiteral("Low Detail (Faster)"));
  InsertKeepingSelection(cmbDetail, 1, QStringLiteral("High Detail (Slower)"));
  SelectByText(cmbDetail, QStringLiteral("High Detail (Slower)"));

  DD7->SetCooperativeLevel(static_cast<fw::WindowHandle>(winId()), fw::DDSCL_NORMAL);
  // ddsdMode is still all zero: no member marked as set, so every mode is enumerated.
  ModeEnum = DD7->GetDisplayModesEnum(0, ddsdMode);

  // Display modes: the accepted ones in enumeration order, the last selected;
  // ModeIndex maps list position to enumeration index.
  const std::int32_t nModes = LoopCount(ModeEnum->GetCount());
  std::int32_t nModesListed = 0;
  for (std::int32_t i = 1; i <= nModes; ++i) {
    nIndex = static_cast<std::int16_t>(i);
    ModeEnum->GetItem(nIndex, ddsdMode);
    if (!ModeIsUsable(ddsdMode)) continue;
    const QString text = ModeEntryText(ddsdMode);
    InsertKeepingSelection(cmbDisplay, cmbDisplay->count(), text);
    SelectByText(cmbDisplay, text);
    if (!ModeIndex) ModeIndex = std::make_shared<std::vector<std::int16_t>>();
    ModeIndex->resize(static_cast<std::size_t>(nModesListed) + 1);
    (*ModeIndex)[static_cast<std::size_t>(nModesListed)] = nIndex;
    ++nModesListed;
  }
}

void frmSplash::closeEvent(QCloseEvent* event) {
  fw::RunHandler(platform_, [this] { Form_Unload(); });
  // The base class reports the dialog as finished, which ends the program.
  QDialog::closeEvent(event);
  event->accept();
}

bool frmSplash::IsKeyRepeat(const QKeyEvent& key) const {
  if (key.isAutoRepeat()) return true;
  // X11 repeats a held key as a release and a press with one timestamp.
  // Qt marks the pair only when it finds the press already queued behind
  // the release, so a repeat may come unmarked; no real press shares its
  // timestamp with the release before it.
  return key.timestamp() != 0 && key.timestamp() == lastRelease_.timestamp &&
         key.key() == lastRelease_.key;
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Shortcut && watched == cmdProceed) {
    // Proceed's access key: a click now (a held key's repeats never get
    // this far, see below).
    cmdProceed->click();
    return true;
  }
  if (type == QEvent::WindowDeactivate && watched == this) ForgetHeldKeys();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return QDialog::eventFilter(watched, event);
  // Only keys that go to this dialog: its window or one of its widgets.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (watched != windowHandle() && !(widget && widget->window() == this))
    return QDialog::eventFilter(watched, event);
  const auto& key = *static_cast<const QKeyEvent*>(event);
  const bool pressedHere = keysPressedHere_.contains(key.key());
  if (type == QEvent::KeyRelease) {
    lastRelease_ = {key.key(), key.timestamp()};
    if (!pressedHere) return true;  // the end of a key pressed elsewhere
    return QDialog::eventFilter(watched, event);
  }
  // A press: ShortcutOverride comes just before the shortcuts are looked up
  // for it, then KeyPress goes to the focused control.
  if (!IsKeyRepeat(key)) {
    keysPressedHere_.insert(key.key());
  } else if (!pressedHere) {
    // A key held since before the dialog had it: no shortcut, no control.
    event->accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void frmSplash::keyPressEvent(QKeyEvent* event) {
  // Escape closes the dialog as its close box does, through closeEvent and
  // the Unload handler (QDialog's own Escape would only hide it). It also
  // closes the dialog where no window manager draws a close box.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}

void frmSplash::showEvent(QShowEvent* event) {
  if (!shownBefore_) {
    shownBefore_ = true;
    CentreOnScreen();
    // Without a frame yet, only the client area could be centred.
    awaitingFrame_ = !windowHandle() || windowHandle()->frameMargins().isNull();
  }
  QDialog::showEvent(event);
  // Asks for the keyboard focus: a window manager would give it, and
  // without one the dialog would otherwise get no keys at all.
  activateWindow();
}

bool frmSplash::event(QEvent* event) {
  // The window manager adds its frame after the first show, before the
  // dialog is first activated: then centre the framed window.
  if (event->type() == QEvent::WindowActivate && awaitingFrame_ && windowHandle() &&
      !windowHandle()->frameMargins().isNull()) {
    awaitingFrame_ = false;
    CentreOnScreen();
  }
  return QDialog::event(event);
}

void frmSplash::CentreOnScreen() {
  QScreen* where = screen();
  if (!where) return;
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QRect area = where->availableGeometry();
  const QSize outer = size().grownBy(frame);
  // move() places the frame's top-left corner.
  move(area.x() + (area.width() - outer.width()) / 2,
       area.y() + (area.height() - outer.height()) / 2);
}
