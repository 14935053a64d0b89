// The texts kivo installs into agents (skill, session-start hook, plugin files), their
// bundle id, the AGENTS.md note and the session-start text.
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "platform/text.hpp"

namespace kivo::agents::bridge {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

namespace {

// The text has to start with the "---" fence, because skill_text searches for the closing one from
// a fixed offset. A closing parenthesis directly followed by a double quote would end the literal.
// Any edit changes bundle_id, so agents recorded with the old bundle, except Claude Desktop, are
// then offered an update.
constexpr std::string_view kSkillBody = R"(---
name: kivo
description: Drive kivo, the user's IDE, from this session. Use it when the task involves the user's terminals, the built-in browser (open a page, screenshot, console errors, failed requests, click through a UI), boards, git or pull requests, or when $KIVO_CLI or $KIVO_CONTROL_SOCKET is set (the session runs in a kivo terminal).
---

# kivo

kivo is the desktop IDE the user works in. You drive it through its MCP tools or its command, `kivo`, which needs no setup inside kivo's terminals and also works elsewhere while kivo runs.

Start here:
- `kivo guide` prints a short reference; `kivo help` lists the areas, `kivo help browser` one area.
- `kivo state.snapshot` shows what is open: workspaces, projects, terminals, tabs.
- `kivo actions <words>` searches the actions; `kivo describe <action>` shows one with its arguments.

Common tasks:
- Look at a page: `kivo browser.open url=http://localhost:5173 'session={"kind":"clean"}'` opens it in a clean session; then `kivo browser.screenshot --out /tmp/page.png` (read the image), `kivo browser.console level=error` and `kivo browser.network status=failed`.
- Click through a UI: `kivo browser.snapshot` gives element references; `kivo browser.click ref=e12`, `kivo browser.type ref=e7 value=hello`, `kivo browser.find query=Save`; scroll a list until a text shows with `kivo browser.scroll 'until={"text":"Invoice 42"}'`; hand a sign-in to the user with `kivo browser.handoff message="Please sign in"` instead of typing it.
- Work in an installed web app the same way, with `app=` in place of `tab=` (`kivo webapps.list` names the apps): people pickers with `kivo webapps.type app=Slack ref=e9 value=Ada mode=keys`, long bodies with `kivo webapps.type app=Slack ref=e8 value="First line" mode=paste`, sending with the app's own key with `kivo webapps.press app=Slack key=Enter`, comboboxes with `kivo webapps.selectOption app=Slack ref=e4 'values=["High"]'`, forms with `kivo webapps.fill app=Slack 'fields=[{"ref":"e5","value":"Ada"}]'` and attachments with `kivo webapps.upload app=Slack ref=e6 'files=["/tmp/report.pdf"]'`. Never type passwords: hand over to the user with `kivo webapps.handoff app=Slack message="Please sign in"`.
- Debug a page like developer tools: console with stacks `kivo browser.console stack=true`, one network request in full `kivo browser.network id=3`, performance `kivo browser.perf`, accessibility `kivo browser.accessibility`, storage `kivo browser.storage`, cookies `kivo browser.cookies`, full-page screenshots `kivo browser.screenshot fullPage=true --out /tmp/full.png`, emulation `kivo browser.emulate colorScheme=dark` (also reducedMotion=reduce, offline=true).
- Audit accessibility: `kivo browser.audit`.
- Print a page to PDF: `kivo browser.pdf --out /tmp/page.pdf`.
- Canvases and charts: an annotated screenshot `kivo browser.screenshot annotate=true --out /tmp/marks.png`, then click at coordinates `kivo browser.click 'at={"x":120,"y":80}'`.
- The user's browsing: history `kivo browser.history query=invoice`, closed tabs `kivo browser.closedTabs`, reopening `kivo browser.reopen`, duplicating `kivo browser.duplicate`, pinning `kivo browser.pin on=true`, muting tabs `kivo browser.mute audio=true`.
- Pages that tracker blocking breaks: list the blocked loads of a tab's page with `kivo browser.blocking tab=ID` (ids from `kivo browser.tabs`), turn blocking off for the site with `kivo browser.blockingSite site=example.com on=false reload=true`.
- Bookmarks: list, add and open them: `kivo bookmarks.list query=docs`, `kivo bookmarks.add url=https://example.com title=Example`, `kivo browser.open url=https://example.com`.
- Run a command in a terminal beside you: `kivo terminal.create command="npm test"`, then read its lines with `kivo terminal.read id=term-1 lines=40` (the id `terminal.create` answered).
- Git, pull requests and boards: `kivo actions git`, `kivo actions pulls`, `kivo actions board`.

Rules:
- Views you open appear in the background; do not move the user's focus unless asked.
- Actions run without asking and show in the Activity panel, where the user can undo them.
- Exit code 4 means refused: agents are paused, or a hard limit such as secrets or agent access. Do not retry in a loop.
- Exit code 3 means kivo is not reachable: it is not running, or this session runs outside kivo's terminals while "Allow agents outside kivo" is off. Only the user turns it on, in Settings > Connect agents (`kivo settings open agents` shows them that page).
)";

// Outside kivo the script exits with 0 and no output. Inside, exec hands over to the CLI, and the
// printf lines run only when KIVO_CLI is unset or not executable. They repeat most of
// session_start_text, so wording changes belong in both. The '"'"' sequences close the single
// quotes, add an apostrophe and open them again. The shebang must stay the first line, since
// hook_text inserts after it.
constexpr std::string_view kHookScript = R"SH(#!/bin/sh
# kivo SessionStart hook, installed by kivo (Settings > Connect agents, `kivo agent setup`).
# Inside a kivo terminal it prints a few facts for the agent (the workspace, project and terminal
# it runs in: `kivo session-start`); anywhere else it prints nothing.
[ -n "${KIVO_CONTROL_SOCKET:-}" ] || exit 0
if [ -n "${KIVO_CLI:-}" ] && [ -x "$KIVO_CLI" ]; then
  exec "$KIVO_CLI" session-start
fi
printf '%s\n' "This terminal runs inside kivo, the user's IDE (project $(pwd))."
printf '%s\n' 'The `kivo` CLI and the kivo MCP tools control the user'"'"'s terminals, boards, built-in browser (screenshots, console, network), git and pull requests.'
printf '%s\n' '`kivo guide` prints a short reference; `kivo state.snapshot` shows what is open.'
printf '%s\n' 'Views you open in kivo appear in the background; do not move the user'"'"'s focus unless asked.'
if [ "${KIVO_ROLE:-}" = orchestrator ]; then
  printf '%s\n' 'You are the kivo orchestrator: run tasks in other kivo terminals (`kivo terminal.create`), follow them and report back.'
fi
exit 0
)SH";

// init_repo recognises its block by this exact line. With other wording, blocks already written
// would no longer be found: adding would put in a second one and removing would report none.
constexpr std::string_view kMarker = "<!-- kivo (added by `kivo agent init-repo`; delete these 2 lines to undo) -->";
// Adjacent literals join without a line break, so the note is one line. It has to stay one,
// because removal compares it with the single line after the marker.
constexpr std::string_view kNote =
    "If `$KIVO_CLI` is set, this repo is open in kivo, the user's IDE: run `kivo help` to use its terminals, built-in "
    "browser, boards and git.";

// A final newline does not produce an extra empty line, and a carriage return before the newline
// is dropped: "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and "". Empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string line(text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// The replace handler turns invalid UTF-8, which an executable path may contain, into U+FFFD; the
// default handler would throw.
std::string json_file(const ojson& doc) { return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

}  // namespace

// Identifies the skill and hook texts by content, so plan() and status_all can tell whether an
// agent holds the current ones. The version and the JSON files of the marketplace do not enter the
// hash, so a change there alone leaves the id as it is.
std::string bundle_id() {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  // These bytes are part of the hash: changing them gives a new id, and so an update, even with
  // both texts unchanged.
  const unsigned char head[4] = {2, 0, 0, 0};
  crypto_hash_sha256_update(&st, head, 4);
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(kSkillBody.data()), kSkillBody.size());
  // Separates the two texts. Without it, moving characters from the end of one to the start of the
  // other, "ab" + "c" against "a" + "bc", would give the same hash.
  const unsigned char zero = 0;
  crypto_hash_sha256_update(&st, &zero, 1);
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(kHookScript.data()), kHookScript.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  std::string out;
  // Six digest bytes make 12 hex digits. The zero padding keeps that length: a byte of 7 becomes
  // "07".
  for (int i = 0; i < 6; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Joins both parts in the build metadata form of semantic versioning, for example
// 1.4.0+0a1b2c3d4e5f, so a changed text shows even when the release number stays.
std::string plugin_version() { return fmt::format("{}+{}", install::kVersion, bundle_id()); }

// Puts the version comment after the front matter, which has to remain at the very start of the
// file to be read as such. The comment can contain the bundle id because the hash is taken over
// kSkillBody without it.
std::string skill_text() {
  std::string marker = fmt::format(
      "<!-- kivo {}: installed by kivo; `kivo agent setup` updates it, `kivo agent remove` removes it -->\n",
      plugin_version());
  std::string doc(kSkillBody);
  // Offset 4 is the first byte after the opening "---\n".
  auto close = doc.find("\n---\n", 4);
  if (close == std::string::npos) return marker + doc;
  // The match is 5 bytes long, so a fence found at 100 gives a cut at 105, the first byte of the
  // body.
  std::size_t cut = close + 5;
  return doc.substr(0, cut) + marker + doc.substr(cut);
}

// The version goes on the second line, because the system looks for "#!" only at the very start of
// a script.
std::string hook_text() {
  std::string line = fmt::format("# kivo {}\n", plugin_version());
  std::string script(kHookScript);
  auto nl = script.find('\n');
  if (nl == std::string::npos) return line + script;
  return script.substr(0, nl + 1) + line + script.substr(nl + 1);
}

// Must agree with the "plugins/kivo/" prefix in marketplace_files and with the
// "claude-marketplace" folder named in plan(). status_all looks for the installed files here.
fs::path plugin_dir(const fs::path& bridge_dir) { return bridge_dir / "claude-marketplace" / "plugins" / "kivo"; }

// Builds the contents only; paths are relative to the marketplace folder. `exe` ends up in
// .mcp.json alone, which is why status_all compares that file to see whether the plugin starts the
// right program.
std::vector<PlacedFile> marketplace_files(const std::string& exe) {
  const std::string version = plugin_version();
  ojson market;
  // The double braces matter: a list of pairs that start with a string becomes a JSON object,
  // while {"name", "x"} with single braces would become an array of two strings.
  market["metadata"] = {{"description", "kivo, the IDE for programmers in the AI era (installed by kivo on this computer)"}};
  // This name and the entry's name below form the "kivo@kivo" that plan() installs and
  // claude_plugin_on looks up. Renaming either one breaks that match.
  market["name"] = "kivo";
  market["owner"] = {{"name", "Tarnwick"}};
  ojson entry;
  entry["description"] = "Drive kivo: terminals, built-in browser, boards, git and pull requests";
  entry["name"] = "kivo";
  // Relative to the marketplace folder, so it must match where the plugin files are placed in the
  // list returned below.
  entry["source"] = "./plugins/kivo";
  entry["version"] = version;
  market["plugins"] = ojson::array({entry});
  ojson plugin;
  plugin["author"] = {{"name", "Tarnwick"}};
  plugin["description"] = "Drive kivo, the user's IDE: terminals, built-in browser, boards, git and pull requests";
  plugin["homepage"] = "https://kivo.app";
  plugin["name"] = "kivo";
  plugin["version"] = version;
  ojson server;
  server["args"] = ojson::array({"mcp"});
  server["command"] = exe;
  ojson mcp;
  mcp["mcpServers"] = {{"kivo", server}};
  ojson hook_cmd;
  // Started through sh, the script does not depend on its execute bit. The inner quotes keep a
  // plugin folder with spaces in its path one word.
  hook_cmd["command"] = "sh \"${CLAUDE_PLUGIN_ROOT}/hooks/session-start.sh\"";
  hook_cmd["type"] = "command";
  ojson group;
  group["hooks"] = ojson::array({hook_cmd});
  ojson hooks;
  hooks["description"] = "A few facts about kivo, printed only in a kivo terminal";
  // The nesting is event name, then a list of groups, then each group's own "hooks" list of
  // commands; `group` supplies the inner two levels.
  hooks["hooks"] = {{"SessionStart", ojson::array({group})}};
  return {
      {".claude-plugin/marketplace.json", json_file(market), 0644},
      {"plugins/kivo/.claude-plugin/plugin.json", json_file(plugin), 0644},
      {"plugins/kivo/.mcp.json", json_file(mcp), 0644},
      {"plugins/kivo/skills/kivo/SKILL.md", skill_text(), 0644},
      {"plugins/kivo/hooks/hooks.json", json_file(hooks), 0644},
      {"plugins/kivo/hooks/session-start.sh", hook_text(), 0755},
  };
}

// There is no default label, so a compiler's switch warning can point out an agent added later
// without a text. The last return serves values outside the enum.
std::string restart_text(Agent a) {
  switch (a) {
    case Agent::ClaudeCode: return "Restart Claude Code sessions to load kivo: /exit, then `claude --continue`.";
    case Agent::Codex:
      return "Restart Codex sessions to load kivo: /quit, then `codex resume --last`; restart the Codex app.";
    case Agent::OpenCode: return "Restart OpenCode sessions to load kivo: /exit, then `opencode --continue`.";
    case Agent::Gemini: return "Restart Gemini CLI sessions to load kivo: /quit, then `gemini`.";
    case Agent::Cursor: return "Cursor loads kivo by itself; turn it on in Cursor's MCP settings if it asks.";
    case Agent::VsCode: return "Start kivo from VS Code's MCP server list (agent mode).";
    case Agent::ClaudeDesktop: return "Restart the Claude app to load kivo.";
  }
  return "";
}

// Adds or removes the two-line block in the folder's AGENTS.md and returns a message for the user,
// or an error text. A dry run passes the same reading and checks and returns just before the file
// would be touched.
Text init_repo(const fs::path& folder, bool remove, bool dry_run) {
  const fs::path file = folder / "AGENTS.md";
  const std::string p = file.string();
  std::optional<std::string> text;
  {
    // The note is written into the folder's own file only. A link there (a cloned repository can
    // hold one to ~/.aws/credentials or anywhere) would have its target's text read and written
    // back as the project's AGENTS.md, one commit from being published; a FIFO or a device is no
    // note either. Such a file is refused and nothing is written.
    struct stat st {};
    // lstat describes a link itself where stat would describe its target, so the link test below
    // depends on it. ENOENT is the one failure let through: `text` stays empty and the file counts
    // as not there yet.
    if (::lstat(file.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("cannot read {}: Is a directory (os error 21)", p));
      if (S_ISLNK(st.st_mode))
        return std::unexpected(fmt::format("cannot read {}: it is a symbolic link, not a file of the folder", p));
      if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("cannot read {}: not a regular file", p));
      std::string error;
      text = install::read_config(file, &error, install::Follow::No);
      if (!text) return std::unexpected(fmt::format("cannot read {}: {}", p, error));
      // Finds invalid UTF-8 by serialising twice. A bad byte becomes U+FFFD under replace and
      // vanishes under ignore, so "a", 0xFF, "b" gives two different results. Valid text, even
      // with a real U+FFFD in it, comes out the same both times.
      if (json(*text).dump(-1, ' ', false, json::error_handler_t::replace) != json(*text).dump(-1, ' ', false, json::error_handler_t::ignore))
        return std::unexpected(fmt::format("cannot read {}: stream did not contain valid UTF-8", p));
    } else if (errno != ENOENT) {
      return std::unexpected(fmt::format("cannot read {}: {} (os error {})", p, std::strerror(errno), errno));
    }
  }
  // Passed to write_file so that a rewrite can keep the file's permission bits. It stays empty for
  // a file that does not exist yet.
  std::optional<std::uint32_t> mode;
  if (text) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) mode = st.st_mode & 0777;
  }
  const auto lines = text ? lines_of(*text) : std::vector<std::string>{};
  // Lines are trimmed before the comparison, so an indented marker or one with trailing spaces
  // still counts.
  bool present = false;
  for (const auto& l : lines)
    if (text::trim(l) == kMarker) present = true;
  const std::string block = fmt::format("{}\n{}\n", kMarker, kNote);
  if (!remove) {
    // Makes a repeated run harmless: the file keeps one block and is not rewritten.
    if (present) return fmt::format("{} already has the kivo block.", p);
    std::string next;
    // Trailing newlines are cut first so that exactly one blank line separates the block:
    // "Title\n\n\n" becomes "Title", a blank line, then the marker. A file of whitespace alone is
    // treated like a missing one and gets just the block.
    if (text && !text::trim(*text).empty()) {
      std::string t = *text;
      while (!t.empty() && t.back() == '\n') t.pop_back();
      next = t + "\n\n" + block;
    } else {
      next = block;
    }
    if (dry_run) return fmt::format("Would add to {}:\n{}", p, block);
    if (auto w = write_file(file, next, mode); !w) return std::unexpected(w.error());
    return fmt::format("Added to {}:\n{}", p, block);
  }
  // Covers a missing file too, so removing where nothing was added is a success and not an error.
  if (!text || !present) return fmt::format("{} has no kivo block.", p);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (text::trim(lines[i]) == kMarker) {
      // The following line goes only if it is still kivo's note. If the user rewrote it, only the
      // marker is dropped and their text stays.
      if (i + 1 < lines.size() && text::trim(lines[i + 1]) == kNote) ++i;
      continue;
    }
    kept.push_back(lines[i]);
  }
  while (!kept.empty() && text::trim(kept.back()).empty()) kept.pop_back();
  // The blank line that adding put before the block is already gone from the end of `kept`, so a
  // file that held only the block is empty by now.
  if (dry_run) return fmt::format("Would remove the kivo block from {}.", p);
  if (kept.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", p, ec.message()));
    return fmt::format("Removed {} (it held only the kivo block).", p);
  }
  // Each kept line gets a newline, the last one included, so the file ends in exactly one.
  std::string out;
  for (const auto& l : kept) out += l + "\n";
  if (auto w = write_file(file, out, mode); !w) return std::unexpected(w.error());
  return fmt::format("Removed the kivo block from {}.", p);
}

// Each fact is optional: whatever the snapshot lacks or holds in another type is left out, and the
// project falls back to `cwd`. Types are checked before each get because the JSON library throws
// on a mismatch.
std::string session_start_text(const std::optional<json>& snapshot, const std::string& cwd,
                               const std::optional<std::string>& role) {
  // Borrowed from `snapshot`, not copied. Stays null when callerTerminal is missing or no listed
  // terminal has that id.
  const json* terminal = nullptr;
  std::optional<std::string> workspace;
  if (snapshot && snapshot->is_object()) {
    const json& s = *snapshot;
    if (auto t = s.find("callerTerminal"); t != s.end() && t->is_string())
      if (auto list = s.find("terminals"); list != s.end() && list->is_array())
        for (const auto& item : *list)
          if (item.is_object() && item.contains("id") && item["id"] == *t) {
            terminal = &item;
            break;
          }
    if (auto w = s.find("callerWorkspace"); w != s.end() && w->is_object())
      if (auto n = w->find("name"); n != w->end() && n->is_string() && !n->get_ref<const std::string&>().empty())
        workspace = n->get<std::string>();
  }
  // No terminal, a missing key, a value that is not a string and an empty string all become
  // nullopt, so callers need a single fallback.
  auto nonempty = [&](const char* key) -> std::optional<std::string> {
    if (!terminal) return std::nullopt;
    auto it = terminal->find(key);
    if (it == terminal->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  std::vector<std::string> parts;
  // dump() quotes and escapes the name, so a quote or line break in it cannot break up the
  // sentence.
  if (workspace) parts.push_back(fmt::format("workspace {}", json(*workspace).dump()));
  parts.push_back(fmt::format("project {}", nonempty("root").value_or(cwd)));
  // A title exists only if `terminal` is not null, so testing it first protects the dereferences
  // after it.
  if (auto title = nonempty("title"); title && terminal->contains("id") && (*terminal)["id"].is_string())
    parts.push_back(fmt::format("terminal {} ({})", json(*title).dump(), (*terminal)["id"].get<std::string>()));
  std::string joined;
  // With all facts known this gives, for example: workspace "Home", project /src/app, terminal
  // "build" (term-1).
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
  std::string text = fmt::format("This terminal runs inside kivo, the user's IDE ({}).\n", joined);
  text +=
      "The `kivo` CLI and the kivo MCP tools control the user's terminals, boards, built-in browser (screenshots, "
      "console, network), git and pull requests.\n"
      "`kivo guide` prints a short reference; `kivo state.snapshot` shows what is open.\n"
      "Views you open in kivo appear in the background; do not move the user's focus unless asked.\n";
  if (role && *role == "orchestrator")
    text += "You are the kivo orchestrator: run tasks in other kivo terminals (`kivo terminal.create`), follow them "
            "and report back.\n";
  return text;
}

// Names the variable the hook script tests and the setting external_step describes, so renaming
// either has to reach this text too.
std::string outside_session_text() {
  return "This terminal does not run inside kivo: kivo's terminals set KIVO_CONTROL_SOCKET, and this one has none.\n"
         "Agents here reach kivo only while it runs and \"Allow agents outside kivo\" is on (Settings > Connect "
         "agents); `kivo status` tells whether it can be reached.\n";
}

}  // namespace kivo::agents::bridge
