/*
 * Connects the kivo MCP server to seven coding agents, disconnects it, and reports the state of
 * each connection. Paths gathers every file location and the search path once, and the operations
 * work from it. JSON agents go through read_doc, merge_json or remove_json, and then
 * write_with_backup; Codex has its own TOML route that edits text, so the rest of the user's file
 * keeps its layout. Claude Code is handled by running its own command when that is on the search
 * path, with its JSON file as the fallback. Changes are computed in full before a file is written,
 * so a file that cannot be read or parsed is left as it was. Expected failures come back as
 * user-readable strings in std::expected.
 */
#include "agents/install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "files/fsops.hpp"
#include "git/toolpath.hpp"
#include "platform/text.hpp"
#include "platform/base64.hpp"
#include "platform/json/exact.hpp"
#include "platform/json/json.hpp"
#include "platform/proc.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::agents::install {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Returns the file's bytes, or nullopt with the message in *error (when given) and the cause in
// errno. An empty file is a success with an empty string, so callers must test the optional and
// not the text. With Follow::No, a symbolic link as the last path component makes the open fail.
std::optional<std::string> read_config(const fs::path& p, std::string* error, Follow follow) {
  auto failed = [&](int code, std::string text) -> std::optional<std::string> {
    if (error) *error = std::move(text);
    errno = code;
    return std::nullopt;
  };
  // Never blocks: a FIFO (or a device) in a configuration's place is refused, not waited on.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow == Follow::No ? O_NOFOLLOW : 0));
  if (fd < 0) {
    // errno is saved first because strerror and the formatting may change it before failed() sets
    // it again for the caller.
    int e = errno;
    return failed(e, fmt::format("{} (os error {})", std::strerror(e), e));
  }
  // Declared only after the open succeeded, so the descriptor is closed on every later return and
  // a negative one is never passed to close.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so the file tested is the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    return failed(e, fmt::format("{} (os error {})", std::strerror(e), e));
  }
  if (!S_ISREG(st.st_mode)) return failed(EINVAL, "not a regular file");
  std::string out;
  // The size is only a hint for the allocation. The loop reads until end of file, so a file that
  // grows or shrinks after fstat is still taken as it is.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      return failed(e, "read failed");
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// A variable that is set but empty counts as unset: XDG_CONFIG_HOME="" gives ~/.config, not a path
// relative to the working directory.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Tries HOME, then the password database, then TMPDIR, and ends at /tmp, so the result is not
// empty and the paths built on it have a base.
fs::path home_dir() {
  if (auto h = env("HOME")) return *h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  if (auto t = env("TMPDIR")) return *t;
  return "/tmp";
}

// Follows links, so a link to a missing target is not present. The stat call leaves its own errno
// on failure, which read_doc and codex_install test straight afterwards.
bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::string> read_bytes(const fs::path& p, std::string* error = nullptr) { return read_config(p, error); }

// Codex's configuration as text: bytes that are not UTF-8 are a read failure like any other,
// for removal and status as much as for install.
std::optional<std::string> read_codex_text(const fs::path& p, std::string* error = nullptr) {
  auto bytes = read_bytes(p, error);
  if (!bytes) return std::nullopt;
  if (utf8::lossy(*bytes) != *bytes) {
    if (error) *error = "stream did not contain valid UTF-8";
    errno = EILSEQ;
    return std::nullopt;
  }
  return bytes;
}

// An empty string is blank too, since all_of holds for an empty range; read_doc relies on this to
// treat a zero-byte file as an empty object.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The name of the top-level object that holds the servers in an agent's JSON file. It must match
// the shape built by entry_for, because install, uninstall and status all find the kivo entry
// through it. The Codex routes use TOML and do not call it.
std::string container_of(Agent a) {
  switch (a) {
    case Agent::OpenCode: return "mcp";
    case Agent::VsCode: return "servers";
    default: return "mcpServers";
  }
}

json args_mcp() { return json::array({"mcp"}); }

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Runs `claude` with PATH set to the search path; the exit status and both outputs.
struct Ran {
  // While this is false no process ran: error holds the reason, and status and the outputs mean
  // nothing.
  bool started = false;
  std::string error;
  // The raw value from waitpid, not an exit code; callers must take it apart with WIFEXITED and
  // WEXITSTATUS.
  int status = -1;
  std::string out, err;
};

// Blocks until the program has closed both outputs and exited; there is no time limit. A non-zero
// exit is not an error here, so callers check started first and then status.
Ran run_claude(const fs::path& program, const std::vector<std::string>& args, const std::string& search_path) {
  Ran r;
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  if (::pipe(err_pipe) != 0) {
    r.error = std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return r;
  }
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside words, so that vector must not change from here until
  // the spawn. The same holds for envp and env_words below.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The environment is made before fork: the child calls only async-signal-safe functions.
  std::vector<std::string> env_words;
  // The inherited PATH is dropped before the new one is appended; with two PATH entries it would
  // be unclear which one the program sees.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env_words.emplace_back(*e);
  env_words.push_back("PATH=" + search_path);
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);
  // The child writes into the second end of each pipe. The parent closes its copies of those ends
  // right after, whether or not the spawn worked; if it kept them, the reads below would never see
  // end of file and the loop would not finish.
  auto pid = proc::spawn_piped(argv.data(), envp.data(), out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!pid) {
    r.error = std::strerror(pid.error());
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return r;
  }
  r.started = true;
  // Both pipes are read in turns by poll so neither can fill up and stall the program.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error also leads to a read, because output may still be waiting in the pipe
      // and only the read tells when it is drained.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores entries with a negative descriptor, so a finished pipe drops out while the
        // other one is still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  // Collects the child so that it does not remain as a zombie. The wait comes after the pipes are
  // drained: a child blocked on a full pipe would never exit.
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = status;
  return r;
}

// For text from a program or a path that ends up in a message or a status, where the bytes may not
// be UTF-8.
std::string valid_utf8(const std::string& s) {
  return utf8::lossy(s);
}

}  // namespace


// Matches whole names without regard to ASCII case: "VS-Code" becomes "vs-code" and gives VsCode,
// while "vs code" gives nullopt. The list must contain lower-case names only, since only the input
// is lowered.
std::optional<Agent> parse(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  const std::string n = lower(std::string(raw));
  static const std::pair<Agent, std::vector<std::string_view>> names[] = {
      {Agent::ClaudeCode, {"claude", "claudecode", "claude-code"}},
      {Agent::Codex, {"codex", "codex-cli", "codex-app", "codex-desktop"}},
      {Agent::OpenCode, {"opencode", "open-code"}},
      {Agent::Gemini, {"gemini", "gemini-cli"}},
      {Agent::Cursor, {"cursor"}},
      {Agent::VsCode, {"code", "vscode", "vs-code"}},
      {Agent::ClaudeDesktop, {"claude-app", "claude-desktop"}},
  };
  for (const auto& [agent, list] : names)
    if (std::find(list.begin(), list.end(), n) != list.end()) return agent;
  return std::nullopt;
}

// The stable identifier of an agent. Each value returned by the switch is also in parse's list, so
// an id can be turned back into its Agent; keep both in step when adding one.
std::string_view id(Agent a) {
  switch (a) {
    case Agent::ClaudeCode: return "claude-code";
    case Agent::Codex: return "codex";
    case Agent::OpenCode: return "opencode";
    case Agent::Gemini: return "gemini";
    case Agent::Cursor: return "cursor";
    case Agent::VsCode: return "vscode";
    case Agent::ClaudeDesktop: return "claude-desktop";
  }
  return "";
}

std::string_view name(Agent a) {
  switch (a) {
    case Agent::ClaudeCode: return "Claude Code";
    case Agent::Codex: return "Codex (CLI and app)";
    case Agent::OpenCode: return "OpenCode";
    case Agent::Gemini: return "Gemini CLI";
    case Agent::Cursor: return "Cursor";
    case Agent::VsCode: return "VS Code";
    case Agent::ClaudeDesktop: return "Claude desktop";
  }
  return "";
}

// The terminal program of an agent, reported by status as "program". The agents without one here
// give nullopt, which to_json writes as null.
std::optional<std::string_view> command(Agent a) {
  switch (a) {
    case Agent::ClaudeCode: return "claude";
    case Agent::Codex: return "codex";
    case Agent::OpenCode: return "opencode";
    case Agent::Gemini: return "gemini";
    default: return std::nullopt;
  }
}

Paths Paths::for_user(fs::path control_dir) { return from_env(toolpath::user_path(), std::move(control_dir)); }

Paths Paths::from_env(std::string search_path, fs::path control_dir) {
  Paths p;
  const fs::path home = home_dir();
  const fs::path config = env("XDG_CONFIG_HOME") ? fs::path(*env("XDG_CONFIG_HOME")) : home / ".config";
  auto claude = env("CLAUDE_CONFIG_DIR");
  p.claude_code_config = claude ? fs::path(*claude) / ".claude.json" : home / ".claude.json";
  p.codex_config = env("CODEX_HOME") ? fs::path(*env("CODEX_HOME")) / "config.toml" : home / ".codex" / "config.toml";
  p.opencode_config = config / "opencode" / "opencode.json";
  p.claude_desktop_config = config / "Claude/claude_desktop_config.json";
  p.gemini_config = (env("GEMINI_CLI_HOME") ? fs::path(*env("GEMINI_CLI_HOME")) : home) / ".gemini/settings.json";
  p.cursor_config = home / ".cursor/mcp.json";
  p.vscode_config = config / "Code/User/mcp.json";
  p.claude_dir = claude ? fs::path(*claude) : home / ".claude";
  p.agents_home = home / ".agents";
  p.bridge_dir = config / "com.tarnwick.kivo" / "agents";
  p.control_dir = std::move(control_dir);
  p.search_path = std::move(search_path);
  p.app_dirs = {"/Applications", home / "Applications"};
  p.backups = true;
  return p;
}

const fs::path& Paths::config_file(Agent a) const {
  switch (a) {
    case Agent::ClaudeCode: return claude_code_config;
    case Agent::Codex: return codex_config;
    case Agent::OpenCode: return opencode_config;
    case Agent::Gemini: return gemini_config;
    case Agent::Cursor: return cursor_config;
    case Agent::VsCode: return vscode_config;
    case Agent::ClaudeDesktop: return claude_desktop_config;
  }
  return claude_code_config;
}

// Returns the first regular file with that name along search_path, or nullopt. A name with a slash
// is refused, as it would be a path and not a name to search for.
std::optional<fs::path> Paths::which(std::string_view program) const {
  if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = search_path;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view piece = rest.substr(0, colon);
    // Only absolute entries are tried. For "/usr/bin::bin:/opt" the candidates are in /usr/bin and
    // /opt; the empty entry and "bin" would depend on the current directory.
    if (!piece.empty() && piece.front() == '/') {
      fs::path candidate = fs::path(std::string(piece)) / std::string(program);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return std::nullopt;
}

bool Paths::has_app(std::string_view app) const {
  for (const auto& dir : app_dirs)
    if (present(dir / std::string(app))) return true;
  return false;
}

// An ordered object keeps the members in the order they are assigned here. An optional without a
// value is written as null, so its key is present either way.
nlohmann::ordered_json AgentStatus::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  j["installed"] = installed;
  j["connected"] = connected;
  j["current"] = current;
  j["configPath"] = config_path;
  j["snippet"] = snippet;
  j["snippetHint"] = snippet_hint;
  j["program"] = program ? nlohmann::ordered_json(*program) : nlohmann::ordered_json(nullptr);
  j["managed"] = managed;
  j["skill"] = skill;
  j["hook"] = hook;
  j["via"] = via;
  j["installedBy"] = installed_by ? nlohmann::ordered_json(*installed_by) : nlohmann::ordered_json(nullptr);
  j["outdated"] = outdated;
  return j;
}

// A user's number that the JSON library cannot hold as written (a long one, 1e400) was read
// as its text and is written back as that text.
std::string pretty(const json& value) { return kivo::json::dump_exact(value, 2); }

namespace {

// Three outcomes: an error for a file that cannot be read or parsed, an empty optional for a
// missing file, and a document otherwise. Callers must keep the first two apart, because a missing
// file may be created but an unreadable one must not be replaced.
std::expected<std::optional<json>, std::string> read_doc(const fs::path& path) {
  std::string error;
  auto bytes = read_bytes(path, &error);
  if (!bytes) {
    // The order matters: present() runs first and its stat sets the errno that is then compared.
    // Something that exists but cannot be read is thus an error, and so is a path that stat
    // refuses for a reason other than absence.
    if (!present(path) && errno == ENOENT) return std::optional<json>{};
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(), error));
  }
  if (blank(*bytes)) return std::optional<json>(json::object());
  // Every number keeps its exact value: the file is written back whole.
  auto doc = kivo::json::parse_outside_exact(*bytes);
  if (!doc)
    return std::unexpected(fmt::format("{} is not plain JSON ({}); add kivo by hand with the snippet below",
                                       path.string(), doc.error()));
  return std::optional<json>(std::move(*doc));
}

// A changed configuration is written whole: two-space indent, the members of every object in
// ascending byte order of their names (the order the library's objects keep), one final
// newline.
std::string written(const json& doc) { return pretty(doc) + "\n"; }

}  // namespace

std::expected<std::optional<json>, std::string> read_json(const fs::path& path) { return read_doc(path); }

// Replaces the file's content, first making a backup if asked. A failed backup stops the write, so
// the user's file is not changed without the copy that was asked for.
Done write_with_backup(const fs::path& path, std::string_view bytes, bool backup) {
  struct stat st {};
  // A path that cannot be found has no content to back up and no mode to keep, so it is written
  // directly.
  if (::stat(path.c_str(), &st) != 0) {
    if (auto w = fsops::atomic_write_through(path, bytes); !w)
      return std::unexpected(fmt::format("cannot write {}: {}", path.string(), w.error().message()));
    return {};
  }
  if (backup) {
    fs::path copy = path;
    // += extends the file name itself, giving config.toml.kivo-backup in the same folder; /= would
    // add a path component.
    copy += ".kivo-backup";
    // Only the first change makes a copy. Later ones leave it alone, otherwise the second install
    // would replace the user's earlier content with a file kivo had already edited.
    if (!present(copy)) {
      std::string error;
      auto old = read_bytes(path, &error);
      if (!old) return std::unexpected(fmt::format("cannot back up {}: {}", path.string(), error));
      if (auto w = fsops::atomic_write(copy, *old, st.st_mode & 0777); !w)
        return std::unexpected(fmt::format("cannot back up {}: {}", path.string(), w.error().message()));
    }
  }
  // A configuration kept as a link into a folder of dotfiles stays a link: its file is written.
  if (auto w = fsops::atomic_write_through(path, bytes, st.st_mode & 0777); !w)
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), w.error().message()));
  return {};
}

// Sets container.kivo and keeps all other members. An existing kivo entry is replaced as a whole,
// so members a user added inside it are lost. With create false, a missing file is an error and
// not a new file.
Done merge_json(const fs::path& path, const std::string& container, const json& entry, bool create, bool backup) {
  auto read = read_doc(path);
  if (!read) return std::unexpected(read.error());
  json doc;
  if (!*read) {
    if (!create) return std::unexpected(fmt::format("{} does not exist", path.string()));
    doc = json::object();
  } else {
    doc = std::move(**read);
  }
  // Valid JSON may still be an array or a plain value. Indexing that by name would throw, so both
  // the document and the container are checked before use.
  if (!doc.is_object()) return std::unexpected(fmt::format("{} is not a JSON object", path.string()));
  if (!doc.contains(container)) doc[container] = json::object();
  if (!doc[container].is_object())
    return std::unexpected(fmt::format("`{}` in {} is not an object", container, path.string()));
  doc[container]["kivo"] = entry;
  return write_with_backup(path, written(doc), backup);
}

// True means the entry was removed and the file written; false means there was nothing to remove
// and the file was not touched.
std::expected<bool, std::string> remove_json(const fs::path& path, const std::string& container, bool backup) {
  auto read = read_doc(path);
  if (!read) return std::unexpected(read.error());
  if (!*read) return false;
  json doc = std::move(**read);
  if (!doc.is_object() || !doc.contains(container) || !doc[container].is_object() ||
      !doc[container].contains("kivo"))
    return false;
  doc[container].erase("kivo");
  // A container left empty is dropped as well: {"mcpServers":{"kivo":{}}} becomes {}, while one
  // that still holds another server stays.
  if (doc[container].empty()) doc.erase(container);
  if (auto w = write_with_backup(path, written(doc), backup); !w) return std::unexpected(w.error());
  return true;
}

// Reads the program path from either shape that entry_for writes: a string for most agents, or the
// first element of an array for OpenCode. {"mcp":{"kivo":{"command":["/opt/kivo","mcp"]}}} gives
// "/opt/kivo". An entry without a usable command gives nullopt, so status shows it as not
// connected.
std::optional<std::string> json_server_command(const json& value, const std::string& container) {
  if (!value.is_object()) return std::nullopt;
  auto c = value.find(container);
  if (c == value.end() || !c->is_object()) return std::nullopt;
  auto k = c->find("kivo");
  if (k == c->end() || !k->is_object()) return std::nullopt;
  auto cmd = k->find("command");
  if (cmd == k->end()) return std::nullopt;
  if (cmd->is_string()) return cmd->get<std::string>();
  if (cmd->is_array() && !cmd->empty() && (*cmd)[0].is_string()) return (*cmd)[0].get<std::string>();
  return std::nullopt;
}

// ---- Codex TOML -------------------------------------------------------------------------

namespace {
// toml_block recognises this line by exact comparison after trimming. If the wording changes, the
// marker in files written earlier is no longer removed with its block.
constexpr std::string_view kTomlMarker = "# Added by kivo (Settings > Connect agents)";

// The table name of a header line without blanks and quotes, so [ mcp_servers . "kivo" ] gives
// mcp_servers.kivo. For an array header such as [[x]] the result is "[x", which matches no kivo
// name but still marks the start of another table.
std::optional<std::string> header_name(std::string_view line) {
  std::string_view t = text::trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  auto close = t.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string name;
  for (char c : t.substr(1, close - 1))
    if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '"' || c == '\''))
      name.push_back(c);
  return name;
}
}  // namespace

std::string forward_env_toml() {
  return R"(["KIVO_CONTROL_SOCKET","KIVO_CONTROL_TOKEN","KIVO_CONTROL_DIR","KIVO_ROLE","KIVO_MCP_TOOLS"])";
}

// The path is written as a JSON string, whose quoting and escapes TOML also accepts in a basic
// string. Bytes that are not UTF-8 are replaced instead of throwing; codex_install then notices
// that the path no longer matches.
std::string toml_entry(const std::string& exe) {
  return fmt::format("{}\n[mcp_servers.kivo]\ncommand = {}\nargs = [\"mcp\"]\nenv_vars = {}\n", kTomlMarker,
                     json(exe).dump(-1, ' ', false, json::error_handler_t::replace), forward_env_toml());
}

// Finds the first [mcp_servers.kivo] table and returns its start and one past its end. For
// "a=1\n[mcp_servers.kivo]\ncommand=\"x\"\n[other]\n" the result is {4, 35}: the header starts at
// byte 4 and [other] at byte 35. It works on lines alone, so it also serves files that do not
// parse.
std::optional<std::pair<std::size_t, std::size_t>> toml_block(std::string_view text) {
  std::size_t pos = 0;
  bool inside = false, prev_marker = false;
  std::size_t start = 0, prev_start = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    auto name = header_name(line);
    if (inside) {
      // Subtables such as [mcp_servers.kivo.env] belong to the block; any other header ends it.
      // The dot in the prefix keeps a server named kivo2 out.
      if (name && !name->starts_with("mcp_servers.kivo.")) return std::pair{start, pos};
    } else if (name && *name == "mcp_servers.kivo") {
      inside = true;
      // The marker is included only when it is on the line directly above the header; any other
      // comment there stays in the user's file.
      start = prev_marker ? prev_start : pos;
    }
    prev_marker = text::trim(line) == kTomlMarker;
    prev_start = pos;
    pos = end;
  }
  if (inside) return std::pair{start, text.size()};
  return std::nullopt;
}

// Three results: an error if the text is not TOML, an empty optional if there is no kivo server,
// and otherwise its command. An entry that is not a table or has no string command gives an empty
// string, so it still counts as present.
std::expected<std::optional<std::string>, std::string> toml_kivo(std::string_view text) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::string m(e.description());
    const auto& b = e.source().begin;
    if (b.line) m += fmt::format(" at line {} column {}", b.line, b.column);
    return std::unexpected(std::string(text::trim(m)));
  }
  const toml::table* servers = doc["mcp_servers"].as_table();
  if (!servers || !servers->contains("kivo")) return std::optional<std::string>{};
  const toml::table* kivo = (*servers)["kivo"].as_table();
  if (!kivo) return std::optional<std::string>(std::string());
  if (auto cmd = (*kivo)["command"].value<std::string>()) return std::optional<std::string>(*cmd);
  return std::optional<std::string>(std::string());
}

// Cuts out every block toml_block finds, then parses the rest to prove that no kivo entry remains.
// Text without a block comes back byte for byte, which codex_uninstall uses to tell that nothing
// changed. The verb only completes the messages.
Text codex_without_kivo(std::string_view original, const std::string& path, std::string_view verb) {
  std::string text(original);
  while (auto block = toml_block(text)) {
    std::string head = text.substr(0, block->first);
    std::string tail = text.substr(block->second);
    while (!head.empty() && head.back() == '\n') head.pop_back();
    std::size_t lead = 0;
    while (lead < tail.size() && tail[lead] == '\n') ++lead;
    tail = tail.substr(lead);
    // The newlines around the cut are reduced to one blank line: "a = 1\n\n\n" and "\n[b]\n" join
    // as "a = 1\n\n[b]\n". Each pass removes a header, so the loop ends.
    if (!head.empty() && !tail.empty()) text = head + "\n\n" + tail;
    else if (!head.empty()) text = head + "\n";
    else text = tail;
  }
  auto kivo = toml_kivo(text);
  if (!kivo)
    return std::unexpected(fmt::format("{} is not valid TOML ({}); fix it, or {} kivo by hand", path, kivo.error(), verb));
  // What is left is an entry without its own header, for example kivo = { command = "x" } under
  // [mcp_servers]. Adding a table beside it would define kivo twice, so the user is asked to edit
  // it.
  if (*kivo)
    return std::unexpected(fmt::format(
        "kivo is set up in {} in a form kivo does not edit; {} the kivo entry by hand (see the snippet below)", path,
        verb));
  return text;
}

namespace {

// Removes any old block and appends a new one at the end, so a repeated install does not pile up
// entries. A missing file starts as empty text.
Text codex_install(const Paths& paths, const std::string& exe) {
  const fs::path& file = paths.codex_config;
  std::string text;
  std::string error;
  // If the read fails, present() must run before errno is tested, since its stat supplies that
  // value; only a file that is truly absent may be created.
  if (auto bytes = read_codex_text(file, &error)) text = std::move(*bytes);
  else if (present(file) || errno != ENOENT) return std::unexpected(fmt::format("cannot read {}: {}", file.string(), error));
  auto cleaned = codex_without_kivo(text, file.string(), "update");
  if (!cleaned) return std::unexpected(cleaned.error());
  std::string next = *cleaned;
  // Leaves one blank line before the entry: "a = 1" gets two newlines, "a = 1\n" gets one more. An
  // empty file gets none.
  if (!next.empty()) {
    if (next.back() != '\n') next += '\n';
    next += '\n';
  }
  next += toml_entry(exe);
  // The finished text is parsed again before it is written. Unless it is valid and yields exactly
  // exe, the user's file stays as it was.
  auto check = toml_kivo(next);
  if (!check || !*check || **check != exe)
    return std::unexpected(
        fmt::format("cannot add kivo to {} safely; add it by hand with the snippet below", file.string()));
  if (auto w = write_with_backup(file, next, paths.backups); !w) return std::unexpected(w.error());
  return std::string("Connected: the Codex CLI and the Codex app can use kivo (restart the Codex app).");
}

Text codex_uninstall(const Paths& paths) {
  const fs::path& file = paths.codex_config;
  auto text = read_codex_text(file);
  if (!text) return std::string("kivo was not connected.");
  auto cleaned = codex_without_kivo(*text, file.string(), "remove");
  if (!cleaned) return std::unexpected(cleaned.error());
  if (*cleaned == *text) return std::string("kivo was not connected.");
  if (auto w = write_with_backup(file, *cleaned, paths.backups); !w) return std::unexpected(w.error());
  return std::string("Disconnected.");
}

// The command set for kivo in Codex, or nullopt if there is none. An empty string means that an
// entry exists without a readable command; status then shows it as connected but not current.
std::optional<std::string> codex_command(const Paths& paths) {
  auto text = read_codex_text(paths.codex_config);
  if (!text) return std::nullopt;
  auto kivo = toml_kivo(*text);
  if (kivo) return *kivo;
  // A file the TOML reader refuses is still read for kivo's own block, line by line.
  auto block = toml_block(*text);
  if (!block) return std::nullopt;
  std::string_view body = std::string_view(*text).substr(block->first, block->second - block->first);
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, (nl == std::string_view::npos ? body.size() : nl) - pos);
    pos = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view t = text::trim(line);
    if (!t.starts_with("command")) continue;
    std::string_view rest = text::trim(t.substr(7));
    // The key must be followed by an equals sign, so a line like command_extra = "x" is passed
    // over.
    if (rest.empty() || rest.front() != '=') continue;
    std::string value(text::trim(rest.substr(1)));
    // A double-quoted value is normally a JSON string too, so its escapes are decoded that way.
    // Others only lose their outer quotes: '/opt/kivo' gives /opt/kivo.
    if (auto parsed = kivo::json::parse_outside(value); parsed && parsed->is_string()) return parsed->get<std::string>();
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
    return value;
  }
  return std::string();
}

// The server entry in the form each agent expects. OpenCode takes program and argument in one
// command array; the others keep them apart as command and args.
json entry_for(Agent a, const std::string& exe) {
  switch (a) {
    case Agent::ClaudeCode:
      return {{"type", "stdio"}, {"command", exe}, {"args", args_mcp()}, {"env", json::object()}};
    case Agent::OpenCode: return {{"type", "local"}, {"command", json::array({exe, "mcp"})}, {"enabled", true}};
    case Agent::VsCode: return {{"type", "stdio"}, {"command", exe}, {"args", args_mcp()}};
    default: return {{"command", exe}, {"args", args_mcp()}};
  }
}

Text json_uninstall(Agent a, const Paths& paths) {
  auto removed = remove_json(paths.config_file(a), container_of(a), paths.backups);
  if (!removed) return std::unexpected(removed.error());
  return std::string(*removed ? "Disconnected." : "kivo was not connected.");
}

}  // namespace

// Connects one agent and returns the message to show. exe is the program the agent will start;
// status later compares it character by character, so both must be given the same path.
Text install(Agent a, const Paths& paths, const std::string& exe) {
  switch (a) {
    case Agent::Codex: return codex_install(paths, exe);
    case Agent::Gemini:
    case Agent::Cursor:
    case Agent::VsCode:
    case Agent::ClaudeDesktop: {
      if (auto m = merge_json(paths.config_file(a), container_of(a), entry_for(a, exe), true, paths.backups); !m)
        return std::unexpected(m.error());
      switch (a) {
        case Agent::Gemini: return std::string("Connected: Gemini CLI can use kivo (new sessions).");
        case Agent::Cursor: return std::string("Connected: Cursor can use kivo (it may ask you to enable the server).");
        case Agent::VsCode:
          return std::string("Connected: VS Code can use kivo (agent mode; start the server from its MCP list).");
        default: return std::string("Connected: restart the Claude app to load kivo.");
      }
    }
    case Agent::OpenCode: {
      // Only the extension changes, so this looks for opencode.jsonc beside opencode.json. If it
      // exists nothing is written, because its comments would not survive being parsed and written
      // back.
      fs::path jsonc = paths.opencode_config;
      jsonc.replace_extension(".jsonc");
      if (present(jsonc))
        return std::unexpected(
            fmt::format("{} uses comments (JSONC); add kivo by hand with the snippet below", jsonc.string()));
      // Must be taken before merge_json, which creates the file. The schema member is added only
      // to a file made here, and a failure to add it does not undo the connection.
      const bool existed = present(paths.opencode_config);
      if (auto m = merge_json(paths.opencode_config, "mcp", entry_for(a, exe), true, paths.backups); !m)
        return std::unexpected(m.error());
      if (!existed) {
        if (auto doc = read_json(paths.opencode_config); doc && *doc && (*doc)->is_object()) {
          (**doc)["$schema"] = kOpenCodeSchema;
          (void)fsops::atomic_write_through(paths.opencode_config, pretty(**doc));
        }
      }
      return std::string("Connected: OpenCode can use kivo (new sessions).");
    }
    case Agent::ClaudeCode: {
      // When claude is found its result is final: a failed run is reported and the JSON file is
      // not tried.
      if (auto claude = paths.which("claude")) {
        (void)run_claude(*claude, {"mcp", "remove", "--scope", "user", "kivo"}, paths.search_path);
        // The remove above clears an earlier entry, and its result is ignored because there may be
        // none. The "--" ends claude's own options, so exe and "mcp" are taken as the server's
        // command line.
        auto r = run_claude(*claude, {"mcp", "add", "--scope", "user", "kivo", "--", exe, "mcp"}, paths.search_path);
        if (!r.started) return std::unexpected(fmt::format("cannot run claude: {}", r.error));
        if (!(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0))
          return std::unexpected(fmt::format("claude mcp add failed: {}", text::trim(valid_utf8(r.err))));
        return std::string("Connected: Claude Code can use kivo in every project (new sessions).");
      }
      if (present(paths.claude_code_config)) {
        // create is false, so the merge itself also refuses to make this file if it vanishes after
        // the check above.
        if (auto m = merge_json(paths.claude_code_config, "mcpServers", entry_for(a, exe), false, paths.backups); !m)
          return std::unexpected(m.error());
        return std::string("Connected: Claude Code can use kivo (new sessions).");
      }
      return std::unexpected(std::string("Claude Code was not found on this computer. Install it, or copy the command below."));
    }
  }
  return std::unexpected(std::string("unknown agent"));
}

// Having nothing to remove is a success with its own message, not an error. Without claude on the
// search path, Claude Code's file is edited like that of the JSON agents.
Text uninstall(Agent a, const Paths& paths) {
  if (a == Agent::Codex) return codex_uninstall(paths);
  if (a == Agent::ClaudeCode) {
    if (auto claude = paths.which("claude")) {
      auto r = run_claude(*claude, {"mcp", "remove", "--scope", "user", "kivo"}, paths.search_path);
      if (!r.started) return std::unexpected(fmt::format("cannot run claude: {}", r.error));
      if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) return std::string("Disconnected.");
      // Both outputs are searched because the message may be in either one. They are converted to
      // valid UTF-8 first, as the text may also be shown to the user.
      std::string joined = valid_utf8(r.err) + "\n" + valid_utf8(r.out);
      std::string l = lower(joined);
      if (l.find("no mcp server") != std::string::npos || l.find("not found") != std::string::npos)
        return std::string("kivo was not connected.");
      return std::unexpected(fmt::format("claude mcp remove failed: {}", text::trim(joined)));
    }
  }
  return json_uninstall(a, paths);
}

// Only reads, and does not fail: a configuration that cannot be read or parsed is shown as not
// connected.
AgentStatus status(Agent a, const Paths& paths, const std::string& exe) {
  AgentStatus s;
  s.id = std::string(id(a));
  s.name = std::string(name(a));
  const fs::path& file = paths.config_file(a);
  std::optional<std::string> cmd;
  if (a == Agent::Codex) {
    cmd = codex_command(paths);
  } else if (auto doc = read_json(file); doc && *doc) {
    cmd = json_server_command(**doc, container_of(a));
  }
  s.connected = cmd.has_value();
  // An entry that points to another path, such as an earlier location of the program, is connected
  // but not current.
  s.current = cmd && *cmd == exe;
  s.via = s.connected ? "mcp" : "";
  auto parent_exists = [&] { return file.has_parent_path() && present(file.parent_path()); };
  switch (a) {
    // Claude Code is judged by the file itself: its folder is by default the home directory, whose
    // presence says nothing. For agents with a settings folder of their own, that folder is
    // enough.
    case Agent::ClaudeCode: s.installed = paths.which("claude") || present(file); break;
    case Agent::Codex: s.installed = paths.which("codex") || paths.has_app("Codex.app") || present(file); break;
    case Agent::OpenCode: s.installed = paths.which("opencode") || present(file); break;
    case Agent::Gemini: s.installed = paths.which("gemini") || parent_exists(); break;
    case Agent::Cursor: s.installed = paths.has_app("Cursor.app") || paths.which("cursor") || parent_exists(); break;
    case Agent::VsCode:
      s.installed = paths.has_app("Visual Studio Code.app") || paths.which("code") || parent_exists();
      break;
    case Agent::ClaudeDesktop: s.installed = paths.has_app("Claude.app") || parent_exists(); break;
  }
  s.config_path = valid_utf8(file.string());
  auto [text, hint] = snippet(a, exe);
  s.snippet = std::move(text);
  s.snippet_hint = std::move(hint);
  if (auto c = command(a)) s.program = std::string(*c);
  return s;
}

// ---- Manual setup and links -------------------------------------------------------------

std::string shell_quote(std::string_view text) {
  const bool safe = !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == ':' || c == '@';
  });
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Keeps the same characters as JavaScript's encodeURIComponent and writes every other byte as %
// and two hex digits: "a b" gives a%20b, and é in UTF-8 gives %C3%A9. The cast to unsigned keeps
// bytes above 127 from being formatted as negative numbers.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
    if (keep) out.push_back(ch);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<std::string> install_link(Agent a, const std::string& exe) {
  // The replace handler matters because dump throws by default on a string that is not valid
  // UTF-8, and exe is a path that may hold any bytes.
  auto compact = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
  // Cursor takes the name as a query parameter and the configuration as base64. That still needs
  // percent-encoding, since +, / and = have a meaning in a link. VS Code takes one JSON object
  // that includes the name.
  if (a == Agent::Cursor)
    return fmt::format("cursor://{}/mcp/install?name=kivo&config={}", kCursorLinkHost,
                       percent_encode(base64::encode(compact(json{{"args", args_mcp()}, {"command", exe}}))));
  if (a == Agent::VsCode)
    return "vscode:mcp/install?" + percent_encode(compact(json{{"args", args_mcp()}, {"command", exe}, {"name", "kivo"}}));
  return std::nullopt;
}

// The text for manual setup and a hint on where it goes. status calls this for every agent,
// connected or not, and the error messages of install refer to it, so it must not depend on the
// user's files.
std::pair<std::string, std::string> snippet(Agent a, const std::string& exe) {
  const json servers = {{"mcpServers", {{"kivo", {{"args", args_mcp()}, {"command", exe}}}}}};
  switch (a) {
    case Agent::ClaudeCode:
      // exe is quoted here because this line is pasted into a shell: a path with a space would
      // otherwise split into two arguments.
      return {fmt::format("claude mcp add --scope user kivo -- {} mcp", shell_quote(exe)),
              "Run in a terminal (adds kivo for all your projects)."};
    case Agent::Codex:
      return {toml_entry(exe),
              "Add to ~/.codex/config.toml (the Codex CLI and the Codex app share it). Keep `env_vars`: Codex clears "
              "the environment of MCP servers."};
    case Agent::OpenCode:
      return {pretty(json{{"$schema", kOpenCodeSchema},
                          {"mcp", {{"kivo", {{"command", json::array({exe, "mcp"})}, {"enabled", true}, {"type", "local"}}}}}}),
              "Merge into ~/.config/opencode/opencode.json."};
    case Agent::Gemini: return {pretty(servers), "Merge into ~/.gemini/settings.json."};
    case Agent::Cursor:
      return {install_link(a, exe).value_or(""), "Open this link: Cursor asks to install the kivo MCP server."};
    case Agent::VsCode:
      return {install_link(a, exe).value_or(""), "Open this link: VS Code asks to install the kivo MCP server."};
    case Agent::ClaudeDesktop:
      return {pretty(servers),
              "Merge into claude_desktop_config.json (Claude \u203a Settings \u203a Developer \u203a Edit Config), then "
              "restart Claude."};
  }
  return {};
}

}  // namespace kivo::agents::install
