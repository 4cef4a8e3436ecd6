// Software rasterizer: the whole tiles of a few recent targets known to
// hold nothing but the clear colour (KnownTiles, soft_raster_impl.h).
#include <algorithm>
#include <utility>

#include "platform/soft/soft_raster_impl.h"

namespace fw::soft::detail {

// Matches on the whole description, so a buffer reused with another size, pitch or format starts
// with no marks.
void KnownTiles::Select(const PixelView& target, const SurfaceChanges* changes) {
  current_ = nullptr;
  if (target.data == nullptr) return;
  Record* r = nullptr;
  for (Record& e : records_)
    if (e.data == target.data && e.width == target.width && e.height == target.height &&
        e.pitch == target.pitch && e.format == target.format)
      r = &e;
  if (r == nullptr) {
    // No match: the least recently selected record is taken over, and its vector's storage reused.
    r = &*std::min_element(records_.begin(), records_.end(),
                           [](const Record& a, const Record& b) { return a.used < b.used; });
    const int tilesX = (target.width + kTileSize - 1) >> kTileShift;
    const int tilesY = (target.height + kTileSize - 1) >> kTileShift;
    *r = Record{target.data, target.width, target.height, target.pitch, target.format,
                tilesX, 0, std::move(r->clear), 0};
    r->clear.assign(static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY), 0);
  }
  r->used = ++selections_;
  current_ = r;
  // Runs on a fresh record too, where the marks are already zero.
  Forget(changes ? *changes : SurfaceChanges{});
}

void KnownTiles::Forget(const SurfaceChanges& changes) {
  if (current_ == nullptr) return;
  if (changes.all) {
    std::fill(current_->clear.begin(), current_->clear.end(), std::uint8_t{0});
    return;
  }
  const PixelRect& r = changes.rect;
  if (r.Empty()) return;
  // At least 1 each: SetTarget turns an empty target into a null one, which Select refuses, so the
  // clamps below have a valid range.
  const int w = current_->width, h = current_->height;
  const int tx0 = std::clamp(r.x0, 0, w - 1) >> kTileShift;
  // x1 is exclusive: with 64-pixel tiles, x from 60 to 128 ends at pixel 127, tile 1, and tile 2
  // keeps its mark.
  const int tx1 = std::clamp(r.x1 - 1, 0, w - 1) >> kTileShift;
  const int ty0 = std::clamp(r.y0, 0, h - 1) >> kTileShift;
  const int ty1 = std::clamp(r.y1 - 1, 0, h - 1) >> kTileShift;
  for (int ty = ty0; ty <= ty1; ++ty)
    for (int tx = tx0; tx <= tx1; ++tx)
      current_->clear[static_cast<std::size_t>(ty * current_->tilesX + tx)] = 0;
}

// Marks hold for one colour only, so Flush calls this before PlanTiles reads them.
void KnownTiles::ClearTo(std::uint32_t rgb) {
  if (current_ == nullptr || current_->rgb == rgb) return;
  std::fill(current_->clear.begin(), current_->clear.end(), std::uint8_t{0});
  current_->rgb = rgb;
}

}  // namespace fw::soft::detail
