// A scene's budget for the files it loads, its textures read once, and
// bounded file reading (see rm_load.h).
#include "platform/rm/rm_load.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/bmp/bmp.h"
#include "platform/core/dx_error.h"
#include "platform/rm/d3drm.h"

namespace fw::rm {

namespace {

// A load runs events once it has taken 200 ms of this thread's processor
// time (or a second on the clock, for one that waits on its file), then
// every 20 ms. Processor time keeps a short load on a busy machine from
// running events it does not need.
constexpr auto kFirstEventsCpu = std::chrono::milliseconds(200);
constexpr auto kFirstEventsWall = std::chrono::seconds(1);
constexpr auto kEventsEvery = std::chrono::milliseconds(20);
constexpr std::size_t kReadChunk = 1u << 20;

std::chrono::nanoseconds ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::string MiB(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Why a file could not be opened, in a few words.
std::string Why(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    default: {
      std::string s = std::strerror(error);
      if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
      return s;
    }
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::int32_t TextureSideFor(std::int32_t screenWidth, std::int32_t screenHeight,
                            std::int32_t deviceMax) {
  const std::int32_t longer = std::max(screenWidth, screenHeight);
  if (longer <= 0) return std::max(deviceMax, 1);
  std::int32_t side = 1;
  while (side < longer && side < bmp::kMaxSide) side *= 2;
  return std::max(1, std::min(side, deviceMax));
}

TextureCost CostOfTexture(bmp::Size file, const DeviceKeep& keep) {
  TextureCost c;
  c.size = bmp::ReducedSize(file, keep.maxSide);
  const std::uint64_t texels = std::uint64_t(c.size.width) * std::uint64_t(c.size.height);
  c.texels = texels * 4;
  // Reducing sums each decoded row (4 bytes a texel) into 4 channels of 8
  // bytes per reduced column.
  if (c.size.width != file.width || c.size.height != file.height)
    c.decoding = std::uint64_t(file.width) * 4 + std::uint64_t(c.size.width) * 32;
  c.deviceCopy = texels * keep.deviceBytesPerTexel;
  return c;
}

SceneLoad::SceneLoad(PlatformPtr platform, SceneLimits limits)
    : platform_(std::move(platform)), limits_(limits) {}

SceneLoad::~SceneLoad() {
  // A scene goes when the next run's models replace the last of its mesh
  // builders, after that run has replaced the old device, frames and root
  // object. What they freed sits in malloc's arenas, many of them those of
  // the old device's worker threads, and malloc gives back only the free
  // space at an arena's top on its own: without this, resident memory
  // grows by tens of KB a run though nothing is still in use.
  malloc_trim(0);
}

void SceneLoad::DeviceMade(const DeviceKeep& device) {
  keep_.maxSide = std::max(1, std::min(keep_.maxSide, device.maxSide));
  keep_.deviceBytesPerTexel += device.deviceBytesPerTexel;
  keep_.meshBytesPerTriangle += device.meshBytesPerTriangle;
  keep_.meshBytesPerVertex += device.meshBytesPerVertex;
}

std::uint64_t SceneLoad::DeviceCopyBytes(std::int32_t width, std::int32_t height) const {
  return std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0)) *
         keep_.deviceBytesPerTexel;
}

SceneUsage SceneLoad::Remaining() const {
  auto left = [](std::uint64_t limit, std::uint64_t used) { return used < limit ? limit - used : 0; };
  return {left(limits_.bytes, used_.bytes), left(limits_.triangles, used_.triangles),
          left(limits_.vertices, used_.vertices), left(limits_.materials, used_.materials),
          left(limits_.references, used_.references)};
}

void SceneLoad::Take(const SceneUsage& u, const std::string& prefix) {
  const SceneUsage left = Remaining();
  auto over = [&](std::uint64_t want, std::uint64_t room, std::uint64_t limit, const char* what) {
    if (want > room) {
      throw BudgetError(D3DRMERR_BADFILE, prefix + ": the scene would hold more than " +
                                          std::to_string(limit) + " " + what);
    }
  };
  if (u.bytes > left.bytes) {
    throw BudgetError(D3DRMERR_BADFILE,
                      prefix + ": it needs more than the " + MiB(limits_.bytes) +
                      " of memory a scene may use (" + MiB(used_.bytes) + " in use)");
  }
  over(u.triangles, left.triangles, limits_.triangles, "triangles");
  over(u.vertices, left.vertices, limits_.vertices, "vertices");
  over(u.materials, left.materials, limits_.materials, "materials");
  over(u.references, left.references, limits_.references, "references to meshes");
  used_.bytes += u.bytes;
  used_.triangles += u.triangles;
  used_.vertices += u.vertices;
  used_.materials += u.materials;
  used_.references += u.references;
  peakBytes_ = std::max(peakBytes_, used_.bytes);
}

void SceneLoad::Give(const SceneUsage& u) {
  auto less = [](std::uint64_t& v, std::uint64_t by) { v -= by < v ? by : v; };
  less(used_.bytes, u.bytes);
  less(used_.triangles, u.triangles);
  less(used_.vertices, u.vertices);
  less(used_.materials, u.materials);
  less(used_.references, u.references);
}

std::vector<std::uint8_t> SceneLoad::ReadFile(const std::string& native, const char* kind,
                                              std::uint64_t maxBytes, FileId* id) {
  const std::string cannot = std::string("cannot open ") + kind + " file: " + native;
  const std::string bad = std::string("bad ") + kind + " file " + native;
  // Non-blocking, so that a FIFO in the file's place cannot hang the open.
  Fd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw DxError(D3DRMERR_FILENOTFOUND, cannot + " (" + Why(errno) + ")");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw DxError(D3DRMERR_FILENOTFOUND, cannot + " (" + Why(errno) + ")");
  if (S_ISDIR(st.st_mode)) throw DxError(D3DRMERR_FILENOTFOUND, cannot + " (is a directory)");
  if (!S_ISREG(st.st_mode)) throw DxError(D3DRMERR_FILENOTFOUND, cannot + " (not a regular file)");
  if (id) {
    *id = {st.st_dev, st.st_ino, st.st_size,
           std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  const std::string tooLarge = bad + ": it is larger than " + MiB(maxBytes) + ", the most read";
  if (std::uint64_t(st.st_size) > maxBytes) throw DxError(D3DRMERR_BADFILE, tooLarge);

  // Read in chunks, each taken from the budget first, and stop at the limit
  // whatever the size said (a file can grow while it is read).
  std::vector<std::uint8_t> data;
  std::uint64_t taken = 0;
  try {
    for (;;) {
      const std::uint64_t want = std::min<std::uint64_t>(kReadChunk, maxBytes + 1 - data.size());
      if (want == 0) throw DxError(D3DRMERR_BADFILE, tooLarge);
      const std::uint64_t need = std::max<std::uint64_t>(data.size() + want, std::uint64_t(st.st_size));
      if (need > taken) {
        Take({need - taken}, bad);
        taken = need;
        data.reserve(static_cast<std::size_t>(need));
      }
      const std::size_t at = data.size();
      data.resize(at + static_cast<std::size_t>(want));
      ssize_t n;
      do n = ::read(fd.get(), data.data() + at, static_cast<std::size_t>(want));
      while (n < 0 && errno == EINTR);
      if (n < 0) throw DxError(D3DRMERR_FILENOTFOUND, cannot + " (" + Why(errno) + ")");
      data.resize(at + static_cast<std::size_t>(n));
      if (n == 0) break;
      if (data.size() > maxBytes) throw DxError(D3DRMERR_BADFILE, tooLarge);
    }
  } catch (...) {
    Give({taken});
    throw;
  }
  // The caller gives back what the data holds.
  if (taken > data.capacity()) Give({taken - data.capacity()});
  else if (taken < data.capacity()) Take({data.capacity() - taken}, bad);
  return data;
}

std::shared_ptr<Direct3DRMTexture3> SceneLoad::Texture(const std::string& native) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string resolved = fs::weakly_canonical(fs::path(native), ec).string();
  if (ec || resolved.empty()) resolved = fs::path(native).lexically_normal().string();
  if (const auto f = failures_.find(resolved); f != failures_.end())
    throw DxError(f->second.code, f->second.message);
  if (const auto known = idByPath_.find(resolved); known != idByPath_.end()) {
    if (const auto t = textures_.find(known->second); t != textures_.end()) {
      // Still the same file? A rewritten one is read again.
      struct stat st {};
      if (::stat(resolved.c_str(), &st) == 0 && st.st_ino == known->second.inode &&
          st.st_dev == known->second.device && st.st_size == known->second.size &&
          std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec ==
              known->second.modifiedNs)
        return t->second;
    }
  }

  const std::string bad = "bad bitmap file " + native;
  FileId id;
  std::vector<std::uint8_t> data;
  try {
    data = ReadFile(native, "bitmap", limits_.bitmapFileBytes, &id);
  } catch (const DxError& e) {
    // Remember what can be remembered: a file that is not there or not
    // readable stays so for this scene. A budget refusal is not kept.
    if (e.code() == D3DRMERR_FILENOTFOUND) failures_[resolved] = {e.code(), e.what()};
    throw;
  }
  const SceneUsage fileBytes{data.capacity()};
  struct GiveBack {
    SceneLoad& load;
    SceneUsage u;
    ~GiveBack() { load.Give(u); }
  } giveFile{*this, fileBytes};

  idByPath_[resolved] = id;
  if (const auto t = textures_.find(id); t != textures_.end()) return t->second;
  if (textureCount_ >= limits_.textures) {
    throw BudgetError(D3DRMERR_BADFILE, bad + ": the scene would read more than " +
                                        std::to_string(limits_.textures) + " bitmap files");
  }

  bmp::Image img;
  try {
    const TextureCost cost = CostOfTexture(bmp::PeekSize(data), keep_);
    // The texels stay, with what the devices keep of this texture object
    // (it is drawn when a model's material names the file).
    const std::uint64_t kept = cost.texels + cost.deviceCopy;
    Take({kept + cost.decoding}, bad);
    try {
      img = bmp::Decode(data, keep_.maxSide);
    } catch (...) {
      Give({kept + cost.decoding});
      throw;
    }
    Give({cost.decoding});
  } catch (const bmp::BmpError& e) {
    failures_[resolved] = {D3DRMERR_BADFILE, bad + ": " + e.what()};
    throw DxError(D3DRMERR_BADFILE, bad + ": " + e.what());
  }
  // The file's bytes are not needed any more. Its pages and the decoder's
  // rows go back to the system now rather than with the scene: malloc
  // keeps freed memory below its top, and a scene lives until the next
  // run replaces it.
  std::vector<std::uint8_t>().swap(data);
  malloc_trim(0);
  if (img.width <= 0 || img.height <= 0 ||
      img.texels.size() != std::size_t(img.width) * std::size_t(img.height)) {
    failures_[resolved] = {D3DRMERR_BADFILE, bad + ": no picture in it"};
    throw DxError(D3DRMERR_BADFILE, bad + ": no picture in it");
  }
  auto texture = std::make_shared<Direct3DRMTexture3>(native, img.width, img.height,
                                                      std::move(img.texels), img.hasAlpha);
  textures_[id] = texture;
  ++textureCount_;
  return texture;
}

void SceneLoad::BeginLoad() {
  loadStart_ = std::chrono::steady_clock::now();
  loadCpuStart_ = ThreadCpu();
  eventsStarted_ = false;
}

void SceneLoad::Poll() {
  if (abandoned_) throw LoadAbandoned{};
  const auto now = std::chrono::steady_clock::now();
  if (!eventsStarted_) {
    if (now - loadStart_ < kFirstEventsWall && ThreadCpu() - loadCpuStart_ < kFirstEventsCpu) return;
    eventsStarted_ = true;
  } else if (now < nextEvents_) {
    return;
  }
  if (platform_->toolkit) platform_->toolkit->DoEvents();
  nextEvents_ = std::chrono::steady_clock::now() + kEventsEvery;
  if (abandoned_) throw LoadAbandoned{};
}

}  // namespace fw::rm
