#include "pty/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "platform/proc.hpp"

namespace kivo::pty {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// A message from the reader and the waiter to the output thread.
struct Chunk {
  std::string bytes;
};
struct EndOfOutput {};
struct ExitStatus {
  std::optional<std::int32_t> code;
};
using Msg = std::variant<Chunk, EndOfOutput, ExitStatus>;

// A bounded channel with many senders and one receiver: a sender blocks while it is full,
// and learns when the receiver has gone; the receiver learns when every sender has gone.
class MsgChan {
 public:
  explicit MsgChan(std::size_t capacity) : capacity_(capacity) {}

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    not_empty_.notify_all();
  }
  bool send(Msg msg) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return queue_.size() < capacity_ || receiver_gone_; });
    if (receiver_gone_) return false;
    queue_.push_back(std::move(msg));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }
  bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }

  enum class Got { value, timeout, closed };
  // Waits until `deadline` (forever when none) for a message.
  Got recv(std::optional<Clock::time_point> deadline, Msg& out) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !queue_.empty() || senders_ == 0; };
    if (deadline) {
      if (!not_empty_.wait_until(lock, *deadline, ready)) return Got::timeout;
    } else {
      not_empty_.wait(lock, ready);
    }
    if (queue_.empty()) return Got::closed;
    out = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return Got::value;
  }
  void close_receiver() {
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      queue_.clear();
    }
    not_full_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<Msg> queue_;
  const std::size_t capacity_;
  int senders_ = 0;
  bool receiver_gone_ = false;
};

// One sender's share of the channel; the last one gone closes it for the receiver.
class Sender {
 public:
  explicit Sender(std::shared_ptr<MsgChan> chan) : chan_(std::move(chan)) { chan_->add_sender(); }
  Sender(Sender&& o) noexcept : chan_(std::move(o.chan_)) {}
  Sender(const Sender&) = delete;
  ~Sender() {
    if (chan_) chan_->drop_sender();
  }
  MsgChan& operator*() const { return *chan_; }
  MsgChan* operator->() const { return chan_.get(); }

 private:
  std::shared_ptr<MsgChan> chan_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// How often a reader blocked on a quiet terminal checks whether its output thread is gone.
constexpr int kReaderCheckMs = 250;

void read_loop(Sender out, Fd fd, std::shared_ptr<Flow> flow) {
  name_thread("pty-read");
  // Non-blocking reads: a terminal hands out a few kilobytes per read, so one chunk gathers
  // what is there (up to 64 KiB) before it is sent, and the reader waits in poll only when
  // the terminal is quiet, which also lets it notice an output thread that has gone.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    flow->wait_ready();
    if (out->receiver_gone()) return;
    std::size_t filled = 0;
    bool ended = false;
    while (filled < buffer.size()) {
      ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
      if (n > 0) {
        filled += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // End of file, or EIO once no process holds the terminal open any more.
      ended = true;
      break;
    }
    if (filled > 0 && !out->send(Chunk{buffer.substr(0, filled)})) return;
    if (ended) {
      out->send(EndOfOutput{});
      return;
    }
    if (filled > 0) continue;
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, kReaderCheckMs);
    if (ready < 0 && errno != EINTR) {
      out->send(EndOfOutput{});
      return;
    }
  }
}

void wait_loop(Sender out, pid_t child, std::shared_ptr<procgroup::Leader> leader) {
  name_thread("pty-wait");
  int status = 0;
  pid_t reaped = -1;
  auto reap = [&] {
    do reaped = ::waitpid(child, &status, 0);
    while (reaped == -1 && errno == EINTR);
  };
  if (leader) {
    // Wait for the exit without reaping: a hang-up in progress still needs the pid.
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    while (r == -1 && errno == EINTR);
    leader->reap_when_free(reap);
  } else {
    reap();
  }
  std::optional<std::int32_t> code;
  if (reaped == child && WIFEXITED(status)) code = WEXITSTATUS(status);
  out->send(ExitStatus{code});
}

void emit_loop(std::shared_ptr<MsgChan> chan, Sink sink, std::unique_ptr<FgProbe> probe,
               std::shared_ptr<SessionMeta> meta, std::shared_ptr<Flow> flow) {
  name_thread("pty-emit");
  std::string pending;
  pending.reserve(kReadChunk);
  Utf8Decoder decoder;
  std::optional<std::optional<std::int32_t>> exit_status;
  bool end = false;
  std::optional<Clock::time_point> exit_at;

  auto flush = [&] {
    if (pending.empty()) return;
    std::string text = decoder.push(pending);
    pending.clear();
    if (text.empty()) return;
    if (auto title = osc_title(text)) {
      std::lock_guard lock(meta->title_mutex);
      meta->title = std::move(*title);
    }
    flow->produced(utf16_len(text));
    sink(PtyEvent::text(std::move(text)));
  };
  auto apply = [&](const FgProbe::Seen& seen) {
    meta->set_fg(seen.name, seen.shell);
    sink(PtyEvent::fg(seen.name, seen.shell));
  };
  auto handle = [&](Msg& msg) {
    if (auto* c = std::get_if<Chunk>(&msg)) {
      pending += c->bytes;
      if (pending.size() >= kFlushBytes) flush();
    } else if (std::holds_alternative<EndOfOutput>(msg)) {
      end = true;
    } else {
      exit_status = std::get<ExitStatus>(msg).code;
      if (!exit_at) exit_at = Clock::now();
      flow->close();
    }
  };

  for (;;) {
    Msg msg;
    MsgChan::Got got;
    if (exit_at) {
      got = chan->recv(*exit_at + kExitLinger, msg);
    } else if (probe) {
      for (;;) {
        got = chan->recv(Clock::now() + kIdleProbe, msg);
        if (got != MsgChan::Got::timeout) break;
        if (auto seen = probe->poll(true)) apply(*seen);
      }
    } else {
      got = chan->recv(std::nullopt, msg);
    }
    if (got != MsgChan::Got::value) break;

    auto deadline = Clock::now() + kBatchWindow;
    handle(msg);
    bool finished = end && exit_status;
    while (!finished) {
      got = chan->recv(deadline, msg);
      if (got == MsgChan::Got::timeout) break;
      if (got == MsgChan::Got::closed) {
        end = true;
        break;
      }
      handle(msg);
      finished = end && exit_status;
    }
    flush();
    if (end && exit_status) break;
    if (end && !exit_status && got == MsgChan::Got::closed) break;
    if (!exit_status && probe)
      if (auto seen = probe->poll(false)) apply(*seen);
  }
  probe.reset();
  flush();
  flow->close();
  if (!decoder.carry.empty()) sink(PtyEvent::text("\xEF\xBF\xBD"));
  meta->alive.store(false);
  chan->close_receiver();
  sink(PtyEvent::exit(exit_status ? *exit_status : std::nullopt));
}

void write_loop(std::shared_ptr<InputChan> input, Fd fd, std::shared_ptr<SessionMeta> meta) {
  name_thread("pty-write");
  while (auto chunk = input->recv()) {
    std::string_view rest = *chunk;
    bool failed = false;
    while (!rest.empty()) {
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The reader made the shared descriptor non-blocking: wait until the terminal
        // takes input again.
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
          failed = true;
          break;
        }
        continue;
      }
      if (n <= 0) {
        failed = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failed) break;
  }
  // Later input is refused from here on.
  input->close();
  auto deadline = Clock::now() + kWriterLinger;
  while (meta->alive.load() && Clock::now() < deadline) std::this_thread::sleep_for(kWriterPoll);
}

// Builds the NUL-terminated arrays the child needs before fork: nothing may allocate there.
struct ExecArgs {
  std::vector<std::string> storage;
  std::vector<char*> argv, envp;
  ExecArgs(const ShellCommand& c) {
    storage.reserve(c.args.size() + c.env.size());
    for (const auto& a : c.args) storage.push_back(a);
    for (const auto& [k, v] : c.env) storage.push_back(k + "=" + v);
    for (std::size_t i = 0; i < c.args.size(); ++i) argv.push_back(storage[i].data());
    argv.push_back(nullptr);
    for (std::size_t i = c.args.size(); i < storage.size(); ++i) envp.push_back(storage[i].data());
    envp.push_back(nullptr);
  }
};

template <typename F>
Status start_thread(const char* what, F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(fmt::format("{}: {}", what, e.code().message()));
  }
}

}  // namespace

Master::~Master() {
  if (fd_ >= 0) ::close(fd_);
}

Status Master::resize(std::uint16_t cols, std::uint16_t rows) {
  winsize ws{};
  ws.ws_col = std::max<std::uint16_t>(cols, 1);
  ws.ws_row = std::max<std::uint16_t>(rows, 1);
  if (::ioctl(fd_, TIOCSWINSZ, &ws) != 0) return fail(errno_text(errno));
  return {};
}

std::optional<pid_t> Master::foreground() const {
  pid_t g = ::tcgetpgrp(fd_);
  if (g < 0) return std::nullopt;
  return g;
}

void PtyProcess::kill(procgroup::KeptDone done, std::chrono::milliseconds grace) {
  bool signalled = false;
  if (!killed.exchange(true) && meta && meta->alive.load()) {
    std::optional<pid_t> fg;
    {
      std::lock_guard lock(master_mutex);
      if (master) fg = master->foreground();
    }
    if (leader) {
      if (auto hold = leader->hold()) {
        signalled = true;
        procgroup::hang_up_session(std::move(*hold), leader->id(), fg, grace, std::move(done));
      }
    } else {
      std::lock_guard lock(killer_mutex);
      if (killer) ::kill(*killer, SIGHUP);
    }
  }
  if (!signalled && done) done({});
  if (flow) flow->close();
  {
    std::lock_guard lock(writer_mutex);
    if (writer) writer->close();
    writer.reset();
  }
  std::unique_ptr<Master> dropped;
  {
    std::lock_guard lock(master_mutex);
    dropped = std::move(master);
  }
}

Result<std::unique_ptr<PtyProcess>> spawn_process_with_flow(const ShellCommand& command, std::uint16_t cols,
                                                            std::uint16_t rows, std::shared_ptr<Flow> flow, Sink sink) {
  // 1-2. The pair and the child, which leads a new session with the slave as its terminal.
  // The child is started with posix_spawn rather than fork: the desktop process is large
  // (GTK, WebKit), and copying its page tables for a child that only execs took 10-15 ms
  // of every new terminal.
  ExecArgs exec(command);
  Fd master_owned(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master_owned.get() < 0) return fail(fmt::format("cannot open pty: {}", errno_text(errno)));
  int master_fd = master_owned.get();
  char slave_name[128];
  if (::grantpt(master_fd) != 0 || ::unlockpt(master_fd) != 0 || ::ptsname_r(master_fd, slave_name, sizeof slave_name) != 0)
    return fail(fmt::format("cannot open pty: {}", errno_text(errno)));
  winsize ws{};
  ws.ws_col = std::max<std::uint16_t>(cols, 1);
  ws.ws_row = std::max<std::uint16_t>(rows, 1);
  ::ioctl(master_fd, TIOCSWINSZ, &ws);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_init(&actions);
  // A new session first; the slave, opened by the session leader without O_NOCTTY, then
  // becomes its controlling terminal, as forkpty's login_tty makes it.
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  proc::prepare_spawnattr(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, slave_name, O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
  // Descriptors of the application (other terminals among them) stay out of the shell.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = -1;
  int spawned = ::posix_spawn(&child, command.program.c_str(), &actions, &attr, exec.argv.data(), exec.envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (spawned != 0) return fail(fmt::format("cannot start shell: {}", errno_text(spawned)));

  auto process = std::make_unique<PtyProcess>();
  // From here on, a failure drops `process`, whose kill hangs the child up.
  process->pid = static_cast<std::uint32_t>(child);
  process->leader = std::make_shared<procgroup::Leader>(child);
  process->killer = child;
  process->flow = flow;
  auto master = std::make_unique<Master>(master_owned.release());

  // 5-6.
  Fd read_fd(::fcntl(master->fd(), F_DUPFD_CLOEXEC, 0));
  if (read_fd.get() < 0) return fail(fmt::format("cannot read pty: {}", errno_text(errno)));
  Fd write_fd(::fcntl(master->fd(), F_DUPFD_CLOEXEC, 0));
  if (write_fd.get() < 0) return fail(fmt::format("cannot write pty: {}", errno_text(errno)));

  // 7.
  auto meta = std::make_shared<SessionMeta>();
  meta->alive.store(true);
  process->meta = meta;
  process->master = std::move(master);

  // 8-10.
  auto chan = std::make_shared<MsgChan>(kMsgCapacity);
  {
    Sender reader_side(chan);
    auto started = start_thread("cannot start reader", [out = std::move(reader_side), fd = std::move(read_fd), flow]() mutable {
      read_loop(std::move(out), std::move(fd), flow);
    });
    if (!started) {
      chan->close_receiver();
      return fail(started.error());
    }
  }
  {
    Sender waiter_side(chan);
    auto started = start_thread("cannot start waiter",
                                [out = std::move(waiter_side), child, leader = process->leader]() mutable {
                                  wait_loop(std::move(out), child, leader);
                                });
    if (!started) {
      chan->close_receiver();
      return fail(started.error());
    }
  }

  // 11.
  std::unique_ptr<FgProbe> probe;
  int probe_fd = ::fcntl(process->master->fd(), F_DUPFD_CLOEXEC, 0);
  if (probe_fd >= 0) probe = std::make_unique<FgProbe>(probe_fd, child);

  // 12.
  auto started = start_thread("cannot start emitter", [chan, sink = std::move(sink), probe = std::move(probe), meta,
                                                       flow]() mutable {
    emit_loop(std::move(chan), std::move(sink), std::move(probe), std::move(meta), std::move(flow));
  });
  if (!started) {
    chan->close_receiver();
    return fail(started.error());
  }

  // 13-14.
  auto input = std::make_shared<InputChan>();
  started = start_thread("cannot start writer", [input, fd = std::move(write_fd), meta]() mutable {
    write_loop(std::move(input), std::move(fd), std::move(meta));
  });
  if (!started) return fail(started.error());
  process->writer = input;
  return process;
}

}  // namespace kivo::pty
