// The server's settings and its answer to "initialize": the protocol revision, what the
// server offers, who it is and the page of instructions an agent reads before anything else.
#include <cstdlib>

#include <fmt/format.h>

#include "base/config/config.hpp"
#include "control/mcp/mcp.hpp"
#include "platform/utf8.hpp"

namespace kivo::control::mcp {
namespace {

// Revisions that are echoed back when a client asks for them by exact text. A client asking for
// "2025-03-26" gets "2025-03-26"; one asking for a text not listed here gets kLatestProtocol.
constexpr std::string_view kKnownProtocols[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view kServerDescription =
    "The user's terminals, boards, built-in browser, git and pull requests in the running kivo app";

constexpr std::string_view kInstructions =
    "kivo is the user's desktop app for programming: their terminals, boards, a built-in browser (localhost and "
    "web app testing, screenshots, console, network), git, pull requests (PR review), installed web apps, files and "
    "projects. These tools drive the running kivo.\n\n"
    "Use kivo when the task involves what the user has open: run or read a terminal, open or test a page in kivo's "
    "browser and screenshot it, read or edit a board, check git status, review a PR. Start with `kivo_status` (what "
    "is open).\n\n"
    "Typed tools cover common work: terminal_run, terminal_read, terminal_create / terminal_send / terminal_wait, "
    "browser_open, browser_snapshot, browser_click, browser_console, browser_network, browser_screenshot, "
    "board_read, board_edit, git_status, pulls_inbox, app_screenshot. Typed tool = action id with `_` "
    "(terminal.read \u2192 terminal_read). Every other action: list with `kivo_actions` (no args: map of areas; "
    "`{query: \"words\"}` or `{prefix: \"git.\"}`: ids with JSON schemas), run with `kivo_run {action, args}`.\n\n"
    "Resources: kivo://state, kivo://board/current, kivo://terminal/<id>/output, kivo://browser/<tab>/console, "
    "kivo://guide (full reference). Prompts: debug-page, review-pr, summarize-board, fix-failing-terminal, tour.\n\n"
    "Views and tabs open in the background; do not take the user's focus unless asked. Actions run without asking, "
    "shown in Activity; the user can undo or pause agents (\"paused by the user\": wait, do not loop). Opt-in \"Ask "
    "before\": a denial is final, ask before retrying. Errors say what to do next.";

// Appended directly to kInstructions, which ends without a line break, so the two breaks at the
// start make this a paragraph of its own.
constexpr std::string_view kOrchestrator =
    "\n\nYou are the kivo orchestrator: the user controls the whole app through you. Break work into tasks, start "
    "worker agents in their own kivo terminals (`terminal_create` with `agent`), give them prompts with "
    "`terminal_send`, follow them with `terminal_wait` / `terminal_read`, and report results back. Prefer one "
    "terminal per task and name terminals with `title`.";


// Unset and not valid UTF-8 both come back as absent, while a variable set to nothing comes back
// as an empty text that the caller must handle. The value is copied because the environment owns
// the text `getenv` points to.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

// The first `max` characters of a UTF-8 text (a character is never split).
std::string first_chars(const std::string& text, std::size_t max) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < max) {
    // Steps over a lead byte, then over the continuation bytes (10xxxxxx) that belong to it, so
    // `i` counts bytes while `n` counts characters. With `max` 2, "aéb" stops at i = 3 and gives
    // "aé".
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return text.substr(0, i);
}

}  // namespace

McpConfig McpConfig::from_env() {
  McpConfig c;
  // An absent value never equals "all", so unset, "ALL" and "all " each leave the flag false.
  c.all_tools = env_text("KIVO_MCP_TOOLS") == std::optional<std::string>("all");
  if (auto role = env_text("KIVO_ROLE"); role && !role->empty()) c.role = std::move(role);
  c.poll = kPollInterval;
  // Resolved afresh for every request: a restarted or reconfigured application, or a
  // terminal's link that has changed, is seen by the next call.
  c.resolver = [] { return discovery::resolve_target(); };
  return c;
}

std::string instructions(const std::optional<std::string>& role) {
  std::string text(kInstructions);
  // Only this exact role adds text; another role still stays in the settings but reads the common
  // instructions.
  if (role && *role == "orchestrator") text += kOrchestrator;
  return text;
}

json initialize(const json& params, State& state, const McpConfig& config) {
  // Stays at the latest revision unless the loop finds an exact match, which covers missing
  // params, a version that is not a text and an unknown one alike.
  std::string version(kLatestProtocol);
  if (params.is_object())
    if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string())
      for (auto known : kKnownProtocols)
        if (it->get_ref<const std::string&>() == known) version = known;
  if (params.is_object())
    if (auto info = params.find("clientInfo"); info != params.end()) {
      // A name "x" with version "1.2" is labelled "x 1.2", and without a version "x". A missing
      // name keeps "mcp-client", as does a clientInfo that is not an object. Without any
      // clientInfo the label in the state is left untouched.
      std::string name = "mcp-client";
      std::string label;
      if (info->is_object()) {
        if (auto n = info->find("name"); n != info->end() && n->is_string()) name = n->get<std::string>();
        if (auto v = info->find("version"); v != info->end() && v->is_string())
          label = fmt::format("{} {}", name, v->get_ref<const std::string&>());
        else
          label = name;
      } else {
        label = name;
      }
      // The label is built and cut before the lock is taken, so the mutex covers just the move
      // into the shared state.
      label = first_chars(label, kMaxClientLabelChars);
      std::lock_guard lock(state.mutex);
      state.client = std::move(label);
    }

  // The empty capabilities need `json::object()`, since bare braces would become null. The version
  // joins the application's own and this server's revision, ending in "+mcp.4" while
  // kServerRevision is 4.
  return json{
      {"protocolVersion", version},
      {"capabilities", {{"tools", {{"listChanged", true}}}, {"resources", json::object()}, {"prompts", json::object()}}},
      {"serverInfo",
       {{"name", "kivo"},
        {"title", "kivo"},
        {"version", fmt::format("{}+mcp.{}", kivo::config::kVersion, kServerRevision)},
        {"description", kServerDescription}}},
      {"instructions", instructions(config.role)},
  };
}

}  // namespace kivo::control::mcp
