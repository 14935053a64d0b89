#include "control/core/terminal_env.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "control/core/state.hpp"
#include "control/discovery/discovery.hpp"

extern char** environ;

namespace kivo::control {

namespace fs = std::filesystem;

const std::string_view kZshHook =
    "# Written by kivo for its terminals: restores your ZDOTDIR first. Do not edit.\n"
    "if [[ -n ${KIVO_USER_ZDOTDIR+x} ]]; then\n"
    "  ZDOTDIR=$KIVO_USER_ZDOTDIR\n"
    "else\n"
    "  unset ZDOTDIR\n"
    "fi\n"
    "unset KIVO_USER_ZDOTDIR\n"
    "if [[ -f ${ZDOTDIR:-$HOME}/.zshenv ]]; then\n"
    "  source \"${ZDOTDIR:-$HOME}/.zshenv\"\n"
    "fi\n"
    "if [[ -n $KIVO_BIN_DIR ]]; then\n"
    "  _kivo_path_first() {\n"
    "    path=(\"$KIVO_BIN_DIR\" ${path:#$KIVO_BIN_DIR})\n"
    "    precmd_functions=(${precmd_functions:#_kivo_path_first})\n"
    "    unfunction _kivo_path_first\n"
    "  }\n"
    "  typeset -ga precmd_functions\n"
    "  precmd_functions+=(_kivo_path_first)\n"
    "fi\n"
    "if [[ -o interactive ]]; then\n"
    "  _kivo_ran=\n"
    "  _kivo_cmd_start() { _kivo_ran=1 }\n"
    "  _kivo_cmd_end() {\n"
    "    local c=$?\n"
    "    [[ -n $_kivo_ran ]] || return 0\n"
    "    _kivo_ran=\n"
    "    printf '\\e]133;D;%s\\a' \"$c\"\n"
    "  }\n"
    "  typeset -ga precmd_functions preexec_functions\n"
    "  preexec_functions+=(_kivo_cmd_start)\n"
    "  precmd_functions+=(_kivo_cmd_end)\n"
    "fi\n";

// Bash has no start-up file of ours to read: a login shell reads the system's and the user's
// profile, and Debian's /etc/profile sets PATH afresh, dropping the shim's folder. The hook is
// therefore a function handed over in the environment (the form bash imports functions in) and
// run once from PROMPT_COMMAND, after every login file and before the first prompt: it moves the
// shim's folder to the front of PATH, takes itself out of PROMPT_COMMAND (keeping whatever the
// user's files added there) and forgets itself, so neither reaches the programs started later.
const std::string_view kBashHookName = "_kivo_path_first";
const std::string_view kBashHook =
    "() { "
    "if [[ -n ${KIVO_BIN_DIR-} ]]; then "
    "local rest=\":$PATH:\"; rest=${rest//\":$KIVO_BIN_DIR:\"/:}; rest=${rest#:}; rest=${rest%:}; "
    "PATH=$KIVO_BIN_DIR${rest:+:$rest}; "
    "fi; "
    "if [[ ${PROMPT_COMMAND-} == _kivo_path_first ]]; then unset 'PROMPT_COMMAND[0]'; "
    "else PROMPT_COMMAND=${PROMPT_COMMAND//_kivo_path_first/:}; fi; "
    "unset -f _kivo_path_first; "
    "}";

MapEnv::MapEnv() {
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    values_.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
}

std::optional<std::string> MapEnv::get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Result<fs::path> exe_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

std::string cli_command_path() {
  auto p = exe_path();
  return p ? p->string() : std::string("kivo");
}

Result<fs::path> install_cli_shim(const fs::path& dir) {
  auto exe = TRY(exe_path());
  std::error_code ec;
  fs::create_directories(dir / kShimFolder, ec);
  if (ec) return fail(ec.message());
  fs::path shim = dir / kShimFolder / "kivo";
  auto target = fs::read_symlink(shim, ec);
  if (!ec && target == exe) return shim;
  fs::remove(shim, ec);
  fs::create_symlink(exe, shim, ec);
  if (ec) return fail(ec.message());
  return shim;
}

Result<fs::path> install_zsh_env(const fs::path& dir) {
  std::error_code ec;
  fs::path folder = dir / kZshFolder;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  fs::path file = folder / ".zshenv";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (!in.bad() && ss.str() == kZshHook) return folder;
    }
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << kZshHook;
  out.close();
  if (!out) return fail(std::string("cannot write ") + file.string());
  return folder;
}

namespace {

// The shim's folder while agents are on and the shim is installed.
std::optional<fs::path> shim_dir(ControlState& st) {
  if (!st.config_copy().enabled) return std::nullopt;
  std::optional<fs::path> shim;
  {
    std::lock_guard lock(st.running_mutex);
    shim = st.running.shim;
  }
  if (!shim || !shim->has_parent_path()) return std::nullopt;
  return shim->parent_path();
}

}  // namespace

std::string terminal_path(shell::App& app, const std::string& path) {
  auto st = app.try_state<ControlState>();
  if (!st) return path;
  auto folder = shim_dir(*st);
  if (!folder) return path;
  return folder->string() + ":" + path;
}

void terminal_shell_env(shell::App& app, const std::string& shell, EnvBuilder& builder) {
  auto st = app.try_state<ControlState>();
  if (!st) return;
  auto folder = shim_dir(*st);
  if (!folder) return;
  std::string name = fs::path(shell).filename().string();
  if (name == "bash") {
    builder.set("KIVO_BIN_DIR", folder->string());
    builder.set(fmt::format("BASH_FUNC_{}%%", kBashHookName), std::string(kBashHook));
    // A command the shell inherited runs after the hook, as it would have without it.
    auto inherited = builder.get("PROMPT_COMMAND");
    std::string first(kBashHookName);
    builder.set("PROMPT_COMMAND", inherited && !inherited->empty() ? first + "\n" + *inherited : first);
    return;
  }
  if (name != "zsh") return;
  fs::path hook_dir = st->dir / kZshFolder;
  std::error_code ec;
  if (!fs::is_regular_file(hook_dir / ".zshenv", ec)) return;
  if (auto user = builder.get("ZDOTDIR")) builder.set("KIVO_USER_ZDOTDIR", *user);
  else builder.remove("KIVO_USER_ZDOTDIR");
  builder.set("ZDOTDIR", hook_dir.string());
  builder.set("KIVO_BIN_DIR", folder->string());
}

std::optional<std::string> inject_terminal_env(shell::App& app, const std::string& window, EnvBuilder& builder) {
  auto st = app.try_state<ControlState>();
  if (!st || !st->config_copy().enabled) return std::nullopt;
  std::optional<std::string> endpoint;
  std::optional<fs::path> shim;
  {
    std::lock_guard lock(st->running_mutex);
    endpoint = st->running.endpoint;
    shim = st->running.shim;
  }
  if (!endpoint) return std::nullopt;
  std::string token = discovery::random_token();
  st->tokens->insert(token, server::Grant{window, std::nullopt, protocol::CallerKind::terminal});
  builder.set("KIVO_CONTROL_SOCKET", *endpoint);
  builder.set("KIVO_CONTROL_TOKEN", token);
  builder.set("KIVO_TERMINAL", "1");
  if (shim) builder.set("KIVO_CLI", shim->string());
  return token;
}

void bind_terminal(shell::App& app, const std::string& token, const std::string& session) {
  auto st = app.try_state<ControlState>();
  if (!st) return;
  st->tokens->retain([&](const std::string& key, server::Grant& grant) {
    if (key == token) grant.pty = session;
    return true;
  });
}

void rebind_terminal(shell::App& app, const std::string& session, const std::string& window) {
  auto st = app.try_state<ControlState>();
  if (!st) return;
  st->tokens->retain([&](const std::string&, server::Grant& grant) {
    if (grant.pty && *grant.pty == session) grant.window = window;
    return true;
  });
}

}  // namespace kivo::control
