#pragma once
// The scanner both JSON readers share: it checks one text against RFC 8259's grammar as
// strictly as the JSON library's own reader and notes every value as an entry of a flat table
// (see DocNode), from which the flat reader answers lookups and the tree reader builds values.
// Private to platform/json.
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/scan.hpp"
#include "platform/json/view.hpp"
#include "platform/utf8.hpp"

namespace kivo::json::table {

using Kind = Value::Kind;

// A well-formed number's value as a double, in the reader's own words whatever the locale.
inline double number_double(const char* a, const char* b) {
  double d = 0;
  auto r = std::from_chars(a, b, d);
  if (r.ec == std::errc()) return d;
  // Past the range either way: the C library rounds to zero or infinity where the above
  // leaves the value unset.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string copy(a, b);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

inline bool finite_number(const char* a, const char* b) { return std::isfinite(number_double(a, b)); }

// A well-formed number as the library reads it: a whole number an integer when it fits one
// (signed when written with a sign), else a double.
template <class J>
J number_value(std::string_view n) {
  const char* a = n.data();
  const char* b = a + n.size();
  if (n.find_first_of(".eE") == std::string_view::npos) {
    if (n[0] == '-') {
      std::int64_t v = 0;
      if (auto r = std::from_chars(a, b, v); r.ec == std::errc() && r.ptr == b) return J(v);
    } else {
      std::uint64_t v = 0;
      if (auto r = std::from_chars(a, b, v); r.ec == std::errc() && r.ptr == b) return J(v);
    }
  }
  return J(number_double(a, b));
}


inline bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

inline int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s, or -1.
inline long hex4(const char* s, const char* end) {
  if (end - s < 4) return -1;
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The bytes of one well-formed UTF-8 sequence at s (RFC 3629), or 0.
inline std::size_t utf8_seq(const unsigned char* s, const unsigned char* end) {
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
inline std::string unescape(std::string_view raw) {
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
        utf8::append(out, static_cast<char32_t>(cp));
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
  std::vector<DocNode>& nodes;
  std::size_t max_depth = kMaxDepth;
  // Whether a number beyond a double's range is taken (by readers that keep a number's text,
  // platform/json/exact.hpp) rather than refused.
  bool any_number = false;

  // Room for the next entry: the table's entries past `used` are room taken ahead, so an
  // entry costs one compare and a store, and the table doubles when it is full.
  std::uint32_t used = 0;
  [[gnu::always_inline]] void add(DocNode n) {
    if (used == nodes.size()) [[unlikely]]
      more();
    nodes[used++] = n;
  }
  [[gnu::noinline]] void more() { nodes.resize(std::max<std::size_t>(nodes.size() * 2, 64)); }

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
    if (s < end && *s == '.') {
      whole = false;
      ++s;
      if (s >= end || !digit(*s)) return false;
      while (s < end && digit(*s)) ++s;
    }
    if (s < end && (*s == 'e' || *s == 'E')) {
      whole = false;
      ++s;
      if (s < end && (*s == '+' || *s == '-')) ++s;
      if (s >= end || !digit(*s)) return false;
      while (s < end && digit(*s)) ++s;
    }
    // A number past the range of a double is refused (unless `any_number`), one too small for
    // it reads as zero; a whole number of more than twenty digits may be past both integer
    // types and is read as a double then.
    if (!any_number && (!whole || s - start > 20) && !finite_number(start, s)) return false;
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
    // A byte order mark before the text, as editors on some systems write one.
    if (end - s >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0) s += 3;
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
        if (open.size() + inside >= max_depth) return false;
        if (inside) open.push_back(top);
        inside = true;
        object = *s == '{';
        top = used;
        add({static_cast<std::uint32_t>(s - b), 0, 0, 0, object ? Kind::Object : Kind::Array, false});
        ++s;
        skip();
        if (s < end && *s == (object ? '}' : ']')) goto close;
        if (object) goto name;
        ++nodes[top].count;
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
    ++nodes[top].count;
    goto value;
  name:
    if (s < end && *s != '"') skip();
    if (s >= end || *s != '"' || !string()) return false;
    ++nodes[top].count;
    if (s < end && *s == ':') [[likely]] {
      ++s;
    } else {
      skip();
      if (s >= end || *s != ':') return false;
      ++s;
    }
    goto value;
  close: {
    auto& n = nodes[top];
    ++s;
    n.len = static_cast<std::uint32_t>(s - b) - n.start;
    n.end = used;
    if (open.empty()) {
      inside = false;
    } else {
      top = open.back();
      open.pop_back();
      object = nodes[top].kind == Kind::Object;
    }
    goto after;
  }
  }
};


// Why a text the scanner refused is not JSON, in the JSON library's own words and at the
// place it names: `message` is "parse error at line L, column C: syntax error while parsing …"
// with the token read last quoted, or "number overflow parsing '…'"; `count` the bytes read
// up to the fault. Nothing when the text is JSON (it was refused for its nesting alone).
struct Fault {
  std::string message;
  std::size_t line = 0, column = 0, count = 0;
  bool overflow = false;
};
std::optional<Fault> describe_fault(std::string_view text);

// The value whose entry is `at` in a table scanned from `text`, built as the library's value
// (a key given twice keeps its later value).
nlohmann::json tree_of(std::string_view text, const DocNode* nodes, std::uint32_t at);

}  // namespace kivo::json::table
