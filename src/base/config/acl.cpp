/*
 * Decides whether a page may call a built-in shell command and which URL patterns come with that
 * permission. A call is looked up by its full name in a fixed table of grants, filtered by window
 * label and page origin, and the surviving grants pull in their command scopes and then the
 * component's global scope. The URL check works on the resulting scope alone, with deny ahead of
 * allow. The tables are built on first use and never change afterwards, so lookups need no lock.
 */
#include "base/config/acl.hpp"

#include <fmt/format.h>

#include "base/config/config.hpp"

namespace kivo::config::acl {

namespace {

using GrantTable = std::map<std::string, std::vector<Grant>, std::less<>>;

// The one command scope: the agent installer's editor deep links that open_url may follow.
constexpr std::uint64_t kInstallLinkScope = 1;

// The views point at string literals, which outlive the table; the table's own keys are formatted
// into owned strings.
struct Component {
  std::string_view name;
  std::vector<std::string_view> commands;
};

GrantTable build_allowed() {
  const std::vector<Component> components = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {// read-only and toggle commands of the default set
        "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
        // the window actions the interface's own title bar needs
        "close", "destroy", "set_focus", "set_theme", "set_title", "start_dragging", "toggle_maximize",
        "unminimize"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
  };
  // Keys take the form callers send, such as "plugin:window|close". The default grant covers every
  // window label, for pages of the app origin only, and names no scope. A command left out of the
  // list above is refused by check.
  GrantTable table;
  for (const auto& component : components)
    for (auto command : component.commands)
      table[fmt::format("{}{}|{}", kPluginPrefix, component.name, command)].push_back(Grant{});
  // open_url is granted a second time with the install-link scope.
  Grant scoped;
  // The plain grant added by the loop stays next to this one. Since both match the same callers, a
  // permitted open_url call carries two grants, and only this one brings the install-link
  // patterns.
  scoped.scope_id = kInstallLinkScope;
  table["plugin:opener|open_url"].push_back(scoped);
  return table;
}

// "plugin:<component>|<command>" → "<component>".
std::string_view component_of(std::string_view name) {
  // The name must begin with the prefix; check makes sure of that before it calls this.
  name.remove_prefix(kPluginPrefix.size());
  return name.substr(0, name.find('|'));
}

// The origin is tested first, so for a local-only grant no window pattern can admit a page from
// elsewhere. A grant with an empty window list matches no window.
bool grant_matches(const Grant& grant, std::string_view label, bool app_origin) {
  if (grant.local_only && !app_origin) return false;
  for (const auto& pattern : grant.windows)
    if (glob_match(pattern, label)) return true;
  return false;
}

// A value that is not an object with a string "url" matches nothing, rather than counting as an
// error.
bool value_matches(const Json& value, std::string_view url) {
  if (!value.is_object()) return false;
  auto it = value.find("url");
  if (it == value.end() || !it->is_string()) return false;
  return glob_match(it->get_ref<const std::string&>(), url);
}

}  // namespace

// The whole text must match, byte for byte and with case respected. For "a*bc" against "abbc", the
// star first takes nothing and "b" matches, then "c" meets the second "b"; the star is widened to
// take one "b", and "bc" matches the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with single-star backtracking: linear in practice, never exponential.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Only the latest star is remembered. An earlier one never needs widening, because the later
      // star can absorb whatever text the earlier one would have taken.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Go back to just after the star and let it swallow one more character. resume only moves
      // forward, so the loop ends.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Once the text is used up, only stars may be left in the pattern, as they can match nothing.
  return p == pattern.size();
}

const GrantTable& allowed_commands() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const GrantTable table = build_allowed();
  return table;
}

const GrantTable& denied_commands() {
  static const GrantTable table;
  return table;
}

const std::map<std::uint64_t, Scope>& command_scopes() {
  static const std::map<std::uint64_t, Scope> scopes = {
      {kInstallLinkScope,
       Scope{{Json{{"url", fmt::format("{}/mcp/install*", kCursorDeepLinkPrefix)}},
              Json{{"url", "vscode:mcp/install*"}}},
             {}}},
  };
  return scopes;
}

const std::map<std::string, Scope, std::less<>>& global_scopes() {
  // Keyed by component, so these patterns go with each permitted opener command, not just
  // open_url. A "file:" URL matches none of them.
  static const std::map<std::string, Scope, std::less<>> scopes = {
      {"opener",
       Scope{{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
              Json{{"url", "https://*"}}},
             {}}},
  };
  return scopes;
}

Result<Access> check(std::string_view name, std::string_view window_label, bool app_origin) {
  // The empty Access returned here means allowed without scopes; a refusal is always an error,
  // never an empty result.
  if (!name.starts_with(kPluginPrefix)) return Access{};
  auto refused = [&] { return fail(fmt::format("Command {} not allowed by ACL", name)); };

  Access access;
  if (auto it = allowed_commands().find(name); it != allowed_commands().end())
    for (const auto& grant : it->second)
      if (grant_matches(grant, window_label, app_origin)) access.grants.push_back(grant);
  if (access.grants.empty()) return refused();
  // A single matching deny entry refuses the call, however many grants were collected above.
  if (auto it = denied_commands().find(name); it != denied_commands().end())
    for (const auto& grant : it->second)
      if (grant_matches(grant, window_label, app_origin)) return refused();

  // For open_url the first grant is skipped and the second adds two install patterns; the global
  // scope below adds four, which makes six allow values.
  for (const auto& grant : access.grants) {
    if (!grant.scope_id) continue;
    if (auto s = command_scopes().find(*grant.scope_id); s != command_scopes().end()) {
      access.scope.allow.insert(access.scope.allow.end(), s->second.allow.begin(), s->second.allow.end());
      access.scope.deny.insert(access.scope.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
  }
  if (auto g = global_scopes().find(component_of(name)); g != global_scopes().end()) {
    access.scope.allow.insert(access.scope.allow.end(), g->second.allow.begin(), g->second.allow.end());
    access.scope.deny.insert(access.scope.deny.end(), g->second.deny.begin(), g->second.deny.end());
  }
  return access;
}

Json scopes_json(const Access& access) {
  // Empty lists come out as empty arrays, so both keys are always present.
  return Json{{"allow", access.scope.allow}, {"deny", access.scope.deny}};
}

// Deny values are tried first, so they win over any allow value. An empty allow list refuses every
// URL.
Status url_allowed(const Scope& scope, std::string_view url) {
  auto refused = [&] { return fail(fmt::format("Not allowed to open url {}", url)); };
  for (const auto& value : scope.deny)
    if (value_matches(value, url)) return refused();
  for (const auto& value : scope.allow)
    if (value_matches(value, url)) return {};
  return refused();
}

Status opener_url_allowed(std::string_view url) {
  // Every window of the app origin carries the same grants, so any label stands for all.
  auto access = TRY(check("plugin:opener|open_url", "main", true));
  return url_allowed(access.scope, url);
}

}  // namespace kivo::config::acl
