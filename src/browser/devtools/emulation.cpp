// A tab's emulation of another environment: reading and checking a change, describing it
// for answers, and applying it to the tab's record, its page and its view.
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "browser/devtools/devtools.hpp"
#include "browser/guard/guard.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/devtools.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/pages.hpp"
#include "browser/webkit/views.hpp"
#include "browser/webkit/views.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::browser::devtools {
namespace {

using namespace std::chrono_literals;
using OJson = nlohmann::ordered_json;

constexpr auto kPageStep = 10s;    // the page helper answers at once; a busy page gets a while
constexpr auto kReloadWait = 15s;  // the reloaded page's load, long enough for a slow site
constexpr std::size_t kMinAgent = 8, kMaxAgent = 512;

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

// A number as plain decimal text: no exponent, no fraction when it has none.
std::string plain_number(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  auto s = fmt::format("{:f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

Result<std::optional<std::string>> opt_text(const Json& v, const char* key) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(fmt::format("{}: {}", key, fields::invalid_type(v, "a string")));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

// A call into a new document whose answer nobody awaits (call id 0); posted to the main
// loop, never run inside the page message's own handler. Failures are dropped: the next
// document's hello sends it again.
void push_op(const std::string& tab, const std::string& nonce, const char* op, Json args) {
  push_op_text(tab, nonce, op, args.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void push_op_text(const std::string& tab, const std::string& nonce, const char* op, std::string args) {
  shell::post([tab, nonce, op = std::string(op), args = std::move(args)] {
    if (!webkit::view_of(tab)) return;
    (void)host::call_function(tab, true,
                              "return window.__kivoagent && window.__kivoagent(n, 0, op, JSON.parse(a));",
                              Json{{"n", nonce}, {"op", op}, {"a", args}}, nullptr);
  });
}

std::optional<std::string_view> preset_agent(std::string_view id) {
  for (const auto& [key, ua] : kPresets)
    if (key == id) return ua;
  return std::nullopt;
}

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

Result<Emulation> Emulation::from_json(const OJson& v) {
  Emulation e;
  if (v.is_null()) return e;
  if (!v.is_object()) return fail(fields::invalid_type(Json(v), "struct Emulation"));
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  e.color_scheme = text("colorScheme");
  e.reduced_motion = text("reducedMotion");
  e.media = text("media");
  e.user_agent = text("userAgent");
  if (auto it = v.find("offline"); it != v.end() && it->is_boolean()) e.offline = it->get<bool>();
  if (auto it = v.find("deviceScaleFactor"); it != v.end() && it->is_number()) e.device_scale_factor = it->get<double>();
  return e;
}

Result<EmulationChange> EmulationChange::read(const Json& v) {
  static constexpr const char* keys[] = {"colorScheme", "reducedMotion", "offline", "media", "userAgent",
                                         "deviceScaleFactor"};
  Json values[6];
  if (v.is_array()) {
    if (v.size() != 6) return fail(fields::invalid_length(v.size(), "struct EmulationChange with 6 elements"));
    for (int i = 0; i < 6; i++) values[i] = v[i];
  } else if (v.is_object()) {
    for (int i = 0; i < 6; i++)
      if (auto it = v.find(keys[i]); it != v.end()) values[i] = *it;
  } else {
    return fail(fields::invalid_type(v, "struct EmulationChange"));
  }
  EmulationChange c;
  c.color_scheme = TRY(opt_text(values[0], keys[0]));
  c.reduced_motion = TRY(opt_text(values[1], keys[1]));
  if (!values[2].is_null()) {
    if (!values[2].is_boolean()) return fail(fmt::format("offline: {}", fields::invalid_type(values[2], "a boolean")));
    c.offline = values[2].get<bool>();
  }
  c.media = TRY(opt_text(values[3], keys[3]));
  c.user_agent = TRY(opt_text(values[4], keys[4]));
  if (!values[5].is_null()) {
    if (!values[5].is_number())
      return fail(fmt::format("deviceScaleFactor: {}", fields::invalid_type(values[5], "f64")));
    c.device_scale_factor = values[5].get<double>();
  }
  return c;
}

Result<Emulation> Emulation::changed(const EmulationChange& c) const {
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
  if (c.offline) e.offline = *c.offline;
  if (c.media) {
    const auto& v = *c.media;
    if (v == "print") e.media = v;
    else if (v == "screen" || v == "system") e.media.reset();
    else return fail(fmt::format("media is screen or print (got “{}”)", v));
  }
  if (c.user_agent) {
    std::string v(text::trim_unicode(*c.user_agent));
    bool ok = false;
    if (v.empty() || v == "default" || v == "safari" || v == "system") {
      e.user_agent.reset();
      ok = true;
    } else if (preset_agent(v)) {
      e.user_agent = v;
      ok = true;
    } else if (v.size() >= kMinAgent && v.size() <= kMaxAgent && v.find('/') != std::string::npos) {
      bool clean = true;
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
    if (v == 0) e.device_scale_factor.reset();
    else if (v >= 1 && v <= 4) e.device_scale_factor = v;
    else return fail(fmt::format("deviceScaleFactor is 1 to 4, or 0 for the screen's (got {})", plain_number(v)));
  }
  return e;
}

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
  if (offline) notes.push_back(kOfflineNote);
  if (color_scheme || reduced_motion) notes.push_back(kMotionNote);
  if (user_agent) notes.push_back(kAgentNote);
  if (media) notes.push_back(kMediaNote);
  if (!notes.empty()) o["covers"] = fmt::format("{}", fmt::join(notes, " "));
  return o;
}

Json Emulation::page_args() const {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"offline", offline}, {"reducedMotion", opt(reduced_motion)}, {"colorScheme", opt(color_scheme)},
              {"media", opt(media)}};
}

std::optional<std::string> Emulation::ua_string() const {
  if (!user_agent) return std::nullopt;
  if (auto p = preset_agent(*user_agent)) return std::string(*p);
  return *user_agent;
}

Emulation emulation_of(shell::App& app, const std::string& tab) {
  auto info = tab_info(app, tab);
  if (!info || !info->emulation) return {};
  auto e = Emulation::from_json(*info->emulation);
  return e ? *e : Emulation{};
}

Result<OJson> set_emulation(shell::App& app, const std::string& tab, const EmulationChange& change, bool reset,
                            bool reload) {
  auto current = emulation_of(app, tab);
  Emulation next = reset ? Emulation{} : TRY(current.changed(change));
  OJson out;
  out["emulation"] = next.describe();
  if (next == current) return out;
  std::optional<model::TabInfo> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) {
      auto& info = it->second.info;
      if (next.is_default()) info.emulation.reset();
      else info.emulation = next.to_json();
      if (auto clean = guard::without_password(info.url)) info.url = *clean;
      copy = info;
    }
  }
  if (copy) emit_tab(app, *copy);
  // The view takes the user agent now, so that the reload below already asks with it.
  auto agent = next.ua_string();
  bool agent_changed = agent != current.ua_string();
  auto native = host::on_main([&]() -> Status {
    if (!webkit::view_of(tab)) return fail("no tab " + tab);
    if (agent_changed) host::set_user_agent(tab, agent);
    return {};
  });
  if (native) {
    auto page = page_call_in(app, Target{}, tab, "emulate", next.page_args(),
                             std::chrono::duration_cast<Limit>(kPageStep));
    if (!page) out["pending"] = "applies from the next page load: " + page.error();
  } else {
    out["pending"] = "applies from the next page load: " + native.error();
  }
  if (!agent_changed) return out;
  auto info = tab_info(app, tab);
  std::string url = info ? info->url : "";
  bool unsent = false, posted = false;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) {
      unsent = it->second.edits || !it->second.frame_edits.empty();
      posted = it->second.posted;
    }
  }
  if (!url.starts_with("http://") && !url.starts_with("https://")) return out;
  if (!reload || posted) {
    out["pending"] = "the user agent applies from the next page load";
    return out;
  }
  if (unsent) {
    out["pending"] =
        "the page has unsent text, so it was not reloaded: the user agent applies from the next page load (sending "
        "the form, a link, or a reload)";
    out["unsent"] = true;
    return out;
  }
  auto mark = load_mark(app, tab);
  TRY_VOID(host::on_main([&] { return host::go(tab, "reload"); }));
  wait_load_after(app, tab, mark, std::chrono::duration_cast<Limit>(kReloadWait));
  out["reloaded"] = true;
  return out;
}

void push_tab(shell::App& app, const std::string& tab) {
  std::string nonce;
  Emulation e;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(tab);
    if (it == st.inner().tabs.end() || !it->second.info.emulation) return;
    auto read = Emulation::from_json(*it->second.info.emulation);
    if (!read || read->is_default()) return;
    e = *read;
    nonce = it->second.nonce;
  }
  push_op(tab, nonce, "emulate", e.page_args());
}

}  // namespace kivo::browser::devtools
