/*
 * Checks JSON requests against two static tables of variants and turns them into a GitOp or a
 * DiffSpec. Each table row names a tag and its fields, and each field has a kind that decides both
 * how its value is read and whether it may be left out. `read_object` and `read_array` find the
 * row, read the fields through `read_value` and hand each one to a setter supplied by the public
 * function, which stores it. The first problem found ends the reading with a message, so the order
 * of the checks decides which error a caller sees.
 */
#include "git/requests.hpp"

#include <cctype>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kivo::git {
namespace {

// An object holds its members sorted by key, so they are visited in ascending byte order of
// their names whatever order they were written in: the first offending one in that order is
// the one reported.
using Json = nlohmann::json;

// Text, ListReq, Index and Mode must be given in both request forms. Flag and ListDef may be left
// out of both. OptText may be left out of an object but not of an array, unless the array is read
// with a null in its place.
enum class Kind { Text, OptText, Flag, ListReq, ListDef, Index, Mode };

struct Field {
  std::string_view key;
  Kind kind;
};

// The order of `fields` matters: it is the position of each value in the array form and the order
// of the names in error messages. The views point at string literals, so they stay valid for the
// whole run.
struct Variant {
  std::string_view tag;
  std::vector<Field> fields;
};

// A field key added here also needs a branch in the setter of `read_git_op`, since a key the
// setter does not know is dropped silently. No field may be called "op": the object reader takes
// that key for the tag. The table is built once, on first use, and pointers to its rows stay valid
// afterwards.
const std::vector<Variant>& op_variants() {
  using K = Kind;
  static const std::vector<Variant> v = {
      {"stage", {{"paths", K::ListReq}}},
      {"unstage", {{"paths", K::ListReq}}},
      {"discard", {{"paths", K::ListDef}, {"untracked", K::ListDef}}},
      {"commit", {{"message", K::Text}, {"amend", K::Flag}, {"all", K::Flag}}},
      {"checkout", {{"target", K::Text}, {"detach", K::Flag}}},
      {"checkoutTrack", {{"remoteBranch", K::Text}, {"name", K::Text}}},
      {"branchCreate", {{"name", K::Text}, {"from", K::OptText}, {"checkout", K::Flag}}},
      {"branchRename", {{"from", K::Text}, {"to", K::Text}}},
      {"branchDelete", {{"name", K::Text}, {"force", K::Flag}}},
      {"branchSetUpstream", {{"name", K::Text}, {"upstream", K::OptText}}},
      {"remoteBranchDelete", {{"remote", K::Text}, {"branch", K::Text}}},
      {"merge", {{"target", K::Text}, {"noFf", K::Flag}}},
      {"rebase", {{"onto", K::Text}}},
      {"abort", {{"state", K::Text}}},
      {"continue", {{"state", K::Text}}},
      {"reset", {{"target", K::Text}, {"mode", K::Mode}}},
      {"undoCommit", {{"expect", K::OptText}, {"to", K::OptText}}},
      {"remoteAdd", {{"name", K::Text}, {"url", K::Text}}},
      {"remoteSetUrl", {{"name", K::Text}, {"url", K::Text}}},
      {"remoteRename", {{"from", K::Text}, {"to", K::Text}}},
      {"remoteRemove", {{"name", K::Text}}},
      {"fetch", {{"remote", K::OptText}, {"prune", K::Flag}, {"all", K::Flag}}},
      {"pull", {{"remote", K::OptText}, {"branch", K::OptText}, {"rebase", K::Flag}}},
      {"push", {{"remote", K::OptText}, {"branch", K::OptText}, {"setUpstream", K::Flag}, {"force", K::Flag}}},
      {"stashPush",
       {{"message", K::OptText}, {"includeUntracked", K::Flag}, {"staged", K::Flag}, {"paths", K::ListDef}}},
      {"stashApply", {{"index", K::Index}}},
      {"stashPop", {{"index", K::Index}}},
      {"stashDrop", {{"index", K::Index}}},
      {"tagCreate", {{"name", K::Text}, {"target", K::OptText}, {"message", K::OptText}}},
      {"tagDelete", {{"name", K::Text}}},
      {"tagPush", {{"remote", K::Text}, {"name", K::Text}}},
      {"tagDeleteRemote", {{"remote", K::Text}, {"name", K::Text}}},
      {"cherryPick", {{"sha", K::Text}}},
      {"revert", {{"sha", K::Text}}},
  };
  return v;
}

// No field may be called "kind", which is the tag key here. A new row also needs its own branch at
// the end of `read_diff_spec`, where the last `else` takes whatever is left as a stash.
const std::vector<Variant>& diff_variants() {
  using K = Kind;
  static const std::vector<Variant> v = {
      {"worktree", {{"path", K::OptText}}},
      {"index", {{"path", K::OptText}}},
      {"untracked", {{"path", K::Text}}},
      {"commit", {{"sha", K::Text}, {"path", K::OptText}}},
      {"stash", {{"index", K::Index}, {"path", K::OptText}}},
  };
  return v;
}

// The wording depends on the count: "`paths`" for one name, "`remote` or `name`" for two, "one of
// `message`, `amend`, `all`" for three.
std::string names_list(const std::vector<std::string_view>& names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string variant_list(const std::vector<Variant>& vs) {
  std::vector<std::string_view> names;
  for (const auto& v : vs) names.push_back(v.tag);
  return names_list(names);
}

std::string field_list(const Variant& v) {
  std::vector<std::string_view> names;
  for (const auto& f : v.fields) names.push_back(f.key);
  return names_list(names);
}

std::string variant_name(std::string_view type, std::string_view tag) {
  std::string name(tag);
  // The cast to unsigned char is needed because `toupper` is undefined for negative values. Only
  // the first letter changes: "branchCreate" of type "GitOp" gives "struct variant
  // GitOp::BranchCreate".
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return fmt::format("struct variant {}::{}", type, name);
}

// Containers are named without their contents, while scalars are shown with their value. It is a
// template so that it can take the library's ordered JSON type as well as the sorted one.
template <typename J>
std::string describe_value(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.template get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      // The library's own output keeps the decimal point, so 1.0 is shown as `1.0` and not
      // mistaken for an integer.
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string: {
      std::string out = "string \"";
      // Read as unsigned so that bytes from 0x80 up do not turn negative and match the control
      // character test below; they are copied unchanged, which keeps UTF-8 text whole.
      for (unsigned char c : v.template get_ref<const std::string&>()) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c == '\n') {
          out += "\\n";
        } else if (c == '\t') {
          out += "\\t";
        } else if (c == '\r') {
          out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
      }
      return out + "\"";
    }
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unknown";
  }
}

std::string elements(std::size_t n) { return n == 1 ? "1 element" : fmt::format("{} elements", n); }

// For example, true where text is needed gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(v), expected);
}

// The value of one field, read by its kind.
struct Value {
  std::optional<std::string> text;
  bool flag = false;
  std::vector<std::string> list;
  std::uint32_t index = 0;
  ResetMode mode = ResetMode::Mixed;
};

// Names are matched exactly and in lower case, so "Hard" is refused as an unknown variant.
Result<ResetMode> read_mode_name(std::string_view name) {
  if (name == "soft") return ResetMode::Soft;
  if (name == "mixed") return ResetMode::Mixed;
  if (name == "hard") return ResetMode::Hard;
  return fail(fmt::format("unknown variant `{}`, expected one of `soft`, `mixed`, `hard`", name));
}

// Fills only the member of Value that belongs to `kind`; the others keep their defaults, so the
// setter must pick the member that matches the field's kind in the table.
Result<Value> read_value(const Json& v, Kind kind) {
  Value out;
  switch (kind) {
    case Kind::Text:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      out.text = v.get<std::string>();
      return out;
    case Kind::OptText:
      // Null leaves `text` empty, the same as leaving the field out of an object. The other kinds
      // have no such case: a null flag or list is an invalid type, even where the field itself may
      // be omitted.
      if (v.is_null()) return out;
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      out.text = v.get<std::string>();
      return out;
    case Kind::Flag:
      if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
      out.flag = v.get<bool>();
      return out;
    case Kind::ListReq:
    case Kind::ListDef:
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      for (const auto& e : v) {
        // The message describes the offending element, not the list: ["a", 1] gives "invalid type:
        // integer `1`, expected a string".
        if (!e.is_string()) return fail(invalid_type(e, "a string"));
        out.list.push_back(e.get<std::string>());
      }
      return out;
    case Kind::Index:
      // Must be tested before `is_number_integer`, which is also true for unsigned values; reading
      // a huge unsigned number as int64 would turn it negative. 4294967295 is accepted and
      // 4294967296 refused.
      if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max())
          return fail(fmt::format("invalid value: integer `{}`, expected u32", n));
        out.index = static_cast<std::uint32_t>(n);
        return out;
      }
      // Reached by numbers stored as signed: negative ones from parsed text, or any built in code
      // from a signed integer. The range is checked before the cast, so -1 is refused and cannot
      // wrap to 4294967295.
      if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
          return fail(fmt::format("invalid value: integer `{}`, expected u32", n));
        out.index = static_cast<std::uint32_t>(n);
        return out;
      }
      return fail(invalid_type(v, "u32"));
    case Kind::Mode:
      if (v.is_string()) {
        out.mode = TRY(read_mode_name(v.get_ref<const std::string&>()));
        return out;
      }
      // A mode may also be written as an object with one key and a null value: {"hard": null}
      // means the same as "hard". The name is checked before the value, so an unknown name is
      // reported first.
      if (v.is_object()) {
        if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
        auto it = v.begin();
        out.mode = TRY(read_mode_name(it.key()));
        if (!it.value().is_null()) return fail(invalid_type(it.value(), "unit variant"));
        return out;
      }
      return fail(invalid_type(v, "string or map"));
  }
  return out;
}

bool defaults(Kind k) { return k == Kind::Flag || k == Kind::ListDef || k == Kind::OptText; }
// Leaves out OptText on purpose: by position, an optional text must be written, as null if there
// is none. ["fetch"] is refused with "invalid length 0, expected struct variant GitOp::Fetch with
// 3 elements", while ["fetch", null] is accepted and both flags stay false.
bool seq_defaults(Kind k) { return k == Kind::Flag || k == Kind::ListDef; }

using Setter = std::function<void(std::string_view key, Value&&)>;

// Reads the object form: `tag_key` names the variant, every other key is one of its fields.
Result<const Variant*> read_object(const Json& value, std::string_view tag_key, const std::vector<Variant>& variants,
                                   const Setter& set) {
  // The tag is looked up before any other member is judged, because the allowed fields depend on
  // it. A missing or unknown tag is therefore reported ahead of any bad field.
  auto it = value.find(tag_key);
  if (it == value.end()) return fail(fmt::format("missing field `{}`", tag_key));
  if (!it->is_string()) return fail(invalid_type(*it, "variant identifier"));
  const std::string& tag = it->get_ref<const std::string&>();
  const Variant* variant = nullptr;
  for (const auto& v : variants)
    if (v.tag == tag) variant = &v;
  if (!variant) return fail(fmt::format("unknown variant `{}`, expected {}", tag, variant_list(variants)));
  // One mark per field of the variant, so that absent required fields can be found after the loop.
  std::vector<bool> seen(variant->fields.size(), false);
  // The members are taken in ascending byte order of their keys; the first offending one ends
  // the reading.
  for (auto e = value.begin(); e != value.end(); ++e) {
    // The tag shares the object with the fields and would otherwise be refused as an unknown
    // field.
    if (e.key() == tag_key) continue;
    std::size_t i = 0;
    while (i < variant->fields.size() && variant->fields[i].key != e.key()) ++i;
    if (i == variant->fields.size())
      return fail(fmt::format("unknown field `{}`, expected {}", e.key(), field_list(*variant)));
    auto v = TRY(read_value(e.value(), variant->fields[i].kind));
    seen[i] = true;
    set(variant->fields[i].key, std::move(v));
  }
  // Runs after all members were read, so an unknown or mistyped member is reported before a
  // missing one. Missing fields are reported in table order: {"op": "tagPush"} names `remote`, not
  // `name`.
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (!seen[i] && !defaults(variant->fields[i].kind))
      return fail(fmt::format("missing field `{}`", variant->fields[i].key));
  return variant;
}

// How an array with more elements than the variant has fields is refused: as a sequence of the
// fields' length (operations), or by the variant's own name and count like a short one (diffs).
enum class Surplus { InSequence, AsVariant };

// Reads the array form: the tag first, then the fields by position.
Result<const Variant*> read_array(const Json& value, std::string_view tag_key, std::string_view type,
                                  const std::vector<Variant>& variants, const Setter& set, Surplus surplus) {
  // Besides giving the message, this keeps `value[0]` valid and the subtraction for `given` from
  // wrapping below zero.
  if (value.empty()) return fail(fmt::format("missing field `{}`", tag_key));
  const Json& t = value[0];
  if (!t.is_string()) return fail(invalid_type(t, "variant identifier"));
  const std::string& tag = t.get_ref<const std::string&>();
  const Variant* variant = nullptr;
  for (const auto& v : variants)
    if (v.tag == tag) variant = &v;
  if (!variant) return fail(fmt::format("unknown variant `{}`, expected {}", tag, variant_list(variants)));
  std::size_t given = value.size() - 1, n = variant->fields.size();
  // Walks the table's fields, not the array's elements. Element 0 is the tag, so field k is
  // element k + 1. ["commit", "msg"] sets the message and leaves both flags to their defaults.
  for (std::size_t k = 0; k < n; ++k) {
    const auto& f = variant->fields[k];
    if (k < given) {
      auto v = TRY(read_value(value[k + 1], f.kind));
      set(f.key, std::move(v));
    } else if (!seq_defaults(f.kind)) {
      // Here k equals the number of fields that were given, since the first required one missing
      // ends the loop or only defaulted ones were passed over. ["tagPush", "origin"] gives
      // "invalid length 1, expected struct variant GitOp::TagPush with 2 elements".
      return fail(fmt::format("invalid length {}, expected {} with {}", k, variant_name(type, tag), elements(n)));
    }
  }
  // Surplus is checked only after the fields were read, so a mistyped field is reported first.
  // With one extra element, a diff such as ["untracked", "a", "b"] gives "invalid length 2,
  // expected struct variant DiffSpec::Untracked with 1 element"; an operation gets the "in
  // sequence" wording instead.
  if (given > n && surplus == Surplus::AsVariant)
    return fail(fmt::format("invalid length {}, expected {} with {}", given, variant_name(type, tag), elements(n)));
  if (given > n) return fail(fmt::format("invalid length {}, expected {} in sequence", given, elements(n)));
  return variant;
}

}  // namespace

std::string describe(const nlohmann::json& v) { return describe_value(v); }

// The readers call the setter while they are still checking, so `op` may be partly filled when an
// error turns up; it is a local and is dropped with the error. Fields left out never reach the
// setter and keep the defaults of GitOp.
Result<GitOp> read_git_op(const Json& value) {
  GitOp op;
  // One key maps to one member whatever the operation: "name" fills `op.name` for branches,
  // remotes and tags alike. What a member means therefore depends on `op.op`.
  Setter set = [&](std::string_view key, Value&& v) {
    if (key == "paths") op.paths = std::move(v.list);
    else if (key == "untracked") op.untracked = std::move(v.list);
    else if (key == "message") op.message = std::move(v.text);
    else if (key == "target") op.target = std::move(v.text);
    else if (key == "remoteBranch") op.remote_branch = std::move(v.text);
    else if (key == "name") op.name = std::move(v.text);
    else if (key == "from") op.from = std::move(v.text);
    else if (key == "to") op.to = std::move(v.text);
    else if (key == "upstream") op.upstream = std::move(v.text);
    else if (key == "remote") op.remote = std::move(v.text);
    else if (key == "branch") op.branch = std::move(v.text);
    else if (key == "onto") op.onto = std::move(v.text);
    else if (key == "state") op.state = std::move(v.text);
    else if (key == "expect") op.expect = std::move(v.text);
    else if (key == "url") op.url = std::move(v.text);
    else if (key == "sha") op.sha = std::move(v.text);
    else if (key == "amend") op.amend = v.flag;
    else if (key == "all") op.all = v.flag;
    else if (key == "detach") op.detach = v.flag;
    else if (key == "checkout") op.checkout = v.flag;
    else if (key == "force") op.force = v.flag;
    else if (key == "noFf") op.no_ff = v.flag;
    else if (key == "prune") op.prune = v.flag;
    else if (key == "rebase") op.rebase = v.flag;
    else if (key == "setUpstream") op.set_upstream = v.flag;
    else if (key == "includeUntracked") op.include_untracked = v.flag;
    else if (key == "staged") op.staged = v.flag;
    else if (key == "index") op.index = v.index;
    else if (key == "mode") op.mode = v.mode;
  };
  const Variant* variant = nullptr;
  if (value.is_object()) variant = TRY(read_object(value, "op", op_variants(), set));
  else if (value.is_array()) variant = TRY(read_array(value, "op", "GitOp", op_variants(), set, Surplus::InSequence));
  else return fail(invalid_type(value, "internally tagged enum GitOp"));
  // Set last, from the table's own spelling of the tag.
  op.op = std::string(variant->tag);
  return op;
}

// The fields are collected in locals first, because the alternative to store in `spec.kind` is
// chosen from the tag only after the reader has returned.
Result<DiffSpec> read_diff_spec(const Json& value) {
  std::optional<std::string> path, sha;
  std::uint32_t index = 0;
  Setter set = [&](std::string_view key, Value&& v) {
    if (key == "path") path = std::move(v.text);
    else if (key == "sha") sha = std::move(v.text);
    else if (key == "index") index = v.index;
  };
  const Variant* variant = nullptr;
  if (value.is_object()) variant = TRY(read_object(value, "kind", diff_variants(), set));
  else if (value.is_array()) variant = TRY(read_array(value, "kind", "DiffSpec", diff_variants(), set, Surplus::AsVariant));
  else return fail(invalid_type(value, "internally tagged enum DiffSpec"));
  DiffSpec spec;
  auto tag = variant->tag;
  // The readers have already made sure that required texts are present, so `value_or` here only
  // unwraps the optional. The optional paths are passed on as they are, absent or not.
  if (tag == "worktree") spec.kind = DiffSpec::Worktree{path};
  else if (tag == "index") spec.kind = DiffSpec::Index{path};
  else if (tag == "untracked") spec.kind = DiffSpec::Untracked{path.value_or("")};
  else if (tag == "commit") spec.kind = DiffSpec::Commit{sha.value_or(""), path};
  else spec.kind = DiffSpec::Stash{index, path};
  return spec;
}

}  // namespace kivo::git
