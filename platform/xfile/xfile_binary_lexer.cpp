// Tokens of the binary form of .x files: little-endian 16-bit token codes,
// names and strings with a 32-bit length, integer and float lists with a
// 32-bit count (floats 32- or 64-bit as the header says). Exporters end a
// string with either a 32-bit or a 16-bit separator code; both are read.
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/xfile/xfile.h"
#include "platform/xfile/xfile_lexer.h"

namespace fw::xfile::detail {
namespace {

enum : std::uint16_t {
  kName = 1,
  kString = 2,
  kInteger = 3,
  kGuid = 5,
  kIntegerList = 6,
  kFloatList = 7,
  kOBrace = 10,
  kCBrace = 11,
  kOParen = 12,
  kCParen = 13,
  kOBracket = 14,
  kCBracket = 15,
  kOAngle = 16,
  kCAngle = 17,
  kDot = 18,
  kComma = 19,
  kSemicolon = 20,
  kTemplate = 31,
  kFirstKeyword = 40,  // WORD, DWORD, FLOAT, DOUBLE, CHAR, UCHAR, SWORD, SDWORD,
  kLastKeyword = 52,   // VOID, LPSTR, UNICODE, CSTRING, ARRAY
};

// Names and strings longer than this are not from any exporter.
constexpr std::uint32_t kMaxNameLength = 1u << 16;

class BinaryLexer final : public Lexer {
 public:
  BinaryLexer(std::span<const std::uint8_t> body, bool doubles, std::size_t baseOffset)
      : data_(body), doubles_(doubles), base_(baseOffset) {}

  Token Next() override {
    Token tok;
    if (listLeft_ > 0) {
      --listLeft_;
      if (listFloats_) {
        tok.kind = TokenKind::Float;
        tok.number = doubles_ ? std::bit_cast<double>(U64()) : std::bit_cast<float>(U32());
      } else {
        tok.kind = TokenKind::Integer;
        tok.integer = U32();
        tok.number = static_cast<double>(tok.integer);
      }
      return tok;
    }
    if (pos_ >= data_.size()) return tok;
    // Some writers pad the end with a zero byte or two.
    if (data_.size() - pos_ < 2) {
      pos_ = data_.size();
      return tok;
    }
    const std::size_t at = pos_;
    const std::uint16_t code = U16();
    switch (code) {
      case kName:
        tok.kind = TokenKind::Name;
        tok.text = Chars("name");
        return tok;
      case kString:
        tok.kind = TokenKind::String;
        tok.text = Chars("string");
        SkipStringTerminator();
        return tok;
      case kInteger:
        tok.kind = TokenKind::Integer;
        Need(4, "integer");
        tok.integer = U32();
        tok.number = static_cast<double>(tok.integer);
        return tok;
      case kGuid:
        Need(16, "GUID");
        tok.kind = TokenKind::Guid;
        tok.text = "guid";
        pos_ += 16;
        return tok;
      case kIntegerList:
      case kFloatList: {
        Need(4, "list count");
        const std::uint32_t count = U32();
        listFloats_ = code == kFloatList;
        const std::size_t width = listFloats_ && doubles_ ? 8 : 4;
        if (count > (data_.size() - pos_) / width) {
          throw XFileError(std::string(listFloats_ ? "float" : "integer") + " list of " +
                           std::to_string(count) + " values at byte " +
                           std::to_string(base_ + at) + " exceeds the data");
        }
        listLeft_ = count;
        return Next();
      }
      case kOBrace: tok.kind = TokenKind::OBrace; return tok;
      case kCBrace: tok.kind = TokenKind::CBrace; return tok;
      case kComma: tok.kind = TokenKind::Comma; return tok;
      case kSemicolon: tok.kind = TokenKind::Semicolon; return tok;
      case kTemplate: tok.kind = TokenKind::Template; return tok;
      case kOParen: case kCParen: case kOBracket: case kCBracket:
      case kOAngle: case kCAngle: case kDot:
        tok.kind = TokenKind::Other;
        tok.text = "punctuation";
        return tok;
      default:
        if (code >= kFirstKeyword && code <= kLastKeyword) {
          tok.kind = TokenKind::Other;
          tok.text = "keyword";
          return tok;
        }
        throw XFileError("unknown binary token " + std::to_string(code) + " at byte " +
                         std::to_string(base_ + at));
    }
  }

  std::size_t Remaining() const override {
    // Bytes of a list already announced still count as input left.
    return data_.size() - pos_;
  }
  std::size_t MinValueBytes() const override { return 4; }
  std::string Where() const override { return "at byte " + std::to_string(base_ + pos_); }

 private:
  void Need(std::size_t n, const char* what) const {
    if (data_.size() - pos_ < n) {
      throw XFileError(std::string("binary ") + what + " at byte " + std::to_string(base_ + pos_) +
                       " is cut off by the end of the data");
    }
  }

  std::uint16_t U16() {
    std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }
  std::uint64_t U64() {
    const std::uint64_t lo = U32();
    const std::uint64_t hi = U32();
    return lo | (hi << 32);
  }

  std::string Chars(const char* what) {
    Need(4, what);
    const std::uint32_t n = U32();
    if (n > kMaxNameLength || n > data_.size() - pos_) {
      throw XFileError(std::string(what) + " of " + std::to_string(n) + " bytes at byte " +
                       std::to_string(base_ + pos_ - 4) + " exceeds the data");
    }
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    // Some writers count a terminating zero in the length.
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }

  // The separator after a string is a 16-bit code followed by 16 zero bits
  // in the documented form and a bare 16-bit code in some files. No token
  // has code 0, so two zero bytes after the code mean the wide form.
  void SkipStringTerminator() {
    if (data_.size() - pos_ < 2) return;
    const std::uint16_t code = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    if (code != kSemicolon && code != kComma) return;
    pos_ += 2;
    if (data_.size() - pos_ >= 2 && data_[pos_] == 0 && data_[pos_ + 1] == 0) pos_ += 2;
  }

  std::span<const std::uint8_t> data_;
  bool doubles_;
  std::size_t base_;
  std::size_t pos_ = 0;
  std::uint32_t listLeft_ = 0;
  bool listFloats_ = false;
};

}  // namespace

std::unique_ptr<Lexer> MakeBinaryLexer(std::span<const std::uint8_t> body, bool doubles,
                                       std::size_t baseOffset) {
  return std::make_unique<BinaryLexer>(body, doubles, baseOffset);
}

}  // namespace fw::xfile::detail
