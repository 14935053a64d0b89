#include "platform/json/view.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"

namespace kivo::json {

namespace {

using Kind = Value::Kind;
using namespace table;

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
    Reader r{b, b, b + body->text.size(), body->nodes};
    ok = r.run();
    body->nodes.resize(r.used);
  }
  if (!ok) {
    // The reason in the JSON library's words; a text refused for its nesting alone gets its own.
    if (auto why = describe_fault(body->text)) {
      if (auto quoted = why->message.find("; last read: "); quoted != std::string::npos) why->message.resize(quoted);
      return fail(std::move(why->message));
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
  return tree_of(doc_->text, doc_->nodes.data(), index_);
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
