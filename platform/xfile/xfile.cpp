// PLATFORM: .x model files. fw::xfile::Parse checks the 16-byte header
// ("xof ", version 03xx, format txt/bin/tzip/bzip, float size 0032/0064),
// inflates the compressed forms, and runs the matching lexer through the
// parser and the flattening.
// LIMITATIONS: no animation, skinning, vertex colours or face wraps
// (skipped); only the first set of texture coordinates.
// DEPENDENCIES: zlib for the compressed forms.
#include "platform/xfile/xfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/xfile/xfile_lexer.h"
#include "platform/xfile/xfile_parser.h"

namespace fw::xfile {
namespace {

constexpr std::size_t kHeaderBytes = 16;

std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

}  // namespace

Mesh Parse(std::span<const std::uint8_t> data, const Limits& limits) {
  detail::Meter meter(limits);
  if (data.size() < kHeaderBytes) {
    throw XFileError("file of " + std::to_string(data.size()) +
                     " bytes is too short for a .x header");
  }
  const std::string_view head(reinterpret_cast<const char*>(data.data()), kHeaderBytes);
  if (head.substr(0, 4) != "xof ") {
    throw XFileError("not a .x file: it starts with '" + Printable(head.substr(0, 4)) +
                     "', not 'xof '");
  }
  const std::string_view version = head.substr(4, 4);
  if (version.substr(0, 2) != "03" || version[2] < '0' || version[2] > '9' || version[3] < '0' ||
      version[3] > '9') {
    throw XFileError("unsupported .x version '" + Printable(version) + "'");
  }
  const std::string_view format = head.substr(8, 4);
  const std::string_view floatSize = head.substr(12, 4);
  if (floatSize != "0032" && floatSize != "0064") {
    throw XFileError("unsupported float size '" + Printable(floatSize) + "'");
  }
  const bool doubles = floatSize == "0064";
  const auto body = data.subspan(kHeaderBytes);

  std::vector<std::uint8_t> inflated;
  std::unique_ptr<detail::Lexer> lexer;
  if (format == "txt ") {
    lexer = detail::MakeTextLexer(body);
  } else if (format == "bin ") {
    lexer = detail::MakeBinaryLexer(body, doubles, kHeaderBytes);
  } else if (format == "tzip" || format == "bzip") {
    inflated = detail::InflateMsZip(body, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                limits.bytes, SIZE_MAX)),
                                    limits.poll);
    meter.Charge(inflated.capacity());
    std::span<const std::uint8_t> plain(inflated);
    // Some writers repeat the header inside the compressed data.
    if (plain.size() >= kHeaderBytes && std::memcmp(plain.data(), "xof 03", 6) == 0) {
      plain = plain.subspan(kHeaderBytes);
    }
    if (format == "tzip") {
      lexer = detail::MakeTextLexer(plain);
    } else {
      lexer = detail::MakeBinaryLexer(plain, doubles, 0);
    }
  } else {
    throw XFileError("unsupported .x format '" + Printable(format) + "'");
  }
  const detail::Model model = detail::ParseModel(*lexer, meter);
  return detail::Flatten(model, meter);
}

}  // namespace fw::xfile
