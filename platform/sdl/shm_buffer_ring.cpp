// The bookkeeping of a Wayland surface's shared-memory buffers.
#include "platform/sdl/shm_buffer_ring.h"

namespace fw {

namespace {

bool Empty(const FitRect& r) { return r.width <= 0 || r.height <= 0; }

bool Same(const FitRect& a, const FitRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Whether `outer` covers all of `inner`.
bool Contains(const FitRect& outer, const FitRect& inner) {
  if (Empty(inner)) return true;
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace

ShmBufferRing::Plan ShmBufferRing::Next(int width, int height, const FitRect& picture) const {
  Plan plan;
  // A free buffer of the size, the one committed longest ago (the others
  // may still be on their way back).
  for (int i = 0; i < kMaxBuffers; ++i) {
    const Slot& s = slot(i);
    if (!s.exists || s.busy || s.width != width || s.height != height) continue;
    if (plan.buffer < 0 || committedAt_[static_cast<std::size_t>(i)] <
                               committedAt_[static_cast<std::size_t>(plan.buffer)])
      plan.buffer = i;
  }
  if (plan.buffer < 0) {
    for (int i = 0; i < kMaxBuffers && plan.buffer < 0; ++i)
      if (!slot(i).exists) plan.buffer = i;
    for (int i = 0; i < kMaxBuffers && plan.buffer < 0; ++i)
      if (!slot(i).busy) plan.buffer = i;
    if (plan.buffer < 0) return plan;
    plan.make = true;
  }
  // A new buffer is all black; an old one is black outside its last picture.
  plan.clear = !plan.make && !Contains(picture, slot(plan.buffer).picture);
  if (shownWidth_ == width && shownHeight_ == height && Same(shownPicture_, picture))
    plan.damage = picture;
  else
    plan.damage = FitRect{0, 0, width, height};
  return plan;
}

void ShmBufferRing::Made(int buffer, int width, int height) {
  Slot& s = slot(buffer);
  s = Slot{true, false, width, height, FitRect{}};
}

void ShmBufferRing::Committed(int buffer, const FitRect& picture) {
  Slot& s = slot(buffer);
  s.busy = true;
  s.picture = picture;
  shownWidth_ = s.width;
  shownHeight_ = s.height;
  shownPicture_ = picture;
  committedAt_[static_cast<std::size_t>(buffer)] = ++order_;
}

void ShmBufferRing::Released(int buffer) { slot(buffer).busy = false; }

void ShmBufferRing::Dropped(int buffer) { slot(buffer) = Slot{}; }

}  // namespace fw
