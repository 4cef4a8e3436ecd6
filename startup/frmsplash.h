// frmSplash: the start-up dialog. Lists the 3D devices, the detail levels
// and the usable display modes, and on Proceed turns the choices into the
// start settings of a full-screen run.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QKeyEvent>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dx7.h"

class MainFrm;

class frmSplash : public QDialog {
 public:
  explicit frmSplash(fw::PlatformPtr platform, QWidget* parent = nullptr);
  ~frmSplash() override;

  // Event handlers.
  void Form_Load();
  void cmdProceed_Click();
  // The dialog is closing: ends a full-screen run that is under way and
  // gives the desktop its mode back before the program ends.
  void Form_Unload();

  // Controls.
  QLabel* Label1 = nullptr;
  QComboBox* cmbRenderer = nullptr;
  QLabel* Label2 = nullptr;
  QComboBox* cmbDetail = nullptr;
  QLabel* Label4 = nullptr;
  QComboBox* cmbDisplay = nullptr;
  QCheckBox* chkBuffer = nullptr;
  QGroupBox* Frame1 = nullptr;
  QLabel* Label3 = nullptr;
  QPushButton* cmdProceed = nullptr;

  // Window fields.
  std::shared_ptr<fw::DirectX7> DX7;
  std::shared_ptr<fw::DirectDraw7> DD7;
  std::shared_ptr<fw::Direct3D7> D3D7;
  std::shared_ptr<fw::Direct3DEnumDevices> DeviceEnum;
  std::int16_t nIndex = 0;
  std::string sDeviceGuid;
  std::shared_ptr<fw::DirectDrawEnumModes> ModeEnum;
  fw::DDSURFACEDESC2 ddsdMode{};
  // Absent (null) until the first mode is listed.
  std::shared_ptr<std::vector<std::int16_t>> ModeIndex;

  // The one full-screen window object, made by the first Proceed.
  std::shared_ptr<MainFrm> MainFrmObject;

  const fw::PlatformPtr& platform() const { return platform_; }

 protected:
  void closeEvent(QCloseEvent* event) override;  // calls Form_Unload

 private:
  void keyPressEvent(QKeyEvent* event) override;  // Escape closes the dialog
  // The dialog's key events, before its widgets and shortcuts see them:
  // only keys pressed in the dialog act on it (see keysPressedHere_).
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A repeat of a held key (on X11 also those Qt leaves unmarked).
  bool IsKeyRepeat(const QKeyEvent& key) const;
  // Every key now held counts as pressed elsewhere (see keysPressedHere_).
  void ForgetHeldKeys() { keysPressedHere_.clear(); }
  void showEvent(QShowEvent* event) override;     // centres the dialog when first shown
  bool event(QEvent* event) override;             // re-centres once the frame is known
  void CentreOnScreen();

  // The keys (Qt::Key) pressed in the dialog since it last had the keyboard
  // taken away or Proceed was last pressed. A key is held down elsewhere,
  // typically in the full-screen run, and then repeats into the dialog once
  // it has the keyboard again; its repeats and its release act on nothing
  // here, while a new press of it does. Proceed forgets the keys held, so
  // holding the key that pressed it presses it once.
  QSet<int> keysPressedHere_;
  // The last key released in the dialog, and when (the window system's time).
  struct KeyRelease {
    int key = 0;
    quint64 timestamp = 0;
  } lastRelease_;
  bool shownBefore_ = false;
  // The first show centred the client area only: the frame was not known yet.
  bool awaitingFrame_ = false;

  fw::PlatformPtr platform_;
  // The check box's style: the application's, with an indicator no taller
  // than the box's 13 pixels.
  std::unique_ptr<QStyle> checkBoxStyle_;
};
