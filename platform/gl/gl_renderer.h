// The retained-mode renderer through OpenGL: draws the same RMFrameSetup
// as the software renderer. A memory target is drawn into a framebuffer
// object of its size and pixel format (RGB565 for 16-bit targets, so the
// 16-bit look is the same on both devices) and gets the picture read back
// after every Clear, Render and DrawText, or, with DeferReadBack, only
// when someone else uses the surface (the device's pending drawing). A
// window target (a PixelView without memory) is drawn straight into the
// window's framebuffer when it is of the window's size, 16-bit frames with
// every colour already a 16-bit one; otherwise (a window of another size,
// or a 16-bit chain once it has blended see-through faces) into a
// framebuffer object that Present copies into the window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/toolkit.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/gl_shaders.h"
#include "platform/gl/gl_split.h"
#include "platform/rm/rm_renderer.h"

namespace fw::gl {

class Renderer final : public RMRenderer {
 public:
  explicit Renderer(std::unique_ptr<Context> context);
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void Clear(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
             std::int32_t h, std::int32_t flags, std::array<float, 3> background) override;
  void Render(const PixelView& target, const RMFrameSetup& setup) override;
  // From now on a memory target's pixels are read back once, when the
  // surface is next used by someone else (Pending, FinishPending), not
  // after each Clear and Render.
  void DeferReadBack() { deferReadBack_ = true; }
  bool Pending() const override { return !unread_.Empty(); }
  void FinishPending(bool draw) override;
  // Uploads are one level of 4 bytes a texel, up to GL_MAX_TEXTURE_SIZE.
  std::int32_t MaxTextureSide() const override { return maxTextureSide_; }
  std::uint32_t TextureCopyBytesPerTexel() const override { return 4; }
  // Per triangle drawn, the index buffer and the driver's frame (measured
  // with Mesa's llvmpipe at the peak of 1 M and 4 M triangle scenes, less
  // the mesh's own 12 bytes); per vertex the 32-byte buffer and the
  // driver's vertex outputs.
  std::uint32_t MeshBytesPerTriangle() const override { return 172; }
  std::uint32_t MeshBytesPerVertex() const override { return 96; }

  // Draws text exactly as the toolkit draws it on a memory surface of the
  // target's format; the glyph image is remade only when the text, colour
  // or place changes.
  void DrawText(Toolkit& toolkit, const PixelView& target, std::int32_t x, std::int32_t y,
                const std::string& text, std::int32_t packedColor);
  // Shows the frame in the window (copying it there first when it was
  // drawn apart); whether that waits for the vertical refresh is the
  // context's swap interval.
  void Present();
  // The target is lost (the screen taken during a run): the meshes' and
  // textures' uploads are given back, made again by the next frame.
  void ReleaseWorkingMemory() override;
  // The window is about to be destroyed: every GL object is deleted while
  // the context can still be made current, the driver is waited for, the
  // context is destroyed with what the driver keeps for it, and the freed
  // memory goes back to the system. Every later call that needs the GL
  // throws DDERR_SURFACELOST. Throws nothing.
  void CloseContext();
  // Drops every GL object and makes them again (the frame's contents are
  // undefined afterwards).
  void Reset();
  // Goes on with a new context after the old one was reset: the old
  // objects are forgotten, not deleted, and made again in the new one.
  void ReplaceContext(std::unique_ptr<Context> context);

  // How frames for the window reach the driver. Split: each frame's first
  // render hands the driver its first three fifths of the triangles with a
  // glFlush and sends the rest while the driver rasterizes them (Mesa's
  // llvmpipe bins on the calling thread and rasterizes only what has been
  // flushed, so a frame sent whole waits at the swap for all of its
  // rasterizing). Once a frame only: every flush costs the driver's threads
  // a hand-over. Never: frames are sent whole (paced chains, which wait for
  // the refresh anyway). Always: every frame is split. Timed: unpaced
  // chains, split or whole as the frames come faster (SplitChooser, by the
  // time from one Present to the next). Memory targets are never split.
  enum class Split { Never, Always, Timed };
  void SplitFrames(Split split) { split_ = split; }
  Split SplitMode() const { return split_; }
  Context& context() { return *context_; }
  // Counts of uploads so far, to check that caches hold.
  int MeshUploads() const { return meshUploads_; }
  int TextureUploads() const { return textureUploads_; }
  int TextUploads() const { return textUploads_; }
  // Frames split so far (SplitFrames).
  int SplitFlushes() const { return splitFlushes_; }

 private:
  struct GroupRange {
    GLsizei first = 0;  // in indices
    GLsizei count = 0;
    std::uint32_t material = 0;
  };
  struct MeshEntry {
    std::uint64_t revision = 0;
    GLuint vertices = 0;
    GLuint indices = 0;
    std::vector<GroupRange> groups;  // into indices
    // Lit flat shading: every corner its own vertex, lit at the face's
    // centre; made on first use. Ranges are in vertices.
    GLuint flatVertices = 0;
    std::vector<GroupRange> flatGroups;
    bool flatReady = false;
    std::uint64_t lastUsed = 0;
  };
  struct TextureEntry {
    GLuint name = 0;
    std::uint64_t lastUsed = 0;
  };
  struct Frame {
    GLuint fbo = 0, color = 0, depth = 0;
    std::int32_t width = 0, height = 0;
    PixelFormat format = PixelFormat::XRGB8888;
    // Drawn into the window's own framebuffer (fbo 0), whose GL row 0 is
    // the picture's bottom row.
    bool window = false;
    GLboolean writeAlpha = GL_FALSE;  // the window framebuffer has no alpha to keep
  };
  struct TextOverlay {
    std::string text;
    std::int32_t x = 0, y = 0, color = 0;
    PixelFormat format = PixelFormat::XRGB8888;
    std::int32_t frameWidth = 0, frameHeight = 0;
    bool valid = false;
    GLuint texture = 0;
    std::int32_t left = 0, top = 0, width = 0, height = 0;  // glyph box on the frame
  };
  // A frame is split after this share of its triangles.
  static constexpr long kSplitShareNum = 3, kSplitShareDen = 5;
  // By light count, shading and whether faces are textured.
  static constexpr std::size_t kScenePrograms = (kMaxLights + 1) * 3 * 2;
  // A vertex: position, normal, texcoord, light point.
  static constexpr int kVertexFloats = 11;
  // Every GL object the renderer has made, in one place: released together
  // (ReleaseObjects) or, when the context they lived in was reset and took
  // them with it, forgotten together (objects_ = {}).
  struct Objects {
    bool ready = false;  // the programs, vertex array and quad exist
    // By light count and shading; the dithering ones for opaque faces on
    // 16-bit frames. Built on first use.
    std::array<SceneProgram, kScenePrograms> scene{};
    std::array<SceneProgram, kScenePrograms> sceneDither{};
    OverlayProgram overlay;
    GLuint vertexArray = 0;
    GLuint quad = 0;  // unit square for the overlay
    Frame frame;
    std::map<std::uint64_t, MeshEntry> meshes;      // by mesh id
    std::map<std::uint64_t, TextureEntry> textures;  // by texture id
    TextOverlay text;
  };
  // The frame's uniforms, the same for every program a render uses.
  struct SceneUniforms {
    float projection[4] = {};
    float lightPositions[kMaxLights * 3] = {};
    float lightColors[kMaxLights * 3] = {};
    int lightCount = 0;
  };

  // GL objects (gl_renderer.cpp).
  void EnsureObjects();
  void ReleaseObjects();
  // The scene program for `lights` point lights, that shading and
  // texturing, built on first use.
  const SceneProgram& SceneFor(int lights, Shading shading, bool dithered, bool textured);

  // Render's steps (gl_renderer.cpp): the GL state every scene draw
  // assumes, the frame's uniforms, one pass over the items (opaque faces,
  // or see-through ones), and the state put back for the next user.
  void SetupRenderState(const RMFrameSetup& setup, std::int32_t viewX, std::int32_t viewY,
                        std::int32_t viewW, std::int32_t viewH);
  SceneUniforms UniformsOf(const RMFrameSetup& setup) const;
  void UseSceneProgram(const SceneProgram& program, const SceneUniforms& uniforms,
                       const RMFrameSetup& setup, bool dithered);
  void BindVertices(GLuint buffer);
  void DrawPass(const RMFrameSetup& setup, const SceneUniforms& uniforms, bool blendPass);
  void EndRenderState();

  // The frame (gl_frame.cpp): where the picture is drawn, reading it back
  // into memory, showing it.
  void BindFrame(const PixelView& target);
  // The scissor test on for the picture's rectangle, or off when that
  // holds the whole frame.
  void ScissorTo(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
  bool WindowTakes(const PixelView& target);
  void ReleaseFrame();
  // GL's row of the lowest row of a band of picture rows [y, y + h).
  std::int32_t GlRow(std::int32_t y, std::int32_t h) const {
    return frame_.window ? frame_.height - (y + h) : y;
  }
  // The picture's row of GL row 0, for the dither's pattern.
  float DitherTop() const { return frame_.window ? float(frame_.height - 1) : 0.0f; }
  void ReadBack(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
                std::int32_t h);
  void ReadBackNow(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
                   std::int32_t h);

  // Caches (gl_caches.cpp): meshes and textures by id, dropped when unused
  // for a while.
  MeshEntry& MeshFor(const Direct3DRMMeshBuilder3& mesh);
  void PrepareFlat(const Direct3DRMMeshBuilder3& mesh, MeshEntry& entry);
  void DeleteMesh(MeshEntry& entry);
  GLuint TextureFor(const Direct3DRMTexture3& texture);
  void EvictStale();

  // Text (gl_text.cpp): the toolkit's glyphs as a texture over the frame.
  void UpdateTextOverlay(Toolkit& toolkit, const PixelView& target, std::int32_t x,
                         std::int32_t y, const std::string& text, std::int32_t packedColor);

  std::unique_ptr<Context> context_;
  std::int32_t maxTextureSide_ = 0;
  Objects objects_;
  // The parts of objects_ most code works on, by name.
  Frame& frame_ = objects_.frame;
  TextOverlay& text_ = objects_.text;
  bool deferReadBack_ = false;
  // This frame blended see-through faces into a 16-bit frame drawn in the
  // window; once one has, 16-bit frames go through a frame object.
  bool blendedInWindow565_ = false;
  bool separate565_ = false;
  PixelRect unread_;        // drawn but not yet read back into unreadTarget_
  PixelView unreadTarget_;
  std::uint64_t renderCount_ = 0;
  // The frame's split (SplitFrames): triangles sent so far in this render,
  // the count after which the driver gets them (-1: none), and whether this
  // frame had its flush.
  Split split_ = Split::Never;
  SplitChooser chooser_;
  std::chrono::steady_clock::time_point lastPresent_{};
  long drawn_ = 0;
  long splitAt_ = -1;
  bool splitThisFrame_ = false;
  int splitFlushes_ = 0;  int meshUploads_ = 0;
  int textureUploads_ = 0;
  int textUploads_ = 0;
};

}  // namespace fw::gl
