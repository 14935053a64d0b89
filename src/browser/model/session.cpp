/*
 * Writes a tab's session choice and its navigation scope as JSON, reads them back, and decides
 * whether an address lies inside a scope. The session's kind is a position in shared word tables,
 * which keep writer and reader on the same names. Output is either appended to the caller's string
 * in a fixed key order or built as a JSON value. Reading ends at the first failure and returns its
 * message.
 */
#include "browser/model/session.hpp"

#include <fmt/format.h>

#include "platform/json/fields.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::model {
namespace {

// The tables here are indexed by the number behind Kind, so their order must follow the enum:
// Kind::Window is 2 and gives "window", "label" and "Window".
constexpr std::string_view kWords[] = {"profile", "project", "window", "clean", "app"};
constexpr std::string_view kFields[] = {"id", "root", "label", "", "id"};
constexpr std::string_view kVariants[] = {"Profile", "Project", "Window", "Clean", "App"};
constexpr const char* kEnum = "internally tagged enum SessionSpec";

// The result points into the caller's characters and lives no longer than they do. "a//" gives
// "a", and a string of slashes alone ends empty.
std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view SessionSpec::word() const { return kWords[static_cast<int>(kind)]; }
std::string_view SessionSpec::field() const { return kFields[static_cast<int>(kind)]; }

void SessionSpec::write(std::string& out) const {
  out += "{\"kind\":\"";
  out += word();
  out += '"';
  // Clean has no value, so its text ends after the kind. Only the value needs escaping; the word
  // and field come from the tables above.
  if (kind != Kind::Clean) {
    out += ",\"";
    out += field();
    out += "\":";
    json::append_string(out, value);
  }
  out += '}';
}

std::string SessionSpec::text() const {
  std::string out;
  write(out);
  return out;
}

nlohmann::json SessionSpec::to_json() const {
  nlohmann::json o = {{"kind", word()}};
  if (kind != Kind::Clean) o[std::string(field())] = value;
  return o;
}

Result<SessionSpec> SessionSpec::read(const nlohmann::json& v, bool allow_index) {
  const nlohmann::json* tag = nullptr;
  const nlohmann::json* field_value = nullptr;
  bool from_array = false;
  if (v.is_object()) {
    auto it = v.find("kind");
    if (it == v.end()) return fail(fields::missing_field("kind"));
    tag = &*it;
  } else if (v.is_array()) {
    if (v.empty()) return fail(fields::invalid_length(0, kEnum));
    tag = &v[0];
    from_array = true;
  } else {
    return fail(fields::invalid_type(v, kEnum));
  }
  int index = -1;
  if (tag->is_string()) {
    auto word = tag->get<std::string>();
    for (int i = 0; i < 5; ++i)
      if (word == kWords[i]) index = i;
    if (index < 0)
      return fail(fields::unknown_variant(word, "one of `profile`, `project`, `window`, `clean`, `app`"));
  } else if (allow_index && tag->is_number_integer() && (tag->is_number_unsigned() || tag->get<std::int64_t>() >= 0)) {
    // The branch condition has ruled out negative numbers, so this unsigned read cannot wrap. 3
    // selects Clean, and 5 is refused.
    auto n = tag->get<std::uint64_t>();
    if (n >= 5) return fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 5", n));
    index = static_cast<int>(n);
  } else {
    return fail(fields::invalid_type(*tag, "variant identifier"));
  }
  SessionSpec s{static_cast<Kind>(index), {}};
  // Clean returns before the value is looked for, so further members or array elements are
  // ignored.
  if (s.kind == Kind::Clean) return s;
  auto name = std::string(kFields[index]);
  if (from_array) {
    // The length reported leaves out the word itself, so an array holding only "window" counts as
    // 0 elements. Elements after the second are not looked at.
    if (v.size() < 2)
      return fail(fields::invalid_length(
          0, fmt::format("struct variant SessionSpec::{} with 1 element", kVariants[index])));
    field_value = &v[1];
  } else {
    auto it = v.find(name);
    if (it == v.end()) return fail(fields::missing_field(name));
    field_value = &*it;
  }
  if (!field_value->is_string()) return fail(fields::invalid_type(*field_value, "a string"));
  s.value = field_value->get<std::string>();
  return s;
}

Result<SessionSpec> SessionSpec::parse(std::string_view text) {
  return fields::from_text(text, [](const nlohmann::json& v) { return read(v); });
}

bool NavScope::contains(std::string_view address) const {
  auto u = url::parse(address);
  if (!u) return false;
  // The scope limits web pages only; an address with another scheme counts as inside.
  if (u->scheme != "http" && u->scheme != "https") return true;
  auto origin_of_url = u->origin();
  // An extra origin admits its whole site. The path prefix is tested only for the scope's own
  // origin, further down.
  for (const auto& a : also)
    if (strip_slashes(a) == origin_of_url) return true;
  if (strip_slashes(origin) != origin_of_url) return false;
  if (!path_prefix) return true;
  return u->pathname().starts_with(*path_prefix);
}

void NavScope::write(std::string& out) const {
  out += "{\"origin\":";
  json::append_string(out, origin);
  out += ",\"pathPrefix\":";
  if (path_prefix) json::append_string(out, *path_prefix);
  else out += "null";
  out += ",\"also\":[";
  for (std::size_t i = 0; i < also.size(); ++i) {
    if (i) out.push_back(',');
    json::append_string(out, also[i]);
  }
  out += "]}";
}

nlohmann::json NavScope::to_json() const {
  return {{"origin", origin},
          {"pathPrefix", path_prefix ? nlohmann::json(*path_prefix) : nlohmann::json()},
          {"also", also}};
}

void write_scope(std::string& out, const std::optional<NavScope>& scope) {
  if (scope) scope->write(out);
  else out += "null";
}

Result<std::optional<NavScope>> read_scope(const nlohmann::json& v) {
  // Null is a successful read of no scope, kept apart from a failed read.
  if (v.is_null()) return std::optional<NavScope>{};
  auto m = TRY(fields::Members::of(v, "struct NavScope", {"origin", "pathPrefix", "also"}, 1));
  NavScope s;
  // The numbers are positions in the name list above, so reordering that list means renumbering
  // these reads.
  s.origin = TRY(m.req_str(0));
  s.path_prefix = TRY(m.opt_str(1));
  s.also = TRY(m.opt_strings(2));
  return std::optional<NavScope>(std::move(s));
}

}  // namespace kivo::browser::model
