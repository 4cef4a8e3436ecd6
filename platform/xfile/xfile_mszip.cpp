// MSZIP inflating for the compressed .x forms ("tzip", "bzip"). After the
// 16-byte header comes a 32-bit size of the whole uncompressed file (header
// included), then blocks: 16-bit uncompressed size, 16-bit compressed size
// (counting the "CK" signature), "CK", raw deflate data. A block may refer
// back into earlier output, so the last 32 KiB written is its dictionary.
// The output is bounded before anything is allocated: by 256 MiB (or the
// caller's smaller limit), by the declared size, and by the most any
// deflate stream can expand.
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "platform/xfile/xfile.h"
#include "platform/xfile/xfile_lexer.h"

namespace fw::xfile::detail {
namespace {

constexpr std::size_t kMaxOutput = 256u << 20;
// Deflate expands at most about 1032:1; a little above that leaves room for
// the per-block overhead of tiny blocks.
constexpr std::size_t kMaxRatio = 1100;
constexpr std::size_t kHeaderBytes = 16;

struct InflateStream {
  z_stream zs{};
  bool ready = false;
  InflateStream() {
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw XFileError("cannot start zlib inflating");
    ready = true;
  }
  ~InflateStream() {
    if (ready) inflateEnd(&zs);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

std::uint16_t U16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

}  // namespace

std::vector<std::uint8_t> InflateMsZip(std::span<const std::uint8_t> in, std::size_t maxOutput,
                                       const std::function<void()>& poll) {
  const std::size_t cap = std::min(kMaxOutput, maxOutput);
  if (in.size() < 4) throw XFileError("compressed file is cut off before its size");
  const std::uint32_t declared = static_cast<std::uint32_t>(in[0]) | (in[1] << 8) |
                                 (in[2] << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
  if (declared > cap + kHeaderBytes) {
    throw XFileError("uncompressed size " + std::to_string(declared) + " is over the limit of " +
                     std::to_string(cap) + " bytes");
  }
  if (declared / kMaxRatio > in.size()) {
    throw XFileError("uncompressed size " + std::to_string(declared) +
                     " is more than " + std::to_string(in.size()) +
                     " compressed bytes can hold");
  }
  // The declared size counts the header; allow writers that leave it out.
  const std::size_t limit = declared;

  std::vector<std::uint8_t> out;
  out.reserve(limit > kHeaderBytes ? limit - kHeaderBytes : 0);
  InflateStream stream;
  std::size_t pos = 4;
  std::size_t blockNo = 0;
  while (pos < in.size()) {
    if (poll && blockNo % 64 == 63) poll();
    if (in.size() - pos < 6) {
      throw XFileError("compressed block " + std::to_string(blockNo) +
                       " header is cut off by the end of the data");
    }
    const std::size_t rawSize = U16(in, pos);
    const std::size_t packedSize = U16(in, pos + 2);
    const std::size_t ck = pos + 4;
    if (in[ck] != 'C' || in[ck + 1] != 'K') {
      throw XFileError("compressed block " + std::to_string(blockNo) +
                       " lacks its \"CK\" signature");
    }
    if (packedSize < 2 || packedSize > in.size() - ck) {
      throw XFileError("compressed block " + std::to_string(blockNo) + " of " +
                       std::to_string(packedSize) + " bytes exceeds the data");
    }
    if (out.size() + rawSize > limit) {
      throw XFileError("compressed blocks hold more than the declared " +
                       std::to_string(declared) + " bytes");
    }

    if (inflateReset(&stream.zs) != Z_OK) throw XFileError("cannot reset zlib inflating");
    // Everything a back reference can reach: the last 32 KiB written.
    if (!out.empty()) {
      const std::size_t dictLen = std::min<std::size_t>(out.size(), 32768);
      if (inflateSetDictionary(&stream.zs, out.data() + out.size() - dictLen,
                               static_cast<uInt>(dictLen)) != Z_OK) {
        throw XFileError("cannot set the dictionary of compressed block " +
                         std::to_string(blockNo));
      }
    }
    const std::size_t start = out.size();
    out.resize(start + rawSize);
    stream.zs.next_in = const_cast<Bytef*>(in.data() + ck + 2);
    stream.zs.avail_in = static_cast<uInt>(packedSize - 2);
    stream.zs.next_out = out.data() + start;
    stream.zs.avail_out = static_cast<uInt>(rawSize);
    const int rc = inflate(&stream.zs, Z_FINISH);
    if (rc != Z_STREAM_END || stream.zs.avail_out != 0) {
      std::string why = rc == Z_STREAM_END ? "ends early"
                        : rc == Z_BUF_ERROR && stream.zs.avail_out == 0
                            ? "holds more than its stated size"
                            : "is not valid deflate data";
      throw XFileError("compressed block " + std::to_string(blockNo) + " " + why);
    }
    pos = ck + packedSize;
    ++blockNo;
  }
  if (blockNo == 0) throw XFileError("compressed file holds no blocks");
  return out;
}

}  // namespace fw::xfile::detail
