// Sharing with agents, passwords and the choice of an action's tab.
#include "browser/agent/policy.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>

#include "base/dirs.hpp"
#include "browser/guard/guard.hpp"
#include "browser/tabs.hpp"
#include "settings/settings.hpp"

namespace kivo::browser::agent {
namespace {

// The doubled braces are fmt escapes, so the agent reads a literal {message: ...} argument. The
// one real placeholder takes the name of whatever asked for the password.
constexpr const char* kPasswordSentence =
    "{} is a password field: kivo does not let agents type passwords (only in clean sessions, for testing) — ask the "
    "user to sign in with browser.handoff {{message: \"Sign in, then press Done\"}}";

// The view need not end in a zero byte, so its length is passed with %.*s, which takes an int.
void warn(std::string_view why) {
  std::fprintf(stderr, "kivo: sharing nothing with agents: %.*s\n", static_cast<int>(why.size()), why.data());
}

}  // namespace

// Each wrong type returns none() at once, even when an earlier key was read well: shareWithAgents
// true followed by a notSharedWithAgents that is a number still shares nothing. With true and the
// list ["p2"], shares("p2") is false and shares("p3") is true.
Sharing Sharing::from_settings(const nlohmann::json* browser, bool readable, std::string_view why) {
  if (!readable) {
    warn(why);
    return none();
  }
  // A fresh Sharing has all on and nothing withheld, which is the answer when the section is
  // absent or null.
  Sharing s;
  if (!browser || browser->is_null()) return s;
  if (!browser->is_object()) {
    warn("the settings' \"browser\" section is not an object");
    return none();
  }
  if (auto it = browser->find("shareWithAgents"); it != browser->end()) {
    if (!it->is_boolean()) {
      warn("browser.shareWithAgents is not a boolean");
      return none();
    }
    s.all = it->get<bool>();
  }
  if (auto it = browser->find("notSharedWithAgents"); it != browser->end()) {
    if (!it->is_array()) {
      warn("browser.notSharedWithAgents is not a list");
      return none();
    }
    for (const auto& v : *it)
      if (v.is_string()) s.withheld.push_back(v.get<std::string>());
  }
  return s;
}

// Both failures pass readable as false and so end in none(). The settings are asked for on every
// call and no Sharing is kept here, so callers with many sessions to check can read once and use
// session_open.
Sharing Sharing::read(shell::App& app) {
  auto dir = config_dir(app);
  if (!dir) return from_settings(nullptr, false, "the configuration folder cannot be named: " + dir.error());
  auto doc = settings::read_settings(*dir);
  if (!doc.ok()) return from_settings(nullptr, false, doc.message);
  // This points into doc, which outlives the call below; from_settings copies the texts it keeps,
  // so the returned Sharing does not depend on the document.
  const nlohmann::json* browser = nullptr;
  if (auto it = doc.document.find("browser"); it != doc.document.end()) browser = &*it;
  return from_settings(browser, true, "");
}

// The withheld list only narrows a general yes: with all off, no key is shared whatever the list
// holds. Keys are compared whole and case-sensitively.
bool Sharing::shares(std::string_view key) const {
  if (!all) return false;
  for (const auto& w : withheld)
    if (w == key) return false;
  return true;
}

// The first text decides and the second is only shown to people. With no hook, the id "mail" gives
// the key "app:mail", so that is the text a withheld entry must hold.
std::pair<std::string, std::string> app_consent_of(shell::App& app, const std::string& id) {
  if (auto hook = webapp_hooks_now().consent_of) return hook(app, id);
  return {"app:" + id, id};
}

bool shared_with_agents(shell::App& app, std::string_view key) { return Sharing::read(app).shares(key); }

bool session_open(shell::App& app, const Sharing& sharing, const model::SessionSpec& session) {
  using K = model::SessionSpec::Kind;
  // A profile is looked up by its bare id, a web app by its consent key. Other kinds of session
  // hold no sharing choice and are open even under Sharing::none().
  switch (session.kind) {
    case K::Profile: return sharing.shares(session.value);
    case K::App: return sharing.shares(app_consent_of(app, session.value).first);
    default: return true;
  }
}

bool session_open_to_agents(shell::App& app, const model::SessionSpec& session) {
  using K = model::SessionSpec::Kind;
  // This skips reading the settings for kinds that session_open lets through anyway, so the two
  // must agree: a kind given a sharing rule there has to be added here too.
  if (session.kind != K::Profile && session.kind != K::App) return true;
  return session_open(app, Sharing::read(app), session);
}

bool app_open_to_agents(shell::App& app, const std::string& id) {
  return session_open_to_agents(app, model::SessionSpec::app(id));
}

// An empty Status means agents may go on. The refusals are worded for the agent and name the
// profile or web app rather than its key.
Status consent_for(shell::App& app, const model::SessionSpec& session) {
  using K = model::SessionSpec::Kind;
  if (session.kind == K::Profile) {
    std::optional<std::string> name;
    {
      // The lock covers only the search, and the name is copied out, so the settings are read
      // after it is released.
      auto& st = state(app);
      auto lock = st.lock();
      for (const auto& p : st.inner().profiles.profiles)
        if (p.id == session.value) {
          name = p.name;
          break;
        }
    }
    // This has to come before the sharing check: an id that belongs to no profile is in no
    // withheld list and would otherwise pass as shared.
    if (!name) return fail(fmt::format("no browser profile “{}” — list them with browser.profiles", session.value));
    if (!shared_with_agents(app, session.value))
      return fail(fmt::format(
          "the user does not share the signed-in profile “{}” with agents — use a clean or guest tab "
          "({{\"kind\":\"clean\"}}), or ask them to share it in Settings › Browser › Agents",
          *name));
    return {};
  }
  if (session.kind == K::App) {
    auto [key, name] = app_consent_of(app, session.value);
    if (!shared_with_agents(app, key))
      return fail(fmt::format(
          "the user does not share the web app “{}” with agents — ask them to share it in Settings › Browser › Agents",
          name));
  }
  return {};
}

Status consent(shell::App& app, const std::string& tab) {
  auto info = tab_info(app, tab);
  if (!info) return {};
  return consent_for(app, info->session);
}

// A tab that cannot be read gives false here, while consent lets it pass. Evaluations in
// reading.cpp take the negated answer as their guard flag.
bool password_allowed(shell::App& app, const std::string& tab) {
  auto info = tab_info(app, tab);
  return info && info->session.kind == model::SessionSpec::Kind::Clean;
}

std::optional<std::string> signs_in(shell::App& app, const std::string& address) {
  // The address is checked as typed and again as resolve_input turns it into what would load,
  // since either form may be refused. One that does not resolve gives no refusal.
  if (auto refused = guard::agent_url_refusal(address)) return refused;
  auto typed = resolve_input(app, address);
  if (!typed) return std::nullopt;
  return guard::agent_url_refusal(*typed);
}

std::optional<std::string> dialog_password_refused(const nlohmann::json& dialog, bool accept,
                                                   const std::optional<std::string>& password, bool allowed) {
  if (!dialog.is_object() || dialog.value("kind", std::string()) != "auth") return std::nullopt;
  // Dismissing the dialog, or accepting it with no password or an empty one, hands nothing over
  // and is not refused.
  if (!accept || !password || password->empty() || allowed) return std::nullopt;
  auto origin = dialog.value("origin", std::string());
  return fmt::format(fmt::runtime(kPasswordSentence), fmt::format("the sign-in of {}", origin));
}

std::string popup_id(std::string_view tab, std::uint64_t n) { return fmt::format("{}.popup{}", tab, n); }

std::string popup_gone(std::string_view tab, std::uint64_t n) {
  return fmt::format("pop-up {} is closed — browser.tabs lists each tab's open pop-ups", popup_id(tab, n));
}

std::optional<std::uint64_t> popup_number(std::string_view tail) {
  // from_chars takes no plus sign, so one is dropped first: "+2" gives 2, while "+", "++2" and
  // "2a" give nothing.
  if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
  if (tail.empty()) return std::nullopt;
  for (char c : tail)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
  // The digits are already checked, so what fails here is a number too large for 64 bits, such as
  // 18446744073709551616.
  if (ec != std::errc() || end != tail.data() + tail.size()) return std::nullopt;
  return n;
}

// A tab that is named but unknown is an error and never falls back to another tab. The lock is
// held to the end, so every choice is made against the same state.
Result<Target> resolve_target(shell::App& app, const std::optional<std::string>& tab) {
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  if (tab) {
    if (in.tabs.count(*tab)) return Target{*tab, std::nullopt};
    // For "t3.popup2" the marker is at 2, the head is "t3" and the number starts at 2 + 6, the
    // length of ".popup". Only the tab is looked up; whether that pop-up is still open is not
    // checked here.
    if (auto at = tab->rfind(".popup"); at != std::string::npos) {
      auto head = tab->substr(0, at);
      auto n = popup_number(std::string_view(*tab).substr(at + 6));
      if (n && in.tabs.count(head)) return Target{head, n};
    }
    return fail(fmt::format("no tab {} — list them with browser.tabs", *tab));
  }
  // The remembered ids may name tabs that have since closed, so each candidate must still be in
  // tabs before it is chosen.
  if (in.agent_tab && in.tabs.count(*in.agent_tab)) return Target{*in.agent_tab, std::nullopt};
  if (in.shown_tab && in.tabs.count(*in.shown_tab)) return Target{*in.shown_tab, std::nullopt};
  for (auto it = in.order.rbegin(); it != in.order.rend(); ++it)
    if (in.tabs.count(*it)) return Target{*it, std::nullopt};
  return fail("no browser tab is open — open one with browser.open {url}");
}

}  // namespace kivo::browser::agent
