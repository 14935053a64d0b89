/*
 * Gets a host's token by running `gh` as a child process and reading its standard output through a
 * pipe. gh_run finds the tool, spawns it, then alternates between emptying the pipe and asking
 * whether the child has ended, until it exits or five seconds pass. gh_token checks the host
 * before the runner sees it and turns the run's outcome into a token or an error. The runner is a
 * parameter, so gh_token itself starts no process.
 */
#include "forge/accounts/gh.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "git/toolpath.hpp"
#include "platform/proc.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace kivo::forge::accounts {
namespace {

constexpr auto kDeadline = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(10);

// The application's environment with PATH replaced and prompts turned off.
std::vector<std::string> child_env(const std::string& path) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // Both names are left out here and added once below, so the child never sees two entries for
    // one of them.
    if (kv.starts_with("PATH=") || kv.starts_with("GH_PROMPT_DISABLED=")) continue;
    env.emplace_back(kv);
  }
  env.push_back("PATH=" + path);
  env.push_back("GH_PROMPT_DISABLED=1");
  return env;
}

// Reads until end of file, an error or, on a non-blocking descriptor, an empty pipe. The caller is
// not told which, so the child's end has to be learned from waitpid.
void drain(int fd, std::string& out) {
  char buf[4096];
  while (true) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // More than a token's worth of output is not a token anyway; keep reading so the
      // child never blocks on a full pipe, but stop growing.
      if (out.size() < 65536) out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace

GhRun gh_run(std::string_view host) {
  const auto& path = toolpath::user_path();
  auto exe = toolpath::which(path, "gh");
  if (!exe) return std::string("GitHub CLI (gh) is not installed");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fmt::format("cannot run gh: {}", std::strerror(errno));
  ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not carry O_CLOEXEC, so the child keeps its standard output while
  // both original pipe ends close on exec.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  proc::prepare_spawnattr(&attr);
  std::vector<std::string> args = {*exe, "auth", "token", "--hostname", std::string(host)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = child_env(path);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    ::close(out[0]);
    return fmt::format("cannot run gh: {}", std::strerror(rc));
  }
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (true) {
    drain(out[0], output);
    int status = 0;
    auto w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) & ~O_NONBLOCK);
      // Bytes written between the last drain and the exit are still in the pipe. The descriptor
      // blocks now, so this reads up to end of file, which the parent's own writing end, closed
      // above, no longer holds back.
      drain(out[0], output);
      ::close(out[0]);
      return GhOutput{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(output)};
    }
    if (w < 0 && errno != EINTR) {
      std::string why = std::strerror(errno);
      ::close(out[0]);
      return why;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::close(out[0]);
      // The killed child is still waited for, or it would stay behind as a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::string("gh auth token timed out");
    }
    std::this_thread::sleep_for(kPoll);
  }
}

FResult<std::string> gh_token(std::string_view host, const GhRunner& runner) {
  // The host becomes a command argument; a valid one cannot begin with "-" and so cannot be read
  // as an option.
  if (!valid_host(host)) return fail_with(ForgeError::bad(fmt::format("invalid host {}", host)));
  auto run = runner(host);
  if (auto* failure = std::get_if<std::string>(&run)) return fail_with(ForgeError::auth(*failure));
  const auto& done = std::get<GhOutput>(run);
  auto not_logged_in = [&] { return fail_with(ForgeError::auth(fmt::format("gh not logged in to {}", host))); };
  if (done.code != 0) return not_logged_in();
  // Drops the line end after the token. The result is a view into `run`, copied into a string on
  // return.
  auto token = text::trim_white(done.out);
  if (token.empty() || text::has_white(token)) return not_logged_in();
  return std::string(token);
}

}  // namespace kivo::forge::accounts
