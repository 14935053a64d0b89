// Reading and writing documents whose every number must come back as it was: the shared
// scanner notes the text, the tree is built from its table as the tree reader builds it, and a
// number the library's value would write back as another number keeps its own text.
#include "platform/json/exact.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"

namespace kivo::json {

namespace {

using kivo::json::DocNode;
using table::Kind;
using J = nlohmann::json;

// A number's exact value: sign, significant digits without leading or trailing zeros, and the
// power of ten of the last of them. Zero has no digits; its sign counts ("-0" is not "0").
struct Decimal {
  bool negative = false;
  std::string digits;
  long long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

// The value of a number written as JSON writes numbers; nothing for any other text, and for an
// exponent too long to count (such a number is kept as its text).
std::optional<Decimal> decimal_of(std::string_view t) {
  Decimal d;
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    d.negative = true;
    ++i;
  }
  const std::size_t whole = i;
  while (i < t.size() && table::digit(t[i])) d.digits += t[i++];
  if (i == whole) return std::nullopt;
  if (i < t.size() && t[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < t.size() && table::digit(t[i])) {
      d.digits += t[i++];
      --d.exponent;
    }
    if (i == fraction) return std::nullopt;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool below = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) below = t[i++] == '-';
    const std::size_t power = i;
    long long e = 0;
    while (i < t.size() && table::digit(t[i])) {
      if (e > 1'000'000'000'000LL) return std::nullopt;
      e = e * 10 + (t[i++] - '0');
    }
    if (i == power) return std::nullopt;
    d.exponent += below ? -e : e;
  }
  if (i != t.size()) return std::nullopt;
  auto first = d.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    d.digits.clear();
    d.exponent = 0;
    return d;
  }
  d.digits.erase(0, first);
  auto last = d.digits.find_last_not_of('0');
  d.exponent += static_cast<long long>(d.digits.size() - 1 - last);
  d.digits.resize(last + 1);
  return d;
}


// The library's value of a number when it writes back as the same number, else its text.
J number_at(std::string_view n) {
  J v = table::number_value<J>(n);
  // An integer writes back its own digits; only "-0" loses something (its sign).
  if (v.is_number_integer() && n != "-0") return v;
  // A double writes back its shortest form (infinity as null): the same number only when
  // that form has the written value, as "1.50" has in "1.5" and "1e2" in "100.0".
  auto kept = decimal_of(n);
  auto written = decimal_of(v.dump());
  if (kept && written && *kept == *written) return v;
  return J::binary(J::binary_t::container_type(n.begin(), n.end()), kNumberText);
}

struct Build {
  const char* text;
  const DocNode* nodes;

  std::string string_at(const DocNode& n) const {
    std::string_view raw(text + n.start, n.len);
    return n.escaped ? table::unescape(raw) : std::string(raw);
  }

  // The value at entry `k`; `k` moves past it. A key given twice keeps its later value.
  void value(std::uint32_t& k, J& out) const {
    const DocNode& n = nodes[k];
    switch (n.kind) {
      case Kind::Null: out = nullptr; break;
      case Kind::True: out = true; break;
      case Kind::False: out = false; break;
      case Kind::Number: out = number_at(std::string_view(text + n.start, n.len)); break;
      case Kind::String: out = string_at(n); break;
      case Kind::Array: {
        out = J::array();
        auto& array = out.get_ref<J::array_t&>();
        array.reserve(n.count);
        std::uint32_t e = k + 1;
        for (std::uint32_t m = 0; m < n.count; ++m) {
          array.emplace_back();
          value(e, array.back());
        }
        k = n.end;
        return;
      }
      case Kind::Object: {
        out = J::object();
        auto& object = out.get_ref<J::object_t&>();
        std::uint32_t e = k + 1;
        for (std::uint32_t m = 0; m < n.count; ++m) {
          std::string key = string_at(nodes[e]);
          ++e;
          J member;
          value(e, member);
          object.insert_or_assign(std::move(key), std::move(member));
        }
        k = n.end;
        return;
      }
      case Kind::None: break;
    }
    ++k;
  }
};

bool number_byte(char c) { return table::digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Why a text the scanner refused is not JSON, in the same words as `parse_outside`. A number
// beyond a double's range is no fault here, so one met before the fault is put out of the way
// (a zero and blanks in its place, so that every line and column stays) and the text is
// described again.
std::string fault_message(std::string_view text) {
  std::string copy;
  std::string_view at = text;
  for (;;) {
    auto why = table::describe_fault(at);
    if (!why) return fmt::format("the text nests deeper than {} levels", kMaxDepth);
    if (!why->overflow) return std::move(why->message);
    if (copy.empty()) {
      copy.assign(text);
      at = copy;
    }
    std::size_t end = std::min(why->count, copy.size());
    std::size_t start = end;
    while (start > 0 && number_byte(copy[start - 1])) --start;
    if (start == end) return std::move(why->message);
    copy[start] = '0';
    std::memset(copy.data() + start + 1, ' ', end - start - 1);
  }
}

void write(std::string& out, const J& v, int indent, std::size_t depth) {
  auto line = [&](std::size_t level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * level, ' ');
  };
  switch (v.type()) {
    case J::value_t::object: {
      const auto& object = v.get_ref<const J::object_t&>();
      if (object.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : object) {
        if (!first) out += ',';
        first = false;
        line(depth + 1);
        append_string(out, key);
        out += indent < 0 ? ":" : ": ";
        write(out, member, indent, depth + 1);
      }
      line(depth);
      out += '}';
      return;
    }
    case J::value_t::array: {
      const auto& array = v.get_ref<const J::array_t&>();
      if (array.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : array) {
        if (!first) out += ',';
        first = false;
        line(depth + 1);
        write(out, element, indent, depth + 1);
      }
      line(depth);
      out += ']';
      return;
    }
    case J::value_t::string: append_string(out, v.get_ref<const std::string&>()); return;
    case J::value_t::binary:
      if (auto text = number_text(v)) {
        out += *text;
        return;
      }
      break;
    default: break;
  }
  out += v.dump(indent, ' ', false, J::error_handler_t::replace);
}

}  // namespace

Result<nlohmann::json> parse_outside_exact(std::string_view text) {
  std::vector<DocNode> nodes;
  bool ok = text.size() < std::numeric_limits<std::uint32_t>::max();
  if (ok) {
    nodes.resize(text.size() / 10 + 4);
    const char* b = text.data();
    table::Reader r{b, b, b + text.size(), nodes, kMaxDepth, true};
    ok = r.run();
    nodes.resize(r.used);
  }
  if (!ok) return fail(fault_message(text));
  J out;
  std::uint32_t k = 0;
  Build{text.data(), nodes.data()}.value(k, out);
  return out;
}

std::optional<std::string_view> number_text(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kNumberText) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string dump_exact(const nlohmann::json& value, int indent) {
  std::string out;
  write(out, value, indent, 0);
  return out;
}

}  // namespace kivo::json
