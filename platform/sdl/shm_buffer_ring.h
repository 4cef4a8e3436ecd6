// Which of a Wayland surface's shared-memory buffers the next frame is
// written into, what of it must be written and what the commit damages.
// No Wayland here: the presenter (wayland_presenter.cpp) reports what it
// did with each buffer, so the bookkeeping can be tested on its own.
//
// A buffer attached to the surface belongs to the compositor until it
// sends the buffer's release: it is never written meanwhile. A buffer keeps
// what was last written into it, and the letterbox's black bands do not
// change from frame to frame, so a buffer whose bands are already black
// gets only the picture written; the commit damages only the picture when
// the surface showed a picture of the same place and size before.
#pragma once

#include <array>

#include "platform/core/aspect_fit.h"

namespace fw {

class ShmBufferRing {
 public:
  // Enough for a compositor that holds one buffer on the screen and one
  // latched for its next refresh while a third is written.
  static constexpr int kMaxBuffers = 3;

  struct Plan {
    int buffer = -1;     // the slot to write into; -1: the compositor holds them all
    bool make = false;   // (re)make the slot's buffer at the frame's size first (all black)
    bool clear = false;  // clear the whole buffer black before writing the picture
    FitRect damage;      // what the commit changes of the surface
  };

  // The buffer for a frame of width x height whose picture is `picture`
  // (black around it). Prefers a free buffer of that size, then an empty
  // slot, then a free buffer of another size (made anew).
  Plan Next(int width, int height, const FitRect& picture) const;
  // The slot's buffer was made at width x height, all black.
  void Made(int buffer, int width, int height);
  // The slot's buffer was written with `picture` and attached: the
  // compositor's until Released.
  void Committed(int buffer, const FitRect& picture);
  // The compositor let go of the slot's buffer.
  void Released(int buffer);
  // The slot's buffer was destroyed.
  void Dropped(int buffer);

  bool Exists(int buffer) const { return slot(buffer).exists; }
  bool Busy(int buffer) const { return slot(buffer).busy; }

 private:
  struct Slot {
    bool exists = false;
    bool busy = false;
    int width = 0, height = 0;
    FitRect picture;  // black outside this (empty: all black)
  };
  const Slot& slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }
  Slot& slot(int i) { return slots_[static_cast<std::size_t>(i)]; }

  std::array<Slot, kMaxBuffers> slots_{};
  int shownWidth_ = 0, shownHeight_ = 0;  // the surface's buffer now (0: none yet)
  FitRect shownPicture_;
  unsigned long long order_ = 0;                // commits so far
  std::array<unsigned long long, kMaxBuffers> committedAt_{};  // order_ at each slot's last commit
};

}  // namespace fw
