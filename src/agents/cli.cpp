// The `kivo agent` verb: status, setup, remove and init-repo from a terminal.
#include <sys/stat.h>

#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "platform/text.hpp"
#include "platform/json/json.hpp"

namespace kivo::agents::bridge {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Runs the `kivo agent` command line: it sorts words into flags and positionals, then hands the
// first positional to one of four verb branches. `pick` turns the second positional into a list of
// agents, either the one named or those `choose` filters out of the status rows. Setup and remove
// then work through that list one agent at a time, so a failure on one is reported and the rest
// still run. Results go to `out`, errors to `err`, and these three constants are the exit codes.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

constexpr std::string_view kOutsideNote =
    "Agents in kivo terminals can use kivo now. Their sessions outside kivo (other terminal apps, Claude desktop, the "
    "Codex app) also need Settings \u203a Connect agents \u203a \u201cAllow agents outside kivo\u201d, which is off. "
    "Only the user turns it on there (`kivo settings open agents` opens that page); the command line never does.";

// Continuation bytes of UTF-8 have the top bits 10, so masking with 0xC0 skips them and "é" (two
// bytes) counts as one. Text already at or over the width comes back whole, not cut.
std::string pad(std::string_view s, std::size_t width) {
  std::string out(s);
  // Width counts characters, not bytes.
  std::size_t chars = 0;
  for (unsigned char c : out)
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

// A command of 44 bytes or more gets its description on a second line, indented to the same
// column. The remove form is 43 bytes, so it stays on one line with a single space; the setup form
// is 50 bytes and wraps.
std::string form(std::string_view command, std::string_view description) {
  constexpr std::size_t kColumn = 44;
  if (command.size() < kColumn) return pad(command, kColumn) + std::string(description) + "\n";
  return std::string(command) + "\n" + std::string(kColumn, ' ') + std::string(description) + "\n";
}

// Row i is taken to describe kAllAgents[i], so status_all must return its rows in that order.
// Setup picks installed agents that are not fully connected, which includes one that is connected
// but not managed by kivo. Remove picks managed ones only, even if the agent itself is no longer
// installed.
std::vector<Agent> choose(const std::vector<install::AgentStatus>& rows, bool for_setup) {
  std::vector<Agent> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const bool full = r.connected && r.current && r.managed && !r.outdated;
    if (for_setup ? (r.installed && !full) : r.managed) out.push_back(install::kAllAgents[i]);
  }
  return out;
}

// The first group of tests is exclusive and ordered: a row that is not current says so before its
// route is looked at. The outdated and managed remarks are then appended independently, so one row
// can carry both.
std::string state_of(const install::AgentStatus& r) {
  std::string s;
  if (!r.connected) s = r.installed ? "found, not connected" : "not found";
  else if (!r.current) s = "connected to another kivo copy: run `kivo agent setup` again";
  else if (r.via == "plugin") s = "connected (plugin: MCP server, skill, hook)";
  else s = fmt::format("connected (MCP{})", r.skill ? ", skill" : "");
  if (r.outdated)
    s += fmt::format("; outdated: from {}, `kivo agent setup {}` updates it",
                     r.installed_by ? "kivo " + *r.installed_by : std::string("an older kivo"), r.id);
  if (r.managed) s += "  [by kivo: `kivo agent remove` undoes it]";
  return s;
}

fs::path repo_top(const std::string& cwd) {
  std::error_code ec;
  for (fs::path p = cwd; !p.empty(); p = p.parent_path()) {
    // symlink_status accepts a `.git` of any kind: a folder, the plain file a git worktree has, or
    // a link that leads nowhere.
    if (fs::exists(fs::symlink_status(p / ".git", ec))) return p;
    // The parent of the root is the root itself, so without this stop the walk would not end. When
    // no `.git` is found the result is `cwd` unchanged.
    if (p == p.parent_path()) break;
  }
  return cwd;
}

}  // namespace

std::string usage_text() {
  std::string t;
  t += "kivo agent \u2014 connect AI agents to kivo (the same as Settings > Connect agents).\n\nUsage:\n";
  t += form("  kivo agent status [--json]", "Which agents are found and connected, and what kivo installed");
  t += form("  kivo agent setup [agent|all] [--dry-run] [--yes]", "Show what will be installed, ask, then install it");
  t += form("  kivo agent remove [agent|all] [--dry-run]", "Undo exactly what kivo installed, restoring backups");
  t += form("  kivo agent init-repo [folder] [--dry-run] [--remove]",
            "Add a 2-line kivo note to the project's AGENTS.md (opt-in)");
  t += "\n";
  t += "Agents: claude-code, codex, opencode, gemini, cursor, vscode, claude-desktop. Without an agent,\n";
  t += "setup connects every agent found on this computer (and updates what an older kivo installed),\n";
  t += "and remove undoes every agent kivo connected. Running setup again is safe: it rewrites the same\n";
  t += "files and keeps the backups of your own.\n\n";
  t += "Agents outside kivo terminals also need Settings \u203a Connect agents \u203a \u201cAllow agents outside kivo\u201d,\n";
  t += "which only the user turns on (`kivo settings open agents` opens that page).";
  return t;
}

// True needs a readable config.json that parses to an object whose "external" is the boolean true.
// A missing file, broken JSON, the number 1 or the string "true" all read as not allowed.
bool outside_allowed(const Paths& paths) {
  std::ifstream in(paths.control_dir / "config.json", std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  auto doc = kivo::json::parse_outside(s.str());
  if (!doc || !doc->is_object()) return false;
  auto e = doc->find("external");
  return e != doc->end() && e->is_boolean() && e->get<bool>();
}

int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& input,
        bool interactive, const Paths& paths, const std::string& exe, const std::string& cwd) {
  bool dry = false, yes = false, as_json = false, remove_flag = false;
  std::vector<std::string> pos;
  for (const auto& w : args) {
    // Help words count only before the first positional; after a verb, "help" is an ordinary word
    // and could be read as an agent or folder name. Other options may stand on either side of the
    // verb.
    if (pos.empty() && (w == "--help" || w == "-h" || w == "help")) {
      out << usage_text() << '\n';
      return kOk;
    }
    if (w == "--dry-run" || w == "-n") dry = true;
    else if (w == "--yes" || w == "-y") yes = true;
    else if (w == "--json") as_json = true;
    else if (w == "--remove") remove_flag = true;
    else if (!w.empty() && w.front() == '-') {
      err << fmt::format("kivo: unknown option {}. See `kivo agent --help`.\n", w);
      return kUsage;
    } else {
      pos.push_back(w);
    }
  }
  // With no verb the usage still goes to `out`, but the exit code is 2, unlike an explicit help
  // request.
  if (pos.empty()) {
    out << usage_text() << '\n';
    return kUsage;
  }
  const std::string& verb = pos[0];
  // The error side carries the exit code for the caller to return, the message having been printed
  // here. A named agent skips the `choose` filter, so naming one that is fully connected still
  // runs setup on it again.
  auto pick = [&](bool for_setup) -> std::expected<std::vector<Agent>, int> {
    if (pos.size() >= 2 && pos[1] != "all") {
      auto a = install::parse(pos[1]);
      if (!a) {
        err << fmt::format(
            "kivo: unknown agent `{}` (claude-code, codex, opencode, gemini, cursor, vscode, claude-desktop)\n", pos[1]);
        return std::unexpected(kUsage);
      }
      return std::vector<Agent>{*a};
    }
    return choose(status_all(paths, exe), for_setup);
  };

  if (verb == "status") {
    auto rows = status_all(paths, exe);
    if (as_json) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& r : rows) list.push_back(r.to_json());
      // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw on
      // such a string, for example one taken from a path.
      out << list.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
      return kOk;
    }
    bool any = false;
    for (const auto& r : rows) {
      out << pad(r.name, 20) << ' ' << state_of(r) << '\n';
      any = any || r.connected;
    }
    if (any && !outside_allowed(paths)) out << '\n' << kOutsideNote << '\n';
    return kOk;
  }

  if (verb == "setup") {
    auto chosen = pick(true);
    if (!chosen) return chosen.error();
    if (chosen->empty()) {
      out << "Nothing to connect: every agent found on this computer is connected and up to date (`kivo agent "
             "status`).\n";
      return kOk;
    }
    std::vector<Plan> plans;
    for (Agent a : *chosen) plans.push_back(plan(a, paths, exe));
    // JSON output applies to a dry run only. Without --dry-run the flag has no effect here and the
    // text plan is printed.
    if (as_json && dry) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& p : plans) list.push_back(p.to_json());
      out << list.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
      return kOk;
    }
    // A blocked agent does not stop the others: its plan is shown as blocked, it is skipped below,
    // and the command ends with kFailed even if every other agent connects.
    bool blocked = false;
    for (const auto& p : plans) {
      if (p.blocker) {
        out << fmt::format("{}\n  cannot connect: {}\n", p.name, *p.blocker);
        blocked = true;
        continue;
      }
      std::string mode = p.mode == "update" ? "update"
                         : p.mode == "again" ? "already up to date (the same files again)"
                                             : "connect (not connected yet)";
      out << fmt::format("{}: {}\n", p.name, mode);
      if (p.mode == "update" && !p.notes.empty()) out << fmt::format("  {}\n", p.notes.front());
      for (const auto& s : p.steps)
        out << fmt::format("  {}  {}\n{}{}\n", pad(s.action, 6), s.target, std::string(10, ' '), s.what);
      out << fmt::format("  then:   {}\n", p.restart);
    }
    // front() is valid because an empty choice returned above and there is one plan per chosen
    // agent.
    out << fmt::format("Backups go to {}. Nothing else is changed.\n", plans.front().backups);
    const bool note = !outside_allowed(paths);
    if (dry) {
      if (note) out << kOutsideNote << '\n';
      return kOk;
    }
    if (!yes) {
      // Without a terminal there is nobody to ask, so the run ends before any change and counts as
      // a usage error.
      if (!interactive) {
        err << "kivo: nothing changed. Run again with --yes to connect (or in a terminal, to be asked).\n";
        return kUsage;
      }
      out << "Connect? [y/N] " << std::flush;
      std::string answer;
      // End of input counts as an empty answer, which means no. The answer is lowered and trimmed
      // first, so " YES\r" becomes "yes" and is accepted.
      if (!std::getline(input, answer)) answer.clear();
      std::string t;
      for (char c : answer) t.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      t = std::string(text::trim(t, " \t\r\n"));
      if (t != "y" && t != "yes") {
        out << "Nothing changed.\n";
        return kFailed;
      }
    }
    int code = kOk;
    for (const auto& p : plans) {
      if (p.blocker) continue;
      // Plan::agent has to hold an id that install::parse accepts, since the result is used
      // without a test.
      auto a = install::parse(p.agent);
      auto done = setup(*a, paths, exe);
      if (!done) {
        err << fmt::format("kivo: {}: {}\n", p.name, done.error());
        code = kFailed;
        continue;
      }
      out << fmt::format("{}: {}\n  {}\n", p.name, done->message, done->restart);
      if (done->link) out << fmt::format("  Open: {}\n", *done->link);
    }
    if (blocked) return kFailed;
    if (note && code == kOk) out << kOutsideNote << '\n';
    return code;
  }

  if (verb == "remove" || verb == "uninstall") {
    auto chosen = pick(false);
    if (!chosen) return chosen.error();
    if (chosen->empty()) {
      out << "kivo has not connected any agent.\n";
      return kOk;
    }
    if (dry) {
      // undo_steps edits the manifest it is given, so the dry run works on a copy that is not
      // saved. Sharing one copy across the loop gives the same steps as real removals in a row:
      // with two agents on one folder, the first shows "keep" and the second shows it put back.
      Manifest manifest = Manifest::load(paths).value_or(Manifest{});
      for (Agent a : *chosen) {
        auto steps = undo_steps(manifest, a);
        if (!steps) {
          out << fmt::format("{}: would remove its kivo MCP entry (connected by an older kivo)\n", install::name(a));
          continue;
        }
        out << fmt::format("{}: would undo, in this order\n", install::name(a));
        for (const auto& s : *steps) out << "  " << undo_text(s) << '\n';
      }
      return kOk;
    }
    int code = kOk;
    for (Agent a : *chosen) {
      auto done = remove(a, paths);
      if (!done) {
        err << fmt::format("kivo: {}: {}\n", install::name(a), done.error());
        code = kFailed;
        continue;
      }
      out << *done << '\n';
    }
    return code;
  }

  if (verb == "init-repo") {
    // Without a folder argument the note goes to the top of the repository around `cwd`, so
    // running from a subfolder still reaches the project's root.
    fs::path folder = pos.size() >= 2 ? fs::path(pos[1]) : repo_top(cwd);
    struct stat st {};
    // stat follows links, so a link to a folder is accepted.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      err << fmt::format("kivo: {} is not a folder\n", folder.string());
      return kUsage;
    }
    auto done = init_repo(folder, remove_flag, dry);
    if (!done) {
      err << fmt::format("kivo: {}\n", done.error());
      return kFailed;
    }
    out << *done << '\n';
    return kOk;
  }

  err << fmt::format("kivo: unknown command `agent {}`. See `kivo agent --help`.\n", verb);
  return kUsage;
}

}  // namespace kivo::agents::bridge
