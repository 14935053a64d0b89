// The tree reader: a text is checked and noted by the shared scanner, then built as the JSON
// library's value from the table in one walk. A text the scanner refuses is read a second
// time, token by token as the library's own parser goes, only to say why and where.
#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/strict.hpp"

namespace kivo::json {

namespace table {
namespace {

// The tokens of the library's parser, named as its messages name them.
enum class Tok { End, BeginObject, EndObject, BeginArray, EndArray, Colon, Comma, String, Number, True, False, Null, Error };

const char* token_name(Tok t) {
  switch (t) {
    case Tok::End: return "end of input";
    case Tok::BeginObject: return "'{'";
    case Tok::EndObject: return "'}'";
    case Tok::BeginArray: return "'['";
    case Tok::EndArray: return "']'";
    case Tok::Colon: return "':'";
    case Tok::Comma: return "','";
    case Tok::String: return "string literal";
    case Tok::Number: return "number literal";
    case Tok::True: return "true literal";
    case Tok::False: return "false literal";
    case Tok::Null: return "null literal";
    case Tok::Error: return "<parse error>";
  }
  return "";
}

// The names of the control characters, as a message about one of them gives them.
constexpr const char* kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
                                           "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                           "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// One token at a time, with the place reached counted as the library counts it: every byte
// read, and the end of the text as one more.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : t_(text) {}

  Tok scan() {
    if (i_ == 0 && !t_.empty() && static_cast<unsigned char>(t_[0]) == 0xEF) {
      start_ = 0;
      if (t_.size() < 2 || static_cast<unsigned char>(t_[1]) != 0xBB) return error(1, "invalid BOM; must be 0xEF 0xBB 0xBF if given");
      if (t_.size() < 3 || static_cast<unsigned char>(t_[2]) != 0xBF) return error(2, "invalid BOM; must be 0xEF 0xBB 0xBF if given");
      i_ = 3;
    }
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    start_ = i_;
    if (i_ == t_.size()) {
      count_ = i_ + 1;
      return Tok::End;
    }
    char c = t_[i_];
    switch (c) {
      case '{': return single(Tok::BeginObject);
      case '}': return single(Tok::EndObject);
      case '[': return single(Tok::BeginArray);
      case ']': return single(Tok::EndArray);
      case ':': return single(Tok::Colon);
      case ',': return single(Tok::Comma);
      case 't': return literal("true", Tok::True);
      case 'f': return literal("false", Tok::False);
      case 'n': return literal("null", Tok::Null);
      case '"': return string();
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return error(i_, "invalid literal");
    }
  }

  std::size_t count() const { return count_; }
  const std::string& error_message() const { return error_; }
  // The bytes of the token at fault, with control characters spelled out.
  std::string excerpt() const {
    std::string out;
    std::size_t stop = std::min(fault_ + 1, t_.size());
    // A long token is quoted by its last bytes, where the fault is.
    std::size_t from = stop - start_ > 64 ? stop - 64 : start_;
    for (std::size_t k = from; k < stop; ++k) {
      auto c = static_cast<unsigned char>(t_[k]);
      if (c < 0x20) out += fmt::format("<U+{:04X}>", c);
      else out += static_cast<char>(c);
    }
    return out;
  }
  std::string_view token() const { return t_.substr(start_, count_ - start_); }

 private:
  Tok single(Tok t) {
    count_ = ++i_;
    return t;
  }
  Tok error(std::size_t at, std::string message) {
    fault_ = at;
    count_ = at + 1;
    error_ = std::move(message);
    return Tok::Error;
  }
  bool at_end(std::size_t k) const { return k >= t_.size(); }
  unsigned char byte(std::size_t k) const { return static_cast<unsigned char>(t_[k]); }

  Tok literal(std::string_view word, Tok t) {
    for (std::size_t k = 1; k < word.size(); ++k)
      if (at_end(i_ + k) || t_[i_ + k] != word[k]) return error(i_ + k, "invalid literal");
    i_ += word.size();
    count_ = i_;
    return t;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  Tok number() {
    std::size_t k = i_;
    if (t_[k] == '-') {
      ++k;
      if (at_end(k) || !is_digit(t_[k])) return error(k, "invalid number; expected digit after '-'");
    }
    if (t_[k] == '0') ++k;
    else
      while (!at_end(k) && is_digit(t_[k])) ++k;
    if (!at_end(k) && t_[k] == '.') {
      ++k;
      if (at_end(k) || !is_digit(t_[k])) return error(k, "invalid number; expected digit after '.'");
      while (!at_end(k) && is_digit(t_[k])) ++k;
    }
    if (!at_end(k) && (t_[k] == 'e' || t_[k] == 'E')) {
      ++k;
      if (!at_end(k) && (t_[k] == '+' || t_[k] == '-')) {
        ++k;
        if (at_end(k) || !is_digit(t_[k])) return error(k, "invalid number; expected digit after exponent sign");
      } else if (at_end(k) || !is_digit(t_[k])) {
        return error(k, "invalid number; expected '+', '-', or digit after exponent");
      }
      while (!at_end(k) && is_digit(t_[k])) ++k;
    }
    i_ = k;
    count_ = k;
    return Tok::Number;
  }

  // Four hex digits from k, or the place of the first that is not one.
  std::optional<std::size_t> hex4_at(std::size_t k, long& v) const {
    v = 0;
    for (std::size_t d = 0; d < 4; ++d) {
      int h = at_end(k + d) ? -1 : hex(t_[k + d]);
      if (h < 0) return k + d;
      v = v * 16 + h;
    }
    return std::nullopt;
  }

  Tok string() {
    std::size_t k = i_ + 1;
    while (true) {
      if (at_end(k)) return error(k, "invalid string: missing closing quote");
      unsigned char c = byte(k);
      if (c == '"') break;
      if (c < 0x20) {
        std::string m = fmt::format("invalid string: control character U+{:04X} ({}) must be escaped to \\u{:04X}", c,
                                    kControlNames[c], c);
        static constexpr std::string_view kShort = "btn\0fr";
        if (c >= 0x08 && c <= 0x0D && c != 0x0B) m += fmt::format(" or \\{}", kShort[c - 0x08]);
        return error(k, m);
      }
      if (c == '\\') {
        ++k;
        if (at_end(k)) return error(k, "invalid string: forbidden character after backslash");
        char e = t_[k];
        if (e == 'u') {
          long cp = 0;
          if (auto bad = hex4_at(k + 1, cp)) return error(*bad, "invalid string: '\\u' must be followed by 4 hex digits");
          k += 4;
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return error(k, "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            static constexpr const char* kPair = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
            if (at_end(k + 1) || t_[k + 1] != '\\') return error(k + 1, kPair);
            if (at_end(k + 2) || t_[k + 2] != 'u') return error(k + 2, kPair);
            long lo = 0;
            if (auto bad = hex4_at(k + 3, lo)) return error(*bad, "invalid string: '\\u' must be followed by 4 hex digits");
            k += 6;
            if (lo < 0xDC00 || lo > 0xDFFF) return error(k, kPair);
          }
          ++k;
          continue;
        }
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          ++k;
          continue;
        }
        return error(k, "invalid string: forbidden character after backslash");
      }
      if (c < 0x80) {
        ++k;
        continue;
      }
      // One UTF-8 sequence, checked byte by byte so the fault is the first byte that breaks it.
      auto cont = [&](std::size_t at, unsigned char lo, unsigned char hi) {
        return !at_end(at) && byte(at) >= lo && byte(at) <= hi;
      };
      struct Shape {
        unsigned char first_lo, first_hi;
        int more;
      };
      std::optional<Shape> shape;
      if (c >= 0xC2 && c <= 0xDF) shape = Shape{0x80, 0xBF, 1};
      else if (c == 0xE0) shape = Shape{0xA0, 0xBF, 2};
      else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) shape = Shape{0x80, 0xBF, 2};
      else if (c == 0xED) shape = Shape{0x80, 0x9F, 2};
      else if (c == 0xF0) shape = Shape{0x90, 0xBF, 3};
      else if (c >= 0xF1 && c <= 0xF3) shape = Shape{0x80, 0xBF, 3};
      else if (c == 0xF4) shape = Shape{0x80, 0x8F, 3};
      if (!shape) return error(k, "invalid string: ill-formed UTF-8 byte");
      for (int m = 1; m <= shape->more; ++m) {
        bool ok = m == 1 ? cont(k + 1, shape->first_lo, shape->first_hi) : cont(k + m, 0x80, 0xBF);
        if (!ok) return error(k + m, "invalid string: ill-formed UTF-8 byte");
      }
      k += static_cast<std::size_t>(shape->more) + 1;
    }
    i_ = k + 1;
    count_ = i_;
    return Tok::String;
  }

  std::string_view t_;
  std::size_t i_ = 0;      // the next byte to read
  std::size_t start_ = 0;  // the first byte of the token read last
  std::size_t count_ = 0;  // bytes read, as the library counts them, when the token ended
  std::size_t fault_ = 0;  // the byte a lexical fault was found at
  std::string error_;
};

}  // namespace

std::optional<Fault> describe_fault(std::string_view text) {
  Lexer lex(text);
  auto fault = [&](Tok token, const char* context, const char* expected) {
    std::string body = fmt::format("syntax error while parsing {} - ", context);
    if (token == Tok::Error) body += fmt::format("{}; last read: '{}'", lex.error_message(), lex.excerpt());
    else body += fmt::format("unexpected {}", token_name(token));
    if (expected) body += fmt::format("; expected {}", expected);
    Fault f;
    f.count = lex.count();
    std::size_t seen = std::min(f.count, text.size());
    auto newline = text.substr(0, seen).rfind('\n');
    f.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(seen), '\n'));
    f.column = newline == std::string_view::npos ? f.count : f.count - (newline + 1);
    f.message = fmt::format("parse error at line {}, column {}: {}", f.line, f.column, body);
    return f;
  };
  constexpr const char* kValue = "'[', '{', or a literal";
  std::vector<bool> objects;  // the open containers, innermost last: whether each is an object
  Tok t = lex.scan();
  while (true) {
    // A value.
    switch (t) {
      case Tok::BeginObject:
        t = lex.scan();
        if (t == Tok::EndObject) break;
        if (t != Tok::String) return fault(t, "object key", "string literal");
        if ((t = lex.scan()) != Tok::Colon) return fault(t, "object separator", "':'");
        objects.push_back(true);
        t = lex.scan();
        continue;
      case Tok::BeginArray:
        t = lex.scan();
        if (t == Tok::EndArray) break;
        objects.push_back(false);
        continue;
      case Tok::Number:
        if (!finite_number(lex.token().data(), lex.token().data() + lex.token().size())) {
          Fault f;
          f.count = lex.count();
          f.overflow = true;
          f.message = fmt::format("number overflow parsing '{}'", lex.token());
          return f;
        }
        break;
      case Tok::String:
      case Tok::True:
      case Tok::False:
      case Tok::Null: break;
      case Tok::Error: return fault(t, "value", nullptr);
      default: return fault(t, "value", kValue);
    }
    // After a value: the end of its container, the next member, or the end of the text.
    while (true) {
      t = lex.scan();
      if (objects.empty()) {
        if (t != Tok::End) return fault(t, "value", "end of input");
        return std::nullopt;
      }
      if (t == Tok::Comma) {
        t = lex.scan();
        if (objects.back()) {
          if (t != Tok::String) return fault(t, "object key", "string literal");
          if ((t = lex.scan()) != Tok::Colon) return fault(t, "object separator", "':'");
          t = lex.scan();
        }
        break;
      }
      if (t == (objects.back() ? Tok::EndObject : Tok::EndArray)) {
        objects.pop_back();
        continue;
      }
      return objects.back() ? fault(t, "object", "'}'") : fault(t, "array", "']'");
    }
  }
}

namespace {

// What a repeated key does while a tree is built.
enum class Repeats { LastWins, Refuse, Note, Mark };

struct Build {
  const char* text;
  const DocNode* nodes;
  Repeats repeats;
  std::optional<RepeatedKey> repeated;   // the first key given twice, when refused
  std::vector<DuplicateKey> duplicates;  // the keys given twice, when noted
  std::vector<RepeatedKey> marked;       // when marked: the first repeat in each outermost member
  std::unordered_set<std::string> marked_members;
  const std::string* outer_key = nullptr;
  std::size_t outer_index = 0;  // the outermost array's element being built
  std::uint32_t level = 0;      // how many containers enclose the value being built
  // The keys noted as given twice in the outermost object and the objects directly inside
  // it, by the object's entry. Those are noted past the bound, each key once per object, so
  // what this holds never outgrows the text.
  std::set<std::pair<std::uint32_t, std::string>> shallow_noted;

  // One container further in while it lives.
  struct Deeper {
    std::uint32_t& level;
    explicit Deeper(std::uint32_t& l) : level(l) { ++level; }
    ~Deeper() { --level; }
  };

  // The pointer to the outermost value (`at_level` 0) or to the member of it being built.
  nlohmann::json::json_pointer shallow_pointer(std::uint32_t at_level) const {
    nlohmann::json::json_pointer p;
    if (at_level == 0) return p;
    if (nodes[0].kind == Kind::Object) p /= *outer_key;
    else p /= outer_index;
    return p;
  }

  std::string string_at(const DocNode& n) const {
    std::string_view raw(text + n.start, n.len);
    return n.escaped ? unescape(raw) : std::string(raw);
  }

  // The pointer to the entry at `target`, found by walking down from the root through the
  // containers whose entries hold it.
  nlohmann::json::json_pointer pointer_to(std::uint32_t target) const {
    nlohmann::json::json_pointer p;
    std::uint32_t at = 0;
    while (at != target) {
      const DocNode& c = nodes[at];
      std::uint32_t k = at + 1;
      for (std::uint32_t m = 0; m < c.count; ++m) {
        std::uint32_t value = c.kind == Kind::Object ? k + 1 : k;
        if (target >= value && target < nodes[value].end) {
          if (c.kind == Kind::Object) p /= string_at(nodes[k]);
          else p /= static_cast<std::size_t>(m);
          at = value;
          break;
        }
        k = nodes[value].end;
      }
    }
    return p;
  }

  // The value at entry `k`; `k` moves past it. False when a repeated key is refused.
  template <class J>
  bool value(std::uint32_t& k, J& out, bool root = false) {
    const DocNode& n = nodes[k];
    switch (n.kind) {
      case Kind::Null: out = nullptr; ++k; return true;
      case Kind::True: out = true; ++k; return true;
      case Kind::False: out = false; ++k; return true;
      case Kind::Number: out = number_value<J>(std::string_view(text + n.start, n.len)); ++k; return true;
      case Kind::String: out = string_at(n); ++k; return true;
      case Kind::Array: {
        out = J::array();
        auto& array = out.template get_ref<typename J::array_t&>();
        array.reserve(n.count);
        std::uint32_t e = k + 1;
        Deeper in(level);
        for (std::uint32_t m = 0; m < n.count; ++m) {
          if (root) outer_index = m;
          array.emplace_back();
          if (!value(e, array.back())) return false;
        }
        k = n.end;
        return true;
      }
      case Kind::Object: {
        const std::uint32_t self = k;
        out = J::object();
        auto& object = out.template get_ref<typename J::object_t&>();
        const std::uint32_t at_level = level;
        Deeper in(level);
        std::uint32_t e = k + 1;
        for (std::uint32_t m = 0; m < n.count; ++m) {
          auto [it, added] = object.emplace(string_at(nodes[e]), J());
          if (!added) {
            if (repeats == Repeats::Refuse) {
              const DocNode& name = nodes[e];
              repeated = RepeatedKey{it->first, root || !outer_key ? it->first : *outer_key,
                                     std::size_t(name.start) + name.len + 1};
              return false;
            }
            if (repeats == Repeats::Mark) {
              const std::string& member = root || !outer_key ? it->first : *outer_key;
              // One mark per outermost member, so the marks never outgrow the text.
              if (marked_members.insert(member).second) {
                const DocNode& name = nodes[e];
                marked.push_back(RepeatedKey{it->first, member, std::size_t(name.start) + name.len + 1});
              }
            }
            // Past the bound, each key given twice in the outermost object or in an object
            // directly inside it (a request's "params") is still noted once: readers that
            // refuse only certain keys there must not miss one behind repeats of others.
            if (repeats == Repeats::Note) {
              const bool shallow = at_level <= 1;
              const bool first_here = shallow && shallow_noted.emplace(self, it->first).second;
              if (duplicates.size() < kMaxDuplicatesKept)
                duplicates.push_back({shallow ? shallow_pointer(at_level) : pointer_to(self), it->first});
              else if (first_here)
                duplicates.push_back({shallow_pointer(at_level), it->first});
            }
          }
          if (root) outer_key = &it->first;
          ++e;
          // The later value of a key given twice wins, as with the library's reader. Nothing
          // is added to this object while the member is built, so `it` stays valid.
          J member;
          if (!value(e, member)) return false;
          it->second = std::move(member);
        }
        k = n.end;
        return true;
      }
      case Kind::None: break;
    }
    ++k;
    return true;
  }
};

// The text scanned into `nodes`; false when it is not JSON or nests deeper than `max_depth`.
bool scan(std::string_view text, std::vector<DocNode>& nodes, std::size_t max_depth) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  nodes.resize(text.size() / 10 + 4);
  const char* b = text.data();
  Reader r{b, b, b + text.size(), nodes, max_depth};
  bool ok = r.run();
  nodes.resize(r.used);
  return ok;
}

// A failure, or the key a text gave twice where that is refused.
struct Failure {
  ReadFailure read;
  std::optional<RepeatedKey> repeated;
};

template <class J>
std::expected<J, Failure> read_as(std::string_view text, Repeats repeats, std::size_t max_depth,
                                      std::vector<DuplicateKey>* duplicates,
                                      std::vector<RepeatedKey>* marked = nullptr) {
  std::vector<DocNode> nodes;
  if (!scan(text, nodes, max_depth)) {
    Failure failure;
    ReadFailure& f = failure.read;
    if (auto why = describe_fault(text)) {
      f.message = std::move(why->message);
      f.line = why->line;
      f.column = why->column;
      f.count = why->count;
      f.overflow = why->overflow;
    } else {
      f.message = fmt::format("nesting deeper than {} levels", max_depth);
      f.too_deep = true;
    }
    return std::unexpected(std::move(failure));
  }
  Build build{text.data(), nodes.data(), repeats};
  J out;
  std::uint32_t k = 0;
  if (!build.value(k, out, true)) {
    Failure f;
    f.repeated = std::move(build.repeated);
    f.read.message = fmt::format("duplicate key `{}`", f.repeated ? f.repeated->key : std::string());
    return std::unexpected(std::move(f));
  }
  if (duplicates) *duplicates = std::move(build.duplicates);
  if (marked) *marked = std::move(build.marked);
  return out;
}

}  // namespace
}  // namespace table

template <class J>
std::expected<J, ReadFailure> read(std::string_view text) {
  auto got = table::read_as<J>(text, table::Repeats::LastWins, kMaxDepth, nullptr);
  if (got) return std::move(*got);
  return std::unexpected(std::move(got.error().read));
}

template <class J>
J parse_text(std::string_view text) {
  auto got = read<J>(text);
  if (got) return std::move(*got);
  const auto& f = got.error();
  if (f.overflow) throw nlohmann::json::out_of_range::create(406, f.message, nullptr);
  nlohmann::detail::position_t at;
  at.chars_read_total = f.count;
  at.chars_read_current_line = f.column;
  at.lines_read = f.line ? f.line - 1 : 0;
  std::string what = f.message;
  // The library's error adds its own "parse error at line L, column C: ".
  if (auto colon = what.find(": "); f.line && colon != std::string::npos) what.erase(0, colon + 2);
  throw nlohmann::json::parse_error::create(101, at, what, nullptr);
}

template <class J>
J parse_or_discarded(std::string_view text) {
  auto got = read<J>(text);
  if (got) return std::move(*got);
  return J(J::value_t::discarded);
}

template std::expected<nlohmann::json, ReadFailure> read<nlohmann::json>(std::string_view);
template std::expected<nlohmann::ordered_json, ReadFailure> read<nlohmann::ordered_json>(std::string_view);
template nlohmann::json parse_text<nlohmann::json>(std::string_view);
template nlohmann::ordered_json parse_text<nlohmann::ordered_json>(std::string_view);
template nlohmann::json parse_or_discarded<nlohmann::json>(std::string_view);
template nlohmann::ordered_json parse_or_discarded<nlohmann::ordered_json>(std::string_view);

TextPosition position_after(std::string_view text, std::size_t count) {
  std::size_t seen = std::min(count, text.size());
  auto head = text.substr(0, seen);
  TextPosition at;
  at.line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  auto newline = head.rfind('\n');
  at.column = newline == std::string_view::npos ? count : count - (newline + 1);
  return at;
}

bool accepts(std::string_view text) {
  std::vector<DocNode> nodes;
  return table::scan(text, nodes, kMaxDepth);
}

Result<nlohmann::json> parse_outside(std::string_view text) {
  auto got = table::read_as<nlohmann::json>(text, table::Repeats::LastWins, kMaxDepth, nullptr);
  if (got) return std::move(*got);
  if (got.error().read.too_deep) return fail(fmt::format("the text nests deeper than {} levels", kMaxDepth));
  return fail(std::move(got.error().read.message));
}

std::expected<nlohmann::json, UniqueKeysFailure> parse_unique_keys(std::string_view text) {
  auto got = table::read_as<nlohmann::json>(text, table::Repeats::Refuse, kMaxDepth, nullptr);
  if (got) return std::move(*got);
  return std::unexpected(UniqueKeysFailure{std::move(got.error().repeated), std::move(got.error().read)});
}

std::expected<MarkedRepeats, ReadFailure> parse_marking_repeats(std::string_view text) {
  MarkedRepeats out;
  auto got = table::read_as<nlohmann::json>(text, table::Repeats::Mark, kMaxDepth, nullptr, &out.repeats);
  if (!got) return std::unexpected(std::move(got.error().read));
  out.value = std::move(*got);
  return out;
}

Result<StrictJson> parse_strict(std::string_view text, std::size_t max_depth) {
  StrictJson out;
  auto got = table::read_as<nlohmann::json>(text, table::Repeats::Note, max_depth, &out.duplicates);
  if (!got) return fail(std::move(got.error().read.message));
  out.value = std::move(*got);
  return out;
}

namespace table {

nlohmann::json tree_of(std::string_view text, const DocNode* nodes, std::uint32_t at) {
  Build build{text.data(), nodes, Repeats::LastWins};
  nlohmann::json out;
  build.value(at, out);
  return out;
}

}  // namespace table

}  // namespace kivo::json
