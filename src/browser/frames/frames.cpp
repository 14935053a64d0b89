// Frame references, the frame registry, routing and the outline splice.
#include "browser/frames/frames.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kivo::browser::frames {

using json = nlohmann::json;

namespace {

// A run of 1 to 9 ASCII digits filling `s` whole.
std::optional<FrameNo> digits(std::string_view s) {
  // Nine digits end at 999999999, which a 32-bit number holds, so the sum below cannot overflow.
  // Leading zeros pass: "007" gives 7.
  if (s.empty() || s.size() > 9) return std::nullopt;
  FrameNo n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<FrameNo>(c - '0');
  }
  return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Three shapes are taken: "e12" is an element of the page, "f2" a frame, "f2e3" element e3 inside
// frame 2. A half-written one such as "f2e" or "fe3" gives none, since digits refuses an empty
// run. The element part stays text, so its digits come back just as they were given.
std::optional<Ref> parse_ref(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  if (text[0] == 'e') {
    if (!digits(text.substr(1))) return std::nullopt;
    return ElementRef{std::string(text)};
  }
  if (text[0] != 'f') return std::nullopt;
  auto rest = text.substr(1);
  auto e = rest.find('e');
  if (e == std::string_view::npos) {
    auto n = digits(rest);
    if (!n) return std::nullopt;
    return FrameRef{*n};
  }
  auto n = digits(rest.substr(0, e));
  auto el = rest.substr(e + 1);
  if (!n || !digits(el)) return std::nullopt;
  return FrameElementRef{*n, "e" + std::string(el)};
}

// Turns a frame's own refs into refs the whole page can use: for frame 2, "[ref=e5]" becomes
// "[ref=f2e5]". An "e" counts only at the very start or after "=" or "[", so words are left alone,
// and "f2e5" is not marked a second time because its "e" follows a digit.
std::string prefix_text(std::string_view text, FrameNo frame) {
  std::string out;
  out.reserve(text.size() + 8);
  const std::string mark = "f" + std::to_string(frame);
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    bool candidate = c == 'e' && ((i == 0 && text.size() > 1) || (i > 0 && (text[i - 1] == '=' || text[i - 1] == '[')));
    if (candidate) {
      std::size_t j = i + 1;
      while (j < text.size() && is_digit(text[j])) ++j;
      if (j > i + 1) {
        bool at_end = j == text.size();
        char next = at_end ? '\0' : text[j];
        bool stop = next == ' ' || next == ',' || next == ']' || next == '\n';
        // At the start of the text a ref must be the whole text: "e12" is marked, while "e12,
        // next" is taken for prose and copied unchanged.
        if (at_end || (stop && i != 0)) {
          out += mark;
          out.append(text.substr(i, j - i));
          i = j;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

void prefix_value(json& value, FrameNo frame) {
  // Values under these keys are skipped whole, nested ones too, so that page text which happens to
  // read "e5" is not rewritten.
  static const char* kKept[] = {"title", "value", "probe", "href", "text", "name", "url", "src", "doc"};
  if (value.is_string()) {
    value = prefix_text(value.get_ref<const std::string&>(), frame);
  } else if (value.is_array()) {
    for (auto& v : value) prefix_value(v, frame);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (std::find_if(std::begin(kKept), std::end(kKept), [&](const char* k) { return it.key() == k; }) != std::end(kKept))
        continue;
      prefix_value(it.value(), frame);
    }
  }
}

FrameNo FrameReg::assign(std::optional<FrameNo> parent, const std::string& iframe_ref, const std::string& probe,
                         const std::string& src) {
  // The same iframe under the same parent keeps its number, so refs already handed out still
  // resolve; only its probe and src are refreshed.
  for (auto& e : entries) {
    if (e.parent == parent && e.iframe_ref == iframe_ref) {
      e.probe = probe;
      e.src = src;
      return e.number;
    }
  }
  FrameNo n = ++next;
  bool full = entries.size() >= kMaxFrames;
  entries.push_back(Entry{iframe_ref, probe, src, parent, n});
  // The front entry is the one added first; being found again does not move an entry back.
  // Children of a dropped frame stay listed, but chain then fails at the missing parent.
  if (full) entries.erase(entries.begin());
  return n;
}

void FrameReg::sync_doc(const std::string& doc_id) {
  if (doc_id.empty() || doc_id == doc) return;
  doc = doc_id;
  // The counter is left running, so a number from the former document is not given to a frame of
  // the new one and an old ref is reported as gone.
  entries.clear();
}

// The pointer leads into the entries: use it before the next assign, sync_doc or forget_entries.
const Entry* FrameReg::find(FrameNo number) const {
  for (const auto& e : entries)
    if (e.number == number) return &e;
  return nullptr;
}

Registry& registry() {
  static Registry r;
  return r;
}

void forget_entries(const std::string& key) {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  if (auto it = r.regs.find(key); it != r.regs.end()) {
    it->second.entries.clear();
    // Unlike sync_doc, numbering restarts here: the next frame assigned is f1.
    it->second.next = 0;
  }
}

std::string gone_text(FrameNo n) { return fmt::format("frame f{} is gone — take a new snapshot", n); }

// Walks from the frame outwards. For f3 in iframe e7 of f1, itself in iframe e4 of the page, the
// result is (1, e7), then (none, e4).
std::variant<Chain, std::string> chain(const FrameReg* reg, FrameNo frame) {
  Chain out;
  for (std::optional<FrameNo> at = frame; at;) {
    const Entry* e = reg ? reg->find(*at) : nullptr;
    if (!e) return gone_text(*at);
    out.emplace_back(e->parent, e->iframe_ref);
    // Checked before the parent is followed, which also ends the walk should parents ever form a
    // loop.
    if (out.size() >= kMaxChain) return std::string("the frames are nested too deep");
    at = e->parent;
  }
  return out;
}

// Rewrites the refs in `args` to what their own document calls them and returns the frame to act
// in, none for the page itself. On an error, slots handled earlier may already be rewritten, so
// those arguments should not be routed again.
std::variant<std::optional<FrameNo>, std::string> route(json& args, const FrameReg* reg) {
  if (!args.is_object()) return std::optional<FrameNo>{};
  std::vector<json*> slots;
  for (const char* k : {"container", "ref", "scope"})
    if (auto it = args.find(k); it != args.end() && it->is_string()) slots.push_back(&*it);
  for (const char* k : {"from", "target", "to", "until"}) {
    auto it = args.find(k);
    if (it == args.end() || !it->is_object()) continue;
    if (auto r = it->find("ref"); r != it->end() && r->is_string()) slots.push_back(&*r);
  }
  // The document a slot lives in: 0 for the page's own, n + 1 for frame n.
  std::optional<std::uint64_t> target;
  // The first slot sets the document and later ones must match: "f2e3" with "f2e9" gives 3 twice
  // and routes to frame 2, while "e5" with "f2e3" gives 0 against 3 and is refused.
  auto aim = [&](std::uint64_t doc) -> bool {
    if (target && *target != doc) return false;
    target = doc;
    return true;
  };
  const std::string different = "these refs are in different frames — one call acts in one frame";
  for (json* slot : slots) {
    const std::string text = slot->get<std::string>();
    auto ref = parse_ref(text);
    if (!ref)
      return fmt::format("{} is not a ref (refs look like e12, or f2e3 inside frame f2) — take one from browser.snapshot or "
                         "browser.find",
                         text);
    if (std::holds_alternative<ElementRef>(*ref)) {
      if (!aim(0)) return different;
    } else if (auto* fe = std::get_if<FrameElementRef>(&*ref)) {
      // Whether the frame still exists is not looked up here; chain reports that.
      if (!aim(std::uint64_t(fe->frame) + 1)) return different;
      *slot = fe->ref;
    } else {
      // A bare frame ref means the iframe element, which lives in the parent's document, so the
      // call is aimed there and not into the frame.
      auto n = std::get<FrameRef>(*ref).frame;
      const Entry* e = reg ? reg->find(n) : nullptr;
      if (!e) return gone_text(n);
      *slot = e->iframe_ref;
      if (!aim(e->parent ? std::uint64_t(*e->parent) + 1 : 0)) return different;
    }
  }
  if (!target || *target == 0) return std::optional<FrameNo>{};
  return std::optional<FrameNo>{static_cast<FrameNo>(*target - 1)};
}

std::string stitch(std::string_view outline, std::vector<Insert> inserts) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < outline.size()) {
    auto nl = outline.find('\n', start);
    std::string_view line = outline.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::stable_sort(inserts.begin(), inserts.end(), [](const Insert& a, const Insert& b) { return a.line > b.line; });
  for (const auto& in : inserts) {
    // Lines count from zero; an insert past the end is dropped.
    if (in.line >= lines.size()) continue;
    auto& line = lines[in.line];
    auto open = line.find("[ref=");
    // For frame 2, "iframe [ref=e7]" becomes "iframe [ref=f2] (frame did not answer)". A line with
    // no ref only gains the note.
    if (open != std::string::npos) {
      auto close = line.find(']', open);
      if (close != std::string::npos) line.replace(open, close - open + 1, fmt::format("[ref=f{}]", in.frame));
    }
    line += " (frame did not answer)";
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace kivo::browser::frames
