#pragma once
// Runs a program to its end for a test: arguments without a shell, the environment of the
// test changed by the call, standard input fed from a string, standard output and error
// captured, and a deadline after which the child is killed instead of hanging the suite.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kivo::testing {

struct RunResult {
  int exit_code = -1;  // -1 when the child ended by a signal, was killed or never started
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> env;    // "NAME=value" entries, replacing inherited ones of the same name
  std::vector<std::string> unset;  // names removed from the inherited environment
  std::string input;               // standard input
  int seconds = 20;                // deadline
  std::filesystem::path cwd;       // working folder; the test's own when empty
};

namespace detail {

inline bool named(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

inline std::vector<std::string> child_env(const RunOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool dropped = false;
    for (const auto& x : o.env) dropped = dropped || named(v, x.substr(0, x.find('=')));
    for (const auto& x : o.unset) dropped = dropped || named(v, x);
    if (!dropped) env.push_back(std::move(v));
  }
  env.insert(env.end(), o.env.begin(), o.env.end());
  return env;
}

// Writes to a child that may have ended without reading all of its input: the write
// fails with EPIPE instead of SIGPIPE ending the test program. The signal is blocked only
// around the write, so children never inherit the block.
inline ssize_t write_quietly(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, size);
  if (n < 0 && errno == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    errno = EPIPE;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

}  // namespace detail

// Runs `argv` (argv[0] looked up on PATH) as `o` says and answers what it did.
inline RunResult run(const std::vector<std::string>& argv, const RunOptions& o) {
  RunResult r;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return r;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    r.err = "cannot make pipes";
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
  std::vector<std::string> env = detail::child_env(o);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (rc != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    r.err = "cannot start " + argv[0];
    return r;
  }

  // Feed and drain in one loop, so a child that writes much before it reads never blocks.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::size_t fed = 0;
  int in_fd = in[1];
  if (o.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A reader that went away (POLLERR or POLLHUP without POLLOUT) takes no more input.
      bool done = !(fds[2].revents & POLLOUT);
      if (!done) {
        ssize_t n = detail::write_quietly(in_fd, o.input.data() + fed, o.input.size() - fed);
        if (n > 0) fed += static_cast<std::size_t>(n);
        done = n < 0 ? errno != EAGAIN && errno != EINTR : fed == o.input.size();
      }
      if (done) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0) ::close(fd);

  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (r.timed_out || std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(5000);
  }
  if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

// Runs `argv` with `extra_env` ("NAME=value", replacing inherited ones), feeding `input`;
// kills it when it outlives `seconds`.
inline RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                     const std::string& input = "", int seconds = 20) {
  return run(argv, RunOptions{.env = extra_env, .input = input, .seconds = seconds});
}

// A shell command line, run by /bin/sh -c the same way (in `cwd` when one is given).
inline RunResult shell(const std::string& command, const std::filesystem::path& cwd = {}, int seconds = 60) {
  return run({"/bin/sh", "-c", command}, RunOptions{.seconds = seconds, .cwd = cwd});
}

}  // namespace kivo::testing
