// Decoding of the action object: the envelope, one declarative table of every variant's
// fields, and the readers of each field type.
#include "browser/agent/action.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "platform/json/fields.hpp"

namespace kivo::browser::agent {
namespace {

using fields::invalid_type;
using fields::invalid_length;
using fields::missing_field;

// A name's position is its identity: index_of turns it into the number that picks a reader from
// kReaders, which follows the order of Action::Variant. "navigate" stands at 6, so alternative 6
// has to be Action::Navigate. The compiler refuses only a surplus of names. Too few would leave
// empty ones at the end, and a swapped pair would build and then read one action's object with
// another's fields.
constexpr std::array<std::string_view, Action::kCount> kNames = {"tabs", "memory", "profiles", "open", "close", "select", "navigate", "back", "forward", "reload", "stop", "find", "findInPage", "viewport", "snapshot", "click", "hover", "type", "press", "selectOption", "fill", "check", "scroll", "drag", "upload", "drop", "wait", "eval", "inspect", "read", "state", "frames", "handoff", "screenshot", "console", "perf", "storage", "cookies", "storageState", "har", "pdf", "route", "unroute", "accessibility", "audit", "emulate", "savePage", "source", "network", "downloads", "downloadKeep", "downloadCancel", "downloadResume", "downloadsClear", "downloadWait", "clearData", "profileAdd", "profileUpdate", "profileRemove", "sitePermissions", "sitePermissionsReset", "links", "openLink", "recentLinks", "release", "sleep", "wake", "keepAwake", "dialog", "history", "historyDelete", "duplicate", "mute", "blocking", "blockingSite"};

// How a field's JSON is read when its C++ type leaves room for two readings.
enum class As : std::uint8_t {
  Natural,  // what the member type says
  // Changes the wording only; the range check still uses the member's own type. It has to be said
  // in the table because std::size_t and std::uint64_t can be the same type, so "usize" cannot be
  // worked out from the member.
  Size,     // an unsigned 64-bit count ("usize" in refusals)
  // Consulted only for members that hold plain JSON, which would otherwise take a string, a number
  // or a list as well.
  Object,   // a JSON value that must be an object
};

// Ties a JSON key to a pointer to member. The member's type M travels in the template, so
// read_field picks the reader for it at compile time and the tables need no type column.
template <class S, class M>
struct FieldDef {
  std::string_view key;
  M S::*member;
  // Speaks of presence only. Whether null is accepted depends on M being a std::optional, not on
  // this flag.
  bool required;
  As as;
};

template <class S, class M>
constexpr FieldDef<S, M> req(std::string_view key, M S::*member, As as = As::Natural) {
  return {key, member, true, as};
}
// A key that is absent leaves the member as the variant's own default initialisation made it.
template <class S, class M>
constexpr FieldDef<S, M> opt(std::string_view key, M S::*member, As as = As::Natural) {
  return {key, member, false, as};
}

// The fields of every variant, in declaration order.
template <class S>
constexpr auto fields_of = std::tuple{};

// An empty tuple means that the keys beside "action" are ignored. The primary template says the
// same, so a new variant whose specialisation is forgotten still builds and silently drops its
// arguments.
template <> constexpr auto fields_of<Action::Tabs> = std::tuple{};
template <> constexpr auto fields_of<Action::Memory> = std::tuple{};
template <> constexpr auto fields_of<Action::Profiles> = std::tuple{};
template <> constexpr auto fields_of<Action::Open> = std::tuple{
    req("url", &Action::Open::url),
    opt("session", &Action::Open::session),
    opt("profile", &Action::Open::profile)};
template <> constexpr auto fields_of<Action::Close> = std::tuple{
    opt("tab", &Action::Close::tab),
    opt("place", &Action::Close::place)};
template <> constexpr auto fields_of<Action::Select> = std::tuple{
    opt("tab", &Action::Select::tab)};
template <> constexpr auto fields_of<Action::Navigate> = std::tuple{
    opt("tab", &Action::Navigate::tab),
    req("url", &Action::Navigate::url)};
template <> constexpr auto fields_of<Action::Back> = std::tuple{
    opt("tab", &Action::Back::tab)};
template <> constexpr auto fields_of<Action::Forward> = std::tuple{
    opt("tab", &Action::Forward::tab)};
template <> constexpr auto fields_of<Action::Reload> = std::tuple{
    opt("tab", &Action::Reload::tab),
    opt("hard", &Action::Reload::hard)};
template <> constexpr auto fields_of<Action::Stop> = std::tuple{
    opt("tab", &Action::Stop::tab)};
// Here query may be left out, so a find by role alone decodes; findInPage below insists on it.
template <> constexpr auto fields_of<Action::Find> = std::tuple{
    opt("tab", &Action::Find::tab),
    opt("query", &Action::Find::query),
    opt("backwards", &Action::Find::backwards),
    opt("role", &Action::Find::role)};
template <> constexpr auto fields_of<Action::FindInPage> = std::tuple{
    opt("tab", &Action::FindInPage::tab),
    req("query", &Action::FindInPage::query),
    opt("backwards", &Action::FindInPage::backwards)};
template <> constexpr auto fields_of<Action::Viewport> = std::tuple{
    opt("tab", &Action::Viewport::tab),
    opt("zoomPercent", &Action::Viewport::zoom_percent)};
template <> constexpr auto fields_of<Action::Snapshot> = std::tuple{
    opt("tab", &Action::Snapshot::tab),
    opt("maxChars", &Action::Snapshot::max_chars),
    opt("diff", &Action::Snapshot::diff),
    opt("frames", &Action::Snapshot::frames)};
// The table can demand a single key but not "one of these", so a click that names no ref,
// selector, text or point still decodes. The key "double" is a C++ keyword, hence the differing
// member name.
template <> constexpr auto fields_of<Action::Click> = std::tuple{
    opt("tab", &Action::Click::tab),
    opt("ref", &Action::Click::ref),
    opt("selector", &Action::Click::selector),
    opt("text", &Action::Click::text),
    opt("role", &Action::Click::role),
    opt("name", &Action::Click::name),
    opt("double", &Action::Click::double_click),
    opt("button", &Action::Click::button),
    opt("clickCount", &Action::Click::click_count),
    opt("modifiers", &Action::Click::modifiers),
    opt("force", &Action::Click::force),
    opt("input", &Action::Click::input),
    opt("at", &Action::Click::at)};
template <> constexpr auto fields_of<Action::Hover> = std::tuple{
    opt("tab", &Action::Hover::tab),
    opt("ref", &Action::Hover::ref),
    opt("selector", &Action::Hover::selector),
    opt("text", &Action::Hover::text),
    opt("role", &Action::Hover::role),
    opt("name", &Action::Hover::name)};
template <> constexpr auto fields_of<Action::Type> = std::tuple{
    opt("tab", &Action::Type::tab),
    opt("ref", &Action::Type::ref),
    opt("selector", &Action::Type::selector),
    req("value", &Action::Type::value),
    opt("clear", &Action::Type::clear),
    opt("submit", &Action::Type::submit),
    opt("mode", &Action::Type::mode),
    opt("delayMs", &Action::Type::delay_ms),
    opt("force", &Action::Type::force)};
// Both key and keys are optional and may arrive together; decoding does not choose between them.
template <> constexpr auto fields_of<Action::Press> = std::tuple{
    opt("tab", &Action::Press::tab),
    opt("key", &Action::Press::key),
    opt("keys", &Action::Press::keys),
    opt("ref", &Action::Press::ref),
    opt("selector", &Action::Press::selector),
    opt("repeat", &Action::Press::repeat),
    opt("input", &Action::Press::input)};
template <> constexpr auto fields_of<Action::SelectOption> = std::tuple{
    opt("tab", &Action::SelectOption::tab),
    opt("ref", &Action::SelectOption::ref),
    opt("selector", &Action::SelectOption::selector),
    req("values", &Action::SelectOption::values),
    opt("input", &Action::SelectOption::input)};
template <> constexpr auto fields_of<Action::Fill> = std::tuple{
    opt("tab", &Action::Fill::tab),
    req("fields", &Action::Fill::fields)};
template <> constexpr auto fields_of<Action::Check> = std::tuple{
    opt("tab", &Action::Check::tab),
    opt("ref", &Action::Check::ref),
    opt("selector", &Action::Check::selector),
    req("checked", &Action::Check::checked),
    opt("input", &Action::Check::input)};
template <> constexpr auto fields_of<Action::Scroll> = std::tuple{
    opt("tab", &Action::Scroll::tab),
    opt("ref", &Action::Scroll::ref),
    opt("selector", &Action::Scroll::selector),
    opt("container", &Action::Scroll::container),
    opt("until", &Action::Scroll::until),
    opt("dx", &Action::Scroll::dx),
    opt("dy", &Action::Scroll::dy),
    opt("input", &Action::Scroll::input)};
// Being marked as Size, a steps of -1 is refused with "expected usize".
template <> constexpr auto fields_of<Action::Drag> = std::tuple{
    opt("tab", &Action::Drag::tab),
    req("from", &Action::Drag::from),
    opt("to", &Action::Drag::to),
    opt("x", &Action::Drag::x),
    opt("y", &Action::Drag::y),
    opt("steps", &Action::Drag::steps, As::Size),
    opt("input", &Action::Drag::input)};
template <> constexpr auto fields_of<Action::Upload> = std::tuple{
    opt("tab", &Action::Upload::tab),
    opt("ref", &Action::Upload::ref),
    opt("selector", &Action::Upload::selector),
    opt("text", &Action::Upload::text),
    req("files", &Action::Upload::files),
    opt("input", &Action::Upload::input)};
// Unlike upload, files is optional here, since a drop may carry data or html instead.
template <> constexpr auto fields_of<Action::Drop> = std::tuple{
    opt("tab", &Action::Drop::tab),
    opt("ref", &Action::Drop::ref),
    opt("selector", &Action::Drop::selector),
    opt("text", &Action::Drop::text),
    opt("files", &Action::Drop::files),
    opt("data", &Action::Drop::data),
    opt("html", &Action::Drop::html)};
// The longest table, with 15 fields. read_variant keeps one bit for each field in a 32-bit mask,
// so a variant must stay within 32 of them.
template <> constexpr auto fields_of<Action::Wait> = std::tuple{
    opt("tab", &Action::Wait::tab),
    opt("selector", &Action::Wait::selector),
    opt("text", &Action::Wait::text),
    opt("gone", &Action::Wait::gone),
    opt("url", &Action::Wait::url),
    opt("networkIdle", &Action::Wait::network_idle),
    opt("timeoutMs", &Action::Wait::timeout_ms),
    opt("target", &Action::Wait::target),
    opt("state", &Action::Wait::state),
    opt("stable", &Action::Wait::stable),
    opt("request", &Action::Wait::request),
    opt("popup", &Action::Wait::popup),
    opt("dialog", &Action::Wait::dialog),
    opt("download", &Action::Wait::download),
    opt("frames", &Action::Wait::frames)};
template <> constexpr auto fields_of<Action::Eval> = std::tuple{
    opt("tab", &Action::Eval::tab),
    req("expression", &Action::Eval::expression),
    opt("frame", &Action::Eval::frame),
    opt("world", &Action::Eval::world)};
template <> constexpr auto fields_of<Action::Inspect> = std::tuple{
    opt("tab", &Action::Inspect::tab),
    opt("ref", &Action::Inspect::ref),
    opt("selector", &Action::Inspect::selector),
    opt("text", &Action::Inspect::text),
    opt("role", &Action::Inspect::role),
    opt("name", &Action::Inspect::name)};
template <> constexpr auto fields_of<Action::Read> = std::tuple{
    opt("tab", &Action::Read::tab)};
template <> constexpr auto fields_of<Action::State> = std::tuple{
    opt("tab", &Action::State::tab)};
template <> constexpr auto fields_of<Action::Frames> = std::tuple{
    opt("tab", &Action::Frames::tab)};
template <> constexpr auto fields_of<Action::Handoff> = std::tuple{
    opt("tab", &Action::Handoff::tab),
    req("message", &Action::Handoff::message),
    opt("timeoutMs", &Action::Handoff::timeout_ms)};
template <> constexpr auto fields_of<Action::Screenshot> = std::tuple{
    opt("tab", &Action::Screenshot::tab),
    opt("width", &Action::Screenshot::width),
    opt("ref", &Action::Screenshot::ref),
    opt("selector", &Action::Screenshot::selector),
    opt("region", &Action::Screenshot::region),
    opt("fullPage", &Action::Screenshot::full_page),
    opt("format", &Action::Screenshot::format),
    opt("annotate", &Action::Screenshot::annotate)};
template <> constexpr auto fields_of<Action::Console> = std::tuple{
    opt("tab", &Action::Console::tab),
    opt("clear", &Action::Console::clear),
    opt("level", &Action::Console::level),
    opt("pattern", &Action::Console::pattern),
    opt("since", &Action::Console::since),
    opt("limit", &Action::Console::limit, As::Size),
    opt("stack", &Action::Console::stack)};
template <> constexpr auto fields_of<Action::Perf> = std::tuple{
    opt("tab", &Action::Perf::tab),
    opt("reload", &Action::Perf::reload),
    opt("sampleMs", &Action::Perf::sample_ms)};
template <> constexpr auto fields_of<Action::Storage> = std::tuple{
    opt("tab", &Action::Storage::tab),
    opt("area", &Action::Storage::area),
    opt("key", &Action::Storage::key),
    opt("prefix", &Action::Storage::prefix),
    opt("limit", &Action::Storage::limit),
    opt("op", &Action::Storage::op),
    opt("value", &Action::Storage::value)};
template <> constexpr auto fields_of<Action::Cookies> = std::tuple{
    opt("tab", &Action::Cookies::tab),
    opt("name", &Action::Cookies::name),
    opt("op", &Action::Cookies::op),
    opt("value", &Action::Cookies::value),
    opt("path", &Action::Cookies::path),
    opt("domain", &Action::Cookies::domain),
    opt("maxAge", &Action::Cookies::max_age),
    opt("sameSite", &Action::Cookies::same_site),
    opt("secure", &Action::Cookies::secure),
    opt("httpOnly", &Action::Cookies::http_only)};
// op must be given here, while storage and cookies let it be left out.
template <> constexpr auto fields_of<Action::StorageState> = std::tuple{
    opt("tab", &Action::StorageState::tab),
    req("op", &Action::StorageState::op),
    opt("state", &Action::StorageState::state)};
template <> constexpr auto fields_of<Action::Har> = std::tuple{
    opt("tab", &Action::Har::tab),
    opt("url", &Action::Har::url),
    opt("kind", &Action::Har::kind),
    opt("limit", &Action::Har::limit, As::Size)};
template <> constexpr auto fields_of<Action::Pdf> = std::tuple{
    opt("tab", &Action::Pdf::tab),
    opt("data", &Action::Pdf::data),
    opt("paginated", &Action::Pdf::paginated),
    opt("paper", &Action::Pdf::paper),
    opt("landscape", &Action::Pdf::landscape),
    opt("margin", &Action::Pdf::margin)};
// headers is the one field marked Object: a list or a string there is refused with "a map" at
// decoding. The names and values inside the object are not looked at.
template <> constexpr auto fields_of<Action::Route> = std::tuple{
    opt("tab", &Action::Route::tab),
    req("url", &Action::Route::url),
    opt("answer", &Action::Route::answer),
    opt("method", &Action::Route::method),
    opt("status", &Action::Route::status),
    opt("headers", &Action::Route::headers, As::Object),
    opt("body", &Action::Route::body),
    opt("times", &Action::Route::times)};
template <> constexpr auto fields_of<Action::Unroute> = std::tuple{
    opt("tab", &Action::Unroute::tab),
    opt("id", &Action::Unroute::id)};
template <> constexpr auto fields_of<Action::Accessibility> = std::tuple{
    opt("tab", &Action::Accessibility::tab),
    opt("ref", &Action::Accessibility::ref),
    opt("selector", &Action::Accessibility::selector),
    opt("maxNodes", &Action::Accessibility::max_nodes),
    opt("all", &Action::Accessibility::all)};
template <> constexpr auto fields_of<Action::Audit> = std::tuple{
    opt("tab", &Action::Audit::tab),
    opt("ref", &Action::Audit::ref),
    opt("selector", &Action::Audit::selector),
    opt("rules", &Action::Audit::rules),
    opt("tags", &Action::Audit::tags),
    opt("impact", &Action::Audit::impact),
    opt("limit", &Action::Audit::limit),
    opt("incomplete", &Action::Audit::incomplete),
    opt("frames", &Action::Audit::frames)};
template <> constexpr auto fields_of<Action::Emulate> = std::tuple{
    opt("tab", &Action::Emulate::tab),
    opt("colorScheme", &Action::Emulate::color_scheme),
    opt("reducedMotion", &Action::Emulate::reduced_motion),
    opt("offline", &Action::Emulate::offline),
    opt("media", &Action::Emulate::media),
    opt("userAgent", &Action::Emulate::user_agent),
    opt("deviceScaleFactor", &Action::Emulate::device_scale_factor),
    opt("reset", &Action::Emulate::reset),
    opt("reload", &Action::Emulate::reload)};
template <> constexpr auto fields_of<Action::SavePage> = std::tuple{
    opt("tab", &Action::SavePage::tab),
    opt("format", &Action::SavePage::format)};
// The same key in snapshot is read as Natural, so there a refusal names the member's own width,
// and here "usize".
template <> constexpr auto fields_of<Action::Source> = std::tuple{
    opt("tab", &Action::Source::tab),
    opt("maxChars", &Action::Source::max_chars, As::Size)};
template <> constexpr auto fields_of<Action::Network> = std::tuple{
    opt("tab", &Action::Network::tab),
    opt("id", &Action::Network::id),
    opt("url", &Action::Network::url),
    opt("method", &Action::Network::method),
    opt("status", &Action::Network::status),
    opt("kind", &Action::Network::kind),
    opt("since", &Action::Network::since),
    opt("limit", &Action::Network::limit, As::Size),
    opt("clear", &Action::Network::clear)};
template <> constexpr auto fields_of<Action::Downloads> = std::tuple{};
template <> constexpr auto fields_of<Action::DownloadKeep> = std::tuple{
    req("id", &Action::DownloadKeep::id)};
template <> constexpr auto fields_of<Action::DownloadCancel> = std::tuple{
    req("id", &Action::DownloadCancel::id)};
template <> constexpr auto fields_of<Action::DownloadResume> = std::tuple{
    req("id", &Action::DownloadResume::id)};
template <> constexpr auto fields_of<Action::DownloadsClear> = std::tuple{};
template <> constexpr auto fields_of<Action::DownloadWait> = std::tuple{
    req("id", &Action::DownloadWait::id),
    opt("timeoutMs", &Action::DownloadWait::timeout_ms)};
template <> constexpr auto fields_of<Action::ClearData> = std::tuple{
    req("session", &Action::ClearData::session)};
template <> constexpr auto fields_of<Action::ProfileAdd> = std::tuple{
    req("name", &Action::ProfileAdd::name),
    opt("color", &Action::ProfileAdd::color)};
// "default" is a C++ keyword, so the member is called make_default; the key on the wire stays as
// it is.
template <> constexpr auto fields_of<Action::ProfileUpdate> = std::tuple{
    req("id", &Action::ProfileUpdate::id),
    opt("name", &Action::ProfileUpdate::name),
    opt("color", &Action::ProfileUpdate::color),
    opt("default", &Action::ProfileUpdate::make_default)};
template <> constexpr auto fields_of<Action::ProfileRemove> = std::tuple{
    req("id", &Action::ProfileRemove::id)};
template <> constexpr auto fields_of<Action::SitePermissions> = std::tuple{
    req("session", &Action::SitePermissions::session)};
template <> constexpr auto fields_of<Action::SitePermissionsReset> = std::tuple{
    req("session", &Action::SitePermissionsReset::session),
    opt("origin", &Action::SitePermissionsReset::origin)};
template <> constexpr auto fields_of<Action::Links> = std::tuple{
    opt("tab", &Action::Links::tab)};
template <> constexpr auto fields_of<Action::OpenLink> = std::tuple{
    req("url", &Action::OpenLink::url),
    opt("target", &Action::OpenLink::target)};
template <> constexpr auto fields_of<Action::RecentLinks> = std::tuple{};
template <> constexpr auto fields_of<Action::Release> = std::tuple{
    opt("tab", &Action::Release::tab)};
template <> constexpr auto fields_of<Action::Sleep> = std::tuple{
    opt("tab", &Action::Sleep::tab)};
template <> constexpr auto fields_of<Action::Wake> = std::tuple{
    opt("tab", &Action::Wake::tab)};
template <> constexpr auto fields_of<Action::KeepAwake> = std::tuple{
    opt("tab", &Action::KeepAwake::tab),
    req("on", &Action::KeepAwake::on)};
template <> constexpr auto fields_of<Action::Dialog> = std::tuple{
    opt("tab", &Action::Dialog::tab),
    req("accept", &Action::Dialog::accept),
    opt("text", &Action::Dialog::text),
    opt("username", &Action::Dialog::username),
    opt("password", &Action::Dialog::password),
    opt("files", &Action::Dialog::files),
    opt("mute", &Action::Dialog::mute)};
template <> constexpr auto fields_of<Action::History> = std::tuple{
    opt("profile", &Action::History::profile),
    opt("query", &Action::History::query),
    opt("from", &Action::History::from),
    opt("to", &Action::History::to),
    opt("limit", &Action::History::limit, As::Size)};
// No field is required, so an object holding only the action name decodes. How url, urls, site,
// the range and all combine is not settled by the table.
template <> constexpr auto fields_of<Action::HistoryDelete> = std::tuple{
    opt("profile", &Action::HistoryDelete::profile),
    opt("url", &Action::HistoryDelete::url),
    opt("urls", &Action::HistoryDelete::urls),
    opt("site", &Action::HistoryDelete::site),
    opt("from", &Action::HistoryDelete::from),
    opt("to", &Action::HistoryDelete::to),
    opt("all", &Action::HistoryDelete::all)};
template <> constexpr auto fields_of<Action::Duplicate> = std::tuple{
    opt("tab", &Action::Duplicate::tab)};
template <> constexpr auto fields_of<Action::Mute> = std::tuple{
    opt("tab", &Action::Mute::tab),
    opt("audio", &Action::Mute::audio),
    opt("camera", &Action::Mute::camera),
    opt("microphone", &Action::Mute::microphone)};
template <> constexpr auto fields_of<Action::Blocking> = std::tuple{
    opt("tab", &Action::Blocking::tab)};
// Only the switch itself is required; the site may be named directly or left out, with or without
// a tab.
template <> constexpr auto fields_of<Action::BlockingSite> = std::tuple{
    opt("site", &Action::BlockingSite::site),
    opt("tab", &Action::BlockingSite::tab),
    req("on", &Action::BlockingSite::on),
    opt("reload", &Action::BlockingSite::reload)};

// --- readers of one value ----------------------------------------------------------------

template <class T>
struct IsOptional : std::false_type {};
// Gives the wrapped type, so read_field can read a plain value and put it into the optional only
// once it has been read in full.
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};

// For a value of the right kind that does not fit, such as 300 for a u8. A value of the wrong
// kind, such as text for a number, goes to invalid_type instead.
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", fields::unexpected(v), expected);
}

// Picks the word for refusals and has no say in which numbers are accepted. The Size mark is
// tested first because it overrides the word the width would give.
template <class U>
constexpr std::string_view uint_word(As as) {
  if (as == As::Size) return "usize";
  if constexpr (std::is_same_v<U, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<U, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<U, std::uint32_t>) return "u32";
  else return "u64";
}

// Moves the text out of `v`, so the JSON must not be read again after success. On a refusal `v` is
// still whole, which the message needs in order to describe it.
Status read_string(Json& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = std::move(v.get_ref<std::string&>());
  return {};
}

// Takes a list in the order x, y, w, h or an object with those keys, so [10, 20, 300, 200] and
// {"x":10,"y":20,"w":300,"h":200} give the same box. All four are required in both forms. The
// numbers are not checked for sign or size.
Result<Box4> read_box(const Json& v) {
  auto num = [](const Json& n, double& out) -> Status {
    // Whole numbers pass too and are widened to double; null is refused, since no part of a box is
    // optional.
    if (!n.is_number()) return fail(invalid_type(n, "f64"));
    out = n.get<double>();
    return {};
  };
  Box4 b;
  // slots and keys run in parallel: entry i of one belongs to entry i of the other, and the list
  // form relies on the same order.
  double* slots[] = {&b.x, &b.y, &b.w, &b.h};
  constexpr std::string_view keys[] = {"x", "y", "w", "h"};
  if (v.is_array()) {
    // Too short and too long are worded differently: three elements give "struct Box4 with 4
    // elements", five give "4 elements in sequence".
    if (v.size() < 4) return fail(invalid_length(v.size(), "struct Box4 with 4 elements"));
    if (v.size() > 4) return fail(invalid_length(v.size(), "4 elements in sequence"));
    for (std::size_t i = 0; i < 4; ++i) TRY_VOID(num(v[i], *slots[i]));
    return b;
  }
  if (!v.is_object()) return fail(invalid_type(v, "struct Box4"));
  // Marks which keys turned up, because a coordinate left at its default could not be told from
  // one that was sent. Unknown keys match nothing and are skipped.
  bool seen[4] = {};
  for (const auto& [key, value] : v.items())
    for (std::size_t i = 0; i < 4; ++i)
      if (key == keys[i]) {
        TRY_VOID(num(value, *slots[i]));
        seen[i] = true;
      }
  // Runs after every entry was read, so a value of the wrong type is reported before a missing
  // key. For {"x":1,"w":5} the refusal names "y", the first gap in the order of keys.
  for (std::size_t i = 0; i < 4; ++i)
    if (!seen[i]) return fail(missing_field(keys[i]));
  return b;
}

// Takes an object or a list in the order pinned, view, index, group, closedBy. Nothing is
// required: a shorter list or a missing key leaves the defaults, so [true, null, 3] sets pinned
// and index alone, and an empty list or object gives a default Closing.
Result<Closing> read_closing(Json& v) {
  Closing c;
  auto opt_str = [](Json& e, std::optional<std::string>& out) -> Status {
    // `c` is fresh, so returning without touching `out` is the same as the value not being sent.
    if (e.is_null()) return {};
    std::string s;
    TRY_VOID(read_string(e, s));
    out = std::move(s);
    return {};
  };
  // The one part that refuses null: it is a plain boolean and has no "not given" state.
  auto pinned = [&](Json& e) -> Status {
    if (!e.is_boolean()) return fail(invalid_type(e, "a boolean"));
    c.pinned = e.get<bool>();
    return {};
  };
  auto index = [&](Json& e) -> Status {
    if (e.is_null()) return {};
    if (e.is_number_unsigned()) {
      auto n = e.get<std::uint64_t>();
      // Checked before the cast, which would otherwise wrap: 4294967295 is kept, while 4294967296
      // would become 0.
      if (n > 0xffffffffull) return fail(invalid_value(e, "u32"));
      c.index = static_cast<std::uint32_t>(n);
      return {};
    }
    // The unsigned case has returned by now, so this is a number stored as signed, such as -1: the
    // right kind but out of range. A fraction such as 2.5, or text, falls to the type refusal
    // below.
    if (e.is_number_integer()) return fail(invalid_value(e, "u32"));
    return fail(invalid_type(e, "u32"));
  };
  if (v.is_array()) {
    // Only a surplus is refused. Each step below is guarded by the length, so v[i] is not reached
    // for an element that is absent.
    if (v.size() > 5) return fail(invalid_length(v.size(), "5 elements in sequence"));
    auto n = v.size();
    if (n > 0) TRY_VOID(pinned(v[0]));
    if (n > 1) TRY_VOID(opt_str(v[1], c.view));
    if (n > 2) TRY_VOID(index(v[2]));
    if (n > 3) TRY_VOID(opt_str(v[3], c.group));
    if (n > 4) TRY_VOID(opt_str(v[4], c.closed_by));
    return c;
  }
  if (!v.is_object()) return fail(invalid_type(v, "struct Closing"));
  // Walks the underlying map by mutable reference so that read_string can move the texts out.
  // Unknown keys are skipped without a refusal.
  for (auto& [key, value] : v.get_ref<Json::object_t&>()) {
    if (key == "pinned") TRY_VOID(pinned(value));
    else if (key == "view") TRY_VOID(opt_str(value, c.view));
    else if (key == "index") TRY_VOID(index(value));
    else if (key == "group") TRY_VOID(opt_str(value, c.group));
    else if (key == "closedBy") TRY_VOID(opt_str(value, c.closed_by));
  }
  return c;
}

// SessionSpec::read does the decoding and its refusal comes first; this adds only an upper limit
// on the list form.
Result<SessionSpec> read_session(const Json& v) {
  auto spec = TRY(SessionSpec::read(v, true));
  // The array form holds the kind and, but for "clean", the kind's one field; nothing more.
  if (v.is_array()) {
    // The kind decides the limit: a list for Clean may hold one element, and any other kind two.
    // Being too short is not tested here.
    std::size_t wanted = spec.kind == SessionSpec::Kind::Clean ? 1 : 2;
    if (v.size() > wanted)
      return fail(invalid_length(v.size(), wanted == 1 ? std::string("1 element in sequence")
                                                       : fmt::format("{} elements in sequence", wanted)));
  }
  return spec;
}

// Reads a present, non-null-for-optionals value into `out`.
template <class T>
Status read_into(Json& v, T& out, As as) {
  // The branch is chosen by the member's type at compile time, and the ones not chosen are
  // dropped. The value may be moved from, so each entry can be read only once.
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    // This test has to stand before the integral one: bool is an integral type in C++, and would
    // otherwise be read as a number.
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    out = v.get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    out = v.get<double>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    auto word = uint_word<T>(as);
    // The JSON library stores a parsed whole number without a minus sign as unsigned. A value
    // built in C++ from a plain int is stored as signed and is refused below even when positive,
    // so code that makes actions itself must use unsigned numbers.
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      // Compared in 64 bits before narrowing: for a u8, 255 passes and 256 is refused rather than
      // becoming 0. For a 64-bit member the test cannot fail.
      if (n > std::numeric_limits<T>::max()) return fail(invalid_value(v, word));
      out = static_cast<T>(n);
      return {};
    }
    // Negative numbers land here. A signed member would need a branch of its own, as this one
    // takes no value below zero.
    if (v.is_number_integer()) return fail(invalid_value(v, word));
    return fail(invalid_type(v, word));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    // Elements are appended, so `out` has to come in empty. Order and duplicates are kept, and an
    // empty list is a valid value.
    out.reserve(v.size());
    for (auto& e : v.get_ref<Json::array_t&>()) {
      // One element that is not text refuses the whole field; texts already moved are dropped with
      // the variant being built.
      if (!e.is_string()) return fail(invalid_type(e, "a string"));
      out.push_back(std::move(e.get_ref<std::string&>()));
    }
    return {};
  } else if constexpr (std::is_same_v<T, std::vector<Json>>) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    // Takes the whole list at once without looking at the elements, whose shape remains unchecked
    // at this point.
    out = std::move(v.get_ref<Json::array_t&>());
    return {};
  } else if constexpr (std::is_same_v<T, Json>) {
    if (as == As::Object && !v.is_object()) return fail(invalid_type(v, "a map"));
    out = std::move(v);
    return {};
  } else if constexpr (std::is_same_v<T, SessionSpec>) {
    out = TRY(read_session(v));
    return {};
  } else if constexpr (std::is_same_v<T, Closing>) {
    out = TRY(read_closing(v));
    return {};
  } else {
    // The last branch serves boxes alone. A field table that names a member of some new type stops
    // the build here instead of sending it to read_box.
    static_assert(std::is_same_v<T, Box4>);
    out = TRY(read_box(v));
    return {};
  }
}

// Follows the member pointer to the slot in `s`. For an optional member, null leaves it unset; for
// any other, null goes on to the reader, which refuses it unless the member holds plain JSON.
template <class S, class M>
Status read_field(S& s, const FieldDef<S, M>& f, Json& v) {
  M& slot = s.*(f.member);
  if constexpr (IsOptional<M>::value) {
    if (v.is_null()) return {};  // null is none before the type is looked at
    // Read into a separate value, so the optional is not engaged when the reader refuses.
    typename IsOptional<M>::type value{};
    TRY_VOID(read_into(v, value, f.as));
    slot = std::move(value);
    return {};
  } else {
    return read_into(v, slot, f.as);
  }
}

// One variant's reader: entries in ascending key order (the object's own order), then the
// required fields left without a value, in declaration order.
template <class S>
Result<Action> read_variant(Json::object_t& entries) {
  // The table is a compile-time constant, so the loops over fields below unroll into plain
  // comparisons for this one variant.
  constexpr auto& defs = fields_of<S>;
  constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(defs)>>;
  S s{};
  // With no fields there is nothing to match, and the entries are not walked at all.
  if constexpr (n > 0) {
    std::uint32_t seen = 0;
    for (auto& [key, value] : entries) {
      Status status;
      // Tries the fields in turn. A match reads the value, sets its bit and yields true, which
      // ends the `||` chain. A key with no match leaves `status` a success; that is how "action"
      // itself and unknown keys pass through.
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((std::get<I>(defs).key == key ? (status = read_field(s, std::get<I>(defs), value), seen |= 1u << I, true)
                                             : false) ||
               ...);
      }(std::make_index_sequence<n>{});
      // The first entry that fails ends the reading, so a wrong type is reported ahead of any
      // missing field.
      if (!status) return std::unexpected(std::move(status).error());
    }
    // Empty stands for "nothing missing", so no table may use an empty key. The chain stops at the
    // first required field whose bit is clear: a navigate with only tab has seen = 1, and 1 & 2 is
    // 0, so "url" is named.
    std::string_view missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(((std::get<I>(defs).required && !(seen & (1u << I))) ? (missing = std::get<I>(defs).key, true) : false) ||
             ...);
    }(std::make_index_sequence<n>{});
    if (!missing.empty()) return fail(missing_field(missing));
  }
  return Action{std::move(s)};
}

using Reader = Result<Action> (*)(Json::object_t&);

// One function pointer for each alternative, in the order of the variant. This turns the number
// found at run time into a call to the reader compiled for that type, and adding an alternative
// needs no switch to be extended.
constexpr auto kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<Reader, Action::kCount>{&read_variant<std::variant_alternative_t<I, Action::Variant>>...};
}(std::make_index_sequence<Action::kCount>{});

// Guards the number of alternatives only. That kNames lists them in the same order is left to
// whoever edits either.
static_assert(std::variant_size_v<Action::Variant> == Action::kCount);

// Built on the first unknown name and kept for the life of the process. The text reads "one of
// `tabs`, `memory`, ..." in the order of kNames.
const std::string& unknown_name_list() {
  static const std::string list = [] {
    std::string out = "one of ";
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (i) out += ", ";
      out += '`';
      out += kNames[i];
      out += '`';
    }
    return out;
  }();
  return list;
}

}  // namespace

// An index past the end gives an empty name rather than reading outside the array.
std::string_view Action::name_of(std::size_t index) { return index < kCount ? kNames[index] : std::string_view(); }

// An exact, case-sensitive match: "findInPage" is found and "findinpage" is not. The result serves
// as an index into kNames, kReaders and the variant alike.
std::optional<std::size_t> Action::index_of(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return i;
  return std::nullopt;
}

// Takes the JSON by value because the readers move texts and lists out of it; a caller that still
// needs its copy keeps it. The checks run from the outside in: object, tag present, tag is text,
// known name, then the fields.
Result<Action> Action::deserialize(Json value) {
  if (!value.is_object()) return fail(invalid_type(value, "internally tagged enum Action"));
  auto& entries = value.get_ref<Json::object_t&>();
  auto tag = entries.find("action");
  if (tag == entries.end()) return fail(missing_field("action"));
  if (!tag->second.is_string()) return fail(invalid_type(tag->second, "variant identifier"));
  // A reference into `value`, not a copy. It is used before the reader starts to take the entries
  // apart.
  const auto& name = tag->second.get_ref<const std::string&>();
  auto index = index_of(name);
  if (!index) return fail(fields::unknown_variant(name, unknown_name_list()));
  // index_of answers only positions below kCount, so the table needs no bounds check here.
  return kReaders[*index](entries);
}

// Lists the keys the decoder accepts for one action, from the same tables it reads with, so the
// two cannot drift apart. For 6, navigate, it gives tab as optional and url as required. The key
// "action" is not among them.
std::vector<DecodedKey> decoded_keys(std::size_t index) {
  std::vector<DecodedKey> out;
  // An unknown index gives an empty list, the same answer as for an action without fields such as
  // tabs.
  if (index >= Action::kCount) return out;
  [&]<std::size_t... V>(std::index_sequence<V...>) {
    (void)(((V == index) ? ([&] {
      // The table's type differs for each alternative, so the code is compiled for all of them and
      // the comparison with `index` lets just one run.
      const auto& defs = fields_of<std::variant_alternative_t<V, Action::Variant>>;
      std::apply([&](const auto&... f) { (out.push_back({f.key, f.required}), ...); }, defs);
    }(), true) : false) || ...);
  }(std::make_index_sequence<Action::kCount>{});
  return out;
}

// Reads the record around an action, not the action: that stays raw JSON, and decoding it is the
// work of Action::deserialize.
Result<AgentArgs> AgentArgs::read(const Json& value) {
  AgentArgs args;
  // Only an object holds the record: an array is refused like any other value, so no
  // caller's list is ever taken for an action and a name by its order.
  if (!value.is_object()) return fail(invalid_type(value, "struct AgentArgs"));
  bool has_action = false;
  for (const auto& [key, v] : value.items()) {
    if (key == "action") {
      // Any value is accepted, even null, and counts as given.
      args.action = v;
      has_action = true;
    } else if (key == "by" && !v.is_null()) {
      // A name of the wrong type is refused, unlike the two marks below. A null name matches no
      // branch and leaves the default.
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      args.by = v.get<std::string>();
    } else if (key == "user") {
      // The interface's own marks ride beside the action; any other key is ignored, and so is
      // a mark of the wrong type: it is taken as not given (an agent's call, nothing agreed).
      args.user = v.is_boolean() && v.get<bool>();
    } else if (key == "agreed") {
      args.agreed.clear();
      // All or nothing: ["a", 1] leaves the list empty instead of keeping "a", so a malformed mark
      // cannot count as partial agreement. An empty list passes the test and adds nothing.
      bool all_text = v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& f) { return f.is_string(); });
      if (all_text)
        for (const auto& f : v) args.agreed.push_back(f.get<std::string>());
    }
  }
  // Tested after the loop, so a `by` of the wrong type is reported first.
  if (!has_action) return fail(missing_field("action"));
  return args;
}

}  // namespace kivo::browser::agent
