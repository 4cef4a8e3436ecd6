// The split chooser (see gl_split.h): time whole, time split, run the
// faster, again.
#include "platform/gl/gl_split.h"

namespace fw::gl {

void SplitChooser::Enter(Stage stage, bool split) {
  stage_ = stage;
  split_ = split;
  frames_ = 0;
  sum_ = 0;
}

void SplitChooser::Shown(double seconds) {
  ++frames_;
  if (stage_ == Stage::Run) {
    if (frames_ >= kRunFrames) Enter(Stage::TimeWhole, false);
    return;
  }
  if (frames_ > 1) sum_ += seconds;
  if (frames_ < kTimedFrames + 1) return;
  if (stage_ == Stage::TimeWhole) {
    whole_ = sum_;
    Enter(Stage::TimeSplit, true);
  } else {
    Enter(Stage::Run, sum_ < whole_);
  }
}

}  // namespace fw::gl
