// OPENGL RENDERER: the retained-mode scene through OpenGL 3.3 core or 2.1.
// Meshes are uploaded once per id and revision, textures once per id, and
// kept until unused for a while. Memory targets are drawn into a
// framebuffer object whose row 0 is the picture's top row, so they are read
// back without a flip and pixel (x, y) means the same on both devices; a
// window target of the window's size is drawn into the window's own
// framebuffer (row 0 at the bottom), at either depth.
// 16-bit frames get the software device's ordered dither in the shader.
// LIMITATIONS: at most kMaxLights point lights per draw; see-through faces
// on a 16-bit frame are blended by the GL without the dither (so they may
// differ from the software device by one 5- or 6-bit step). DEPENDENCIES: a
// GL context (gl_context.h), the toolkit for the glyphs of text.
#include "platform/gl/gl_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/aspect_fit.h"
#include "platform/core/dx7.h"
#include "platform/core/dx_error.h"

namespace fw::gl {

namespace {

constexpr std::uint64_t kEvictAfter = 256;  // renders without use before a cache entry goes
constexpr int kVertexFloats = 11;           // position, normal, texcoord, light point

struct Rect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
};

Rect Intersect(Rect r, std::int32_t width, std::int32_t height) {
  const std::int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const std::int32_t x1 = std::min(r.x + r.w, width), y1 = std::min(r.y + r.h, height);
  return {x0, y0, x1 - x0, y1 - y0};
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

Renderer::Renderer(std::unique_ptr<Context> context) : context_(std::move(context)) {
  if (!context_) throw DxError(D3DRMERR_BADDEVICE, "OpenGL: no context");
  context_->MakeCurrent();
  EnsureObjects();
}

Renderer::~Renderer() {
  try {
    context_->MakeCurrent();
    DeleteAll();
  } catch (const DxError&) {
    // The context is gone; its objects went with it.
  }
}

void Renderer::EnsureObjects() {
  if (ready_) return;
  const Api& gl = context_->api();
  overlay_ = BuildOverlayProgram(gl, context_->core());
  if (context_->core()) {
    // A core profile draws nothing without a bound vertex array.
    if (!gl.GenVertexArrays || !gl.BindVertexArray)
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: the core context has no vertex arrays");
    gl.GenVertexArrays(1, &vertexArray_);
    gl.BindVertexArray(vertexArray_);
  }
  const float square[] = {0, 0, 1, 0, 0, 1, 1, 1};
  gl.GenBuffers(1, &quad_);
  gl.BindBuffer(GL_ARRAY_BUFFER, quad_);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof(square), square, GL_STATIC_DRAW);
  gl.Disable(GL_DITHER);  // the software device does not dither either
  ready_ = true;
}

void Renderer::DeleteAll() {
  if (!ready_) return;
  const Api& gl = context_->api();
  for (auto& [id, m] : meshes_) DeleteMesh(m);
  meshes_.clear();
  for (auto& [id, t] : textures_) gl.DeleteTextures(1, &t.name);
  textures_.clear();
  if (text_.texture) gl.DeleteTextures(1, &text_.texture);
  text_ = {};
  if (frame_.fbo) {
    gl.DeleteFramebuffers(1, &frame_.fbo);
    gl.DeleteRenderbuffers(1, &frame_.color);
    gl.DeleteRenderbuffers(1, &frame_.depth);
  }
  frame_ = {};
  gl.DeleteBuffers(1, &quad_);
  quad_ = 0;
  if (vertexArray_) gl.DeleteVertexArrays(1, &vertexArray_);
  vertexArray_ = 0;
  for (auto* programs : {&scene_, &sceneDither_})
    for (SceneProgram& p : *programs)
      if (p.program) gl.DeleteProgram(p.program);
  gl.DeleteProgram(overlay_.program);
  scene_ = {};
  sceneDither_ = {};
  overlay_ = {};
  ready_ = false;
}

const SceneProgram& Renderer::SceneFor(int lights, Shading shading, bool dithered) {
  if (shading == Shading::Unlit) lights = 0;  // lights nothing: one program for all
  const auto slot = static_cast<std::size_t>(lights) * 3 + static_cast<std::size_t>(shading);
  SceneProgram& p = (dithered ? sceneDither_ : scene_).at(slot);
  if (!p.program)
    p = BuildSceneProgram(context_->api(), context_->core(), dithered, lights, shading);
  return p;
}

void Renderer::Reset() {
  context_->MakeCurrent();
  DeleteAll();
  EnsureObjects();
}

void Renderer::ReplaceContext(std::unique_ptr<Context> context) {
  if (!context) throw DxError(D3DRMERR_BADDEVICE, "OpenGL: no context");
  meshes_.clear();
  textures_.clear();
  text_ = {};
  frame_ = {};
  vertexArray_ = quad_ = 0;
  scene_ = {};
  sceneDither_ = {};
  overlay_ = {};
  ready_ = false;
  context_ = std::move(context);
  context_->MakeCurrent();
  EnsureObjects();
}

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
      if (frame_.fbo) {
        gl.DeleteFramebuffers(1, &frame_.fbo);
        gl.DeleteRenderbuffers(1, &frame_.color);
        gl.DeleteRenderbuffers(1, &frame_.depth);
      }
      frame_ = {};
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
      gl.Disable(GL_SCISSOR_TEST);
      gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      gl.DepthMask(GL_TRUE);
      gl.ClearColor(0, 0, 0, 1);
      gl.ClearDepth(1.0);
      gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return;
  }
  if (frame_.fbo == 0 || frame_.width != target.width || frame_.height != target.height ||
      frame_.format != target.format) {
    if (frame_.fbo) {
      gl.DeleteFramebuffers(1, &frame_.fbo);
      gl.DeleteRenderbuffers(1, &frame_.color);
      gl.DeleteRenderbuffers(1, &frame_.depth);
    }
    frame_ = {};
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
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DepthMask(GL_TRUE);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearDepth(1.0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  gl.BindFramebuffer(GL_FRAMEBUFFER, frame_.fbo);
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
  gl.Enable(GL_SCISSOR_TEST);
  gl.Scissor(r.x, GlRow(r.y, r.h), r.w, r.h);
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
    gl.UseProgram(overlay_.program);
    const float all[4] = {-1, -1, 1, 1};
    gl.Uniform4fv(overlay_.rect, 1, all);
    gl.Uniform1i(overlay_.fill, 1);
    gl.Uniform1i(overlay_.dither, 1);
    gl.Uniform1f(overlay_.ditherTop, DitherTop());
    gl.Uniform4fv(overlay_.color, 1, rgb);
    gl.BindBuffer(GL_ARRAY_BUFFER, quad_);
    gl.EnableVertexAttribArray(kAttribPosition);
    gl.VertexAttribPointer(kAttribPosition, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  gl.Disable(GL_SCISSOR_TEST);
  if (color) ReadBack(target, r.x, r.y, r.w, r.h);
}

Renderer::MeshEntry& Renderer::MeshFor(const Direct3DRMMeshBuilder3& mesh) {
  auto [it, added] = meshes_.try_emplace(mesh.id());
  MeshEntry& e = it->second;
  e.lastUsed = renderCount_;
  if (!added && e.revision == mesh.revision()) return e;

  const Api& gl = context_->api();
  const auto& positions = mesh.positions();
  const auto& normals = mesh.normals();
  const auto& texcoords = mesh.texcoords();
  std::vector<float> vertices(positions.size() * kVertexFloats, 0.0f);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    float* v = &vertices[i * kVertexFloats];
    std::copy(positions[i].begin(), positions[i].end(), v);
    if (i < normals.size()) std::copy(normals[i].begin(), normals[i].end(), v + 3);
    if (i < texcoords.size()) std::copy(texcoords[i].begin(), texcoords[i].end(), v + 6);
    std::copy(positions[i].begin(), positions[i].end(), v + 8);
  }
  // Triangles that name a vertex the mesh does not have are left out
  // rather than read past the buffer.
  std::vector<std::uint32_t> indices;
  e.groups.clear();
  for (const RMMeshGroup& g : mesh.groups()) {
    GroupRange range{static_cast<GLsizei>(indices.size()), 0, g.material};
    for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) {
      const std::uint32_t a = g.indices[t], b = g.indices[t + 1], c = g.indices[t + 2];
      if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
      indices.insert(indices.end(), {a, b, c});
    }
    range.count = static_cast<GLsizei>(indices.size()) - range.first;
    if (range.count > 0) e.groups.push_back(range);
  }
  if (!e.vertices) gl.GenBuffers(1, &e.vertices);
  if (!e.indices) gl.GenBuffers(1, &e.indices);
  gl.BindBuffer(GL_ARRAY_BUFFER, e.vertices);
  gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                vertices.data(), GL_STATIC_DRAW);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, e.indices);
  gl.BufferData(GL_ELEMENT_ARRAY_BUFFER,
                static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)), indices.data(),
                GL_STATIC_DRAW);
  e.revision = mesh.revision();
  e.flatReady = false;
  ++meshUploads_;
  return e;
}

void Renderer::PrepareFlat(const Direct3DRMMeshBuilder3& mesh, MeshEntry& e) {
  if (e.flatReady) return;
  const auto& positions = mesh.positions();
  const auto& normals = mesh.normals();
  const auto& texcoords = mesh.texcoords();
  // Same triangles as the indexed buffer; the normal is the sum of the
  // corners' normals (normalised after the transform), the light point
  // their mean.
  std::vector<float> vertices;
  e.flatGroups.clear();
  GLsizei corner = 0;
  for (const RMMeshGroup& g : mesh.groups()) {
    GroupRange range{corner, 0, g.material};
    for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) {
      const std::uint32_t idx[3] = {g.indices[t], g.indices[t + 1], g.indices[t + 2]};
      if (idx[0] >= positions.size() || idx[1] >= positions.size() || idx[2] >= positions.size())
        continue;
      std::array<float, 3> centre{0, 0, 0}, normal{0, 0, 0};
      for (std::uint32_t i : idx)
        for (int k = 0; k < 3; ++k) {
          centre[k] += positions[i][k];
          if (i < normals.size()) normal[k] += normals[i][k];
        }
      for (float& c : centre) c /= 3.0f;
      for (std::uint32_t i : idx) {
        vertices.insert(vertices.end(), positions[i].begin(), positions[i].end());
        vertices.insert(vertices.end(), normal.begin(), normal.end());
        if (i < texcoords.size())
          vertices.insert(vertices.end(), texcoords[i].begin(), texcoords[i].end());
        else
          vertices.insert(vertices.end(), {0.0f, 0.0f});
        vertices.insert(vertices.end(), centre.begin(), centre.end());
      }
      corner += 3;
    }
    range.count = corner - range.first;
    if (range.count > 0) e.flatGroups.push_back(range);
  }
  const Api& gl = context_->api();
  if (!e.flatVertices) gl.GenBuffers(1, &e.flatVertices);
  gl.BindBuffer(GL_ARRAY_BUFFER, e.flatVertices);
  gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                vertices.data(), GL_STATIC_DRAW);
  e.flatReady = true;
}

void Renderer::DeleteMesh(MeshEntry& e) {
  const Api& gl = context_->api();
  gl.DeleteBuffers(1, &e.vertices);
  gl.DeleteBuffers(1, &e.indices);
  if (e.flatVertices) gl.DeleteBuffers(1, &e.flatVertices);
  e = {};
}

GLuint Renderer::TextureFor(const Direct3DRMTexture3& texture) {
  auto [it, added] = textures_.try_emplace(texture.id());
  TextureEntry& e = it->second;
  e.lastUsed = renderCount_;
  if (!added) return e.name;
  const Api& gl = context_->api();
  gl.GenTextures(1, &e.name);
  gl.BindTexture(GL_TEXTURE_2D, e.name);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const auto expected = static_cast<std::size_t>(std::max(texture.width(), 0)) *
                        static_cast<std::size_t>(std::max(texture.height(), 0));
  if (expected == 0 || texture.texels().size() < expected) {
    // A texture without its texels draws as white, i.e. the material alone.
    const std::uint32_t white = 0xFFFFFFFFu;
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  &white);
  } else {
    // Texels are 0xAARRGGBB, rows top first: texture row 0 is v = 0. Without
    // alpha the A byte means nothing, so the GL keeps no alpha (reads 1).
    gl.TexImage2D(GL_TEXTURE_2D, 0, texture.hasAlpha() ? GL_RGBA8 : GL_RGB8, texture.width(),
                  texture.height(), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  texture.texels().data());
  }
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  ++textureUploads_;
  return e.name;
}

void Renderer::Render(const PixelView& target, const RMFrameSetup& setup) {
  context_->MakeCurrent();
  EnsureObjects();
  BindFrame(target);
  ++renderCount_;
  const Rect view = Intersect({setup.x, setup.y, setup.width, setup.height}, frame_.width,
                              frame_.height);
  if (view.Empty() || setup.width <= 0 || setup.height <= 0) return;
  if (!(setup.back > setup.front) || !(setup.tanHalfFovY > 0.0f))
    throw DxError(D3DRMERR_BADVALUE, "OpenGL: the viewport's clipping planes or field are invalid");

  const Api& gl = context_->api();
  gl.Viewport(setup.x, GlRow(setup.y, setup.height), setup.width, setup.height);
  gl.Enable(GL_SCISSOR_TEST);  // nothing outside the viewport is touched
  gl.Scissor(view.x, GlRow(view.y, view.h), view.w, view.h);
  gl.Enable(GL_DEPTH_TEST);
  gl.DepthFunc(GL_LESS);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, frame_.writeAlpha);
  // Clockwise on screen is the front. A frame object's y runs down the
  // screen, where a clockwise triangle has the positive area GL calls CCW;
  // the window's runs up, as the screen's does.
  gl.Enable(GL_CULL_FACE);
  gl.CullFace(GL_BACK);
  gl.FrontFace(frame_.window ? GL_CW : GL_CCW);
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  const RMProjection p = ProjectionOf(setup);
  // In a frame object y is negated: camera y runs up, its rows run down.
  const float projection[4] = {p.xScale, frame_.window ? p.yScale : -p.yScale, p.zScale,
                               p.front};
  float lightPositions[kMaxLights * 3] = {};
  float lightColors[kMaxLights * 3] = {};
  const int lightCount = static_cast<int>(std::min<std::size_t>(setup.lights.size(), kMaxLights));
  for (int i = 0; i < lightCount; ++i) {
    std::copy(setup.lights[i].position.begin(), setup.lights[i].position.end(),
              &lightPositions[i * 3]);
    std::copy(setup.lights[i].color.begin(), setup.lights[i].color.end(), &lightColors[i * 3]);
  }
  // 16-bit frames: opaque faces through the dithering program, blended
  // ones through the plain one. Each program in use gets the frame's values.
  const bool dither = frame_.format == PixelFormat::RGB565;
  // The program's light arrays hold exactly its lights (one unused slot
  // when there are none, which the compiler drops: a location of -1, which
  // GL ignores).
  auto useProgram = [&](const SceneProgram& program, bool dithered) {
    gl.UseProgram(program.program);
    gl.Uniform4fv(program.projection, 1, projection);
    gl.Uniform3fv(program.lightPosition, std::max(lightCount, 1), lightPositions);
    gl.Uniform3fv(program.lightColor, std::max(lightCount, 1), lightColors);
    gl.Uniform3fv(program.ambient, 1, setup.ambient.data());
    gl.Uniform1i(program.texture, 0);
    if (dithered) gl.Uniform1f(program.ditherTop, DitherTop());
  };
  gl.ActiveTexture(GL_TEXTURE0);
  const GLint filter = setup.textureQuality == D3DRMTEXTURE_LINEAR ? GL_LINEAR : GL_NEAREST;

  gl.EnableVertexAttribArray(kAttribPosition);
  gl.EnableVertexAttribArray(kAttribNormal);
  gl.EnableVertexAttribArray(kAttribTexcoord);
  gl.EnableVertexAttribArray(kAttribLightPoint);
  const auto stride = static_cast<GLsizei>(kVertexFloats * sizeof(float));
  auto attributes = [&](GLuint buffer) {
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.VertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    gl.VertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, stride,
                           reinterpret_cast<const void*>(3 * sizeof(float)));
    gl.VertexAttribPointer(kAttribTexcoord, 2, GL_FLOAT, GL_FALSE, stride,
                           reinterpret_cast<const void*>(6 * sizeof(float)));
    gl.VertexAttribPointer(kAttribLightPoint, 3, GL_FLOAT, GL_FALSE, stride,
                           reinterpret_cast<const void*>(8 * sizeof(float)));
  };
  const RMMaterial fallback;
  // Opaque faces first, then see-through ones over them without hiding
  // what lies behind, in the software device's order.
  for (int pass = 0; pass < 2; ++pass) {
    const bool blendPass = pass == 1;
    if (blendPass) {
      gl.Enable(GL_BLEND);
      gl.DepthMask(GL_FALSE);
    } else {
      gl.Disable(GL_BLEND);
      gl.DepthMask(GL_TRUE);
    }
    const bool dithered = dither && !blendPass;
    const SceneProgram* programFor = nullptr;
    for (const RMDrawItem& item : setup.items) {
      if (!item.mesh) continue;
      const Direct3DRMMeshBuilder3& mesh = *item.mesh;
      const auto& materials = mesh.materials();
      auto materialOf = [&](const GroupRange& g) -> const RMMaterial& {
        return g.material < materials.size() ? materials[g.material] : fallback;
      };
      auto blended = [&](const RMMaterial& m) { return MaterialBlends(m, setup.renderMode); };
      MeshEntry& entry = MeshFor(mesh);
      bool any = false;
      for (const GroupRange& g : entry.groups) any = any || blended(materialOf(g)) == blendPass;
      if (!any) continue;
      const std::int32_t quality = EffectiveQuality(mesh, setup.quality);
      const bool lit = QualityLit(quality);
      const bool flat = lit && QualityFlat(quality);
      if (flat) PrepareFlat(mesh, entry);
      const Shading shading = !lit ? Shading::Unlit : flat ? Shading::Flat : Shading::Gouraud;
      const SceneProgram& program = SceneFor(lightCount, shading, dithered);
      if (&program != programFor) {
        programFor = &program;
        useProgram(program, dithered);
      }
      gl.UniformMatrix4fv(program.modelToCamera, 1, GL_FALSE, item.modelToCamera.m.data());
      const Matrix4 inverse = AffineInverse(item.modelToCamera);
      gl.UniformMatrix4fv(program.normalToCamera, 1, GL_TRUE, inverse.m.data());
      attributes(flat ? entry.flatVertices : entry.vertices);
      gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, entry.indices);

      for (const GroupRange& g : flat ? entry.flatGroups : entry.groups) {
        const RMMaterial& m = materialOf(g);
        if (blended(m) != blendPass) continue;
        if (blendPass && dither && frame_.window) blendedInWindow565_ = true;
        gl.Uniform4fv(program.diffuse, 1, m.diffuse.data());
        gl.Uniform3fv(program.specular, 1, m.specular.data());
        gl.Uniform1f(program.power, m.power);
        gl.Uniform3fv(program.emissive, 1, m.emissive.data());
        if (m.texture) {
          gl.BindTexture(GL_TEXTURE_2D, TextureFor(*m.texture));
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
          gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
          gl.Uniform1i(program.textured, 1);
        } else {
          gl.Uniform1i(program.textured, 0);
        }
        if (flat) {
          gl.DrawArrays(GL_TRIANGLES, g.first, g.count);
        } else {
          gl.DrawElements(GL_TRIANGLES, g.count, GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(g.first) *
                                                        sizeof(std::uint32_t)));
        }
      }
    }
  }
  gl.DisableVertexAttribArray(kAttribNormal);
  gl.DisableVertexAttribArray(kAttribTexcoord);
  gl.DisableVertexAttribArray(kAttribLightPoint);
  gl.DepthMask(GL_TRUE);
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_DEPTH_TEST);
  ReadBack(target, view.x, view.y, view.w, view.h);
  if (renderCount_ % 64 == 0) EvictStale();
}

void Renderer::EvictStale() {
  const Api& gl = context_->api();
  for (auto it = meshes_.begin(); it != meshes_.end();) {
    if (renderCount_ - it->second.lastUsed > kEvictAfter) {
      DeleteMesh(it->second);
      it = meshes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (renderCount_ - it->second.lastUsed > kEvictAfter) {
      gl.DeleteTextures(1, &it->second.name);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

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
  gl.UseProgram(overlay_.program);
  // The rectangle in clip space, top first: a frame object's row 0 is clip
  // y -1, the window's top row clip y +1.
  const auto fw = static_cast<float>(frame_.width), fh = static_cast<float>(frame_.height);
  const float flip = frame_.window ? -1.0f : 1.0f;
  const float rect[4] = {2.0f * text_.left / fw - 1.0f, flip * (2.0f * text_.top / fh - 1.0f),
                         2.0f * (text_.left + text_.width) / fw - 1.0f,
                         flip * (2.0f * (text_.top + text_.height) / fh - 1.0f)};
  gl.Uniform4fv(overlay_.rect, 1, rect);
  gl.Uniform1i(overlay_.fill, 0);
  gl.Uniform1i(overlay_.dither, 0);
  gl.Uniform1i(overlay_.texture, 0);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, text_.texture);
  gl.BindBuffer(GL_ARRAY_BUFFER, quad_);
  gl.EnableVertexAttribArray(kAttribPosition);
  gl.VertexAttribPointer(kAttribPosition, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  ReadBack(target, text_.left, text_.top, text_.width, text_.height);
}

void Renderer::Present() {
  context_->MakeCurrent();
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
  gl.Disable(GL_SCISSOR_TEST);  // the scissor would clip the copy
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, frame_.fbo);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // In a window of another shape (an emulated mode's window takes the
  // output's size) the frame keeps its aspect, black around it.
  const FitRect to = AspectFit(frame_.width, frame_.height, width, height);
  if (to.width != width || to.height != height) {
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
  }
  // The frame's row 0 is the top; the window's GL row 0 is the bottom.
  gl.BlitFramebuffer(0, 0, frame_.width, frame_.height, to.x, height - to.y, to.x + to.width,
                     height - to.y - to.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  context_->SwapBuffers();
  gl.BindFramebuffer(GL_FRAMEBUFFER, frame_.fbo);
}

}  // namespace fw::gl
