// Terminal throughput: a process writes N bytes into a pseudo-terminal; ours delivers them
// through the session's output pipeline (reader, batching, UTF-8 decoding, flow gate) to a
// consumer thread that acknowledges what it took, as the window does; the baseline is a
// minimal reader of the raw pseudo-terminal. Same command, same bytes; medians compared.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pty/process.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string script(std::uint64_t bytes) { return fmt::format("head -c {} /dev/zero | tr '\\000' a", bytes); }

// The baseline: forkpty, then read until the terminal closes.
double raw(std::uint64_t bytes) {
  std::string cmd = script(bytes);
  int fd;
  winsize ws{24, 80, 0, 0};
  auto begun = Clock::now();
  pid_t pid = ::forkpty(&fd, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  std::vector<char> buf(65536);
  std::uint64_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) got += static_cast<std::uint64_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  int status;
  ::waitpid(pid, &status, 0);
  ::close(fd);
  auto took = seconds(Clock::now() - begun);
  if (got != bytes) std::fprintf(stderr, "baseline read %llu of %llu bytes\n", (unsigned long long)got, (unsigned long long)bytes);
  return took;
}

// Ours: the session's pipeline, with a consumer thread that acknowledges each batch.
double pipeline(std::uint64_t bytes) {
  using namespace kivo;
  std::mutex m;
  std::condition_variable cv;
  std::deque<pty::PtyEvent> queue;
  bool exited = false;
  auto flow = std::make_shared<pty::Flow>(pty::kHighWater, pty::kLowWater);
  pty::ShellCommand command{"/bin/sh", {"/bin/sh", "-c", script(bytes)}, "/", {{"PATH", "/usr/bin:/bin"}}};
  auto begun = Clock::now();
  auto process = pty::spawn_process_with_flow(command, 80, 24, flow, [&](const pty::PtyEvent& e) {
    {
      std::lock_guard lock(m);
      queue.push_back(e);
    }
    cv.notify_one();
  });
  if (!process) {
    std::fprintf(stderr, "spawn failed: %s\n", process.error().c_str());
    std::exit(1);
  }
  std::uint64_t units = 0;
  while (!exited) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !queue.empty(); });
    auto e = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    if (e.kind == pty::PtyEvent::Kind::data) {
      auto n = pty::utf16_len(e.data);
      units += n;
      flow->ack(n);
    } else if (e.kind == pty::PtyEvent::Kind::exit) {
      exited = true;
    }
  }
  auto took = seconds(Clock::now() - begun);
  if (units != bytes) std::fprintf(stderr, "pipeline delivered %llu of %llu units\n", (unsigned long long)units, (unsigned long long)bytes);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = 200;
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mb") mb = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs") runs = std::atoi(argv[++i]);
  }
  std::uint64_t bytes = mb * 1'000'000;
  std::vector<double> ours, base;
  raw(bytes / 10);
  pipeline(bytes / 10);
  for (int r = 0; r < runs; ++r) {
    base.push_back(raw(bytes));
    ours.push_back(pipeline(bytes));
  }
  double o = median(ours), b = median(base);
  std::printf("pty_throughput kivo median_s=%.3f mb_per_s=%.1f runs=%d\n", o, mb / o, runs);
  std::printf("pty_throughput baseline median_s=%.3f mb_per_s=%.1f\n", b, mb / b);
  // Throughput is bytes over time, so the throughput ratio is the baseline's time over ours.
  double ratio = b / o;
  std::printf("pty_throughput ratio=%.3f (throughput of kivo / baseline; goal >= 0.8: %s)\n", ratio,
              ratio >= 0.8 ? "met" : "missed");
  return 0;
}
