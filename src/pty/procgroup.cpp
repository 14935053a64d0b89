/*
 * Reads process ids, sessions, groups and start times from /proc and system calls, and uses them
 * to end a terminal's session or the jobs it left behind. hang_up_session sends SIGHUP on the
 * caller's thread, then moves its Hold into a detached thread that polls, sends SIGKILL and
 * reports survivors. While that Hold lives, reap_when_free stays blocked, so the leader's pid is
 * not freed through it. PENDING counts the hang-ups under way. stop_kept waits on the caller's
 * thread instead and matches session and start time before each signal.
 */
#include "pty/procgroup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <sstream>
#include <thread>

#include "platform/diag.hpp"
#include "platform/utf8.hpp"
#include "platform/text.hpp"

namespace kivo::procgroup {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A process that ends while its file is read answers ESRCH: it is gone.
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<std::string> proc_file(pid_t pid, const char* name) {
  return read_file("/proc/" + std::to_string(pid) + "/" + name);
}

namespace {

// The stat line after the command name, which may itself hold ")" and spaces.
std::optional<std::string> stat_tail(pid_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The last ")" ends the name: "7 (a) b) S 1" gives " S 1", where the first one would give " b) S
  // 1".
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  return text->substr(close + 1);
}

template <typename T>
std::optional<T> parse_decimal(std::string_view s, bool allow_plus) {
  if (allow_plus && s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be digits, so /proc entries such as "self" or "12a" are not taken for
  // pids.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Sleeps the whole duration; a signal does not cut it short.
void sleep_full(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// waitid without reaping: whether the leader has exited (or cannot be waited for).
bool leader_ended(pid_t id) {
  siginfo_t info{};
  for (;;) {
    // With WNOHANG, waitid also returns 0 when nothing has ended; si_pid still being 0 is what
    // tells that case apart.
    info.si_pid = 0;
    int r = ::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == -1 && errno == EINTR) continue;
    if (r == -1) return true;
    return info.si_pid != 0;
  }
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts where the next character begins, so no sequence is split: "aéb" with count 2 stops at
      // byte 3, after both bytes of "é".
      if (n == count) return std::string(s.substr(0, i));
      ++n;
    }
  }
  return std::string(s);
}

// Decodes bytes as UTF-8, one U+FFFD for each maximal invalid subpart.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(in.data());
  while (i < in.size()) {
    unsigned char c = b[i];
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Lead bytes that fit no range here, such as 0x80, 0xC1 or 0xF5, leave len at 0 and become one
    // U+FFFD.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    std::size_t k = 1;
    bool ok = len > 0;
    for (; ok && k < len; ++k) {
      if (i + k >= in.size()) { ok = false; break; }
      unsigned char d = b[i + k];
      unsigned char lo = 0x80, hi = 0xBF;
      // Only the second byte has narrower bounds: they rule out overlong forms, surrogates and
      // values above U+10FFFF.
      if (k == 1) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      if (d < lo || d > hi) { ok = false; break; }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok) {
      utf8::append(out, cp);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips only the bytes that matched; the one that broke the sequence is read again. E2 82 41
      // gives one U+FFFD, then "A".
      i += std::max<std::size_t>(k, 1);
    }
  }
  return out;
}

}  // namespace

void pending_add(std::int64_t delta) {
  {
    std::lock_guard lock(PENDING.mutex);
    std::int64_t next = PENDING.count;
    // Tests against the maximum before adding, since signed overflow is undefined.
    if (delta > 0 && next > std::numeric_limits<std::int64_t>::max() - delta) next = std::numeric_limits<std::int64_t>::max();
    else next += delta;
    PENDING.count = std::max<std::int64_t>(0, next);
  }
  PENDING.changed.notify_all();
}

std::uint64_t start_time(pid_t pid) {
  auto tail = stat_tail(pid);
  if (!tail) return 0;
  std::istringstream in(*tail);
  std::string piece;
  // The tail begins at field 3, the state, so the 20th piece is field 22.
  for (int i = 0; i < 20; ++i)
    if (!(in >> piece)) return 0;
  return parse_decimal<std::uint64_t>(piece, true).value_or(0);
}

bool zombie(pid_t pid) {
  auto tail = stat_tail(pid);
  if (!tail) return false;
  auto at = tail->find_first_not_of(" \t\n\r\f\v");
  return at != std::string::npos && (*tail)[at] == 'Z';
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (auto pid = parse_decimal<std::int32_t>(e->d_name, false)) out.push_back(*pid);
  }
  ::closedir(dir);
  return out;
}

std::vector<std::pair<pid_t, pid_t>> members(pid_t sid) {
  std::vector<std::pair<pid_t, pid_t>> out;
  if (sid < 2) return out;
  const pid_t self = ::getpid();
  for (pid_t p : all_pids()) {
    if (p == sid || p < 2 || p == self) continue;
    // A process that has ended gives -1 from getsid and drops out here. Zombies are left out
    // because they would keep the hang-up polling although no signal can affect them.
    if (::getsid(p) != sid || zombie(p)) continue;
    pid_t group = ::getpgid(p);
    if (group > 0) out.emplace_back(p, group);
  }
  return out;
}

nlohmann::ordered_json to_json(const KeptProcess& p) {
  nlohmann::ordered_json o;
  o["pid"] = p.pid;
  o["command"] = p.command;
  return o;
}

nlohmann::ordered_json to_json(const std::vector<KeptProcess>& list) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& p : list) a.push_back(to_json(p));
  return a;
}

KeptProcess kept(pid_t pid) {
  KeptProcess out;
  out.pid = pid;
  std::string command;
  if (auto raw = read_file("/proc/" + std::to_string(pid) + "/cmdline")) {
    std::size_t from = 0;
    // Arguments end in NUL and are joined by single spaces, empty ones skipped. "ls\0-l\0" gives
    // "ls -l"; the last round sets from past the size, which ends the loop.
    while (from <= raw->size()) {
      auto nul = raw->find('\0', from);
      if (nul == std::string::npos) nul = raw->size();
      if (nul > from) {
        if (!command.empty()) command += ' ';
        command += lossy_utf8(std::string_view(*raw).substr(from, nul - from));
      }
      from = nul + 1;
    }
  }
  // Kernel threads and zombies have an empty command line, so the comm name stands in.
  if (command.empty()) {
    if (auto comm = read_file("/proc/" + std::to_string(pid) + "/comm")) {
      command = std::string(text::trim(*comm));
    }
  }
  if (command.empty()) command = "?";
  if (char_count(command) > kCommandChars) command = first_chars(command, kCommandChars) + "\u2026";
  out.command = std::move(command);
  out.start = start_time(pid);
  return out;
}

bool alive_in_session(const KeptProcess& p, std::uint32_t sid) {
  if (p.pid < 2 || sid < 2) return false;
  pid_t s = ::getsid(p.pid);
  if (s < 0 || static_cast<std::uint32_t>(s) != sid) return false;
  if (zombie(p.pid)) return false;
  // A reused pid has another start time, which tells a newcomer from the process that was
  // recorded.
  return start_time(p.pid) == p.start;
}

std::optional<Hold> Leader::hold() {
  std::lock_guard lock(mutex_);
  if (reaped_) return std::nullopt;
  ++holds_;
  // Counted under the lock before the Hold exists; its destructor gives the count back.
  // shared_from_this needs the Leader to be owned by a shared_ptr.
  return Hold(shared_from_this());
}

void Leader::release() {
  {
    std::lock_guard lock(mutex_);
    if (holds_ > 0) --holds_;
  }
  released_.notify_all();
}

void Leader::reap_when_free(const std::function<void()>& reap) {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex, so release() can get in. Afterwards `reap` runs with it held and
  // must not call hold() or reaped() on this leader, which would deadlock.
  released_.wait(lock, [&] { return holds_ == 0; });
  reap();
  reaped_ = true;
}

bool Leader::reaped() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

namespace {

void hang_up_thread(Hold hold, pid_t id, std::optional<pid_t> fg, std::chrono::milliseconds grace, KeptDone done) {
  auto in_group = [](const auto& m, pid_t g) {
    for (auto& [p, group] : m)
      if (group == g) return true;
    return false;
  };
  // Grace: the session may end by itself after the hang-up.
  auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    auto m = members(id);
    // members() leaves the leader out, so its end is checked separately.
    if (m.empty() && leader_ended(id)) break;
    sleep_full(kGracePoll);
  }
  // Kill what ignored the hang-up in the shell's group and the foreground group.
  {
    auto m = members(id);
    bool ended = leader_ended(id);
    // Once the leader has ended, its group is signalled only if a member is still in it. The hold
    // keeps the number from being reused meanwhile.
    if (id >= 2 && (!ended || in_group(m, id))) ::kill(-id, SIGKILL);
    // Foreground members are signalled one by one from a fresh list, because the hold protects the
    // leader's id but not this group's.
    if (fg)
      for (auto& [p, g] : members(id))
        if (g == *fg) ::kill(p, SIGKILL);
  }
  // Settle.
  deadline = Clock::now() + kSettle;
  while (Clock::now() < deadline) {
    auto m = members(id);
    if (m.empty() || (!in_group(m, id) && !(fg && in_group(m, *fg)))) break;
    sleep_full(kSettlePoll);
  }
  // Collect the jobs that were made to survive.
  std::vector<KeptProcess> list;
  for (auto& [p, g] : members(id))
    if (g != id && !(fg && g == *fg)) list.push_back(kept(p));
  { Hold released = std::move(hold); }
  // The hold is already gone, so a slow `done` does not delay reaping. The count also drops first,
  // so a waiter on PENDING may wake before `done` has run.
  pending_add(-1);
  if (done) done(std::move(list));
}

}  // namespace

bool hang_up_session(Hold hold, pid_t id, std::optional<pid_t> fg, std::chrono::milliseconds grace, KeptDone done) {
  // The shell's own group is signalled through `id`, so a foreground group equal to it would get
  // each signal twice.
  if (fg && (*fg < 2 || *fg == id)) fg.reset();
  // Ids below 2 must not reach kill: -1 addresses every process that may be signalled, and 0 the
  // caller's own group.
  if (id >= 2) ::kill(-id, SIGHUP);
  if (fg)
    for (auto& [p, g] : members(id))
      if (g == *fg) ::kill(p, SIGHUP);
  // Counted before the thread starts. If its -1 came first, the clamp would keep 0 and this +1
  // would leave the count at 1 with no hang-up running.
  pending_add(1);
  try {
    std::thread t([hold = std::move(hold), id, fg, grace, done = std::move(done)]() mutable {
      ::pthread_setname_np(::pthread_self(), "kivo-hangup");
      hang_up_thread(std::move(hold), id, fg, grace, std::move(done));
    });
    t.detach();
    return true;
  } catch (const std::exception& e) {
    // No thread will lower the count, so it is taken back here.
    pending_add(-1);
    diag::warn("cannot start the hang-up thread: {}", e.what());
    return false;
  }
}

StopResult stop_kept(std::uint32_t sid, const std::vector<KeptProcess>& list, std::chrono::milliseconds grace) {
  StopResult out;
  if (sid >= 2)
    for (const auto& p : list)
      if (alive_in_session(p, sid)) out.stopped.push_back(p);
  // The list taken at the start stays fixed; later checks only ask which of its entries still run.
  auto any_alive = [&] {
    for (const auto& p : out.stopped)
      if (alive_in_session(p, sid)) return true;
    return false;
  };
  auto wait = [&](std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (any_alive() && Clock::now() < deadline) sleep_full(kGracePoll);
  };
  for (const auto& p : out.stopped)
    if (alive_in_session(p, sid)) ::kill(p.pid, SIGTERM);
  // Returns as soon as none is alive, so `grace` is an upper limit.
  wait(grace);
  if (!out.stopped.empty()) {
    for (const auto& p : out.stopped)
      if (alive_in_session(p, sid)) ::kill(p.pid, SIGKILL);
    wait(kSettle);
  }
  for (const auto& p : out.stopped)
    if (alive_in_session(p, sid)) out.running.push_back(p);
  return out;
}

}  // namespace kivo::procgroup
