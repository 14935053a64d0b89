/*
 * Carries the dialog a page holds open to and from JSON, reads the answer given to it and words it
 * for agents. PageDialog::write is the one serializer: text() wraps it and to_json parses its
 * output back. PageDialog::read goes the other way, with positions in a name list standing for the
 * members. The readers stop at the first bad value and return its error, never a half-filled
 * record. summary and blocked are one-way views that no reader here takes back.
 */
#include "browser/model/page_dialog.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "browser/model/write.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::browser::page_dialog {
namespace {

// The order must follow DialogKind's values: kind_name indexes this array with the enumerator and
// read_kind casts the index back, so "file" must stay at 4, the value of File.
constexpr std::array<std::string_view, 5> kKinds = {"alert", "confirm", "prompt", "auth", "file"};
// The most of a page's message that a refusal quotes, in characters.
constexpr std::size_t kQuoted = 80;

// A whole number of at most `max`; one held as signed (a value built in memory rather than
// read from text) counts when it is not negative.
Result<std::uint64_t> whole(const fields::Members& m, std::size_t i, std::uint64_t max, std::string_view type) {
  // nlohmann counts unsigned values as integers too, so both tests are needed to single out a
  // signed one. A signed 5 is rebuilt as unsigned and still held to `max`; -1 or an absent member
  // goes on to req_uint.
  if (const auto* v = m.at(i); v && v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= 0)
    return fields::Members::uint_of(nlohmann::json(v->get<std::uint64_t>()), max, type);
  return m.req_uint(i, max, type);
}

// Null gives an unset optional, while an empty string stays a set value.
Result<std::optional<std::string>> opt_text(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return fail(fields::invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

std::string_view kind_name(DialogKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

Result<DialogKind> read_kind(const nlohmann::json& v) {
  if (!v.is_string()) return fail(fields::invalid_type(v, "variant identifier"));
  const auto& name = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (name == kKinds[i]) return static_cast<DialogKind>(i);
  return fail(fields::unknown_variant(name, "one of `alert`, `confirm`, `prompt`, `auth`, `file`"));
}

void PageDialog::write(std::string& out) const {
  namespace w = model::write;
  out.push_back('{');
  w::u64(out, "id", id);
  w::str(out, "kind", kind_name(kind));
  w::str(out, "message", message);
  w::str(out, "origin", origin);
  if (default_text) w::str(out, "defaultText", *default_text);
  if (retry) w::boolean(out, "retry", true);
  if (!accept.empty()) {
    w::key(out, "accept");
    out.push_back('[');
    for (std::size_t i = 0; i < accept.size(); ++i) {
      if (i) out.push_back(',');
      json::append_string(out, accept[i]);
    }
    out.push_back(']');
  }
  if (multiple) w::boolean(out, "multiple", true);
  if (directories) w::boolean(out, "directories", true);
  if (panel) w::boolean(out, "panel", true);
  if (popup) w::boolean(out, "popup", true);
  // Written even when zero, because read refuses a record without it.
  w::u64(out, "count", count);
  out.push_back('}');
}

std::string PageDialog::text() const {
  std::string out;
  write(out);
  return out;
}

Result<PageDialog> PageDialog::read(const nlohmann::json& v) {
  // Only the keyed form is a dialog; the member reader would also take the members in order.
  if (!v.is_object()) return fail(fields::invalid_type(v, "struct PageDialog"));
  // Each name's place in this list is the index used for it below, so "count" is 11; a name put in
  // the middle shifts the calls after it.
  auto m = TRY(fields::Members::of(v, "struct PageDialog",
                                   {"id", "kind", "message", "origin", "defaultText", "retry", "accept", "multiple",
                                    "directories", "panel", "popup", "count"},
                                   12));
  // The required members are reported in declaration order, before any of their values.
  for (std::size_t i : {0, 1, 2, 3, 11})
    if (!m.at(i)) return fail(fields::missing_field(m.name(i)));
  PageDialog d;
  d.id = TRY(whole(m, 0, std::numeric_limits<std::uint64_t>::max(), "u64"));
  d.kind = TRY(read_kind(*m.at(1)));
  d.message = TRY(m.req_str(2));
  d.origin = TRY(m.req_str(3));
  d.default_text = TRY(m.opt_str(4));
  d.retry = TRY(m.opt_bool(5));
  d.accept = TRY(m.opt_strings(6));
  d.multiple = TRY(m.opt_bool(7));
  d.directories = TRY(m.opt_bool(8));
  d.panel = TRY(m.opt_bool(9));
  d.popup = TRY(m.opt_bool(10));
  // The limit makes the cast lossless: 4294967295 passes, and 4294967296 is refused before it
  // could wrap to 0.
  d.count = static_cast<std::uint32_t>(TRY(whole(m, 11, std::numeric_limits<std::uint32_t>::max(), "u32")));
  return d;
}

void to_json(nlohmann::json& out, const PageDialog& d) { out = json::parse_text(d.text()); }

Result<Answer> Answer::read(const nlohmann::json& a) {
  nlohmann::json accept, text, username, password, files, mute;
  // `mute` is a plain boolean: given, even as null, it must be one.
  bool mute_given = false;
  if (a.is_object()) {
    // Indexing a const object by an absent key is undefined in nlohmann, so presence is checked
    // first.
    if (!a.contains("accept")) return fail(fields::missing_field("accept"));
    accept = a["accept"];
    // An absent member becomes null here, so opt_text treats left out and null alike.
    text = a.value("text", nlohmann::json());
    username = a.value("username", nlohmann::json());
    password = a.value("password", nlohmann::json());
    files = a.value("files", nlohmann::json());
    mute_given = a.contains("mute");
    if (mute_given) mute = a["mute"];
  } else {
    return fail(fields::invalid_type(a, "struct Answer"));
  }
  if (!accept.is_boolean()) return fail(fields::invalid_type(accept, "a boolean"));
  Answer out;
  out.accept = accept.get<bool>();
  out.text = TRY(opt_text(text));
  out.username = TRY(opt_text(username));
  out.password = TRY(opt_text(password));
  // Null leaves the list unset, whereas [] gives a set but empty one.
  if (!files.is_null()) {
    if (!files.is_array()) return fail(fields::invalid_type(files, "a sequence"));
    std::vector<std::string> list;
    for (const auto& f : files) {
      if (!f.is_string()) return fail(fields::invalid_type(f, "a string"));
      list.push_back(f.get<std::string>());
    }
    out.files = std::move(list);
  }
  if (mute_given) {
    if (!mute.is_boolean()) return fail(fields::invalid_type(mute, "a boolean"));
    out.mute = mute.get<bool>();
  }
  return out;
}

nlohmann::json summary(const PageDialog& d) {
  nlohmann::json out = {{"kind", kind_name(d.kind)},
                        {"message", d.message},
                        {"origin", d.origin},
                        {"answer", "browser.dialog {accept, …}"}};
  if (d.default_text) out["defaultText"] = *d.default_text;
  if (d.retry) out["retry"] = true;
  // A chooser shows both members even when empty or false, where write would leave them out.
  if (d.kind == DialogKind::File) {
    out["accept"] = d.accept;
    out["multiple"] = d.multiple;
  }
  return out;
}

std::string blocked(const PageDialog& d) {
  std::string what;
  switch (d.kind) {
    case DialogKind::Auth: what = fmt::format("a sign-in for {}", d.origin); break;
    case DialogKind::File: what = "a file chooser"; break;
    default: {
      auto name = kind_name(d.kind);
      // Only alert, confirm and prompt get here: "an alert", but "a confirm" and "a prompt".
      bool vowel = std::string_view("aeiou").find(name.front()) != std::string_view::npos;
      what = fmt::format("{} {} “{}”", vowel ? "an" : "a", name, text::first_chars(d.message, kQuoted));
    }
  }
  // Doubled braces are fmt's escape for literal ones, so the reader sees {accept, …}.
  return fmt::format("the page shows {} and waits for it — answer it with browser.dialog {{accept, …}} first", what);
}

}  // namespace kivo::browser::page_dialog
