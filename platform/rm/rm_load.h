// What the files of one scene may ask for, and reading them: one budget of
// memory and counts for everything a Direct3DRM3 and its mesh builders
// load, the textures read once per scene, files read up to a size limit,
// and a long load that keeps window events running and can be abandoned.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bmp/bmp.h"
#include "platform/core/dx_error.h"
#include "platform/core/platform.h"

namespace fw {
class Direct3DRMTexture3;
}

namespace fw::rm {

// The bounds of one scene. Every model and bitmap its root object and mesh
// builders load counts against them together: the ring model loaded four
// times counts four times. Far beyond any logo scene (our own high-detail
// models use under 1 MiB, 25 MiB with what the devices hold), and well
// inside what a desktop can spare.
struct SceneLimits {
  // Memory held for loaded and loading files and what the devices hold
  // for them: with the hardware device's own (about 185 MB with Mesa's
  // driver) a full scene stays under 500 MB.
  std::uint64_t bytes = 224u << 20;
  std::uint64_t triangles = 1u << 23;
  std::uint64_t vertices = 1u << 23;
  std::uint64_t materials = 1u << 16;      // as the model files define them
  std::uint64_t references = 1u << 16;     // places the model files show a mesh in
  std::uint64_t textures = 256;            // distinct bitmap files
  std::uint64_t modelFileBytes = 128u << 20;
  std::uint64_t bitmapFileBytes = 96u << 20;
};

// What one loaded model holds of the scene's budget.
struct SceneUsage {
  std::uint64_t bytes = 0, triangles = 0, vertices = 0, materials = 0, references = 0;
};

// What the devices made from a scene's root can draw and hold for what
// they draw: textures are reduced at load so that neither side is over
// maxSide, each texture object a device may draw costs
// deviceBytesPerTexel for every texel (the devices' own copies, uploads),
// and each mesh loaded costs meshBytesPerTriangle and meshBytesPerVertex
// for its triangles and vertices (the devices' uploads and working arrays).
struct DeviceKeep {
  std::int32_t maxSide = bmp::kMaxSide;
  std::uint32_t deviceBytesPerTexel = 0;
  std::uint32_t meshBytesPerTriangle = 0;
  std::uint32_t meshBytesPerVertex = 0;
};

// The largest side a device drawing on a screen of screenWidth x
// screenHeight keeps a texture at: the smallest power of two at least as
// long as the screen's longer side (a texture drawn on that screen shows
// no more texels across than the screen has pixels unless a part of it is
// magnified past the screen's edges), and at most deviceMax. A screen of
// no size leaves deviceMax alone.
std::int32_t TextureSideFor(std::int32_t screenWidth, std::int32_t screenHeight,
                            std::int32_t deviceMax);

// What a bitmap of the file's size costs the scene as a texture.
struct TextureCost {
  bmp::Size size;            // as kept: reduced to keep.maxSide
  std::uint64_t texels = 0;  // its texels, 4 bytes each, kept with the scene
  std::uint64_t decoding = 0;  // held only while decoding: a row and its sums when reducing
  std::uint64_t deviceCopy = 0;  // the devices' copies of one texture object
};
TextureCost CostOfTexture(bmp::Size file, const DeviceKeep& keep);

// A file that asks for more than the scene has room for
// (D3DRMERR_BADFILE).
class BudgetError : public DxError {
 public:
  using DxError::DxError;
};

// Thrown by SceneLoad::Poll once loading has been abandoned; the load that
// meets it leaves its object as it was.
struct LoadAbandoned {};

// Identity of an open file: the same file however its name is spelt, and a
// new one when it has been rewritten.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  auto operator<=>(const FileId&) const = default;
};

class SceneLoad {
 public:
  explicit SceneLoad(PlatformPtr platform, SceneLimits limits = {});
  // The scene is gone: gives the memory it and its run freed back to the
  // system (see rm_load.cpp).
  ~SceneLoad();
  SceneLoad(const SceneLoad&) = delete;
  SceneLoad& operator=(const SceneLoad&) = delete;

  const SceneLimits& limits() const { return limits_; }
  const SceneUsage& used() const { return used_; }
  // The most memory the scene has held at once.
  std::uint64_t peakBytes() const { return peakBytes_; }
  std::uint64_t texturesRead() const { return textureCount_; }

  // A device was made that draws this scene: textures read from now on are
  // reduced to what it can use, and textures and meshes loaded from now on
  // count what it holds of them (see DeviceKeep; with several devices, the
  // smallest side and every device's share).
  void DeviceMade(const DeviceKeep& device);
  const DeviceKeep& deviceKeep() const { return keep_; }
  // What the devices keep of one texture object of this size.
  std::uint64_t DeviceCopyBytes(std::int32_t width, std::int32_t height) const;

  // Room left in the scene for a new model, as counts and bytes.
  SceneUsage Remaining() const;
  // Takes u from the budget; throws BudgetError(D3DRMERR_BADFILE,
  // "<prefix>: ...") naming the bound it would pass, taking nothing then.
  void Take(const SceneUsage& u, const std::string& prefix);
  void Give(const SceneUsage& u);

  // The bitmap file as a texture, read and decoded at most once per scene,
  // reduced to textureKeep().maxSide while it is decoded; it holds of the
  // budget its texels and one device copy (CostOfTexture), and while it is
  // decoded the file's bytes and the decoder's rows besides:
  // names that resolve to the same file (after ".", "..", repeated
  // separators and links) or to the same file identity share one texture.
  // A file that could not be read gives the same error every time.
  std::shared_ptr<Direct3DRMTexture3> Texture(const std::string& native);

  // The whole file, or DxError(D3DRMERR_FILENOTFOUND, "cannot open <kind>
  // file: <path> (<why>)") when it cannot be opened, or
  // DxError(D3DRMERR_BADFILE, "bad <kind> file <path>: ...") when it is
  // larger than maxBytes (reading stops there) or would pass the budget.
  // The bytes are taken from the budget; the caller gives them back.
  std::vector<std::uint8_t> ReadFile(const std::string& native, const char* kind,
                                     std::uint64_t maxBytes, FileId* id = nullptr);

  // A load starts: events are first run once it has taken a while.
  void BeginLoad();
  // Called now and then during a long load: once the load has taken 200 ms
  // of processor time (or a second), and every 20 ms from then on, runs the
  // toolkit's pending events, through which a click or the dialog closing
  // can abandon loading; throws LoadAbandoned once it is.
  void Poll();
  // From now on every load of this scene returns at once, loading nothing.
  void Abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

 private:
  PlatformPtr platform_;
  SceneLimits limits_;
  DeviceKeep keep_;
  SceneUsage used_;
  std::uint64_t peakBytes_ = 0;
  std::uint64_t textureCount_ = 0;
  bool abandoned_ = false;
  std::chrono::steady_clock::time_point loadStart_{}, nextEvents_{};
  std::chrono::nanoseconds loadCpuStart_{};
  bool eventsStarted_ = false;
  struct Failure {
    std::int32_t code;
    std::string message;
  };
  std::map<std::string, FileId> idByPath_;  // resolved name -> identity
  std::map<FileId, std::shared_ptr<Direct3DRMTexture3>> textures_;
  std::map<std::string, Failure> failures_;  // resolved name -> why it could not be read
};

}  // namespace fw::rm
