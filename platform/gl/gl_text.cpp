// OPENGL RENDERER, TEXT: the toolkit draws the text into a scratch image of
// the frame's size and format, as it would on a memory surface; the box of
// glyph pixels becomes a texture (remade only when the text, colour or place
// changes) drawn over the frame with the overlay program.
// LIMITATIONS: one text at a time is kept; glyphs are the toolkit's, pixel
// for pixel, with no blending against the frame. DEPENDENCIES: the GL
// context, the toolkit.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/toolkit.h"
#include "platform/gl/gl_renderer.h"

namespace fw::gl {

namespace {

// A memory pixel of either format as 0x00RRGGBB with 8-bit channels
// expanded exactly as the GL stores them back into 5 and 6 bits.
std::uint32_t ExpandedPixel(const std::uint8_t* row, std::int32_t x, PixelFormat format) {
  if (format == PixelFormat::RGB565) {
    std::uint16_t p;
    std::memcpy(&p, row + 2 * x, 2);
    return Expand565(p);
  }
  std::uint32_t p;
  std::memcpy(&p, row + 4 * x, 4);
  return p & 0xFFFFFF;
}

void FillPixels(std::vector<std::uint8_t>& memory, PixelFormat format, std::uint32_t rgb) {
  if (format == PixelFormat::RGB565) {
    const std::uint16_t p = Pack565(rgb);
    for (std::size_t i = 0; i + 1 < memory.size(); i += 2) std::memcpy(&memory[i], &p, 2);
  } else {
    for (std::size_t i = 0; i + 3 < memory.size(); i += 4) std::memcpy(&memory[i], &rgb, 4);
  }
}

}  // namespace

void Renderer::UpdateTextOverlay(Toolkit& toolkit, const PixelView& target, std::int32_t x,
                                 std::int32_t y, const std::string& text,
                                 std::int32_t packedColor) {
  if (text_.valid && text_.text == text && text_.x == x && text_.y == y &&
      text_.color == packedColor && text_.format == target.format &&
      text_.frameWidth == frame_.width && text_.frameHeight == frame_.height)
    return;
  text_.text = text;
  text_.x = x;
  text_.y = y;
  text_.color = packedColor;
  text_.format = target.format;
  text_.frameWidth = frame_.width;
  text_.frameHeight = frame_.height;
  text_.valid = true;
  text_.width = text_.height = 0;

  // Draw the text as a memory surface of the frame's size and format would
  // get it, on a key colour that is not the glyph colour, then keep the box
  // of glyph pixels as an RGBA texture (alpha 0 elsewhere).
  const std::uint32_t fore = static_cast<std::uint32_t>((packedColor & 0xFF) << 16 |
                                                        (packedColor & 0xFF00) |
                                                        ((packedColor >> 16) & 0xFF));
  const std::uint32_t key = fore ^ 0xFFFFFFu;
  const int bpp = BytesPerPixel(target.format);
  PixelView scratch{nullptr, frame_.width, frame_.height, frame_.width * bpp, target.format};
  std::vector<std::uint8_t> memory(static_cast<std::size_t>(scratch.pitch) * scratch.height);
  scratch.data = memory.data();
  FillPixels(memory, target.format, key);
  const std::uint32_t keyPixel = ExpandedPixel(memory.data(), 0, target.format);
  toolkit.DrawText(scratch, x, y, text, packedColor);

  std::int32_t x0 = scratch.width, y0 = scratch.height, x1 = -1, y1 = -1;
  for (std::int32_t j = 0; j < scratch.height; ++j) {
    const std::uint8_t* row = memory.data() + static_cast<std::size_t>(j) * scratch.pitch;
    for (std::int32_t i = 0; i < scratch.width; ++i) {
      if (ExpandedPixel(row, i, target.format) == keyPixel) continue;
      x0 = std::min(x0, i);
      x1 = std::max(x1, i);
      y0 = std::min(y0, j);
      y1 = std::max(y1, j);
    }
  }
  if (x1 < 0) return;  // nothing visible
  text_.left = x0;
  text_.top = y0;
  text_.width = x1 - x0 + 1;
  text_.height = y1 - y0 + 1;
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(text_.width) * text_.height, 0);
  for (std::int32_t j = 0; j < text_.height; ++j) {
    const std::uint8_t* row = memory.data() + static_cast<std::size_t>(y0 + j) * scratch.pitch;
    for (std::int32_t i = 0; i < text_.width; ++i) {
      const std::uint32_t p = ExpandedPixel(row, x0 + i, target.format);
      if (p != keyPixel) rgba[static_cast<std::size_t>(j) * text_.width + i] = 0xFF000000u | p;
    }
  }
  const Api& gl = context_->api();
  if (!text_.texture) gl.GenTextures(1, &text_.texture);
  gl.BindTexture(GL_TEXTURE_2D, text_.texture);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, text_.width, text_.height, 0, GL_BGRA,
                GL_UNSIGNED_INT_8_8_8_8_REV, rgba.data());
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  ++textUploads_;
}

void Renderer::DrawText(Toolkit& toolkit, const PixelView& target, std::int32_t x,
                        std::int32_t y, const std::string& text, std::int32_t packedColor) {
  if (text.empty()) return;
  context_->MakeCurrent();
  EnsureObjects();
  BindFrame(target);
  UpdateTextOverlay(toolkit, target, x, y, text, packedColor);
  if (text_.width <= 0) return;
  const Api& gl = context_->api();
  gl.Viewport(0, 0, frame_.width, frame_.height);
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_BLEND);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, frame_.writeAlpha);
  gl.UseProgram(objects_.overlay.program);
  // The rectangle in clip space, top first: a frame object's row 0 is clip
  // y -1, the window's top row clip y +1.
  const auto fw = static_cast<float>(frame_.width), fh = static_cast<float>(frame_.height);
  const float flip = frame_.window ? -1.0f : 1.0f;
  const float rect[4] = {2.0f * text_.left / fw - 1.0f, flip * (2.0f * text_.top / fh - 1.0f),
                         2.0f * (text_.left + text_.width) / fw - 1.0f,
                         flip * (2.0f * (text_.top + text_.height) / fh - 1.0f)};
  gl.Uniform4fv(objects_.overlay.rect, 1, rect);
  gl.Uniform1i(objects_.overlay.fill, 0);
  gl.Uniform1i(objects_.overlay.dither, 0);
  gl.Uniform1i(objects_.overlay.texture, 0);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, text_.texture);
  gl.BindBuffer(GL_ARRAY_BUFFER, objects_.quad);
  gl.EnableVertexAttribArray(kAttribPosition);
  gl.VertexAttribPointer(kAttribPosition, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  ReadBack(target, text_.left, text_.top, text_.width, text_.height);
}

}  // namespace fw::gl
