#pragma once
// What an agent may see and do in the browser: which sessions the user shares with agents,
// where a password may go, which tab an action works on when it names one or none, and the
// interface's question which tab and session an action would use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"

namespace kivo::browser::agent {

// The user's sharing choices, read once from the settings document. A document that exists
// but cannot be read, or holds a value of the wrong type, shares nothing (and says so on
// standard error); only an absent key means its default.
struct Sharing {
  bool all = true;                     // browser.shareWithAgents
  std::vector<std::string> withheld;   // browser.notSharedWithAgents (its texts)

  static Sharing none() { return {false, {}}; }
  // Reads from a settings document's outcome (the object under "browser" and its two keys).
  static Sharing from_settings(const nlohmann::json* browser_section, bool readable, std::string_view why);
  static Sharing read(shell::App& app);
  bool shares(std::string_view key) const;
};

// The sharing key and display name of a web app's session; without the web-app runtime, the
// app's own key "app:{id}" and its id.
std::pair<std::string, std::string> app_consent_of(shell::App& app, const std::string& id);

bool shared_with_agents(shell::App& app, std::string_view key);
bool session_open(shell::App& app, const Sharing& sharing, const model::SessionSpec& session);
bool session_open_to_agents(shell::App& app, const model::SessionSpec& session);
bool app_open_to_agents(shell::App& app, const std::string& id);

// Nothing when agents may work in the session, else the refusal for the agent.
Status consent_for(shell::App& app, const model::SessionSpec& session);
// The same for an open tab's session; a tab that cannot be read passes.
Status consent(shell::App& app, const std::string& tab);

// Passwords reach only tabs of clean sessions, which exist for testing.
bool password_allowed(shell::App& app, const std::string& tab);
// The refusal for an address an agent wants loaded that carries a user name and password.
std::optional<std::string> signs_in(shell::App& app, const std::string& address);
// The refusal for answering a sign-in dialog with a password outside a clean session.
std::optional<std::string> dialog_password_refused(const nlohmann::json& dialog, bool accept,
                                                   const std::optional<std::string>& password, bool allowed);

// Tab targets: "t3", or "t3.popup2" for pop-up 2 of tab t3.
struct Target {
  std::string tab;
  std::optional<std::uint64_t> popup;
};
std::string popup_id(std::string_view tab, std::uint64_t n);
std::string popup_gone(std::string_view tab, std::uint64_t n);
// The tab the action names, or, naming none, the agent's last tab, the user's shown tab,
// the newest tab.
Result<Target> resolve_target(shell::App& app, const std::optional<std::string>& tab);
// Reads the number after ".popup": digits only, one optional leading "+", no overflow.
std::optional<std::uint64_t> popup_number(std::string_view tail);

}  // namespace kivo::browser::agent
