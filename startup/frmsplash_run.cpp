// frmSplash's Proceed handler, which turns the dialog's choices into the six
// start settings and runs the full-screen run on the one MainFrm, and its
// Unload handler, which ends a run that is under way when the dialog closes.
#include <QCoreApplication>
#include <QString>

#include "fullscreen/mainfrm.h"
#include "startup/device_entries.h"
#include "startup/frmsplash.h"

namespace {

// Low 16 bits, as the 16-bit start settings hold them.
std::int16_t Low16(std::int32_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }

}  // namespace

void frmSplash::cmdProceed_Click() {
  // The keys held now pressed Proceed or were pressed before it: held on,
  // through a run or a message, they press nothing more.
  ForgetHeldKeys();

  // A press that arrives from inside a run (the dialog stays enabled) starts
  // no second run: one run at a time. When the run is paused because
  // another program has the screen, it asks for the screen back.
  if (MainFrmObject && MainFrmObject->IsRunActive()) {
    MainFrmObject->ResumeRun();
    return;
  }

  // 1. Renderer.
  const std::string renderer = cmbRenderer->currentText().toStdString();
  const std::string nGUID(fw::DeviceGuidFor(renderer));
  if (renderer == fw::kUnknownDeviceEntry)
    platform()->toolkit->MsgBox("Please Choose another Device");

  // 2. Detail, held as an unsigned 8-bit level.
  std::uint8_t nLevel = 0;
  if (cmbDetail->currentText() == QStringLiteral("High Detail (Slower)")) nLevel = 1;
  const std::int16_t nDetail = static_cast<std::int16_t>(static_cast<std::uint16_t>(nLevel));

  // 3. The chosen mode, fetched again. With no listed mode there is nothing
  // to fetch and no run can start.
  const std::int16_t p = static_cast<std::int16_t>(cmbDisplay->currentIndex());
  if (!ModeIndex || p < 0 || static_cast<std::size_t>(p) >= ModeIndex->size()) {
    platform()->toolkit->MsgBox("No usable display mode was found.");
    return;
  }
  ModeEnum->GetItem((*ModeIndex)[static_cast<std::size_t>(p)], ddsdMode);

  // 4. The one full-screen window object.
  if (!MainFrmObject) MainFrmObject = std::make_shared<MainFrm>(platform());

  // 5-6.
  const std::int16_t bTripleBuffer =
      chkBuffer->checkState() != Qt::Unchecked ? MainFrm::kTrue : MainFrm::kFalse;
  const std::int16_t nWidth = Low16(ddsdMode.lWidth);
  const std::int16_t nHeight = Low16(ddsdMode.lHeight);
  const std::int16_t nDepth = Low16(ddsdMode.ddpfPixelFormat.lRGBBitCount);

  // 7. The whole run happens inside this call.
  MainFrmObject->InitDX(nWidth, nHeight, nDepth, nGUID, nDetail, bTripleBuffer);
  // The keyboard comes back to the dialog, also where no window manager
  // would give it back once the full-screen window is gone.
  activateWindow();
}

void frmSplash::Form_Unload() {
  // Closing the dialog ends the program; a run under way ends first and the
  // desktop gets its mode back. The program quits once the handler that
  // runs the loop has returned.
  if (MainFrmObject) MainFrmObject->EndRunForClose();
  QCoreApplication::quit();
}
