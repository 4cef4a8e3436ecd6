// The guardian's decisions; see guardian_protocol.h.
#include "platform/sdl/guardian_protocol.h"

namespace fw {

GuardianAction GuardianProtocol::OnByte(char byte) {
  GuardianAction a;
  switch (static_cast<GuardianMessage>(byte)) {
    case GuardianMessage::kChanging:
      // Record only when the display is in the desktop's mode: a second
      // change while changed must not take the changed mode for the desktop's.
      if (!changed_) {
        a.record = true;
        recorded_ = true;
      }
      changed_ = true;
      a.reply = true;
      break;
    case GuardianMessage::kRestored:
      // The program's own restore puts back what it found when it started,
      // which is another copy's mode when that one had switched first.
      a.restore = changed_ && recorded_;
      changed_ = false;
      break;
    case GuardianMessage::kRestoreNow:
      a.restore = changed_ && recorded_;
      changed_ = false;
      break;
    case GuardianMessage::kQuit:
      a.restore = changed_ && recorded_;
      changed_ = false;
      a.exit = true;
      break;
    default:
      break;  // unknown bytes are ignored
  }
  return a;
}

GuardianAction GuardianProtocol::OnEof() {
  GuardianAction a;
  a.restore = changed_ && recorded_;
  a.exit = true;
  changed_ = false;
  return a;
}

}  // namespace fw
