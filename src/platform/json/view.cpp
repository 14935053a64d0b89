#include "platform/json/view.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/json/scan.hpp"

namespace kivo::json {

namespace {

using Kind = Value::Kind;

bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s, or -1.
long hex4(const char* s, const char* end) {
  if (end - s < 4) return -1;
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The bytes of one well-formed UTF-8 sequence at s (RFC 3629), or 0.
std::size_t utf8_seq(const unsigned char* s, const unsigned char* end) {
  unsigned char c = s[0];
  auto cont = [&](std::ptrdiff_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return s + k < end && s[k] >= lo && s[k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The text of a string's inside (already checked), unescaped.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const char* s = raw.data();
  const char* end = s + raw.size();
  while (s < end) {
    const char* stop = static_cast<const char*>(std::memchr(s, '\\', static_cast<std::size_t>(end - s)));
    if (!stop) stop = end;
    out.append(s, stop);
    s = stop;
    if (s == end) break;
    char e = s[1];
    s += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto cp = static_cast<std::uint32_t>(hex4(s, end));
        s += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          auto lo = static_cast<std::uint32_t>(hex4(s + 2, end));
          s += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        put_utf8(out, cp);
        break;
      }
      default: out += e; break;  // " \ /
    }
  }
  return out;
}

struct Reader {
  const char* b;
  const char* s;
  const char* end;
  DocBody& body;

  // Room for the next entry: the table's entries past `used` are room taken ahead, so an
  // entry costs one compare and a store, and the table doubles when it is full.
  std::uint32_t used = 0;
  [[gnu::always_inline]] void add(DocNode n) {
    if (used == body.nodes.size()) [[unlikely]]
      more();
    body.nodes[used++] = n;
  }
  [[gnu::noinline]] void more() { body.nodes.resize(std::max<std::size_t>(body.nodes.size() * 2, 64)); }

  [[gnu::always_inline]] void skip() {
    // Every blank is at most a space: anything above it ends the run with one compare.
    while (s < end && static_cast<unsigned char>(*s) <= ' ' && ws(*s)) ++s;
  }

  // A string at s (at its opening quote); false when it is not well formed.
  [[gnu::always_inline]] bool string() {
    ++s;
    const char* start = s;
    bool escaped = false;
    while (true) {
      s += plain_run(s, static_cast<std::size_t>(end - s));
      if (s >= end) return false;
      auto c = static_cast<unsigned char>(*s);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        auto n = utf8_seq(reinterpret_cast<const unsigned char*>(s), reinterpret_cast<const unsigned char*>(end));
        if (!n) return false;
        s += n;
        continue;
      }
      escaped = true;
      if (end - s < 2) return false;
      char e = s[1];
      if (e == 'u') {
        long cp = hex4(s + 2, end);
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        s += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end - s < 2 || s[0] != '\\' || s[1] != 'u') return false;
          long lo = hex4(s + 2, end);
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          s += 6;
        }
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        s += 2;
      } else {
        return false;
      }
    }
    add({static_cast<std::uint32_t>(start - b), static_cast<std::uint32_t>(s - start), used + 1, 0, Kind::String, escaped});
    ++s;
    return true;
  }

  bool number() {
    const char* start = s;
    if (*s == '-') ++s;
    if (s >= end || !digit(*s)) return false;
    if (*s == '0') ++s;
    else
      while (s < end && digit(*s)) ++s;
    bool whole = true;
    bool negative_exponent = false;
    if (s < end && *s == '.') {
      whole = false;
      ++s;
      if (s >= end || !digit(*s)) return false;
      while (s < end && digit(*s)) ++s;
    }
    if (s < end && (*s == 'e' || *s == 'E')) {
      whole = false;
      ++s;
      if (s < end && (*s == '+' || *s == '-')) negative_exponent = *s++ == '-';
      if (s >= end || !digit(*s)) return false;
      while (s < end && digit(*s)) ++s;
    }
    if (!whole) {
      // The JSON library refuses a number past the range of a double; one too small for it
      // reads as zero there and here.
      double d = 0;
      auto r = std::from_chars(start, s, d);
      if (r.ec == std::errc::result_out_of_range && !negative_exponent) return false;
    }
    add({static_cast<std::uint32_t>(start - b), static_cast<std::uint32_t>(s - start), used + 1, 0, Kind::Number, false});
    return true;
  }

  bool literal(std::string_view word, Kind kind) {
    if (static_cast<std::size_t>(end - s) < word.size() || std::memcmp(s, word.data(), word.size()) != 0) return false;
    add({static_cast<std::uint32_t>(s - b), static_cast<std::uint32_t>(word.size()), used + 1, 0, kind, false});
    s += word.size();
    return true;
  }

  // The whole text; false at the first fault. The innermost open container is kept in `top`
  // (its entry) and `object` (its kind), the ones around it in `open`.
  bool run() {
    std::vector<std::uint32_t> open;
    std::uint32_t top = 0;
    bool object = false;
    bool inside = false;  // whether any container is open
    skip();
  value:
    if (s >= end) return false;
    switch (*s) {
      // Blanks before a value are stepped over here, where they are met, rather than looked
      // for before every value of a compact answer.
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        skip();
        goto value;
      case '{':
      case '[': {
        if (open.size() + inside >= kMaxDepth) return false;
        if (inside) open.push_back(top);
        inside = true;
        object = *s == '{';
        top = used;
        add({static_cast<std::uint32_t>(s - b), 0, 0, 0, object ? Kind::Object : Kind::Array, false});
        ++s;
        skip();
        if (s < end && *s == (object ? '}' : ']')) goto close;
        if (object) goto name;
        ++body.nodes[top].count;
        goto value;
      }
      case '"':
        if (!string()) return false;
        break;
      case 't':
        if (!literal("true", Kind::True)) return false;
        break;
      case 'f':
        if (!literal("false", Kind::False)) return false;
        break;
      case 'n':
        if (!literal("null", Kind::Null)) return false;
        break;
      default:
        if (*s != '-' && !digit(*s)) return false;
        if (!number()) return false;
        break;
    }
  after:
    if (!inside) {
      skip();
      return s == end;
    }
    // Compact answers have the comma or the closing bracket right after a value.
    if (s < end && *s == ',') [[likely]] {
      ++s;
    } else {
      skip();
      if (s >= end) return false;
      if (*s == (object ? '}' : ']')) goto close;
      if (*s != ',') return false;
      ++s;
    }
    if (object) goto name;
    ++body.nodes[top].count;
    goto value;
  name:
    if (s < end && *s != '"') skip();
    if (s >= end || *s != '"' || !string()) return false;
    ++body.nodes[top].count;
    if (s < end && *s == ':') [[likely]] {
      ++s;
    } else {
      skip();
      if (s >= end || *s != ':') return false;
      ++s;
    }
    goto value;
  close: {
    auto& n = body.nodes[top];
    ++s;
    n.len = static_cast<std::uint32_t>(s - b) - n.start;
    n.end = used;
    if (open.empty()) {
      inside = false;
    } else {
      top = open.back();
      open.pop_back();
      object = body.nodes[top].kind == Kind::Object;
    }
    goto after;
  }
  }
};

// The room of one table kept per thread between documents: up to 8,192 entries (160 KiB),
// enough for a page of a hundred records.
constexpr std::size_t kSpareNodes = 8192;
thread_local bool spare_gone = false;
struct Spare {
  std::vector<DocNode> nodes;
  ~Spare() { spare_gone = true; }
};
Spare* spare() {
  if (spare_gone) return nullptr;
  thread_local Spare s;
  return &s;
}

const DocNode& node_of(const DocBody* d, std::uint32_t i) { return d->nodes[i]; }

// An entry's bytes; the reader made every entry from within the text.
std::string_view inside(const DocBody* d, const DocNode& n) { return std::string_view(d->text.data() + n.start, n.len); }

// The first and the last sizeof(Word) bytes of `len` bytes (at least that many) of `a` and `b`
// compared as two words each; they overlap when `len` is under twice the word.
template <class Word>
[[gnu::always_inline]] inline bool same_ends(const char* a, const char* b, std::uint32_t len) {
  Word a0, b0, a1, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&a1, a + len - sizeof(Word), sizeof(Word));
  std::memcpy(&b1, b + len - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether `len` bytes of `a` and `b` are the same.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::uint32_t len) {
  // Names up to sixteen bytes, as most are, in two words read from each end, without a call.
  if (len >= 8 && len <= 16) return same_ends<std::uint64_t>(a, b, len);
  if (len >= 4 && len < 8) return same_ends<std::uint32_t>(a, b, len);
  if (len < 4) {
    for (std::uint32_t i = 0; i < len; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, len) == 0;
}

// Whether the plain bytes at `at` (`len` of them, no escapes) are `name`. Most names met differ in
// length or in their first byte, so those cost no call to compare them.
[[gnu::always_inline]] inline bool plain_is(const char* at, std::uint32_t len, std::string_view name) {
  return len == name.size() && (len == 0 || *at == name[0]) && same_bytes(at, name.data(), len);
}

[[gnu::noinline]] bool escaped_is(const DocBody* d, const DocNode& n, std::string_view name) {
  return unescape(inside(d, n)) == name;
}

[[gnu::always_inline]] inline bool name_is(const DocBody* d, const DocNode& n, std::string_view name) {
  if (!n.escaped) [[likely]]
    return plain_is(d->text.data() + n.start, n.len, name);
  return escaped_is(d, n, name);
}

}  // namespace

void DocBodyDrop::operator()(DocBody* body) const {
  if (body->nodes.capacity() <= kSpareNodes)
    if (auto* s = spare(); s && s->nodes.capacity() < body->nodes.capacity()) {
      body->nodes.clear();
      s->nodes.swap(body->nodes);
    }
  delete body;
}

Result<Doc> Doc::parse(std::string text) {
  std::unique_ptr<DocBody, DocBodyDrop> body(new DocBody);
  body->text = std::move(text);
  if (auto* s = spare()) body->nodes.swap(s->nodes);
  bool ok = body->text.size() < std::numeric_limits<std::uint32_t>::max();
  if (ok) {
    // Compact answers of a code host hold a value or name every ten or eleven bytes.
    // The room is taken as entries (left unset, see DocNode) and cut to those read at the end.
    body->nodes.reserve(body->text.size() / 10 + 4);
    body->nodes.resize(body->nodes.capacity());
    const char* b = body->text.data();
    Reader r{b, b, b + body->text.size(), *body};
    ok = r.run();
    body->nodes.resize(r.used);
  }
  if (!ok) {
    // The reason in the JSON library's words, from its own reader; a text only this reader
    // refuses (nested too deep) gets its own.
    try {
      auto unused = nlohmann::json::parse(body->text);
      (void)unused;
    } catch (const std::exception& e) {
      return fail(error_text_without_excerpt(e));
    }
    return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
  }
  return Doc(std::move(body));
}

Value::Kind Value::kind() const { return doc_ ? node_of(doc_, index_).kind : Kind::None; }

Value Value::operator[](std::string_view name) const {
  if (kind() != Kind::Object) return {};
  const DocNode* nodes = doc_->nodes.data();
  const std::uint32_t count = nodes[index_].count;
  std::uint32_t k = index_ + 1;
  std::uint32_t found = 0;
  for (std::uint32_t m = 0; m < count; ++m) {
    if (name_is(doc_, nodes[k], name)) found = k + 1;
    k = nodes[k + 1].end;
  }
  return found ? Value(doc_, found) : Value();
}

Value Value::at(std::size_t index) const {
  if (kind() != Kind::Array) return {};
  const auto& a = node_of(doc_, index_);
  if (index >= a.count) return {};
  std::uint32_t k = index_ + 1;
  for (std::size_t i = 0; i < index; ++i) k = node_of(doc_, k).end;
  return Value(doc_, k);
}

std::size_t Value::size() const {
  auto k = kind();
  return k == Kind::Array || k == Kind::Object ? node_of(doc_, index_).count : 0;
}

Value Value::pointer(std::string_view pointer) const {
  Value cur = *this;
  if (pointer.empty()) return cur;
  if (pointer[0] != '/') return {};
  std::size_t start = 1;
  while (cur.exists()) {
    auto slash = pointer.find('/', start);
    auto raw = pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string token;
    if (raw.find('~') != std::string_view::npos) {
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '~') {
          token += raw[i];
        } else if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
          token += raw[i + 1] == '0' ? '~' : '/';
          ++i;
        } else {
          return {};
        }
      }
      raw = token;
    }
    if (cur.is_object()) {
      cur = cur[raw];
    } else if (cur.is_array()) {
      if (raw.empty() || (raw.size() > 1 && raw[0] == '0')) return {};
      std::size_t index = 0;
      for (char c : raw) {
        if (!digit(c)) return {};
        index = index * 10 + static_cast<std::size_t>(c - '0');
        if (index > cur.size()) return {};
      }
      cur = cur.at(index);
    } else {
      return {};
    }
    if (slash == std::string_view::npos) return cur;
    start = slash + 1;
  }
  return {};
}

std::optional<std::string> Value::string() const {
  if (kind() != Kind::String) return std::nullopt;
  const auto& n = node_of(doc_, index_);
  if (!n.escaped) return std::string(inside(doc_, n));
  return unescape(inside(doc_, n));
}

std::optional<std::string_view> Value::plain_string() const {
  if (kind() != Kind::String) return std::nullopt;
  const auto& n = node_of(doc_, index_);
  if (n.escaped) return std::nullopt;
  return inside(doc_, n);
}

bool Value::string_is(std::string_view text) const {
  return kind() == Kind::String && name_is(doc_, node_of(doc_, index_), text);
}

std::optional<std::uint64_t> Value::count() const {
  if (kind() != Kind::Number) return std::nullopt;
  auto t = inside(doc_, node_of(doc_, index_));
  // Up to nineteen digits and nothing else (the reader let only well-formed numbers through)
  // cannot pass 2^64 - 1: read them without the general steps below, which give the same.
  if (t.size() <= 19) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < t.size() && digit(t[i]); ++i) v = v * 10 + static_cast<std::uint64_t>(t[i] - '0');
    if (i == t.size() && i > 0) return v;
  }
  if (t.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  if (t.starts_with('-')) {
    if (t == "-0") return 0;
    return std::nullopt;
  }
  std::uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string_view Value::raw() const {
  if (!doc_) return {};
  const auto& n = node_of(doc_, index_);
  if (n.kind == Kind::String) return std::string_view(doc_->text).substr(n.start - 1, n.len + 2);
  return inside(doc_, n);
}

nlohmann::json Value::to_json() const {
  if (!doc_) return nullptr;
  return nlohmann::json::parse(raw());
}

Value::Iter& Value::Iter::operator++() {
  index_ = node_of(doc_, index_).end;
  return *this;
}

Value::Range Value::elements() const {
  if (kind() != Kind::Array) return {Iter(nullptr, 0), Iter(nullptr, 0)};
  const auto& a = node_of(doc_, index_);
  return {Iter(doc_, index_ + 1), Iter(doc_, a.end)};
}

// `pick` for a member whose name holds escapes: its text is made, then matched as a plain one's.
[[gnu::noinline]] void Value::pick_escaped(const DocBody* doc, const DocNode& name, std::span<const std::string_view> names,
                                           std::span<Value> out, std::uint32_t value) {
  std::string plain = unescape(inside(doc, name));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (plain_is(plain.data(), static_cast<std::uint32_t>(plain.size()), names[i])) {
      out[i] = Value(doc, value);
      break;
    }
}

void Value::pick(std::span<const std::string_view> names, std::span<Value> out) const {
  const std::size_t n = std::min(names.size(), out.size());
  for (auto& v : out) v = Value();
  if (kind() != Kind::Object) return;
  const DocNode* nodes = doc_->nodes.data();
  const char* base = doc_->text.data();
  const std::uint32_t count = nodes[index_].count;
  std::uint32_t k = index_ + 1;
  for (std::uint32_t m = 0; m < count; ++m) {
    const DocNode& name = nodes[k];
    if (name.escaped) [[unlikely]] {
      pick_escaped(doc_, name, names.first(n), out, k + 1);
    } else {
      const char* at = base + name.start;
      const std::uint32_t len = name.len;
      // Records mostly hold their members in the order they are asked for: the name at this
      // member's place is tried first. Names are held once, so at most one of them matches, and
      // trying one first finds the same one.
      if (m < n && plain_is(at, len, names[m])) {
        out[m] = Value(doc_, k + 1);
      } else {
        for (std::size_t i = 0; i < n; ++i)
          if (plain_is(at, len, names[i])) {
            out[i] = Value(doc_, k + 1);
            break;
          }
      }
    }
    k = nodes[k + 1].end;
  }
}

std::vector<std::pair<std::string, Value>> Value::members() const {
  std::vector<std::pair<std::string, Value>> out;
  if (kind() != Kind::Object) return out;
  const auto& o = node_of(doc_, index_);
  std::uint32_t k = index_ + 1;
  for (std::uint32_t m = 0; m < o.count; ++m) {
    const auto& n = node_of(doc_, k);
    out.emplace_back(n.escaped ? unescape(inside(doc_, n)) : std::string(inside(doc_, n)), Value(doc_, k + 1));
    k = node_of(doc_, k + 1).end;
  }
  return out;
}

}  // namespace kivo::json
