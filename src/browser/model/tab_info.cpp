/*
 * Writes the record of an open tab, with the agent's hold on it, as compact JSON text and reads it
 * back. The tab's writer appends to one string and hands that string to the writers of its nested
 * parts, so key order is set by the order of the calls. The tab's JSON value is parsed from that
 * text instead of being built a second time. Reading goes through a list of member names and
 * addresses each by its position, stopping at the first failure.
 */
#include "browser/model/tab_info.hpp"

#include <cstdint>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "browser/model/write.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::model {

// Marks the tab as under an agent and notes what was done; the paused flag and the handoff stay as
// they were.
void AgentState::record(std::string_view agent, std::string action) {
  active = true;
  if (!agent.empty()) by = std::string(agent);
  // The copy into last must come before the move into the log, which leaves action without a value
  // to rely on.
  last = action;
  log.push_back(std::move(action));
  // The oldest entries go first. With a limit of 50, the 51st action gives 51 - 50 = 1 entry to
  // erase from the front.
  if (log.size() > kMaxLog) log.erase(log.begin(), log.begin() + static_cast<long>(log.size() - kMaxLog));
}

void AgentState::write(std::string& out) const {
  out.push_back('{');
  write::boolean(out, "active", active);
  write::boolean(out, "paused", paused);
  write::str(out, "by", by);
  write::str(out, "last", last);
  write::key(out, "log");
  out.push_back('[');
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (i) out.push_back(',');
    json::append_string(out, log[i]);
  }
  out.push_back(']');
  // An unset handoff is left out instead of written as null, and the reader takes it as optional.
  if (handoff) write::str(out, "handoff", *handoff);
  out.push_back('}');
}

nlohmann::json AgentState::to_json() const {
  nlohmann::json o = {{"active", active}, {"paused", paused}, {"by", by}, {"last", last}, {"log", log}};
  if (handoff) o["handoff"] = *handoff;
  return o;
}

Result<AgentState> AgentState::read(const nlohmann::json& v) {
  auto m = TRY(fields::Members::of(v, "struct AgentState", {"active", "paused", "by", "last", "log", "handoff"}, 5));
  AgentState a;
  a.active = TRY(m.req_bool(0));
  a.paused = TRY(m.req_bool(1));
  a.by = TRY(m.req_str(2));
  a.last = TRY(m.req_str(3));
  // The log is read with the call for optional lists, so its presence is checked here first to
  // make it a required member.
  if (!m.at(4)) return fail(fields::missing_field("log"));
  a.log = TRY(m.opt_strings(4));
  a.handoff = TRY(m.opt_str(5));
  return a;
}

namespace {

// The emulation's stored form (only the fields that are set, offline only when true, in field
// order), written in place.
void write_emulation(std::string& out, const Emulation& e) {
  out.push_back('{');
  if (e.color_scheme) write::str(out, "colorScheme", *e.color_scheme);
  if (e.reduced_motion) write::str(out, "reducedMotion", *e.reduced_motion);
  if (e.offline) write::boolean(out, "offline", true);
  if (e.media) write::str(out, "media", *e.media);
  if (e.user_agent) write::str(out, "userAgent", *e.user_agent);
  if (e.device_scale_factor) write::number(out, "deviceScaleFactor", *e.device_scale_factor);
  out.push_back('}');
}

// A value kept as JSON (the passkey notice), written member by member in its own key order.
void write_value(std::string& out, const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  // Objects and arrays call this function again for each child, so the depth of the calls follows
  // the nesting of the value.
  switch (v.type()) {
    case T::object: {
      out.push_back('{');
      bool first = true;
      // An ordered_json object is walked in the order its keys were inserted, which is what
      // carries the notice's key order into the text.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        json::append_string(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case T::array: {
      out.push_back('[');
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(',');
        write_value(out, v[i]);
      }
      out.push_back(']');
      break;
    }
    case T::string: json::append_string(out, v.get_ref<const std::string&>()); break;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case T::number_integer: fmt::format_to(std::back_inserter(out), "{}", v.get<std::int64_t>()); break;
    // The library keeps signed and unsigned integers as separate types. Reading this one as signed
    // would turn values above the signed 64-bit maximum negative.
    case T::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", v.get<std::uint64_t>()); break;
    // The library's own dump picks the digits for a fraction, and it writes infinity and
    // not-a-number as null, since JSON has no form for them.
    case T::number_float: out += nlohmann::json(v.get<double>()).dump(); break;
    // Null itself lands here, along with the library's binary and discarded types, which have no
    // JSON text of their own.
    default: out += "null"; break;
  }
}

}  // namespace

void TabInfo::write(std::string& out) const {
  out.push_back('{');
  write::str(out, "id", id);
  write::str(out, "window", window);
  write::key(out, "session");
  session.write(out);
  write::str(out, "url", url);
  write::str(out, "title", title);
  write::boolean(out, "loading", loading);
  write::boolean(out, "canGoBack", can_go_back);
  write::boolean(out, "canGoForward", can_go_forward);
  write::number(out, "zoom", zoom);
  write::str(out, "openedBy", opened_by);
  write::boolean(out, "crashed", crashed);
  write::key(out, "agent");
  agent.write(out);
  write::key(out, "scope");
  write_scope(out, scope);
  write::boolean(out, "chromeless", chromeless);
  // The scope and the favicon appear in every record, as null when unset. The optional members
  // after this point are left out instead.
  if (favicon) write::str(out, "favicon", *favicon);
  else write::raw(out, "favicon", "null");
  if (load_error) write::str(out, "loadError", *load_error);
  if (dialog) {
    write::key(out, "dialog");
    dialog->write(out);
  }
  // From here on a flag is written only when it is true, so a missing key stands for false; the
  // reader takes these flags as optional.
  if (asleep) write::boolean(out, "asleep", true);
  if (waking) write::boolean(out, "waking", true);
  if (keep_awake) write::boolean(out, "keepAwake", true);
  if (emulation) {
    write::key(out, "emulation");
    write_emulation(out, *emulation);
  }
  if (audible) write::boolean(out, "audible", true);
  if (muted) write::boolean(out, "muted", true);
  if (camera) write::str(out, "camera", *camera);
  if (microphone) write::str(out, "microphone", *microphone);
  if (pinned) write::boolean(out, "pinned", true);
  if (content_type) write::str(out, "contentType", *content_type);
  if (passkey) {
    write::key(out, "passkey");
    write_value(out, *passkey);
  }
  out.push_back('}');
}

std::string TabInfo::text() const {
  std::string out;
  // This is a starting size that spares the first few reallocations, not a limit; the string grows
  // past it as needed.
  out.reserve(128);
  write(out);
  return out;
}

// Going through the text keeps this value in step with write: a member added there shows up here
// as well. The plain json type sorts its keys, so the passkey's own order survives only in the
// text.
nlohmann::json TabInfo::to_json() const { return kivo::json::parse_text(text()); }

namespace {

// A passkey notice: {"origin", "op", "browser" (left out when not set), "at"}, read by its
// own shape so that a record read back carries the keys in their order and nothing else.
Result<nlohmann::ordered_json> read_passkey(const nlohmann::json& v) {
  auto m = TRY(fields::Members::of(v, "struct PasskeyNotice", {"origin", "op", "browser", "at"}, 4));
  // Keys are kept in the order they are assigned, so these assignments must stay in the order
  // origin, op, browser, at.
  nlohmann::ordered_json out;
  out["origin"] = TRY(m.req_str(0));
  out["op"] = TRY(m.req_str(1));
  // Two tests happen here: TRY returns early if the member cannot be read, and the if then skips a
  // browser that is simply not set.
  if (auto browser = TRY(m.opt_str(2))) out["browser"] = *browser;
  out["at"] = TRY(m.req_uint(3, std::numeric_limits<std::uint64_t>::max(), "u64"));
  return out;
}

}  // namespace

Result<TabInfo> TabInfo::read(const nlohmann::json& v) {
  auto m = TRY(fields::Members::of(
      v, "struct TabInfo",
      {"id", "window", "session", "url", "title", "loading", "canGoBack", "canGoForward", "zoom", "openedBy",
       "crashed", "agent", "scope", "chromeless", "favicon", "loadError", "dialog", "asleep", "waking", "keepAwake",
       "emulation", "audible", "muted", "camera", "microphone", "pinned", "contentType", "passkey"},
      12));
  // The required members are reported in declaration order, before any of their values.
  for (std::size_t i = 0; i < 12; ++i)
    if (!m.at(i)) return fail(fields::missing_field(m.name(i)));
  TabInfo t;
  // Each number is a position in the name list above. A name inserted in the middle shifts all the
  // later numbers, and one placed among the first twelve also changes which members are required.
  t.id = TRY(m.req_str(0));
  t.window = TRY(m.req_str(1));
  // The loop above has already refused a record without this member, so the pointer can be
  // followed without a check; the same holds for the agent at 11.
  t.session = TRY(SessionSpec::read(*m.at(2)));
  t.url = TRY(m.req_str(3));
  t.title = TRY(m.req_str(4));
  t.loading = TRY(m.req_bool(5));
  t.can_go_back = TRY(m.req_bool(6));
  t.can_go_forward = TRY(m.req_bool(7));
  t.zoom = TRY(m.req_f64(8));
  t.opened_by = TRY(m.req_str(9));
  t.crashed = TRY(m.req_bool(10));
  t.agent = TRY(AgentState::read(*m.at(11)));
  // Only presence is tested here because read_scope takes null itself and answers with no scope.
  if (auto s = m.at(12)) t.scope = TRY(read_scope(*s));
  t.chromeless = TRY(m.opt_bool(13));
  t.favicon = TRY(m.opt_str(14));
  t.load_error = TRY(m.opt_str(15));
  // A dialog, emulation or passkey that is null is treated like a missing one and never reaches
  // its reader, so the field keeps its unset default.
  if (auto p = m.at(16); p && !p->is_null()) t.dialog = TRY(page_dialog::PageDialog::read(*p));
  t.asleep = TRY(m.opt_bool(17));
  t.waking = TRY(m.opt_bool(18));
  t.keep_awake = TRY(m.opt_bool(19));
  if (auto p = m.at(20); p && !p->is_null()) t.emulation = TRY(Emulation::read(*p));
  t.audible = TRY(m.opt_bool(21));
  t.muted = TRY(m.opt_bool(22));
  t.camera = TRY(m.opt_str(23));
  t.microphone = TRY(m.opt_str(24));
  t.pinned = TRY(m.opt_bool(25));
  t.content_type = TRY(m.opt_str(26));
  if (auto p = m.at(27); p && !p->is_null()) t.passkey = TRY(read_passkey(*p));
  return t;
}

Result<TabInfo> TabInfo::parse(std::string_view text) {
  return fields::from_text(text, [](const nlohmann::json& v) { return read(v); });
}

std::string write_tabs(const std::vector<TabInfo>& tabs) {
  std::string out = "[";
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    // The comma goes before each record but the first, so an empty list gives "[]" and no comma
    // trails.
    if (i) out.push_back(',');
    tabs[i].write(out);
  }
  out.push_back(']');
  return out;
}

}  // namespace kivo::browser::model
