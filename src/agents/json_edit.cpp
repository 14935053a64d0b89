#include "agents/json_edit.hpp"
#include "platform/json/json.hpp"

#include <vector>

namespace kivo::agents::json_edit {

namespace {

using json = nlohmann::json;

struct Member {
  std::string key;
  std::size_t key_begin = 0;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

struct Object {
  std::size_t open = 0;   // the "{"
  std::size_t close = 0;  // the "}"
  std::vector<Member> members;
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && space(s[i])) ++i;
  return i;
}

// The end of the string starting at `i` (a quote), past its closing quote.
std::optional<std::size_t> string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return std::nullopt;
}

// The end of the value starting at `i`.
std::optional<std::size_t> value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '"') return string_end(s, i);
  if (s[i] == '{' || s[i] == '[') {
    std::size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        auto e = string_end(s, i);
        if (!e) return std::nullopt;
        i = *e;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::nullopt;
  }
  while (i < s.size() && !space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// The members of the object whose "{" is at `open`.
std::optional<Object> object_at(std::string_view s, std::size_t open) {
  if (open >= s.size() || s[open] != '{') return std::nullopt;
  Object o;
  o.open = open;
  std::size_t i = skip_space(s, open + 1);
  if (i < s.size() && s[i] == '}') {
    o.close = i;
    return o;
  }
  for (;;) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    Member m;
    m.key_begin = i;
    auto key_end = string_end(s, i);
    if (!key_end) return std::nullopt;
    try {
      m.key = kivo::json::parse_text(s.substr(i, *key_end - i)).get<std::string>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
    i = skip_space(s, *key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    m.value_begin = skip_space(s, i + 1);
    auto end = value_end(s, m.value_begin);
    if (!end) return std::nullopt;
    m.value_end = *end;
    o.members.push_back(std::move(m));
    i = skip_space(s, *end);
    if (i < s.size() && s[i] == ',') {
      i = skip_space(s, i + 1);
      continue;
    }
    if (i < s.size() && s[i] == '}') {
      o.close = i;
      return o;
    }
    return std::nullopt;
  }
}

std::optional<Object> top(std::string_view s) { return object_at(s, skip_space(s, 0)); }

// The last member named `key` (the one a reader keeps).
const Member* find(const Object& o, std::string_view key) {
  const Member* found = nullptr;
  for (const auto& m : o.members)
    if (m.key == key) found = &m;
  return found;
}

// The white space that starts the line holding `pos`, or nothing when something else comes
// before `pos` on its line.
std::optional<std::string> line_indent(std::string_view s, std::size_t pos) {
  std::size_t start = pos;
  while (start > 0 && s[start - 1] != '\n') --start;
  for (std::size_t i = start; i < pos; ++i)
    if (s[i] != ' ' && s[i] != '\t') return std::nullopt;
  return std::string(s.substr(start, pos - start));
}

// The white space that starts the line holding `pos`.
std::string line_lead(std::string_view s, std::size_t pos) {
  std::size_t start = pos;
  while (start > 0 && s[start - 1] != '\n') --start;
  std::size_t end = start;
  while (end < s.size() && (s[end] == ' ' || s[end] == '\t')) ++end;
  return std::string(s.substr(start, end - start));
}

// Whether the file is written on one line (a trailing line end aside).
bool one_line(std::string_view s) {
  auto end = s.find_last_not_of(" \t\r\n");
  return end == std::string_view::npos || s.substr(0, end).find('\n') == std::string_view::npos;
}

// How the file separates a key from its value and one member from the next, read from the
// object `o` (": " and ", " unless it writes them without the space).
struct Style {
  std::string colon = ": ";
  std::string comma = ", ";
};

Style style_of(std::string_view s, const Object& o) {
  Style st;
  if (o.members.empty()) return st;
  const Member& m = o.members.front();
  auto key_end = string_end(s, m.key_begin).value_or(m.value_begin);
  auto between = s.substr(key_end, m.value_begin - key_end);
  if (between.find(' ') == std::string_view::npos) st.colon = ":";
  if (o.members.size() > 1) {
    auto gap = s.substr(m.value_end, o.members[1].key_begin - m.value_end);
    if (gap.find(' ') == std::string_view::npos) st.comma = ",";
  }
  return st;
}

// The value written at a place whose line starts with `indent`, or on the same line as what
// comes before it when there is no such line (a file written on one line).
std::string compact(const json& value, const Style& st) {
  std::string out;
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) out += (out.empty() ? "" : st.comma) + json(k).dump() + st.colon + compact(v, st);
    return "{" + out + "}";
  }
  if (value.is_array()) {
    for (const auto& v : value) out += (out.empty() ? "" : st.comma) + compact(v, st);
    return "[" + out + "]";
  }
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string render(const json& value, const std::optional<std::string>& indent, const Style& st) {
  if (!indent) return compact(value, st);
  bool tabs = indent->find('\t') != std::string::npos;
  std::string text = value.dump(tabs ? 1 : 2, tabs ? '\t' : ' ', false, json::error_handler_t::replace);
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += *indent;
  }
  return out;
}

std::string member_text(std::string_view key, const json& value, const std::optional<std::string>& indent,
                        const Style& st) {
  return json(std::string(key)).dump() + st.colon + render(value, indent, st);
}

// `text` with a member `key` of `value` added as the last of the object `o`.
std::string append(std::string_view s, const Object& o, std::string_view key, const json& value,
                   const Style& st) {
  std::string out(s);
  const bool flat = one_line(s);
  if (o.members.empty()) {
    if (flat) {
      out.replace(o.open + 1, o.close - o.open - 1, member_text(key, value, std::nullopt, st));
      return out;
    }
    // An empty object: the member goes on a line of its own, one step in from the object's line.
    std::string base = line_lead(s, o.open);
    bool tabs = base.find('\t') != std::string::npos;
    std::string inner = base + (tabs ? "\t" : "  ");
    std::string body = "\n" + inner + member_text(key, value, inner, st) + "\n" + base;
    out.replace(o.open + 1, o.close - o.open - 1, body);
    return out;
  }
  const Member& last = o.members.back();
  std::optional<std::string> indent = flat ? std::nullopt : line_indent(s, last.key_begin);
  std::string added = indent ? ",\n" + *indent + member_text(key, value, indent, st)
                             : st.comma + member_text(key, value, std::nullopt, st);
  out.insert(last.value_end, added);
  return out;
}

// `text` without the member at `index` of `o`, and the separator that went with it.
std::string remove(std::string_view s, const Object& o, std::size_t index) {
  std::string out(s);
  const Member& m = o.members[index];
  std::size_t from, to;
  if (index > 0) {
    from = o.members[index - 1].value_end;
    to = m.value_end;
  } else if (o.members.size() > 1) {
    from = m.key_begin;
    to = o.members[1].key_begin;
  } else {
    // The only member: the object is left empty, as "{}".
    from = o.open + 1;
    to = o.close;
  }
  out.erase(from, to - from);
  return out;
}

}  // namespace

std::optional<std::string> put_kivo(std::string_view text, std::string_view container, const json& entry) {
  auto outer = top(text);
  if (!outer) return std::nullopt;
  const Member* c = find(*outer, container);
  if (!c) return append(text, *outer, container, json{{"kivo", entry}}, style_of(text, *outer));
  auto inner = object_at(text, c->value_begin);
  if (!inner) return std::nullopt;
  if (const Member* k = find(*inner, "kivo")) {
    std::string out(text);
    std::optional<std::string> indent = one_line(text) ? std::nullopt : line_indent(text, k->key_begin);
    out.replace(k->value_begin, k->value_end - k->value_begin, render(entry, indent, style_of(text, *inner)));
    return out;
  }
  // A new member is written the way the object's own members are, or the file's top level's.
  return append(text, *inner, "kivo", entry, style_of(text, inner->members.empty() ? *outer : *inner));
}

std::optional<std::string> drop_kivo(std::string_view text, std::string_view container) {
  auto outer = top(text);
  if (!outer) return std::nullopt;
  const Member* c = find(*outer, container);
  if (!c) return std::nullopt;
  auto inner = object_at(text, c->value_begin);
  if (!inner) return std::nullopt;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < inner->members.size(); ++i)
    if (inner->members[i].key == "kivo") at = i;
  if (!at) return std::nullopt;
  if (inner->members.size() == 1)
    return remove(text, *outer, static_cast<std::size_t>(c - outer->members.data()));
  return remove(text, *inner, *at);
}

}  // namespace kivo::agents::json_edit
