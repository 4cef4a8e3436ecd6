// OPENGL RENDERER, THE FRAME: where the picture is drawn (the window's own
// framebuffer, or a framebuffer object of the target's size and format),
// clears, the read-back into a memory target, and showing the frame in the
// window.
// LIMITATIONS: one frame at a time; a target of another size or format
// makes it anew (its contents start black). DEPENDENCIES: the GL context.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/aspect_fit.h"
#include "platform/core/dx7.h"
#include "platform/core/dx_error.h"
#include "platform/core/widen565.h"
#include "platform/gl/gl_rect.h"
#include "platform/gl/gl_renderer.h"

namespace fw::gl {

namespace {

// Black (with this alpha) and the depth at the back plane, over the whole
// framebuffer bound, whatever masks and scissor were set before.
void ClearNewFrame(const Api& gl, float alpha) {
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.DepthMask(GL_TRUE);
  gl.ClearColor(0, 0, 0, alpha);
  gl.ClearDepth(1.0);
  gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void PixelTransfer(PixelFormat format, GLenum& glFormat, GLenum& glType) {
  if (format == PixelFormat::RGB565) {
    glFormat = GL_RGB;
    glType = GL_UNSIGNED_SHORT_5_6_5;
  } else {
    glFormat = GL_BGRA;  // uint32 0x00RRGGBB in memory order B, G, R, X
    glType = GL_UNSIGNED_INT_8_8_8_8_REV;
  }
}

// The shader's dither of one 8-bit channel value v at pattern threshold b
// (0..15) to `levels` + 1 steps.
int DitherStep(int v, int levels, int b) { return (v * levels * 32 + (2 * b + 1) * 255) / 8160; }

// When the dither of the colour (channels of 8-bit steps) comes out the
// same at all 16 places of the pattern, replaces it by that 16-bit colour
// widened as the shader writes it, and says so.
bool Uniform16BitColour(float rgb[3]) {
  const int levels[3] = {31, 63, 31};
  float widened[3];
  for (int i = 0; i < 3; ++i) {
    const int v = static_cast<int>(std::lround(rgb[i] * 255.0f));
    const int k = DitherStep(v, levels[i], 0);
    if (DitherStep(v, levels[i], 15) != k) return false;
    const int bits = levels[i] == 63 ? 6 : 5;
    widened[i] = static_cast<float>((k << (8 - bits)) | (k >> (2 * bits - 8))) / 255.0f;
  }
  std::copy(widened, widened + 3, rgb);
  return true;
}

}  // namespace

// A window target is drawn where it is shown, unless the picture must be
// scaled on the way (a window of another size) or a 16-bit frame must keep
// its blends in 5 and 6 bits (see Present). A 16-bit picture needs no frame
// of its own otherwise: every colour written into it is already a 16-bit
// value (the dither, the dithered clear, the text's glyph image), and
// nothing reads the frame back.
bool Renderer::WindowTakes(const PixelView& target) {
  if (target.data) return false;
  if (target.format == PixelFormat::RGB565 && separate565_) return false;
  int width = 0, height = 0;
  context_->DrawableSize(width, height);
  return width == target.width && height == target.height;
}

void Renderer::BindFrame(const PixelView& target) {
  if (target.width <= 0 || target.height <= 0)
    throw DxError(D3DRMERR_BADVALUE, "OpenGL: the target surface has no pixels");
  // Another target first gets what was drawn for it, while the frame holds it.
  if (!unread_.Empty() &&
      (unreadTarget_.data != target.data || unreadTarget_.pitch != target.pitch ||
       unreadTarget_.width != target.width || unreadTarget_.height != target.height ||
       unreadTarget_.format != target.format))
    FinishPending(true);
  const Api& gl = context_->api();
  if (WindowTakes(target)) {
    if (!frame_.window || frame_.width != target.width || frame_.height != target.height ||
        frame_.format != target.format) {
      ReleaseFrame();
      frame_.window = true;
      frame_.width = target.width;
      frame_.height = target.height;
      frame_.format = target.format;
      gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
      GLint alphaBits = 8;
      if (gl.GetFramebufferAttachmentParameteriv)
        gl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT,
                                               GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alphaBits);
      frame_.writeAlpha = alphaBits == 0 ? GL_TRUE : GL_FALSE;
      // The window starts black (and opaque) with the depth at the back, as
      // new surfaces do.
      ClearNewFrame(gl, 1);
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return;
  }
  if (frame_.fbo == 0 || frame_.width != target.width || frame_.height != target.height ||
      frame_.format != target.format) {
    ReleaseFrame();
    gl.GenFramebuffers(1, &frame_.fbo);
    gl.GenRenderbuffers(1, &frame_.color);
    gl.GenRenderbuffers(1, &frame_.depth);
    gl.BindRenderbuffer(GL_RENDERBUFFER, frame_.color);
    gl.RenderbufferStorage(GL_RENDERBUFFER,
                           target.format == PixelFormat::RGB565 ? GL_RGB565 : GL_RGBA8,
                           target.width, target.height);
    gl.BindRenderbuffer(GL_RENDERBUFFER, frame_.depth);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, target.width, target.height);
    gl.BindFramebuffer(GL_FRAMEBUFFER, frame_.fbo);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                               frame_.color);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                               frame_.depth);
    frame_.width = target.width;
    frame_.height = target.height;
    frame_.format = target.format;
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: cannot make a " +
                                            std::to_string(target.width) + "x" +
                                            std::to_string(target.height) + " frame of " +
                                            (target.format == PixelFormat::RGB565 ? "RGB565"
                                                                                  : "RGBA8"));
    // A new frame starts black with the depth at the back, as new surfaces do.
    ClearNewFrame(gl, 0);
  }
  gl.BindFramebuffer(GL_FRAMEBUFFER, frame_.fbo);
}

void Renderer::ReleaseFrame() {
  if (frame_.fbo) {
    const Api& gl = context_->api();
    gl.DeleteFramebuffers(1, &frame_.fbo);
    gl.DeleteRenderbuffers(1, &frame_.color);
    gl.DeleteRenderbuffers(1, &frame_.depth);
  }
  frame_ = {};
}

// A scissor that holds the whole frame cuts nothing, yet the rasterizer
// would still test the triangles that cross the frame's edges against it:
// the test is on only when the rectangle leaves part of the frame out.
void Renderer::ScissorTo(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  const Api& gl = context_->api();
  if (x <= 0 && y <= 0 && x + w >= frame_.width && y + h >= frame_.height) {
    gl.Disable(GL_SCISSOR_TEST);
    return;
  }
  gl.Enable(GL_SCISSOR_TEST);
  gl.Scissor(x, GlRow(y, h), w, h);
}

void Renderer::Clear(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, std::int32_t flags, std::array<float, 3> background) {
  context_->MakeCurrent();
  EnsureObjects();
  BindFrame(target);
  const Rect r = Intersect({x, y, w, h}, frame_.width, frame_.height);
  const bool color = (flags & D3DRMCLEAR_TARGET) != 0;
  const bool depth = (flags & D3DRMCLEAR_ZBUFFER) != 0;
  if (r.Empty() || !(color || depth)) return;
  const Api& gl = context_->api();
  // The colour as the software device packs it: 8 bits per channel, rounded.
  float rgb[4] = {0, 0, 0, 0};
  for (int i = 0; i < 3; ++i)
    rgb[i] = static_cast<float>(std::lround(std::clamp(background[i], 0.0f, 1.0f) * 255.0f)) /
             255.0f;
  ScissorTo(r.x, r.y, r.w, r.h);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, frame_.writeAlpha);  // keep the X byte at 0
  gl.DepthMask(GL_TRUE);
  gl.ClearDepth(1.0);
  // A 16-bit clear is dithered like the software device's: drawn, not
  // cleared, unless every place of the pattern gives the same 16-bit colour
  // (black, for one), which a plain clear then writes.
  bool dithered = color && frame_.format == PixelFormat::RGB565;
  if (dithered && Uniform16BitColour(rgb)) dithered = false;
  GLbitfield mask = (depth ? GL_DEPTH_BUFFER_BIT : 0u) | (color && !dithered ? GL_COLOR_BUFFER_BIT : 0u);
  if (mask) {
    gl.ClearColor(rgb[0], rgb[1], rgb[2], 0.0f);
    gl.Clear(mask);
  }
  if (dithered) {
    gl.Viewport(0, 0, frame_.width, frame_.height);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_BLEND);
    gl.UseProgram(objects_.overlay.program);
    const float all[4] = {-1, -1, 1, 1};
    gl.Uniform4fv(objects_.overlay.rect, 1, all);
    gl.Uniform1i(objects_.overlay.fill, 1);
    gl.Uniform1i(objects_.overlay.dither, 1);
    gl.Uniform1f(objects_.overlay.ditherTop, DitherTop());
    gl.Uniform4fv(objects_.overlay.color, 1, rgb);
    gl.BindBuffer(GL_ARRAY_BUFFER, objects_.quad);
    gl.EnableVertexAttribArray(kAttribPosition);
    gl.VertexAttribPointer(kAttribPosition, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  if (color) ReadBack(target, r.x, r.y, r.w, r.h);
}

void Renderer::ReadBack(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
                        std::int32_t h) {
  if (!target.data) return;  // a window target: the frame is shown on Present
  if (!deferReadBack_) {
    ReadBackNow(target, x, y, w, h);
    return;
  }
  unreadTarget_ = target;
  unread_.Add({x, y, x + w, y + h});
}

void Renderer::FinishPending(bool draw) {
  const PixelRect r = unread_;
  unread_ = {};
  if (!draw || r.Empty()) return;
  context_->MakeCurrent();
  ReadBackNow(unreadTarget_, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
}

void Renderer::ReadBackNow(const PixelView& target, std::int32_t x, std::int32_t y,
                           std::int32_t w, std::int32_t h) {
  const Rect r = Intersect({x, y, w, h}, frame_.width, frame_.height);
  if (r.Empty()) return;
  const int bpp = BytesPerPixel(target.format);
  if (target.pitch < target.width * bpp)
    throw DxError(D3DRMERR_BADVALUE, "OpenGL: the target's rows are shorter than its width");
  const Api& gl = context_->api();
  GLenum format, type;
  PixelTransfer(target.format, format, type);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, frame_.fbo);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  std::uint8_t* first = target.data + static_cast<std::ptrdiff_t>(r.y) * target.pitch + r.x * bpp;
  if (target.pitch % bpp == 0) {
    gl.PixelStorei(GL_PACK_ROW_LENGTH, target.pitch / bpp);
    gl.ReadPixels(r.x, r.y, r.w, r.h, format, type, first);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
  } else {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(r.w) * r.h * bpp);
    gl.ReadPixels(r.x, r.y, r.w, r.h, format, type, rows.data());
    for (std::int32_t j = 0; j < r.h; ++j)
      std::memcpy(first + static_cast<std::ptrdiff_t>(j) * target.pitch,
                  rows.data() + static_cast<std::size_t>(j) * r.w * bpp,
                  static_cast<std::size_t>(r.w) * bpp);
  }
  // The screen's image beside a 16-bit target (PixelView::shown) gets the
  // same rows, widened.
  if (target.shown && target.format == PixelFormat::RGB565)
    for (std::int32_t j = r.y; j < r.y + r.h; ++j)
      Widen565Row(reinterpret_cast<const std::uint16_t*>(target.data + static_cast<std::ptrdiff_t>(j) * target.pitch) + r.x,
                  reinterpret_cast<std::uint32_t*>(target.shown + static_cast<std::ptrdiff_t>(j) * target.shownPitch) + r.x,
                  r.w);
}

void Renderer::Present() {
  context_->MakeCurrent();
  splitThisFrame_ = false;
  if (split_ == Split::Timed) {
    const auto now = std::chrono::steady_clock::now();
    if (lastPresent_ != std::chrono::steady_clock::time_point{})
      chooser_.Shown(std::chrono::duration<double>(now - lastPresent_).count());
    lastPresent_ = now;
  }
  if (frame_.window) {
    context_->SwapBuffers();
    // See-through faces blended in the window's 8 bits a channel are not
    // the 16-bit blend a 16-bit frame stores: from the next frame on, such
    // a chain draws into a frame object of RGB565 again and copies it.
    if (blendedInWindow565_) separate565_ = true;
    blendedInWindow565_ = false;
    return;
  }
  if (!frame_.fbo) return;  // nothing drawn yet
  const Api& gl = context_->api();
  int width = 0, height = 0;
  context_->DrawableSize(width, height);
  if (width <= 0 || height <= 0) {
    width = frame_.width;
    height = frame_.height;
  }
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, frame_.fbo);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // In a window of another shape (an emulated mode's window takes the
  // output's size) the frame keeps its aspect, black around it. Only the
  // bands beside the picture are cleared, every frame (a swap may hand back
  // a buffer of any earlier frame): the copy covers the rest, and clearing
  // the whole window first would write most of its pixels twice.
  const FitRect to = AspectFit(frame_.width, frame_.height, width, height);
  if (to.width != width || to.height != height) {
    gl.ClearColor(0, 0, 0, 1);
    gl.Enable(GL_SCISSOR_TEST);
    for (const FitRect& band : AspectBands(to, width, height)) {
      if (band.width <= 0 || band.height <= 0) continue;
      gl.Scissor(band.x, height - band.y - band.height, band.width, band.height);
      gl.Clear(GL_COLOR_BUFFER_BIT);
    }
  }
  gl.Disable(GL_SCISSOR_TEST);  // the scissor would clip the copy
  // The frame's row 0 is the top; the window's GL row 0 is the bottom.
  gl.BlitFramebuffer(0, 0, frame_.width, frame_.height, to.x, height - to.y, to.x + to.width,
                     height - to.y - to.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  context_->SwapBuffers();
  gl.BindFramebuffer(GL_FRAMEBUFFER, frame_.fbo);
}

}  // namespace fw::gl
