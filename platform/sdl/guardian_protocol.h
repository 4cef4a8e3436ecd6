// What the guardian process and the program say to each other over the
// guardian's pipe, what the guardian decides on each message, and the
// record of the desktop's mode it keeps on the X server: pure code, shared
// by both sides and unit-tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// One byte each, program to guardian.
enum class GuardianMessage : char {
  kChanging = 'C',    // about to change the mode (or take it again): join the record, then reply
  kRestored = 'R',    // the program has given the screen back: leave the record, restoring
  kRestoreNow = 'X',  // the program is dying (signal): leave the record, restoring now
  kYield = 'Y',       // another client set its own mode over ours: leave the record as it is
  kQuit = 'Q',        // the program ends normally
};
// Guardian to program, the reply to kChanging: the desktop mode is
// recorded; or it was already recorded by another copy of the program
// that has the screen switched, and that record is kept.
inline constexpr char kGuardianReady = 'K';
inline constexpr char kGuardianShared = 'S';

// Liveness is what the X server says, never a process id: each copy of the
// program owns one selection `_FENWOLD_HOLDER_<n>` (the lowest n free,
// claimed with the server grabbed) on an X connection of its own, and the
// server drops it when that connection closes, however the copy ended. A
// copy that holds the screen in a changed mode carries the desktop's mode
// it recorded in the property `_FENWOLD_DESKTOP_MODE` of its selection's
// owner window, which is destroyed with that connection too. A record is
// therefore only ever read from a live holder; nothing another client
// writes elsewhere (the root window) is read at all.
inline constexpr int kHolderSelections = 32;
inline constexpr const char* kHolderSelectionPrefix = "_FENWOLD_HOLDER_";
inline constexpr const char* kDesktopRecordProperty = "_FENWOLD_DESKTOP_MODE";
std::string HolderSelectionName(int n);
// n for a holder selection's name; nullopt for any other name.
std::optional<int> HolderSelectionIndex(std::string_view name);

// Every copy on a display shares the desktop's mode: the first to change
// records the display's mode, later ones take it from a live holder, and
// the last holder to leave puts it back, so a copy started while another
// has the screen switched never takes that mode for the desktop's.
struct GuardianAction {
  bool record = false;   // join: the record of a live holder, else the display's current mode
  bool reply = false;    // write kGuardianReady (or kGuardianShared) back
  bool leave = false;    // leave the record
  bool restore = false;  // ... and, as the last holder, put the recorded mode back
  bool exit = false;     // stop watching
  friend bool operator==(const GuardianAction&, const GuardianAction&) = default;
};

class GuardianProtocol {
 public:
  GuardianAction OnByte(char byte);
  // The program is gone, however it ended: its end of the pipe closed, or
  // the X server dropped its holder selection.
  GuardianAction OnEof();
  bool ModeChanged() const { return changed_; }

 private:
  bool changed_ = false;
};

// --------------------------------------------------- the desktop's mode

// RandR's view of a display, in plain numbers (X resource ids, RandR
// rotation bits), so that it can be checked without a server.
struct CrtcRecord {
  unsigned long crtc = 0;
  int x = 0, y = 0;
  unsigned long mode = 0;  // 0: the CRTC is off
  unsigned rotation = 1;   // RR_Rotate_0
  std::vector<unsigned long> outputs;
  friend bool operator==(const CrtcRecord&, const CrtcRecord&) = default;
};
struct DesktopRecord {
  int width = 0, height = 0, mmWidth = 0, mmHeight = 0;  // the screen
  std::vector<CrtcRecord> crtcs;
  friend bool operator==(const DesktopRecord&, const DesktopRecord&) = default;
};

// The property's text. Parse takes only what Format writes (bounded: at
// most 64 CRTCs of 64 outputs each); nullopt for anything else.
std::string FormatDesktopRecord(const DesktopRecord& record);
std::optional<DesktopRecord> ParseDesktopRecord(std::string_view text);

// The display as it is now, with what it offers.
struct DisplayOffer {
  struct Mode {
    unsigned long id = 0;
    int width = 0, height = 0;
  };
  struct Output {
    unsigned long id = 0;
    std::vector<unsigned long> modes;  // the modes this output offers
  };
  DesktopRecord current;
  std::vector<Mode> modes;
  std::vector<Output> outputs;
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;  // screen size range
};

// What putting a recorded mode back changes. A record only ever picks a
// CRTC's mode: a CRTC is set only where it is lit now and the record names
// a mode every one of its outputs offers; its position, rotation and
// outputs stay as they are, so nothing is turned off, rotated or moved to
// another output. The screen is then sized to hold the CRTCs (the recorded
// size where that fits, is in range and is at least as large).
struct RestorePlan {
  std::vector<CrtcRecord> crtcs;  // CRTCs to set, in full
  bool resize = false;
  int width = 0, height = 0, mmWidth = 0, mmHeight = 0;
  bool Empty() const { return crtcs.empty() && !resize; }
};
RestorePlan PlanRestore(const DesktopRecord& recorded, const DisplayOffer& now);

}  // namespace fw
