// The process entry in a child process of the real executable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs the executable with `args`, stdin empty, and fails the test after `timeout`.
Outcome run_binary(const std::vector<std::string>& args, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    unsetenv("KIVO_HEADLESS");
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv;
    std::string bin = KIVO_DESKTOP_BIN;
    argv.push_back(bin.data());
    for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome o;
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
    close(fd);
  };
  std::thread t1(drain, out_pipe[0], std::ref(o.out));
  std::thread t2(drain, err_pipe[0], std::ref(o.err));
  auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child did not end in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  t1.join();
  t2.join();
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

TEST(Entry, SheetWorkerFlagWithoutModeOneExitsTwoSilently) {
  const std::vector<std::vector<std::string>> cases = {
      {"--kivo-sheet-worker"},
      {"--kivo-sheet-worker", "2"},
      {"--kivo-sheet-worker", ""},
      {"--kivo-sheet-worker", "1 "},
      {"--kivo-sheet-worker", "0", "1"},
  };
  for (const auto& args : cases) {
    Outcome o = run_binary(args);
    std::string shown = args.size() > 1 ? args[1] : "(none)";
    EXPECT_EQ(o.code, 2) << shown;
    EXPECT_EQ(o.out, "") << shown;
    EXPECT_EQ(o.err, "") << shown;
  }
}

}  // namespace
