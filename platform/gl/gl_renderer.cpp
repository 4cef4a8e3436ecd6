// OPENGL RENDERER: the retained-mode scene through OpenGL 3.3 core or 2.1.
// This file holds the GL objects' life (made, released, forgotten with a
// reset context) and Render: a named set-up of the render state, then the
// opaque faces' pass and the see-through faces' pass. The frame (bind,
// clear, read-back, present) is gl_frame.cpp, the mesh and texture caches
// gl_caches.cpp, text gl_text.cpp.
// Memory targets are drawn into a framebuffer object whose row 0 is the
// picture's top row, so they are read back without a flip and pixel (x, y)
// means the same on both devices; a window target of the window's size is
// drawn into the window's own framebuffer (row 0 at the bottom), at either
// depth. 16-bit frames get the software device's ordered dither in the
// shader.
// LIMITATIONS: at most kMaxLights point lights per draw; see-through faces
// on a 16-bit frame are blended by the GL without the dither (so they may
// differ from the software device by one 5- or 6-bit step). DEPENDENCIES: a
// GL context (gl_context.h), the toolkit for the glyphs of text.
#include "platform/gl/gl_renderer.h"

#include <malloc.h>

#include <algorithm>

#include "platform/core/dx7.h"
#include "platform/core/dx_error.h"
#include "platform/gl/gl_rect.h"

namespace fw::gl {

Renderer::Renderer(std::unique_ptr<Context> context) : context_(std::move(context)) {
  if (!context_) throw DxError(D3DRMERR_BADDEVICE, "OpenGL: no context");
  context_->MakeCurrent();
  EnsureObjects();
  GLint side = 0;
  context_->api().GetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  maxTextureSide_ = side > 0 ? side : 64;  // 64: the least any GL offers
}

Renderer::~Renderer() {
  try {
    context_->MakeCurrent();
    ReleaseObjects();
  } catch (const DxError&) {
    // The context is gone; its objects went with it.
  }
}

void Renderer::EnsureObjects() {
  if (objects_.ready) return;
  const Api& gl = context_->api();
  objects_.overlay = BuildOverlayProgram(gl, context_->core());
  if (context_->core()) {
    // A core profile draws nothing without a bound vertex array.
    if (!gl.GenVertexArrays || !gl.BindVertexArray)
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: the core context has no vertex arrays");
    gl.GenVertexArrays(1, &objects_.vertexArray);
    gl.BindVertexArray(objects_.vertexArray);
  }
  const float square[] = {0, 0, 1, 0, 0, 1, 1, 1};
  gl.GenBuffers(1, &objects_.quad);
  gl.BindBuffer(GL_ARRAY_BUFFER, objects_.quad);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof(square), square, GL_STATIC_DRAW);
  gl.Disable(GL_DITHER);  // the software device does not dither either
  objects_.ready = true;
}

void Renderer::ReleaseObjects() {
  if (!objects_.ready) return;
  const Api& gl = context_->api();
  for (auto& [id, m] : objects_.meshes) DeleteMesh(m);
  for (auto& [id, t] : objects_.textures) gl.DeleteTextures(1, &t.name);
  if (text_.texture) gl.DeleteTextures(1, &text_.texture);
  ReleaseFrame();
  gl.DeleteBuffers(1, &objects_.quad);
  if (objects_.vertexArray) gl.DeleteVertexArrays(1, &objects_.vertexArray);
  for (auto* programs : {&objects_.scene, &objects_.sceneDither})
    for (SceneProgram& p : *programs)
      if (p.program) gl.DeleteProgram(p.program);
  gl.DeleteProgram(objects_.overlay.program);
  objects_ = {};
}

void Renderer::ReleaseWorkingMemory() {
  try {
    context_->MakeCurrent();
  } catch (const DxError&) {
    return;  // no context to reach: what it holds goes with it
  }
  const Api& gl = context_->api();
  for (auto& [id, m] : objects_.meshes) DeleteMesh(m);
  objects_.meshes.clear();
  for (auto& [id, t] : objects_.textures) gl.DeleteTextures(1, &t.name);
  objects_.textures.clear();
  // The driver frees a buffer once the GL is done with it (the device
  // then gives the freed pages back to the system).
  gl.Finish();
}

void Renderer::CloseContext() {
  try {
    context_->MakeCurrent();
    ReleaseObjects();
    context_->api().Finish();
  } catch (const DxError&) {
    objects_ = {};  // the context cannot be reached: its objects go with it
  }
  context_->Close();
  unread_ = {};
  // What the driver freed (its copies of the buffers and textures, the
  // context's frame and working arrays) goes back to the system.
  malloc_trim(0);
}

const SceneProgram& Renderer::SceneFor(int lights, Shading shading, bool dithered,
                                       bool textured) {
  if (shading == Shading::Unlit) lights = 0;  // lights nothing: one program for all
  const auto slot = (static_cast<std::size_t>(lights) * 3 + static_cast<std::size_t>(shading)) * 2 +
                    (textured ? 1 : 0);
  SceneProgram& p = (dithered ? objects_.sceneDither : objects_.scene).at(slot);
  if (!p.program)
    p = BuildSceneProgram(context_->api(), context_->core(), dithered, lights, shading, textured);
  return p;
}

void Renderer::Reset() {
  context_->MakeCurrent();
  ReleaseObjects();
  EnsureObjects();
}

void Renderer::ReplaceContext(std::unique_ptr<Context> context) {
  if (!context) throw DxError(D3DRMERR_BADDEVICE, "OpenGL: no context");
  objects_ = {};  // they went with the old context
  context_ = std::move(context);
  context_->MakeCurrent();
  EnsureObjects();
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

  SetupRenderState(setup, view.x, view.y, view.w, view.h);
  // A frame for the window that is split (SplitFrames): once a frame the
  // driver is handed what has been sent so far.
  drawn_ = 0;
  splitAt_ = -1;
  const bool split =
      split_ == Split::Always || (split_ == Split::Timed && chooser_.Split());
  if (split && !target.data && !splitThisFrame_) {
    long triangles = 0;
    for (const RMDrawItem& item : setup.items)
      if (item.mesh)
        for (const GroupRange& g : MeshFor(*item.mesh).groups) triangles += g.count / 3;
    splitAt_ = triangles * kSplitShareNum / kSplitShareDen;
  }
  const SceneUniforms uniforms = UniformsOf(setup);
  // Opaque faces first, then see-through ones over them without hiding
  // what lies behind, in the software device's order.
  DrawPass(setup, uniforms, false);
  DrawPass(setup, uniforms, true);
  EndRenderState();
  ReadBack(target, view.x, view.y, view.w, view.h);
  if (renderCount_ % 64 == 0) EvictStale();
}

// What every scene draw of a render assumes: the viewport, nothing drawn
// outside it, the depth test, front faces culled the screen's way, the
// blend see-through faces use, texture unit 0, the vertex attributes on.
void Renderer::SetupRenderState(const RMFrameSetup& setup, std::int32_t viewX,
                                std::int32_t viewY, std::int32_t viewW, std::int32_t viewH) {
  const Api& gl = context_->api();
  gl.Viewport(setup.x, GlRow(setup.y, setup.height), setup.width, setup.height);
  ScissorTo(viewX, viewY, viewW, viewH);  // nothing outside the viewport is touched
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
  gl.ActiveTexture(GL_TEXTURE0);
  gl.EnableVertexAttribArray(kAttribPosition);
  gl.EnableVertexAttribArray(kAttribNormal);
  gl.EnableVertexAttribArray(kAttribTexcoord);
  gl.EnableVertexAttribArray(kAttribLightPoint);
}

Renderer::SceneUniforms Renderer::UniformsOf(const RMFrameSetup& setup) const {
  SceneUniforms u;
  const RMProjection p = ProjectionOf(setup);
  // In a frame object y is negated: camera y runs up, its rows run down.
  u.projection[0] = p.xScale;
  u.projection[1] = frame_.window ? p.yScale : -p.yScale;
  u.projection[2] = p.zScale;
  u.projection[3] = p.front;
  u.lightCount = static_cast<int>(std::min<std::size_t>(setup.lights.size(), kMaxLights));
  for (int i = 0; i < u.lightCount; ++i) {
    std::copy(setup.lights[i].position.begin(), setup.lights[i].position.end(),
              &u.lightPositions[i * 3]);
    std::copy(setup.lights[i].color.begin(), setup.lights[i].color.end(), &u.lightColors[i * 3]);
  }
  return u;
}

// Each program in use gets the frame's values. Its light arrays hold
// exactly its lights (one unused slot when there are none, which the
// compiler drops: a location of -1, which GL ignores).
void Renderer::UseSceneProgram(const SceneProgram& program, const SceneUniforms& u,
                               const RMFrameSetup& setup, bool dithered) {
  const Api& gl = context_->api();
  gl.UseProgram(program.program);
  gl.Uniform4fv(program.projection, 1, u.projection);
  gl.Uniform3fv(program.lightPosition, std::max(u.lightCount, 1), u.lightPositions);
  gl.Uniform3fv(program.lightColor, std::max(u.lightCount, 1), u.lightColors);
  gl.Uniform3fv(program.ambient, 1, setup.ambient.data());
  gl.Uniform1i(program.texture, 0);
  if (dithered) gl.Uniform1f(program.ditherTop, DitherTop());
}

void Renderer::BindVertices(GLuint buffer) {
  const Api& gl = context_->api();
  const auto stride = static_cast<GLsizei>(kVertexFloats * sizeof(float));
  gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl.VertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  gl.VertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, stride,
                         reinterpret_cast<const void*>(3 * sizeof(float)));
  gl.VertexAttribPointer(kAttribTexcoord, 2, GL_FLOAT, GL_FALSE, stride,
                         reinterpret_cast<const void*>(6 * sizeof(float)));
  gl.VertexAttribPointer(kAttribLightPoint, 3, GL_FLOAT, GL_FALSE, stride,
                         reinterpret_cast<const void*>(8 * sizeof(float)));
}

// One pass over the items: the groups whose material is opaque, or (the
// blend pass) see-through, blended over what is there without writing the
// depth. 16-bit frames draw opaque faces through the dithering program,
// blended ones through the plain one.
void Renderer::DrawPass(const RMFrameSetup& setup, const SceneUniforms& uniforms,
                        bool blendPass) {
  const Api& gl = context_->api();
  if (blendPass) {
    gl.Enable(GL_BLEND);
    gl.DepthMask(GL_FALSE);
  } else {
    gl.Disable(GL_BLEND);
    gl.DepthMask(GL_TRUE);
  }
  const bool dither = frame_.format == PixelFormat::RGB565;
  const bool dithered = dither && !blendPass;
  const GLint filter = setup.textureQuality == D3DRMTEXTURE_LINEAR ? GL_LINEAR : GL_NEAREST;
  const RMMaterial fallback;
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
    const Matrix4 inverse = AffineInverse(item.modelToCamera);
    BindVertices(flat ? entry.flatVertices : entry.vertices);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, entry.indices);

    // Textured and untextured groups draw through programs of their own;
    // each program an item's groups use gets the item's matrices.
    const SceneProgram* placed = nullptr;
    for (const GroupRange& g : flat ? entry.flatGroups : entry.groups) {
      const RMMaterial& m = materialOf(g);
      if (blended(m) != blendPass) continue;
      if (blendPass && dither && frame_.window) blendedInWindow565_ = true;
      const SceneProgram& program =
          SceneFor(uniforms.lightCount, shading, dithered, m.texture != nullptr);
      if (&program != programFor) {
        programFor = &program;
        UseSceneProgram(program, uniforms, setup, dithered);
      }
      if (&program != placed) {
        placed = &program;
        gl.UniformMatrix4fv(program.modelToCamera, 1, GL_FALSE, item.modelToCamera.m.data());
        gl.UniformMatrix4fv(program.normalToCamera, 1, GL_TRUE, inverse.m.data());
      }
      gl.Uniform4fv(program.diffuse, 1, m.diffuse.data());
      gl.Uniform3fv(program.specular, 1, m.specular.data());
      gl.Uniform1f(program.power, m.power);
      gl.Uniform3fv(program.emissive, 1, m.emissive.data());
      if (m.texture) {
        gl.BindTexture(GL_TEXTURE_2D, TextureFor(*m.texture));
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
      }
      auto draw = [&](GLsizei first, GLsizei count) {
        if (count <= 0) return;
        if (flat) {
          gl.DrawArrays(GL_TRIANGLES, first, count);
        } else {
          gl.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(first) *
                                                        sizeof(std::uint32_t)));
        }
      };
      // Both kinds of draw take whole triangles: the same ones, in the same
      // order, drawn in two parts around the flush.
      const long triangles = g.count / 3;
      if (splitAt_ >= drawn_ && splitAt_ < drawn_ + triangles) {
        const auto head = static_cast<GLsizei>(3 * (splitAt_ - drawn_));
        draw(g.first, head);
        gl.Flush();
        splitAt_ = -1;
        splitThisFrame_ = true;
        ++splitFlushes_;
        draw(g.first + head, g.count - head);
      } else {
        draw(g.first, g.count);
      }
      drawn_ += triangles;
    }
  }
}

// The state others (clears, text, the next render) do not expect: off
// again. The position attribute stays on for the overlay's quad. The
// scissor is left as it is: every user sets its own (ScissorTo).
void Renderer::EndRenderState() {
  const Api& gl = context_->api();
  gl.DisableVertexAttribArray(kAttribNormal);
  gl.DisableVertexAttribArray(kAttribTexcoord);
  gl.DisableVertexAttribArray(kAttribLightPoint);
  gl.DepthMask(GL_TRUE);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_DEPTH_TEST);
}

}  // namespace fw::gl
