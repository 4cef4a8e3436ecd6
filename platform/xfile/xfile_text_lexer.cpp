// Tokens of the text form of .x files. Accepts CRLF or LF line ends, "//"
// and "#" comments, quoted strings, <GUID>s, and the "1.#QNAN" spelling some
// exporters write for a number that is not one (read as NaN, for the parser
// to reject or replace).
#include <charconv>
#include <limits>
#include <string_view>

#include "platform/xfile/xfile.h"
#include "platform/xfile/xfile_lexer.h"

namespace fw::xfile::detail {

// Splits the text of a .x file into tokens, one per call, and names token kinds for messages. Next
// first passes over space and comments, then picks by the first character: punctuation is answered
// on the spot, quotes and angle brackets go to their own readers, and the rest goes to Word, which
// tries a number before it settles on a keyword or name. All the readers share pos_, the next
// unread byte, and line_, which must count every newline that pos_ passes so that error messages
// name the right line.
const char* KindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::End: return "the end of the file";
    case TokenKind::Name: return "a name";
    case TokenKind::String: return "a string";
    case TokenKind::Integer: return "an integer";
    case TokenKind::Float: return "a number";
    case TokenKind::Guid: return "a GUID";
    case TokenKind::OBrace: return "'{'";
    case TokenKind::CBrace: return "'}'";
    case TokenKind::Comma: return "','";
    case TokenKind::Semicolon: return "';'";
    case TokenKind::Template: return "'template'";
    case TokenKind::Other: return "a template keyword";
  }
  return "a token";
}

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and would count as
// space; with it they stay part of words.
bool IsSpace(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }

// '/' and '#' are left out because whether they end a word depends on context, which Word checks
// itself.
bool IsDelimiter(char c) {
  switch (c) {
    case '{': case '}': case '(': case ')': case '[': case ']':
    case ',': case ';': case '<': case '>': case '"':
      return true;
    default:
      return IsSpace(c);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class TextLexer final : public Lexer {
 public:
  explicit TextLexer(std::span<const std::uint8_t> body)
      : text_(reinterpret_cast<const char*>(body.data()), body.size()) {}

  Token Next() override {
    SkipSpaceAndComments();
    Token tok;
    // pos_ stays at the end, so further calls keep returning the same default token.
    if (pos_ >= text_.size()) return tok;
    const char c = text_[pos_];
    switch (c) {
      case '{': ++pos_; tok.kind = TokenKind::OBrace; return tok;
      case '}': ++pos_; tok.kind = TokenKind::CBrace; return tok;
      case ',': ++pos_; tok.kind = TokenKind::Comma; return tok;
      case ';': ++pos_; tok.kind = TokenKind::Semicolon; return tok;
      case '(': case ')': case '[': case ']': case '>':
        ++pos_;
        tok.kind = TokenKind::Other;
        tok.text = std::string(1, c);
        return tok;
      case '"': return QuotedString();
      case '<': return GuidToken();
      default: break;
    }
    return Word();
  }

  std::size_t Remaining() const override { return text_.size() - pos_; }
  std::size_t MinValueBytes() const override { return 1; }
  std::string Where() const override { return "on line " + std::to_string(line_); }

 private:
  void SkipSpaceAndComments() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // A comment is skipped up to its newline but not past it, so the newline is counted here. In
      // CRLF the '\r' passes as plain space and the pair counts once.
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (IsSpace(c)) {
        ++pos_;
      } else if (c == '#' || (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/')) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  void CountLines(std::string_view s) {
    for (char c : s) line_ += (c == '\n');
  }

  // There are no escapes: a backslash is an ordinary character and the next quote ends the string.
  // Newlines inside are counted only after the closing quote is found, so the error names the
  // opening line.
  Token QuotedString() {
    const std::size_t start = pos_ + 1;
    const std::size_t end = text_.find('"', start);
    if (end == std::string_view::npos) {
      throw XFileError("string starting " + Where() + " is not closed");
    }
    Token tok;
    tok.kind = TokenKind::String;
    tok.text = std::string(text_.substr(start, end - start));
    CountLines(tok.text);
    pos_ = end + 1;
    return tok;
  }

  Token GuidToken() {
    const std::size_t start = pos_ + 1;
    const std::size_t end = text_.find('>', start);
    // A GUID is 36 characters; allow spacing but not a runaway search.
    if (end == std::string_view::npos || end - start > 64) {
      throw XFileError("GUID starting " + Where() + " is not closed");
    }
    Token tok;
    tok.kind = TokenKind::Guid;
    tok.text = std::string(text_.substr(start, end - start));
    CountLines(tok.text);
    pos_ = end + 1;
    return tok;
  }

  Token Word() {
    const std::size_t start = pos_;
    // "-5", ".5" and "-.5" qualify, while "-x" does not. This is only a first guess, as
    // ParseNumber may still refuse the word.
    const bool numeric =
        IsDigit(text_[pos_]) ||
        ((text_[pos_] == '-' || text_[pos_] == '+' || text_[pos_] == '.') &&
         pos_ + 1 < text_.size() && (IsDigit(text_[pos_ + 1]) || text_[pos_ + 1] == '.'));
    std::size_t end = pos_;
    while (end < text_.size() && !IsDelimiter(text_[end])) {
      if (text_[end] == '/' && end + 1 < text_.size() && text_[end + 1] == '/') break;
      // A number keeps its '#', so "1.#QNAN" reaches ParseNumber whole; in a name such as
      // "abc#note" the '#' starts a comment.
      if (text_[end] == '#' && !numeric) break;
      ++end;
    }
    if (end == start) {
      // A lone character no token starts with (a stray '#' is a comment and
      // never gets here); report it rather than loop.
      throw XFileError("unexpected character '" + std::string(1, text_[pos_]) + "' " + Where());
    }
    pos_ = end;
    const std::string_view word = text_.substr(start, end - start);
    Token tok;
    if (numeric && ParseNumber(word, tok)) return tok;
    if (word == "template") {
      tok.kind = TokenKind::Template;
      return tok;
    }
    // "..." passes the numeric test because a dot follows a dot, but ParseNumber finds no digits
    // and refuses it, so it arrives here.
    if (word == "...") {
      tok.kind = TokenKind::Other;
      tok.text = std::string(word);
      return tok;
    }
    tok.kind = TokenKind::Name;
    tok.text = std::string(word);
    return tok;
  }

  static bool ParseNumber(std::string_view word, Token& tok) {
    std::string_view digits = word;
    // std::from_chars accepts a leading '-' but not a '+'.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    std::int64_t whole = 0;
    auto [iend, ierr] = std::from_chars(first, last, whole);
    // The integer must fill the word: "1.5" stops at the dot and goes on to the floating-point
    // read, as does 9223372036854775808, one too large for 64 bits.
    if (ierr == std::errc() && iend == last) {
      tok.kind = TokenKind::Integer;
      tok.integer = whole;
      tok.number = static_cast<double>(whole);
      return true;
    }
    double value = 0.0;
    auto [fend, ferr] = std::from_chars(first, last, value);
    // from_chars leaves value untouched when out of range, so "1e999" would otherwise come out as
    // 0.
    if (ferr == std::errc::result_out_of_range) {
      value = std::numeric_limits<double>::infinity();
    } else if (ferr != std::errc()) {
      return false;
    }
    if (fend != last && *fend != '#') return false;  // e.g. "3ds_root": a name
    tok.kind = TokenKind::Float;
    tok.number = fend == last ? value : std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

// The lexer keeps a view of body, not a copy, so the bytes must outlive it; token texts are
// copies.
std::unique_ptr<Lexer> MakeTextLexer(std::span<const std::uint8_t> body) {
  return std::make_unique<TextLexer>(body);
}

}  // namespace fw::xfile::detail
