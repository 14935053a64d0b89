// tools/list and tools/call: the three meta tools and one typed tool per action the
// application marks as a tool.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "control/mcp/mcp.hpp"

namespace kivo::control::mcp {
namespace {

// kivo_status' three calls are bounded so that "what is open" stays quick.
constexpr std::uint64_t kStatusInfoTimeoutMs = 10'000;
constexpr std::uint64_t kStatusSnapshotTimeoutMs = 15'000;
constexpr std::uint64_t kStatusTabsTimeoutMs = 10'000;
// Above this many matches a search without a prefix lists compact rows.
constexpr std::size_t kMaxFullMatches = 25;

constexpr std::string_view kActionsDescription =
    "Discover kivo's actions. No arguments: a map of the areas (browser, webapps, terminals, files, git, layout, "
    "boards, settings, app) with what each is for, where to start and its typed tools. `area`: that area's actions "
    "with one-line summaries and argument names. `prefix` (e.g. `browser.`) or `query` (words): matching actions "
    "with full descriptions and JSON schemas (compact index when more than 25 match). Run one with kivo_run.";
constexpr std::string_view kRunDescription =
    "Run any kivo action by id with JSON args: terminals, boards, the built-in browser, git, pull requests, files, "
    "layout, settings (kivo_actions lists ids and schemas; typed tools are the same actions). Returns the action's "
    "result.";
constexpr std::string_view kStatusDescription =
    "Whether kivo is running and what is open in it: workspace, projects, views, terminals with their state, "
    "browser tabs, the active board. Small; call it first.";
constexpr std::string_view kConfirmSentence = " (The kivo user may be asked to confirm.)";
constexpr std::string_view kStatusFallbackNext = "Follow the message above, then call kivo_status again.";

json string_prop(std::string_view description) { return json{{"type", "string"}, {"description", description}}; }

std::optional<std::string> text_of(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_true(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

json typed_tool(const json& action, const std::string& id) {
  const std::string title = text_of(action, "title").value_or(id);
  std::string description = text_of(action, "description").value_or(title);
  if (is_true(action, "confirm")) description += kConfirmSentence;
  json schema = json{{"type", "object"}, {"properties", json::object()}};
  if (auto p = action.find("params"); p != action.end() && p->is_object()) schema = *p;
  // Both hints are always said: a client that reads a missing hint as its own default would
  // otherwise take a tool that changes nothing for one that may destroy data.
  json annotations = {{"title", title},
                      {"readOnlyHint", is_true(action, "readOnly")},
                      {"destructiveHint", is_true(action, "destructive")}};
  return json{{"name", tool_name(id)},
              {"title", title},
              {"description", std::move(description)},
              {"inputSchema", std::move(schema)},
              {"annotations", std::move(annotations)}};
}

// Registers the call's connection for cancellation, or answers that the agent already
// cancelled it.
std::optional<json> register_canceller(client::Client& c, const std::string& key, State& state) {
  auto canceller = c.canceller();
  std::lock_guard lock(state.mutex);
  if (state.cancelled.contains(key)) return text_result("Cancelled.", true);
  if (canceller) state.cancellers.insert_or_assign(key, std::move(*canceller));
  return std::nullopt;
}

json run_action(client::Client& c, const std::string& action, json args, std::optional<std::string> window) {
  auto answer = c.call(action, std::move(args), std::move(window));
  if (!answer) return error_result(answer.error());
  return ok_result(std::move(*answer));
}

json status(const Context& ctx) {
  auto c = connect(*ctx.state, *ctx.config);
  if (!c) {
    const auto& e = c.error();
    const std::string next = next_step(e, false).value_or(std::string(kStatusFallbackNext));
    return json{{"content", json::array({json{{"type", "text"},
                                              {"text", fmt::format("kivo is not reachable: {}\nNext: {}", e.message, next)}}})},
                {"structuredContent", {{"running", false}, {"reason", e.message}, {"next", next}}},
                {"isError", false}};
  }
  // Three calls, one after another on this one connection: the application's own facts,
  // the interface's state, then the browser's tabs.
  json s = {{"running", true}};
  auto info = c->call("app.info", json::object(), std::nullopt, kStatusInfoTimeoutMs);
  const json app = info ? *info : json(nullptr);
  auto member = [](const json& v, const char* key) {
    return v.is_object() && v.contains(key) ? v[key] : json(nullptr);
  };
  s["version"] = member(app, "version");
  s["caller"] = pick(member(app, "caller"), {"kind", "window", "pty", "client"}, 1);
  s["windows"] = pick(member(app, "windows"), {"label", "kind", "focused"}, 10);

  auto snap = c->call("state.snapshot", json::object(), std::nullopt, kStatusSnapshotTimeoutMs);
  if (snap) {
    for (const char* k : {"workspace", "callerWorkspace", "activeProject", "focusedApp", "activeBoard"})
      if (auto v = member(*snap, k); !v.is_null()) s[k] = v;
    s["projects"] = pick(member(*snap, "projects"), {"root", "name", "active"}, 20);
    s["views"] = pick(member(*snap, "views"), {"id", "app", "root", "where", "focused"}, 30);
    s["terminals"] = pick(member(*snap, "terminals"), {"id", "title", "root", "state", "program", "message"}, 30);
  } else {
    s["snapshot"] = snap.error().message;
    if (auto hint = next_step(snap.error(), false)) s["next"] = *hint;
  }
  if (auto tabs = c->call("browser.tabs", json::object(), std::nullopt, kStatusTabsTimeoutMs)) {
    const json& list = tabs->is_object() && tabs->contains("tabs") ? (*tabs)["tabs"] : *tabs;
    s["browserTabs"] = pick(list, {"id", "url", "title"}, 20);
  }
  return json{{"content", json::array({json{{"type", "text"}, {"text", render(s)}}})},
              {"structuredContent", s},
              {"isError", false}};
}

// The arguments kivo_run passes on: `args` when it is an object, and {} for anything else
// (absent, null, an array, a text, even the text of an object).
json run_args(const json& args) {
  auto it = args.find("args");
  return it != args.end() && it->is_object() ? *it : json::object();
}

json actions_tool(client::Client& c, const json& args) {
  const auto prefix = [&]() -> std::optional<std::string> {
    auto p = text_of(args, "prefix");
    return p && !p->empty() ? p : std::nullopt;
  }();
  const auto area = text_of(args, "area");
  const auto query = text_of(args, "query");
  const auto words = query_words(query.value_or(""));

  if (!prefix && words.empty()) {
    json params = area && !area->empty() ? json{{"area", *area}} : json::object();
    if (auto help = c.call("app.help", std::move(params))) return text_result(help_markdown(*help), false);
  }
  auto listing = c.list(prefix);
  if (!listing) return error_result(listing.error());
  auto matches = search_actions(listing->actions, words, SearchFields::tool);
  // Full entries are the descriptors exactly as the application lists them, each with its
  // whole argument schema: an agent can act on any one entry without reading the others.
  const bool full = prefix.has_value() || matches.size() <= kMaxFullMatches;
  std::string text;
  if (!full)
    text = fmt::format(
        "{} actions (compact list). Narrow with `query` or `prefix` to get descriptions and argument schemas.\n",
        matches.size());
  text += render(listing_rows(matches, full));
  return text_result(text, false);
}

}  // namespace

json meta_tools(const std::optional<std::string>& prefix) {
  auto describe = [&](std::string_view fixed) {
    return prefix ? fmt::format("(kivo: {}) {}", *prefix, fixed) : std::string(fixed);
  };
  json actions = {
      {"name", "kivo_actions"},
      {"title", "List kivo actions"},
      {"description", describe(kActionsDescription)},
      {"inputSchema",
       {{"type", "object"},
        {"properties",
         {{"area", string_prop("Area id, e.g. `browser` (optional)")},
          {"query", string_prop("Words to match (optional)")},
          {"prefix", string_prop("Action id prefix, e.g. `terminal.` (optional)")}}}}},
      {"annotations", {{"readOnlyHint", true}}},
  };
  json run = {
      {"name", "kivo_run"},
      {"title", "Run a kivo action"},
      {"description", describe(kRunDescription)},
      {"inputSchema",
       {{"type", "object"},
        {"properties",
         {{"action", string_prop("Action id, e.g. `view.split`")},
          {"args", {{"type", "object"}, {"description", "Arguments (per the action's schema)"}}},
          {"window",
           string_prop("Target window label (optional; list them with kivo_run {action: \"app.windows\"})")}}},
        {"required", json::array({"action"})}}},
      {"_meta", {{"anthropic/alwaysLoad", true}}},
  };
  json status_tool = {
      {"name", "kivo_status"},
      {"title", "What is open in kivo"},
      {"description", describe(kStatusDescription)},
      {"inputSchema", {{"type", "object"}, {"properties", json::object()}}},
      {"annotations", {{"readOnlyHint", true}}},
      {"_meta", {{"anthropic/alwaysLoad", true}}},
  };
  return json::array({std::move(actions), std::move(run), std::move(status_tool)});
}

json list_tools(const Context& ctx) {
  std::optional<std::string> version;
  std::optional<std::string> prefix;
  std::map<std::string, std::string> map;
  json tools = json::array();

  // The version the watcher compares against comes first, on a connection of its own. A
  // version that cannot be read is just no version: the actions are still asked for, and
  // only the listing's own failure leaves the agent with the meta tools.
  version = current_version(*ctx.state, *ctx.config);
  // Every action, with no prefix and no window; the application may wait for a window that
  // is still starting. A warning in the answer leaves the typed tools it has (the native
  // ones), and the actions version moves when a window attaches, so the agent lists again.
  auto c = connect(*ctx.state, *ctx.config);
  auto listing = c ? c->list() : protocol::RpcResult<client::Listing>(std::unexpected(c.error()));
  if (!listing) {
    prefix = listing.error().message;
  } else {
    for (const auto& action : listing->actions) {
      if (!is_true(action, "tool") && !ctx.config->all_tools) continue;
      auto id = text_of(action, "id");
      if (!id) continue;
      auto name = tool_name(*id);
      if (map.contains(name)) continue;
      map.emplace(name, *id);
      tools.push_back(typed_tool(action, *id));
    }
  }
  for (auto& meta : meta_tools(prefix)) tools.push_back(std::move(meta));

  bool start = false;
  {
    std::lock_guard lock(ctx.state->mutex);
    ctx.state->tools = std::move(map);
    ctx.state->version = std::move(version);
    if (!ctx.state->watching) start = ctx.state->watching = true;
  }
  if (start) start_watcher(ctx);
  return json{{"tools", std::move(tools)}};
}

namespace {

json call_on(client::Client& c, const std::string& name, const json& args, const std::string& key, const Context& ctx) {
  if (auto cancelled = register_canceller(c, key, *ctx.state)) return *cancelled;

  if (name == "kivo_run") {
    auto action = text_of(args, "action");
    if (!action || action->empty()) return error_result(RpcError::make(protocol::kInvalidParams, "`action` is required"));
    return run_action(c, *action, run_args(args), text_of(args, "window"));
  }
  if (name == "kivo_actions") return actions_tool(c, args);

  std::optional<std::string> id;
  {
    std::lock_guard lock(ctx.state->mutex);
    if (auto it = ctx.state->tools.find(name); it != ctx.state->tools.end()) id = it->second;
  }
  if (!id) {
    // The agent called a name it did not list, or listed before the application's actions
    // changed: the name is looked for among every action, tool or not. What is found here
    // is not kept; only a tools/list fills the map.
    auto listing = c.list();
    if (!listing) return error_result(listing.error());
    for (const auto& action : listing->actions) {
      auto aid = text_of(action, "id");
      if (aid && tool_name(*aid) == name) {
        id = *aid;
        break;
      }
    }
  }
  if (!id)
    return error_result(RpcError::make(protocol::kUnknownAction,
                                       fmt::format("Unknown kivo tool: {}. Use kivo_actions to see what exists.", name)));
  return run_action(c, *id, args, std::nullopt);
}

}  // namespace

json call_tool(const std::string& name, const json& args, const std::string& key, const Context& ctx) {
  if (name == "kivo_status") return status(ctx);

  // The hello is answered before anything else: a refused connection is the call's answer,
  // whatever its arguments. The connection is the call's own and closes with it.
  auto c = connect(*ctx.state, *ctx.config);
  if (!c) return error_result(c.error());
  return call_on(*c, name, args, key, ctx);
}

}  // namespace kivo::control::mcp
