#include "control/core/terminal_env.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "control/core/state.hpp"
#include "control/discovery/discovery.hpp"
#include "platform/exe_path.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::control {

namespace fs = std::filesystem;

// zsh reads its start-up files from ZDOTDIR, which a terminal's zsh starts with set to our
// folder. Each of our files there runs the user's file of the same name with the user's own
// ZDOTDIR in place (a .zshenv may change it, and the later files then come from there), puts
// the shim's folder first on PATH after it, and hands ZDOTDIR back to our folder while a later
// file is still to be read, so nothing the user's files assign can drop `kivo` from PATH. The
// last file read leaves the user's ZDOTDIR for the session, and KIVO_BIN_DIR exported, so that a
// zsh started inside it finds the shim's folder too. Sourced at the top level, not in a
// function, so that the user's `typeset`s stay global.
namespace {

std::string zsh_file(std::string_view name, std::string_view more, std::string_view after) {
  std::string text = fmt::format(
      "# Written by kivo for its terminals: your {0}, then kivo first on PATH. Do not edit.\n"
      "if [[ -n $_kivo_zset ]]; then ZDOTDIR=$_kivo_zdotdir; else unset ZDOTDIR; fi\n"
      "if [[ -f ${{ZDOTDIR:-$HOME}}/{0} ]]; then source \"${{ZDOTDIR:-$HOME}}/{0}\"; fi\n"
      "if [[ -n ${{ZDOTDIR+x}} ]]; then _kivo_zset=1 _kivo_zdotdir=$ZDOTDIR; else _kivo_zset= _kivo_zdotdir=; fi\n"
      "if [[ -n $KIVO_BIN_DIR ]]; then path=(\"$KIVO_BIN_DIR\" ${{path:#$KIVO_BIN_DIR}}); fi\n",
      name);
  text += after;
  text += fmt::format(
      "if {}; then\n"
      "  ZDOTDIR=$_kivo_hooks\n"
      "else\n"
      "  unset _kivo_hooks _kivo_zset _kivo_zdotdir\n"
      "fi\n",
      more);
  return text;
}

// The marks of a command's end, set after the user's .zshrc so that it cannot drop them. Each
// carries the terminal's mark key, which the .zshenv took out of the environment: the window
// takes a mark without it for a command's output, not for the shell's report.
constexpr std::string_view kZshMarks =
    "if [[ -o interactive ]]; then\n"
    "  _kivo_ran=\n"
    "  _kivo_cmd_start() { _kivo_ran=1 }\n"
    "  _kivo_cmd_end() {\n"
    "    local c=$?\n"
    "    [[ -n $_kivo_ran ]] || return 0\n"
    "    _kivo_ran=\n"
    "    printf '\\e]133;D;%s;kivo=%s\\a' \"$c\" \"$_kivo_mark\"\n"
    "  }\n"
    "  typeset -ga precmd_functions preexec_functions\n"
    "  preexec_functions+=(_kivo_cmd_start)\n"
    "  precmd_functions+=(_kivo_cmd_end)\n"
    "fi\n";

}  // namespace

// Our .zshenv first takes our folder's name and the user's ZDOTDIR from where the terminal
// left them; the others find them in the shell's own variables. The mark key goes first of all
// into a variable that is not exported, before any file of the user's can start a program.
const std::string kZshEnv =
    "_kivo_mark=${KIVO_MARK-}\n"
    "unset KIVO_MARK\n"
    "_kivo_hooks=$ZDOTDIR\n"
    "if [[ -n ${KIVO_USER_ZDOTDIR+x} ]]; then _kivo_zset=1 _kivo_zdotdir=$KIVO_USER_ZDOTDIR; else _kivo_zset= _kivo_zdotdir=; fi\n"
    "unset KIVO_USER_ZDOTDIR\n" +
    zsh_file(".zshenv", "[[ -o login || -o interactive ]]", "");
const std::string kZshProfile = zsh_file(".zprofile", "true", "");
const std::string kZshRc = zsh_file(".zshrc", "[[ -o login ]]", kZshMarks);
const std::string kZshLogin = zsh_file(".zlogin", "false", "");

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

std::string cli_command_text(const Result<fs::path>& exe) {
  // Agents' configuration files are JSON or TOML text: a path's raw bytes that are not UTF-8
  // would make them unreadable.
  return exe ? utf8::lossy(exe->native()) : std::string("kivo");
}

std::string cli_command_path() { return cli_command_text(proc::exe_path()); }

namespace {

auto os_error() { return fail(std::error_code(errno, std::system_category()).message()); }

// Creates `folder` with its parents when missing, with the modes the umask leaves. The control
// folder that holds it is made private (0700) before anything is installed in it, so nobody
// else reaches the shim or the hooks whatever mode they have here.
Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

Result<fs::path> install_cli_shim(const fs::path& dir) {
  auto exe = TRY(proc::exe_path());
  std::error_code ec;
  TRY_VOID(make_folder(dir / kShimFolder));
  fs::path shim = dir / kShimFolder / "kivo";
  auto target = fs::read_symlink(shim, ec);
  if (!ec && target == exe) return shim;
  fs::remove(shim, ec);
  fs::create_symlink(exe, shim, ec);
  if (ec) return fail(ec.message());
  return shim;
}

namespace {

// Writes `text` as `name` in the folder `sub` of `dir` unless it is there already; answers the folder.
Result<fs::path> install_hook(const fs::path& dir, const fs::path& sub, std::string_view name, std::string_view text) {
  fs::path folder = dir / sub;
  TRY_VOID(make_folder(folder));
  fs::path file = folder / name;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (!in.bad() && ss.str() == text) return folder;
    }
  }
  // Written through the descriptor so that a failure answers with the system's own reason. A
  // new file gets the default mode (0666 before the umask); one that was there keeps its own.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error();
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      errno = err;
      return os_error();
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) return os_error();
  return folder;
}

}  // namespace

Result<fs::path> install_zsh_env(const fs::path& dir) {
  for (const auto& [name, text] : {std::pair{".zprofile", &kZshProfile}, std::pair{".zshrc", &kZshRc},
                                   std::pair{".zlogin", &kZshLogin}})
    TRY(install_hook(dir, kZshFolder, name, *text));
  // The .zshenv last: a terminal takes the folder as ready once it is there.
  return install_hook(dir, kZshFolder, ".zshenv", kZshEnv);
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
  // The terminal's mark key stays in the environment only for a shell that one of our start-up
  // files takes it from: any other would hand it to every program it runs. The lines typed for
  // terminal.run write it out themselves.
  std::optional<std::string> mark = builder.get(std::string(kMarkEnvName));
  builder.remove(std::string(kMarkEnvName));
  auto st = app.try_state<ControlState>();
  if (!st) return;
  auto folder = shim_dir(*st);
  if (!folder) return;
  if (fs::path(shell).filename() != "zsh") return;
  fs::path hook_dir = st->dir / kZshFolder;
  std::error_code ec;
  if (!fs::is_regular_file(hook_dir / ".zshenv", ec)) return;
  if (auto user = builder.get("ZDOTDIR")) builder.set("KIVO_USER_ZDOTDIR", *user);
  else builder.remove("KIVO_USER_ZDOTDIR");
  builder.set("ZDOTDIR", hook_dir.string());
  builder.set("KIVO_BIN_DIR", folder->string());
  if (mark) builder.set(std::string(kMarkEnvName), *mark);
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
