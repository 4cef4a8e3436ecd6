// Whether unpaced window frames are split for the driver (see
// Renderer::SplitFrames), chosen by timing the frames both ways.
// Splitting lets llvmpipe's threads rasterize the first part of a frame
// while the calling thread sends the rest, but it costs a second hand-over
// to those threads and, during the overlap, they compete with the calling
// thread for cores: on a quiet machine a split frame comes sooner, on a
// busy one a whole frame may. So the chooser times a stretch of frames sent
// whole, then one split, and runs the faster way for a longer stretch
// before timing both again.
// LIMITATIONS: a change of load or scene is followed only at the next
// timing. DEPENDENCIES: none.
#pragma once

namespace fw::gl {

class SplitChooser {
 public:
  // Frames timed each way, and frames run the faster way after that.
  static constexpr int kTimedFrames = 30;
  static constexpr int kRunFrames = 240;

  // A frame was shown `seconds` after the one before it (drawn the way
  // Split() said). The first frame of each timed stretch is not counted:
  // part of its interval may belong to the way before.
  void Shown(double seconds);
  // Whether the next frame is split.
  bool Split() const { return split_; }

 private:
  enum class Stage { TimeWhole, TimeSplit, Run };
  void Enter(Stage stage, bool split);

  Stage stage_ = Stage::TimeWhole;
  bool split_ = false;
  int frames_ = 0;   // in this stage
  double sum_ = 0;   // of the counted frames' intervals
  double whole_ = 0; // the whole frames' total of the last timing
};

}  // namespace fw::gl
