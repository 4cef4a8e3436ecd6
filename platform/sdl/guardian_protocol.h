// What the guardian process and the program say to each other over the
// guardian's pipe, and what the guardian decides on each message: a pure
// state machine, shared by both sides.
#pragma once

namespace fw {

// One byte each, program to guardian.
enum class GuardianMessage : char {
  kChanging = 'C',    // about to change the mode: record the desktop's now, then reply
  kRestored = 'R',    // the program has put back what it took for the desktop mode
  kRestoreNow = 'X',  // the program is dying (signal): put the desktop mode back now
  kQuit = 'Q',        // the program ends normally
};
// Guardian to program, the reply to kChanging: the desktop mode is
// recorded; or it was already recorded by another copy of the program
// that has the screen switched, and that record is kept.
inline constexpr char kGuardianReady = 'K';
inline constexpr char kGuardianShared = 'S';

// Every copy of the program on a display shares one record of the desktop's
// mode (a property of the root window), with the copies that hold the
// screen in a changed mode: the first to change records it, later ones
// take it from there, and the last to leave puts it back, so a copy started
// while another has the screen switched never takes that mode for the
// desktop's.
struct GuardianAction {
  bool record = false;   // join the record: the shared one while another copy holds it,
                         // else the display's current mode
  bool reply = false;    // write kGuardianReady (or kGuardianShared) back
  bool restore = false;  // leave the record: the last copy to leave puts the recorded
                         // desktop mode back (where the display is not in it already)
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
