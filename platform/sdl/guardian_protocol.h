// What the guardian process and the program say to each other over the
// guardian's pipe, and what the guardian decides on each message: a pure
// state machine, shared by both sides.
#pragma once

namespace fw {

// One byte each, program to guardian.
enum class GuardianMessage : char {
  kChanging = 'C',    // about to change the mode: record the desktop's now, then reply
  kRestored = 'R',    // the desktop mode is back
  kRestoreNow = 'X',  // the program is dying (signal): put the desktop mode back now
  kQuit = 'Q',        // the program ends normally
};
// Guardian to program: the desktop mode is recorded (reply to kChanging).
inline constexpr char kGuardianReady = 'K';

struct GuardianAction {
  bool record = false;   // record the display's current mode as the desktop mode
  bool reply = false;    // write kGuardianReady back
  bool restore = false;  // put the recorded desktop mode back
  bool exit = false;     // stop watching
  friend bool operator==(const GuardianAction&, const GuardianAction&) = default;
};

class GuardianProtocol {
 public:
  GuardianAction OnByte(char byte);
  // The program's end of the pipe closed: it ended, however it ended.
  GuardianAction OnEof();
  bool ModeChanged() const { return changed_; }

 private:
  bool changed_ = false;
  bool recorded_ = false;
};

}  // namespace fw
