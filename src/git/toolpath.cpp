/*
 * Learns the PATH that a login shell sets up, by running that shell with a command that prints it,
 * and looks programs up in such a list. The work sits behind a once flag: the background thread or
 * the first caller does it, and others wait. A failed probe leaves its text under a separate
 * mutex, and the result is then built from the fallback directories and the process's own PATH
 * alone. Once built, the string is not written again.
 */
#include "git/toolpath.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "files/project.hpp"
#include "platform/proc.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::toolpath {
namespace {

constexpr std::string_view kBegin = "__KIVO_PATH_BEGIN__";
constexpr std::string_view kEnd = "__KIVO_PATH_END__";
constexpr const char* kDefaultShell = "/bin/zsh";
// Startup files that wait for input must not hold up every tool for long.
constexpr auto kShellWait = std::chrono::seconds(5);
// A PATH is short; anything beyond this is a startup file printing without end.
constexpr std::size_t kMaxOutput = 1'048'576;
// Order matters: these go in front of the shell's PATH, so a program found here wins over one of
// the same name there. They are added without a check that they exist.
constexpr const char* kFallback[] = {"~/.local/bin", "/opt/homebrew/bin", "/usr/local/bin",
                                     "~/.npm-global/bin", "~/.bun/bin", "~/.volta/bin"};

// call_once orders the write of g_resolved before user_path() returns, so that string needs no
// mutex. g_failed has one because probe_failed() can be called while the probe is still running.
std::once_flag g_once;
std::string g_resolved;
std::mutex g_failed_mutex;
std::optional<std::string> g_failed;

std::optional<std::string> home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::string(h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

void compute() {
  auto shell = detail::choose_shell();
  auto probe = detail::probe(shell);
  if (probe.failure) {
    std::fprintf(stderr, "kivo: %s; tools use the default PATH. %s\n", probe.failure->c_str(),
                 std::string(kHint).c_str());
    std::lock_guard lock(g_failed_mutex);
    g_failed = probe.failure;
  }
  g_resolved = detail::build(home_dir(), probe.path, detail::env_text("PATH"));
}

}  // namespace

namespace detail {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

std::string choose_shell() {
  auto exists = [](const char* p) {
    struct stat st {};
    return p && *p && ::stat(p, &st) == 0;
  };
  if (auto s = env_text("SHELL"); s && exists(s->c_str())) return *s;
  // Without $SHELL (a session started outside a login), the account's own login shell is the
  // one whose startup files set the user's PATH; a fixed default would skip them.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && exists(pw->pw_shell)) return pw->pw_shell;
  return kDefaultShell;
}

// Startup files may print around the answer: from "hi", the begin marker, "/bin:/usr/bin", the end
// marker and "bye", only "/bin:/usr/bin" is kept. The end marker must follow the begin marker, and
// blank text between them counts as no PATH.
std::optional<std::string> between_markers(std::string_view out) {
  auto b = out.find(kBegin);
  if (b == std::string_view::npos) return std::nullopt;
  auto rest = out.substr(b + kBegin.size());
  auto e = rest.find(kEnd);
  if (e == std::string_view::npos) return std::nullopt;
  auto path = std::string(text::trim(rest.substr(0, e)));
  if (path.empty()) return std::nullopt;
  return path;
}

// The first occurrence of a directory keeps its place. With home "/home/u", shell PATH
// "/usr/bin:/usr/local/bin" and own PATH "/bin:.:/usr/bin", the six fallbacks come first, then
// "/usr/bin" and "/bin"; the repeats and "." are dropped.
std::string build(const std::optional<std::string>& home, const std::optional<std::string>& shell_path,
                  const std::optional<std::string>& own_path) {
  std::vector<std::string> list;
  auto add = [&](std::string entry) {
    // A relative entry would be looked up from whatever folder a tool runs in, such as a
    // project's node_modules/.bin: never part of the tool path.
    if (entry.empty() || entry[0] != '/') return;
    for (const auto& e : list)
      if (e == entry) return;
    list.push_back(std::move(entry));
  };
  for (const char* f : kFallback) {
    std::string_view e = f;
    if (e.starts_with("~/")) {
      if (!home) continue;
      add((std::filesystem::path(*home) / std::string(e.substr(2))).string());
    } else {
      add(std::string(e));
    }
  }
  auto add_path = [&](const std::string& path) {
    std::size_t start = 0;
    // The bound includes the end of the string, so "/a:" gives "/a" and an empty piece, which
    // add() drops; start then becomes 4 and ends the loop.
    while (start <= path.size()) {
      auto colon = path.find(':', start);
      if (colon == std::string::npos) colon = path.size();
      add(std::string(text::trim(std::string_view(path).substr(start, colon - start))));
      start = colon + 1;
    }
  };
  if (shell_path) add_path(*shell_path);
  if (own_path) add_path(*own_path);
  std::string out;
  for (const auto& e : list) {
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

Probe probe(const std::string& shell) {
  Probe result;
  std::string command = fmt::format("printf '%s%s%s' '{}' \"$PATH\" '{}'", kBegin, kEnd);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.failure = fmt::format("cannot start the login shell {} to read its PATH: {}", shell, std::strerror(errno));
    return result;
  }
  // The environment minus the variables that would make an agent's CLI inside the
  // startup files believe it runs nested.
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    auto name = kv.substr(0, kv.find('='));
    if (name == "CLAUDECODE" || name == "CLAUDE_CODE_ENTRYPOINT" || name == "CLAUDE_CODE_SSE_PORT") continue;
    env_store.emplace_back(kv);
  }
  // Pointers are taken only once env_store is complete: growing the vector moves its strings, and
  // the text of a short one moves with it.
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Both pipe ends close on exec, while the copy made on descriptor 1 stays open, so the shell
  // holds the write end only as its standard output.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  proc::prepare_spawnattr(&attr);
  std::string a0 = shell, a1 = "-ilc";
  char* argv[] = {a0.data(), a1.data(), command.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, shell.c_str(), &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    result.failure = fmt::format("cannot start the login shell {} to read its PATH: {}", shell, std::strerror(rc));
    return result;
  }

  // Shared because probe() may return on a timeout while the reader still runs; the thread's copy
  // keeps the promise alive until it sets the value. A future taken from a promise does not block
  // when destroyed.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  try {
    std::thread([fd = fds[0], promise] {
      pthread_setname_np(pthread_self(), "kivo-shell-path");
      std::string out;
      char buf[65536];
      while (out.size() < kMaxOutput) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxOutput - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
      promise->set_value(std::move(out));
    }).detach();
  } catch (const std::system_error& e) {
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    result.failure = fmt::format("cannot read the login shell's PATH: {}", e.what());
    return result;
  }
  // The answer arrives at end of output, at the size cap or on a read error, not when the end
  // marker is seen.
  bool arrived = future.wait_for(kShellWait) == std::future_status::ready;
  ::kill(pid, SIGKILL);
  // Until it is reaped here, a shell that has already exited keeps its process id, so the kill
  // above cannot hit another process.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!arrived) {
    result.failure = fmt::format("the login shell {} did not report its PATH within {} s", shell, kShellWait.count());
    return result;
  }
  auto path = between_markers(project::lossy(future.get()));
  if (!path) {
    result.failure = fmt::format("the login shell {} reported no PATH", shell);
    return result;
  }
  result.path = std::move(path);
  return result;
}

}  // namespace detail

void warm_up() {
  try {
    std::thread([] {
      // Linux keeps at most 15 characters of a thread's name, too few for "kivo-path-warm-up".
      pthread_setname_np(pthread_self(), "kivo-path-warm");
      user_path();
    }).detach();
  } catch (...) {
    // The first real caller learns the tool path instead.
  }
}

const std::string& user_path() {
  std::call_once(g_once, compute);
  return g_resolved;
}

std::optional<std::string> probe_failed() {
  std::lock_guard lock(g_failed_mutex);
  return g_failed;
}

std::optional<std::string> which(std::string_view dirs, std::string_view name) {
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto colon = dirs.find(':', start);
    if (colon == std::string_view::npos) colon = dirs.size();
    auto entry = dirs.substr(start, colon - start);
    start = colon + 1;
    if (entry.empty() || entry[0] != '/') continue;
    std::string candidate = (std::filesystem::path(std::string(entry)) / std::string(name)).string();
    struct stat st {};
    // Any one execute bit is enough: mode 0755 or 0100 passes, 0644 does not. A directory or a
    // missing file moves the search on to the next entry.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kivo::toolpath
