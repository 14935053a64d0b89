// The texts agents learn from: the command line's help, the agent guide, and the map of
// actions by area rendered from the application's "app.help" answer.
#include <fmt/format.h>

#include "control/mcp/mcp.hpp"
#include "platform/text.hpp"

namespace kivo::control::mcp {
namespace {

// Printed as it stands wherever it goes: a terminal of any width, a file or a pipe.
constexpr std::string_view kCliHelp = R"(kivo — drive the running kivo app (terminals, boards, the built-in browser and its screenshots,
git, pull requests, web apps, files) from a terminal or an AI agent.

Usage:
  kivo guide [area]                   Short reference for agents: how to call actions, the rules; with an
                                      area, that area's actions (like kivo help <area>)
  kivo session-start                  Where this session runs in kivo (what the agent hook prints)
  kivo help [area]                    Map of actions by area (browser, webapps, terminals, files, git,
                                      layout, boards, settings, app); one area in detail
  kivo status                         Is kivo running, and how this terminal is identified
  kivo actions [words...] [--json]    List actions (filter by words); --json: full descriptors
  kivo describe <action>              Show an action's description and argument schema
  kivo run <action> [key=value...]    Run an action. Values are parsed as JSON when valid (numbers,
                                      true/false, arrays…), otherwise strings.
        [--args '<json>' | --args -]
        [--window <label>] [--timeout <seconds>]
        [--out <file>] save an image (screenshots) or page text (snapshot, read) to a file
  kivo <action> [key=value...]        Same as `kivo run <action>`
  kivo mcp                            Run the kivo MCP server on stdio (tools, prompts, resources)
  kivo setup <agent>                  Print setup for claude-code | codex | opencode | claude-desktop
  kivo agent status|setup|remove      Connect AI agents to kivo (MCP server, skill, hook), show what kivo
                                      installed, update or undo it; `kivo agent --help` for details
  kivo settings open [section]        Show a page of kivo's Settings to the user (`agents`: Connect
                                      agents). Changes nothing: access switches are the user's

Examples:
  kivo state.snapshot
  kivo terminal.run command='npm test'
  kivo browser.open url=localhost:3000 'session={"kind":"clean"}'
  kivo browser.screenshot --out shot.png
  kivo board.read
  kivo git.status
  kivo help browser

Inside a kivo terminal this works with no setup (after a kivo restart it finds the new kivo through
its endpoint file when "Allow agents outside kivo" is on; else open a new kivo terminal).
Elsewhere it needs "Allow agents outside kivo" (Settings > Connect agents), which only the user
turns on (`kivo settings open agents` shows them the page). Errors end with
what to do next. Exit codes: 0 ok, 1 action failed (or not available right now: the message
says what it needs), 2 usage / unknown action / invalid arguments, 3 kivo not reachable, 4
refused (agents paused, a hard limit, or a no when the user opted in to being asked).)";

constexpr std::string_view kAgentGuide = R"(# kivo for agents

kivo is the user's desktop app for programming: their terminals, boards, a built-in engineering browser, git, pull requests, installed web apps, files and projects, shown as views on a stage. Agents drive the running kivo through MCP (`kivo mcp`) or the `kivo` command; both run the same actions.

## Calling actions

- Every action has an id (`terminal.read`). The common ones are typed tools named with `_` (`terminal_read`); any action runs through `kivo_run {action, args}`. On the command line: `kivo terminal.read id=t3 lines=40` (values are JSON when they parse, otherwise text).
- Discover: `kivo_actions` / `kivo help` (the map of areas), `kivo_actions {area: "browser"}` / `kivo help browser` (one area), `kivo_actions {query}` or `{prefix: "git."}` / `kivo describe <id>` (JSON schemas).
- What is open: `kivo_status` (small) or `state.snapshot` (full); `kivo status` on the command line.
- Resources: `kivo://state`, `kivo://board/current`, `kivo://terminal/<id>/output`, `kivo://browser/<tab>/console`, `kivo://guide/<area>`.
- Prompts: `debug-page`, `review-pr`, `summarize-board`, `fix-failing-terminal`, `tour`, `web-app-task`, `getting-started`.

## Areas

- Terminals: `terminal.run` runs a command and returns its exit code and output; `terminal.create` opens a terminal (optionally with an agent), `terminal.send` types into it and returns a cursor, `terminal.wait` waits `since` that cursor `until` output, a `pattern` or the end of a command, `terminal.read {since}` reads what came after. Jobs a closed terminal left running are listed as `keptRunning`.
- Browser: `browser.open` (a clean session has no cookies), `browser.snapshot` (the page outline with element refs), `browser.click` / `browser.type`, `browser.console` and `browser.network`, `browser.screenshot` (CLI `--out shot.png`), the page source, PDF and saved pages.
  - Snapshot once, then act by ref; read `diff: true` after an action instead of a new snapshot.
  - Long lists scroll inside their container: `scroll {container, until}`.
  - Several steps go in one batch; sign-in, MFA, CAPTCHAs and payments are handed to the user with `handoff`.
  - Tabs: `browser.tabs` lists them; pass `tab` to every call.
  - Forms: `fill {fields}`, `selectOption`, `upload`.
- Web apps: the browser's page actions, `app` for `tab` (`webapps.list` lists the installed apps). Agents never type passwords: `handoff`.
- Browser DevTools: evaluate script in an isolated world, performance traces, storage and cookies, accessibility and audits, emulation (device, color scheme, offline), request routing.
- Blocking and bookmarks: the content blocker's rules and the bookmarks of kivo's browser.
- Boards: `board.read` (cards, edges, the user's selection), `board.edit` (one undoable step), `board.state` (unsaved edits and the camera).
- Git and PRs: `git.status`, `git.log`, `git.diff`; `pulls.inbox`, `pulls.get`, `pulls.diff`, `pulls.checks`. Code-host writes (comments, reviews, merges) are seen by other people.
- kivo's own UI: `app.screenshot` (what the user sees), `app.toasts` (recent notices).

## Workspaces

Workspaces are named groups of projects; a window shows one and keeps the others running. Calls from a kivo terminal default to that terminal's workspace and project, and views land there in the background. Workspaces organise, they do not isolate: any open project can be named by its root path. A project that is not open is opened with `project.open {path}`.

## Rules

- Actions that change something return what they changed; read it back with the matching read (`state.snapshot`, `stage.views`, `app.windows`, `terminal.list`, `board.state`, `settings.get`).
- Actions run without asking: kivo shows what you do in its Activity panel (`activity.list` reads it); the user can undo changes or pause all agents (calls then fail with "paused by the user": wait, do not retry in a loop).
- Never for agents, refused with what to do instead: secrets and passwords, kivo's agent-access settings, the microphone, answering kivo's own prompts.
- If the user opted in to "Ask before", some calls wait for their OK. A rejection is final: do not retry without asking. An unanswered card is withdrawn before the call times out: tell the user what you need, then retry once.
- Do not take the user's focus unless asked (`show` / `focus` arguments).
- Errors end with what to do next. kivo not running: ask the user to open kivo. Outside a kivo terminal, agents need Settings › Connect agents › "Allow agents outside kivo", which only the user turns on (`kivo settings open agents` shows them that page).
- Command-line exit codes: 0 ok, 1 failed, 2 usage / unknown action / invalid arguments, 3 kivo not reachable, 4 refused (paused, a hard limit, a no or no answer under "Ask before").
)";

std::string str(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string code_list(const json& object, const char* key) {
  std::string out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", v.get_ref<const std::string&>());
  }
  return out;
}

std::string cell(std::string text) {
  for (auto& c : text)
    if (c == '|') c = '/';
  return text;
}

}  // namespace

std::string_view cli_help() { return kCliHelp; }

std::string_view agent_guide() { return kAgentGuide; }

std::string help_markdown(const json& answer) {
  std::string out;
  const bool overview = answer.is_object() && answer.contains("areas") && answer["areas"].is_array() &&
                        !answer.contains("area");
  if (overview) {
    if (auto e = answer.find("error"); e != answer.end() && e->is_string())
      return fmt::format("{}. Areas: {}\n", e->get_ref<const std::string&>(), code_list(answer, "areas"));
    out = "## Areas\n\n";
    for (const auto& a : answer["areas"]) {
      const json count = a.is_object() && a.contains("actions") ? a["actions"] : json(nullptr);
      out += fmt::format("- **{}** (`{}`, {} actions): {}", str(a, "title"), str(a, "area"), count.dump(),
                         str(a, "summary"));
      out += fmt::format("\n  Start with {}.", code_list(a, "start"));
      if (const auto typed = code_list(a, "typedTools"); !typed.empty()) out += fmt::format(" Typed tools: {}.", typed);
      out += "\n";
    }
    if (auto n = answer.find("next"); n != answer.end() && n->is_string())
      out += fmt::format("\n{}\n", n->get_ref<const std::string&>());
    return out;
  }
  out = fmt::format("## {} (`{}`)\n\n{}\n", str(answer, "title"), str(answer, "area"), str(answer, "summary"));
  if (answer.is_object())
    if (auto tips = answer.find("tips"); tips != answer.end() && tips->is_array() && !tips->empty()) {
      out += "\n";
      for (const auto& t : *tips) out += fmt::format("- {}\n", t.is_string() ? t.get<std::string>() : std::string());
    }
  out += "\n| action | args (`?` optional) | what it does |\n|---|---|---|\n";
  if (answer.is_object())
    if (auto rows = answer.find("actions"); rows != answer.end() && rows->is_array())
      for (const auto& row : *rows) {
        std::string what = str(row, "summary");
        if (row.is_object() && row.contains("flags") && row["flags"].is_string())
          what += fmt::format(" _({})_", row["flags"].get<std::string>());
        if (row.is_object() && row.contains("tool") && row["tool"] == json(true)) what += " **typed tool**";
        out += fmt::format("| `{}` | {} | {} |\n", str(row, "id"), cell(str(row, "args")), cell(what));
      }
  if (answer.is_object())
    if (auto cmds = answer.find("commands"); cmds != answer.end() && cmds->is_array() && !cmds->empty()) {
      std::string ids;
      for (const auto& c : *cmds) {
        if (!ids.empty()) ids += ", ";
        ids += fmt::format("`{}`", str(c, "id"));
      }
      out += fmt::format("\nPalette commands (no arguments; most change what the user sees): {}\n", ids);
    }
  return out;
}

std::string guide_markdown(const Result<std::string>& map) {
  std::string out(text::trim_end(kAgentGuide, " \t\n\r"));
  if (map) return out + "\n\n" + *map;
  return out + fmt::format("\n\n(The map of actions by area needs the running kivo: {})\n", map.error());
}

std::string guide(const std::optional<std::string>& area, State& state, const McpConfig& config) {
  auto c = connect(state, config);
  protocol::RpcResult<json> answer = c ? c->call("app.help", area ? json{{"area", *area}} : json::object())
                                       : protocol::RpcResult<json>(std::unexpected(c.error()));
  if (area) {
    if (answer) return help_markdown(*answer);
    return fmt::format("Area {}: kivo is not reachable ({})", *area, answer.error().message);
  }
  if (answer) return guide_markdown(help_markdown(*answer));
  return guide_markdown(fail(answer.error().message));
}

}  // namespace kivo::control::mcp
