#pragma once
// The permission table for the shell's built-in commands ("plugin:<component>|<command>"):
// which of them pages of the app origin may call, from which windows, with which scopes.
// Application commands (any name not beginning "plugin:") are not restricted here; the
// command router is their only gate.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::config::acl {

using Json = nlohmann::json;

inline constexpr std::string_view kPluginPrefix = "plugin:";

// One way a command is allowed.
struct Grant {
  bool local_only = true;                      // pages of the app origin only
  std::vector<std::string> windows{"*"};       // glob patterns over window labels
  std::vector<std::string> webviews;           // glob patterns over webview labels
  std::optional<std::uint64_t> scope_id;       // names a command scope
};

// Allow and deny lists of scope values (maps such as {"url": "<glob>"}).
struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// The outcome of a permitted call: the grants that matched and the scopes they bring,
// the command scopes named by the grants followed by the component's global scope.
struct Access {
  std::vector<Grant> grants;
  Scope scope;
};

// Checks one call of command `name` from window `window_label`; `app_origin` tells whether
// the calling page is of the app's own origin. Fails with "Command {name} not allowed by ACL".
// A name outside the "plugin:" namespace passes with no grants and no scopes.
Result<Access> check(std::string_view name, std::string_view window_label, bool app_origin);

// The scopes as one JSON value: {"allow": [...], "deny": [...]}.
Json scopes_json(const Access& access);

// Whether `url` passes the scopes: it matches no deny value and at least one allow value
// (scope values are maps {"url": glob}). Fails with "Not allowed to open url {url}".
Status url_allowed(const Scope& scope, std::string_view url);

// The opener's check for "plugin:opener|open_url", with every scope that command carries.
Status opener_url_allowed(std::string_view url);

// Glob over labels and URLs: "*" matches any string ("/" and ":" included); every other
// character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The tables themselves (built once, immutable).
const std::map<std::string, std::vector<Grant>, std::less<>>& allowed_commands();
const std::map<std::string, std::vector<Grant>, std::less<>>& denied_commands();
const std::map<std::uint64_t, Scope>& command_scopes();
const std::map<std::string, Scope, std::less<>>& global_scopes();

}  // namespace kivo::config::acl
