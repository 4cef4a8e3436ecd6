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

#include "platform/core/dx_error.h"
#include "platform/core/platform.h"

namespace fw {
class Direct3DRMTexture3;
}

namespace fw::rm {

// The bounds of one scene. Every model and bitmap its root object and mesh
// builders load counts against them together: the ring model loaded four
// times counts four times. Far beyond any logo scene (our own high-detail
// models use under 1 MiB), and well inside what a desktop can spare.
struct SceneLimits {
  std::uint64_t bytes = 384u << 20;        // memory held for loaded and loading files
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

  // Room left in the scene for a new model, as counts and bytes.
  SceneUsage Remaining() const;
  // Takes u from the budget; throws BudgetError(D3DRMERR_BADFILE,
  // "<prefix>: ...") naming the bound it would pass, taking nothing then.
  void Take(const SceneUsage& u, const std::string& prefix);
  void Give(const SceneUsage& u);

  // The bitmap file as a texture, read and decoded at most once per scene:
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
