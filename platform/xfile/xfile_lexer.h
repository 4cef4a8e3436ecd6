// Token streams over the body of a .x file (after the 16-byte header and,
// for the compressed forms, after inflating). The text and the binary
// lexers yield the same tokens, so one parser serves both; binary integer
// and float lists are handed out one value at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fw::xfile::detail {

enum class TokenKind {
  End,
  Name,       // identifier (object type, object name, reference)
  String,     // quoted string
  Integer,    // whole number
  Float,      // number with a fraction or exponent
  Guid,       // <...>, contents kept as text
  OBrace,
  CBrace,
  Comma,
  Semicolon,
  Template,   // the keyword "template"
  Other,      // brackets, parentheses, dots, type keywords: only met inside templates
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;        // Name, String, Guid, Other
  std::int64_t integer = 0;
  double number = 0.0;     // Integer and Float
};

const char* KindName(TokenKind kind);

class Lexer {
 public:
  virtual ~Lexer() = default;
  virtual Token Next() = 0;
  // Bytes not yet consumed, for checking a count against what is left.
  virtual std::size_t Remaining() const = 0;
  // The fewest bytes one scalar value can take in this form.
  virtual std::size_t MinValueBytes() const = 0;
  // Where the lexer is, for messages ("at byte 123" / "on line 12").
  virtual std::string Where() const = 0;
};

std::unique_ptr<Lexer> MakeTextLexer(std::span<const std::uint8_t> body);
std::unique_ptr<Lexer> MakeBinaryLexer(std::span<const std::uint8_t> body, bool doubles,
                                       std::size_t baseOffset);

// Inflates the MSZIP blocks that follow a compressed file's header, at most
// maxOutput bytes; poll (may be empty) is called between blocks.
std::vector<std::uint8_t> InflateMsZip(std::span<const std::uint8_t> afterHeader,
                                       std::size_t maxOutput = 256u << 20,
                                       const std::function<void()>& poll = {});

}  // namespace fw::xfile::detail
