// The rules of a tab's emulation that need no live tab: the stored form and its reader, a
// change checked value by value, the description answers show and the page helper's arguments.
#include "browser/model/emulation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <map>
#include <vector>

#include "platform/json/fields.hpp"
#include "platform/text.hpp"

namespace kivo::browser::model {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Counted in bytes after trimming, and applied to whole user agent strings only, not to preset
// ids.
constexpr std::size_t kMinAgent = 8, kMaxAgent = 512;

// A tab stores the id, not the string, and ua_string looks it up on each call. Editing a string
// here therefore reaches tabs that already chose the preset, while a renamed id would leave the
// old one to be taken as a literal user agent and described as "custom". The refusal in changed()
// lists the ids in this order.
constexpr std::pair<std::string_view, std::string_view> kPresets[] = {
    {"chrome",
     "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 "
     "Safari/537.36"},
    {"firefox", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:145.0) Gecko/20100101 Firefox/145.0"},
    {"edge",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 "
     "Safari/537.36 Edg/142.0.0.0"},
    {"iphone-safari",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/26.0 Mobile/15E148 Safari/604.1"},
    {"ipad-safari",
     "Mozilla/5.0 (iPad; CPU OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.0 "
     "Mobile/15E148 Safari/604.1"},
    {"android-chrome",
     "Mozilla/5.0 (Linux; Android 15; Pixel 9) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 Mobile "
     "Safari/537.36"},
};

constexpr const char* kOfflineNote =
    "offline: navigator.onLine is false, the page got an `offline` event, the page's own fetch / XHR / sendBeacon "
    "fail like a network error and page loads are refused; images, scripts, styles and fonts, WebSockets, "
    "EventSource, workers and service workers still reach the network";
constexpr const char* kMotionNote =
    "reducedMotion: matchMedia and the page's readable style sheets (same origin or CORS) follow it; style sheets "
    "of other origins keep the system's setting, and a matchMedia change listener added before is not called";
constexpr const char* kAgentNote =
    "userAgent: the User-Agent header and navigator.userAgent from the next page load (the page is reloaded); "
    "navigator.platform, client hints and touch support stay this computer's";
constexpr const char* kMediaNote =
    "media print: matchMedia and the page's readable style sheets (@media print / screen, <link media>) take print; "
    "sheets of other origins keep screen";

// Takes a decoded character, not a byte: "À" is stored as C3 80, and its second byte alone would
// look like a control character.
bool control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Null becomes an empty optional, which changed() takes as "leave this field alone". Going back to
// the default needs an explicit word such as "system".
Result<std::optional<std::string>> opt_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(fields::invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::optional<std::string_view> preset_agent(std::string_view id) {
  for (const auto& [key, ua] : kPresets)
    if (key == id) return ua;
  return std::nullopt;
}

// Only what differs from the defaults is written, so a tab without emulation gives an empty
// object, which read() turns back into the defaults.
OJson Emulation::to_json() const {
  OJson o = OJson::object();
  if (color_scheme) o["colorScheme"] = *color_scheme;
  if (reduced_motion) o["reducedMotion"] = *reduced_motion;
  if (offline) o["offline"] = true;
  if (media) o["media"] = *media;
  if (user_agent) o["userAgent"] = *user_agent;
  if (device_scale_factor) o["deviceScaleFactor"] = *device_scale_factor;
  return o;
}

Result<Emulation> Emulation::read(const Json& v) {
  Emulation e;
  if (v.is_null()) return e;
  // Only an object stands for the record: its keys come in any order and in any subset.
  if (!v.is_object()) return fail(fields::invalid_type(v, "struct Emulation"));
  // The order of this list fixes the indexes 0 to 5 used below; the two must change together.
  auto m = TRY(fields::Members::of(
      v, "struct Emulation", {"colorScheme", "reducedMotion", "offline", "media", "userAgent", "deviceScaleFactor"}, 0));
  e.color_scheme = TRY(m.opt_str(0));
  e.reduced_motion = TRY(m.opt_str(1));
  e.offline = TRY(m.opt_bool(2));
  e.media = TRY(m.opt_str(3));
  e.user_agent = TRY(m.opt_str(4));
  if (auto f = m.at(5); f && !f->is_null()) {
    // Whole numbers pass too: a stored 2 is read as 2.0.
    if (!f->is_number()) return fail(fields::invalid_type(*f, "f64"));
    e.device_scale_factor = f->get<double>();
  }
  return e;
}

// Checks types only; the allowed words and ranges are left to changed(). The order of `keys` is
// also the order of the array form and of the indexes into `values`.
Result<EmulationChange> EmulationChange::read(const Json& v) {
  static constexpr const char* keys[] = {"colorScheme", "reducedMotion", "offline", "media", "userAgent",
                                         "deviceScaleFactor"};
  // A change is an object, or an array of exactly six values in the table's order; a field of
  // the wrong type is told in the reader's own words, as a record's would be.
  Json values[6];
  if (v.is_array()) {
    // For example, [null, null, true, null, null, null] switches offline on and leaves the rest
    // alone, while an array of five values is refused.
    if (v.size() != 6) return fail(fields::invalid_length(v.size(), "struct EmulationChange with 6 elements"));
    for (int i = 0; i < 6; i++) values[i] = v[i];
  } else if (v.is_object()) {
    // A key that is absent leaves its slot null, the same as an explicit null. Keys outside the
    // table are ignored.
    for (int i = 0; i < 6; i++)
      if (auto it = v.find(keys[i]); it != v.end()) values[i] = *it;
  } else {
    return fail(fields::invalid_type(v, "struct EmulationChange"));
  }
  EmulationChange c;
  c.color_scheme = TRY(opt_text(values[0]));
  c.reduced_motion = TRY(opt_text(values[1]));
  if (!values[2].is_null()) {
    if (!values[2].is_boolean()) return fail(fields::invalid_type(values[2], "a boolean"));
    c.offline = values[2].get<bool>();
  }
  c.media = TRY(opt_text(values[3]));
  c.user_agent = TRY(opt_text(values[4]));
  if (!values[5].is_null()) {
    if (!values[5].is_number()) return fail(fields::invalid_type(values[5], "f64"));
    c.device_scale_factor = values[5].get<double>();
  }
  return c;
}

Result<Emulation> Emulation::changed(const EmulationChange& c) const {
  // Works on a copy, so a refused value anywhere in the change leaves the current record
  // untouched, even when earlier fields were fine.
  Emulation e = *this;
  if (c.color_scheme) {
    const auto& v = *c.color_scheme;
    if (v == "dark" || v == "light") e.color_scheme = v;
    else if (v == "system") e.color_scheme.reset();
    else return fail(fmt::format("colorScheme is light, dark or system (got “{}”)", v));
  }
  if (c.reduced_motion) {
    const auto& v = *c.reduced_motion;
    if (v == "reduce" || v == "no-preference") e.reduced_motion = v;
    else if (v == "system") e.reduced_motion.reset();
    else return fail(fmt::format("reducedMotion is reduce, no-preference or system (got “{}”)", v));
  }
  // There is no "system" word here: false is both the default and the way back to it.
  if (c.offline) e.offline = *c.offline;
  if (c.media) {
    const auto& v = *c.media;
    if (v == "print") e.media = v;
    else if (v == "screen" || v == "system") e.media.reset();
    else return fail(fmt::format("media is screen or print (got “{}”)", v));
  }
  if (c.user_agent) {
    // Trimmed before any test, so a value of blanks alone resets the user agent and a custom
    // string is stored without its outer spaces.
    std::string v(text::trim_unicode(*c.user_agent));
    bool ok = false;
    if (v.empty() || v == "default" || v == "safari" || v == "system") {
      e.user_agent.reset();
      ok = true;
    } else if (preset_agent(v)) {
      // The id is stored as it is, and ua_string turns it into the full string.
      e.user_agent = v;
      ok = true;
    } else if (v.size() >= kMinAgent && v.size() <= kMaxAgent && v.find('/') != std::string::npos) {
      // The length and the slash asked for above catch mistyped ids: "android-chrom" is long
      // enough but has no slash, so it is refused rather than sent as a user agent.
      bool clean = true;
      // next_char moves `i` past the character it decodes, which is why the loop has no step of
      // its own. Control characters are refused because the value goes into a request header,
      // where a line break would end the field.
      for (std::size_t i = 0; i < v.size();)
        if (control_char(text::next_char(v, i))) clean = false;
      if (clean) {
        e.user_agent = v;
        ok = true;
      }
    }
    if (!ok) {
      std::string ids;
      for (const auto& [key, ua] : kPresets) ids += (ids.empty() ? "" : ", ") + std::string(key);
      return fail(fmt::format("userAgent is default, {} or a whole user agent string (got “{}”)", ids, v));
    }
  }
  if (c.device_scale_factor) {
    double v = *c.device_scale_factor;
    // Zero has to be the reset value, as an absent field already means no change. Both bounds are
    // included: 1 and 4 are accepted, 0.5 and 4.5 are refused.
    if (v == 0) e.device_scale_factor.reset();
    else if (v >= 1 && v <= 4) e.device_scale_factor = v;
    else return fail(fmt::format("deviceScaleFactor is 1 to 4, or 0 for the screen's (got {})", text::plain_decimal(v)));
  }
  return e;
}

// Unlike to_json, this spells out the defaults, so a reader sees "system" or "screen" instead of a
// gap. Only the scale factor is left out when unset.
OJson Emulation::describe() const {
  OJson o;
  o["colorScheme"] = color_scheme.value_or("system");
  o["reducedMotion"] = reduced_motion.value_or("system");
  o["offline"] = offline;
  o["media"] = media.value_or("screen");
  if (!user_agent) o["userAgent"] = "default";
  else o["userAgent"] = preset_agent(*user_agent) ? *user_agent : std::string("custom");
  if (user_agent) o["userAgentString"] = *ua_string();
  if (device_scale_factor) o["deviceScaleFactor"] = *device_scale_factor;
  // Notes for what offline, the preference media queries, user agent and print media reach of
  // the page, in that order. A colour scheme reaches the page the way reduced motion does, so
  // either one brings the one note on preference queries.
  std::vector<std::string> notes;
  // With a dark colour scheme and print media, for example, "covers" holds the motion note
  // followed by the media note.
  if (offline) notes.push_back(kOfflineNote);
  if (color_scheme || reduced_motion) notes.push_back(kMotionNote);
  if (user_agent) notes.push_back(kAgentNote);
  if (media) notes.push_back(kMediaNote);
  if (!notes.empty()) o["covers"] = fmt::format("{}", fmt::join(notes, " "));
  // The description is a plain JSON value: its members go out in ascending order of their names.
  std::map<std::string, OJson> by_name;
  // ordered_json keeps insertion order, so passing through a sorted map is what orders the names:
  // "colorScheme", "covers", "deviceScaleFactor", "media" and so on.
  for (auto& [name, value] : o.items()) by_name.emplace(name, value);
  OJson sorted = OJson::object();
  for (auto& [name, value] : by_name) sorted[name] = std::move(value);
  return sorted;
}

// All four keys are present, with null for an unset one, so the arguments carry the whole state
// rather than a difference. The user agent and scale factor are not among them.
Json Emulation::page_args() const {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"offline", offline}, {"reducedMotion", opt(reduced_motion)}, {"colorScheme", opt(color_scheme)},
              {"media", opt(media)}};
}

// Nothing means no override. A stored value that matches no preset id is itself the whole string.
std::optional<std::string> Emulation::ua_string() const {
  if (!user_agent) return std::nullopt;
  if (auto p = preset_agent(*user_agent)) return std::string(*p);
  return *user_agent;
}

}  // namespace kivo::browser::model
