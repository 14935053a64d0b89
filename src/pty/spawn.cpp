// Starting a terminal: its folder inside the project, the shell, its environment, and the
// session registered for the calling window.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "files/app_state.hpp"
#include "base/config/config.hpp"
#include "platform/shell/main_thread.hpp"
#include "pty/pty.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::pty {
namespace fs = std::filesystem;

namespace {

// Whether `inner` is `outer` or lies below it, compared by whole components.
bool within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *o != *i) return false;
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string lossy(std::string_view s) {
  Utf8Decoder d;
  std::string out = d.push(s);
  if (!d.carry.empty()) out += "\xEF\xBF\xBD";
  return out;
}

// The login shell's PATH when nothing better is known.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

}  // namespace

Result<std::string> resolve_cwd(const std::string& root, const std::optional<std::string>& requested) {
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return fail(fmt::format("project root unavailable: {}", ec.message()));
  std::string wanted = requested ? std::string(text::trim(*requested)) : std::string();
  if (wanted.empty() || wanted == ".") return canon_root.string();
  fs::path joined = wanted.starts_with('/') ? fs::path(wanted) : canon_root / wanted;
  fs::path folder = fs::canonical(joined, ec);
  if (ec) return fail(fmt::format("folder not found: {} ({})", wanted, ec.message()));
  if (!within(canon_root, folder)) return fail(fmt::format("folder is outside the project: {}", wanted));
  auto status = fs::status(folder, ec);
  if (ec || !fs::is_directory(status)) return fail(fmt::format("not a folder: {}", wanted));
  return folder.string();
}

bool valid_mark(std::string_view mark) {
  if (mark.size() < 16 || mark.size() > 128) return false;
  for (char c : mark)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

ShellChoice default_shell() {
  ShellChoice out;
  out.args = {"-l"};
  if (const char* env = std::getenv("SHELL"); env && *env && utf8::valid(env) && exists(env)) {
    out.program = env;
    return out;
  }
  for (const char* candidate : {"/bin/bash", "/usr/bin/bash", "/bin/zsh", "/usr/bin/zsh", "/bin/sh"}) {
    if (exists(candidate)) {
      out.program = candidate;
      return out;
    }
  }
  out.program = "/bin/sh";
  return out;
}

ShellCommand shell_command(const std::string& shell, const std::vector<std::string>& args, const std::string& cwd) {
  ShellCommand c;
  c.program = shell;
  c.args.push_back(shell);
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.cwd = cwd;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    c.env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  c.env["TERM"] = "xterm-256color";
  c.env["COLORTERM"] = "truecolor";
  c.env["TERM_PROGRAM"] = "kivo";
  c.env["TERM_PROGRAM_VERSION"] = std::string(config::kVersion);
  if (auto it = c.env.find("LANG"); it == c.env.end() || it->second.empty()) c.env["LANG"] = "en_US.UTF-8";
  // Another terminal program's session markers would mislead the tools in this one.
  for (const char* marker : {"TERM_SESSION_ID", "ITERM_SESSION_ID", "VSCODE_INJECTION", "WT_SESSION"})
    c.env.erase(marker);
  return c;
}

Result<nlohmann::ordered_json> spawn(shell::App& app, const std::string& window, const SpawnArgs& args, Sink sink) {
  auto state = app.try_state<PtyState>();
  if (!state) return fail("state not managed for field `state` on command `pty_spawn`");
  auto projects = app.try_state<AppState>();
  if (!projects) return fail(fmt::format("project not open: {}", args.root));
  // 1-4.
  std::string root = TRY(projects->root(args.root));
  std::string cwd = TRY(resolve_cwd(root, args.cwd));
  ShellChoice shell = default_shell();
  ShellCommand command = shell_command(shell.program, shell.args, cwd);
  // 5-8. This body runs on the blocking pool, so the login shell's PATH is asked directly.
  const ControlLink& link = state->control;
  std::string path;
  if (link.user_path) path = link.user_path();
  else if (const char* own = std::getenv("PATH"); own && *own) path = own;
  else path = kDefaultPath;
  command.env["PATH"] = link.terminal_path ? link.terminal_path(app, path) : path;
  // The mark key, never one inherited from a terminal kivo was started in: that is another
  // window's. It goes in before the shell's set-up, which keeps it only for a shell whose
  // start-up files take it out of the environment.
  if (args.mark) command.env[kMarkEnv] = *args.mark;
  else command.env.erase(kMarkEnv);
  if (link.shell_env) link.shell_env(app, shell.program, command.env);
  // An agent's role is given to the agent a terminal starts, never inherited from the terminal
  // kivo itself was started in: every agent in every terminal would take itself for that one.
  command.env.erase("KIVO_ROLE");
  std::optional<std::string> token;
  if (link.inject_env) token = link.inject_env(app, window, command.env);
  auto revoke = [&] {
    if (token && link.revoke) link.revoke(app, *token);
  };
  // 9.
  auto flow = std::make_shared<Flow>(kHighWater, kLowWater);
  auto outlet = std::make_shared<Outlet>();
  outlet->sink = std::move(sink);
  Sink event_sink = [app = &app, token, outlet, revoke_fn = link.revoke](const PtyEvent& event) {
    // Agents inside the terminal lose their access when its shell's session ends.
    if (event.kind == PtyEvent::Kind::exit && token && revoke_fn) revoke_fn(*app, *token);
    std::lock_guard lock(outlet->mutex);
    outlet->send(event);
  };
  // 10.
  auto process = spawn_process_with_flow(command, args.cols, args.rows, flow, std::move(event_sink));
  if (!process) {
    revoke();
    return fail(process.error());
  }
  // 11-12.
  std::string id = state->next_session_id();
  auto session = std::make_shared<Session>();
  session->root = args.root;
  session->cwd = lossy(cwd);
  std::optional<std::uint32_t> pid = (*process)->pid;
  session->process = std::move(*process);
  session->outlet = outlet;
  session->owner_label = window;
  if (args.workspace && !args.workspace->empty()) session->workspace_id = *args.workspace;
  state->insert(id, session);
  session.reset();
  // 13.
  if (token && link.bind) link.bind(app, *token, id);
  // 14. The window list lives on the main thread; no lock is held here.
  bool window_alive = shell::call_on_main([&] { return app.window(window) != nullptr; });
  if (!window_alive) {
    release_window(app, window);
    return fail("the window was closed");
  }
  // 15.
  nlohmann::ordered_json answer;
  answer["id"] = id;
  answer["shell"] = shell.program;
  answer["cwd"] = lossy(cwd);
  answer["pid"] = pid ? nlohmann::ordered_json(*pid) : nlohmann::ordered_json(nullptr);
  return answer;
}

}  // namespace kivo::pty
