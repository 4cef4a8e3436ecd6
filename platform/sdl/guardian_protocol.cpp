// The guardian's decisions and its record of the desktop's mode; see
// guardian_protocol.h.
#include "platform/sdl/guardian_protocol.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace fw {

std::string HolderSelectionName(int n) { return kHolderSelectionPrefix + std::to_string(n); }

std::optional<int> HolderSelectionIndex(std::string_view name) {
  const std::string_view prefix = kHolderSelectionPrefix;
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  int n = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      (digits.size() > 1 && digits[0] == '0') || n < 0 || n >= kHolderSelections)
    return std::nullopt;
  return n;
}

GuardianAction GuardianProtocol::OnByte(char byte) {
  GuardianAction a;
  switch (static_cast<GuardianMessage>(byte)) {
    case GuardianMessage::kChanging:
      // Join only from the desktop's mode: a second change while changed
      // must not take the changed mode for the desktop's.
      a.record = !changed_;
      changed_ = true;
      a.reply = true;
      break;
    case GuardianMessage::kRestored:
    case GuardianMessage::kRestoreNow:
      // The program's own restore puts back what it found when it started,
      // which is another copy's mode when that one had switched first: the
      // last holder puts the recorded one back where the display is not in it.
      a.leave = a.restore = changed_;
      changed_ = false;
      break;
    case GuardianMessage::kYield:
      // Another client's mode is on the screen now: not ours to undo.
      a.leave = changed_;
      changed_ = false;
      break;
    case GuardianMessage::kQuit:
      a.leave = a.restore = changed_;
      changed_ = false;
      a.exit = true;
      break;
    default:
      break;  // unknown bytes are ignored
  }
  return a;
}

GuardianAction GuardianProtocol::OnEof() {
  GuardianAction a;
  a.leave = a.restore = changed_;
  a.exit = true;
  changed_ = false;
  return a;
}

// --------------------------------------------------- the desktop's mode

namespace {

constexpr int kMaxCrtcs = 64;
constexpr int kMaxOutputs = 64;
constexpr int kMaxScreen = 32767;  // X coordinates are 16-bit

// Whitespace-separated words of a record, read as bounded numbers.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}
  std::optional<std::string_view> Next() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
    return text_.substr(begin, pos_ - begin);
  }
  bool Word(std::string_view want) {
    const auto w = Next();
    return w && *w == want;
  }
  template <typename T>
  bool Number(T& out, T lo, T hi) {
    const auto w = Next();
    if (!w) return false;
    T v{};
    const auto [end, ec] = std::from_chars(w->data(), w->data() + w->size(), v);
    if (ec != std::errc() || end != w->data() + w->size() || v < lo || v > hi) return false;
    out = v;
    return true;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr unsigned long kMaxId = 0x1fffffffUL;  // X resource ids have 29 bits

bool Rotated(unsigned rotation) { return (rotation & (2 | 8)) != 0; }  // RR_Rotate_90, RR_Rotate_270

const DisplayOffer::Mode* FindMode(const DisplayOffer& now, unsigned long id) {
  for (const DisplayOffer::Mode& m : now.modes)
    if (m.id == id) return &m;
  return nullptr;
}

bool OutputOffers(const DisplayOffer& now, unsigned long output, unsigned long mode) {
  for (const DisplayOffer::Output& o : now.outputs)
    if (o.id == output) return std::find(o.modes.begin(), o.modes.end(), mode) != o.modes.end();
  return false;
}

bool Lit(const CrtcRecord& c) { return c.mode != 0 && !c.outputs.empty(); }

}  // namespace

std::string FormatDesktopRecord(const DesktopRecord& r) {
  std::ostringstream o;
  o << "fenwold-desktop 2\nscreen " << r.width << ' ' << r.height << ' ' << r.mmWidth << ' '
    << r.mmHeight << '\n';
  for (const CrtcRecord& c : r.crtcs) {
    o << "crtc " << c.crtc << ' ' << c.x << ' ' << c.y << ' ' << c.mode << ' ' << c.rotation << ' '
      << c.outputs.size();
    for (unsigned long out : c.outputs) o << ' ' << out;
    o << '\n';
  }
  o << "end\n";
  return o.str();
}

std::optional<DesktopRecord> ParseDesktopRecord(std::string_view text) {
  Words in(text);
  DesktopRecord r;
  if (!in.Word("fenwold-desktop") || !in.Word("2") || !in.Word("screen")) return std::nullopt;
  if (!in.Number(r.width, 1, kMaxScreen) || !in.Number(r.height, 1, kMaxScreen) ||
      !in.Number(r.mmWidth, 0, 1 << 20) || !in.Number(r.mmHeight, 0, 1 << 20))
    return std::nullopt;
  for (;;) {
    const auto word = in.Next();
    if (!word) return std::nullopt;  // truncated: no "end"
    if (*word == "end") return in.Next() ? std::nullopt : std::optional(r);
    if (*word != "crtc" || r.crtcs.size() >= kMaxCrtcs) return std::nullopt;
    CrtcRecord c;
    int n = 0;
    if (!in.Number(c.crtc, 1UL, kMaxId) || !in.Number(c.x, -kMaxScreen, kMaxScreen) ||
        !in.Number(c.y, -kMaxScreen, kMaxScreen) || !in.Number(c.mode, 0UL, kMaxId) ||
        !in.Number(c.rotation, 1U, 0xffU) || !in.Number(n, 0, kMaxOutputs))
      return std::nullopt;
    c.outputs.resize(static_cast<std::size_t>(n));
    for (unsigned long& out : c.outputs)
      if (!in.Number(out, 1UL, kMaxId)) return std::nullopt;
    r.crtcs.push_back(std::move(c));
  }
}

RestorePlan PlanRestore(const DesktopRecord& recorded, const DisplayOffer& now) {
  RestorePlan plan;
  int right = 0, bottom = 0;
  bool anyLit = false;
  for (const CrtcRecord& cur : now.current.crtcs) {
    if (!Lit(cur)) continue;  // never turned on by a record either
    CrtcRecord next = cur;
    const auto rec = std::find_if(recorded.crtcs.begin(), recorded.crtcs.end(),
                                  [&](const CrtcRecord& c) { return c.crtc == cur.crtc; });
    if (rec != recorded.crtcs.end() && rec->mode != 0 && rec->mode != cur.mode &&
        FindMode(now, rec->mode) &&
        std::all_of(cur.outputs.begin(), cur.outputs.end(),
                    [&](unsigned long out) { return OutputOffers(now, out, rec->mode); })) {
      next.mode = rec->mode;
      plan.crtcs.push_back(next);
    }
    const DisplayOffer::Mode* m = FindMode(now, next.mode);
    if (!m) continue;
    const int w = Rotated(next.rotation) ? m->height : m->width;
    const int h = Rotated(next.rotation) ? m->width : m->height;
    right = std::max(right, next.x + w);
    bottom = std::max(bottom, next.y + h);
    anyLit = true;
  }
  if (!anyLit) return plan;
  // The recorded size where it holds every CRTC and the screen allows it;
  // else just what holds them.
  const bool recordedFits = recorded.width >= right && recorded.height >= bottom &&
                            recorded.width >= now.minWidth && recorded.height >= now.minHeight &&
                            (now.maxWidth <= 0 || recorded.width <= now.maxWidth) &&
                            (now.maxHeight <= 0 || recorded.height <= now.maxHeight);
  plan.width = recordedFits ? recorded.width : std::max(right, now.minWidth);
  plan.height = recordedFits ? recorded.height : std::max(bottom, now.minHeight);
  const DesktopRecord& cur = now.current;
  plan.resize = plan.width != cur.width || plan.height != cur.height;
  if (recordedFits && recorded.mmWidth > 0 && recorded.mmHeight > 0) {
    plan.mmWidth = recorded.mmWidth;
    plan.mmHeight = recorded.mmHeight;
  } else if (cur.width > 0 && cur.height > 0) {
    // Keep the screen's dots per millimetre.
    plan.mmWidth = static_cast<int>(static_cast<long long>(cur.mmWidth) * plan.width / cur.width);
    plan.mmHeight =
        static_cast<int>(static_cast<long long>(cur.mmHeight) * plan.height / cur.height);
  }
  return plan;
}

}  // namespace fw
