#pragma once
// Site permission requests: decided from what the user answered before for the tab's
// container and the asking origin, else asked (the request itself is refused now and the
// page reloads once the user allows it).
#include <optional>
#include <string>

#include "browser/browser.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::browser {

inline constexpr std::uint64_t kPermHintMs = 1'000;

struct PermissionAsk {
  model::SessionSpec session;
  std::string origin;
  std::string label;
  std::string container;
  std::optional<std::string> top;
  model::PermissionDecision decision = model::PermissionDecision::Ask;
};

// The decision for a request of `kind` by the tab's page (or the sub-frame that announced
// it just before). None for no such tab. Takes the state lock.
std::optional<PermissionAsk> decide_permission(shell::App& app, const std::string& tab, const std::string& kind);
// The web view's answer: grant, refuse, leave it to the engine, or refuse now and ask the
// user, whose question is announced once as "browser:permission" while it is open.
host::PermissionWay on_permission_request(shell::App& app, const std::string& tab, const std::string& kind);
void permission_commands(shell::CommandTable& table);
// The call's "session" argument, its failure worded as every argument failure is:
// "invalid args `session` for command `{command}`: {reason}".
Result<model::SessionSpec> session_arg(const shell::Invocation& call);

// The decisions remembered for a session's container, as {allow, kind, origin} rows.
Result<nlohmann::json> permission_rows(shell::App& app, const model::SessionSpec& session);
// Forgets every decision of the session's container.
Status forget_permissions(shell::App& app, const model::SessionSpec& session);
// Whether a decision's origin part ("o" or "frame in top") is about `origin`.
bool permission_about(std::string_view origin_part, std::string_view origin);
// Forgets the container's decisions about `origin`; answers how many went.
Result<std::size_t> forget_origin_permissions(shell::App& app, const model::SessionSpec& session, std::string_view origin);

}  // namespace kivo::browser
