#include "git/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "files/project.hpp"
#include "git/checks.hpp"
#include "git/toolpath.hpp"
#include "platform/proc.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::git {
namespace {

using Clock = std::chrono::steady_clock;

// How long a run of each kind may take before git is killed: reads are quick, local
// writes may run hooks, network runs wait on remotes.
constexpr std::uint16_t kTimeLimits[] = {60, 120, 600};
// The exit of git is noticed at most this late.
constexpr auto kPoll = std::chrono::milliseconds(5);
// Each pipe reader reads in chunks of this size.
constexpr std::size_t kChunk = 65'536;

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point ending at `end` (exclusive) of valid UTF-8 `s`; answers its start.
// The bytes of the character that starts at `i` and its code point; git's output is any
// bytes (paths and messages as a repository holds them), so a lead byte whose sequence is
// cut short by the end or broken is one byte on its own, U+FFFD, never read past.
std::size_t cp_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = u(i);
  std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  bool whole = n > 0 && i + n <= s.size();
  for (std::size_t k = 1; whole && k < n; ++k) whole = (u(i + k) & 0xC0) == 0x80;
  if (!whole) {
    cp = 0xFFFD;
    return 1;
  }
  if (n == 1) cp = c;
  else if (n == 4) cp = ((c & 0x07) << 18) | ((u(i + 1) & 0x3F) << 12) | ((u(i + 2) & 0x3F) << 6) | (u(i + 3) & 0x3F);
  else if (n == 3) cp = ((c & 0x0F) << 12) | ((u(i + 1) & 0x3F) << 6) | (u(i + 2) & 0x3F);
  else cp = ((c & 0x1F) << 6) | (u(i + 1) & 0x3F);
  return n;
}

std::size_t prev_cp(std::string_view s, std::size_t end, char32_t& cp) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  // Only a character that ends exactly at `end` counts; otherwise the last byte stands alone.
  if (i + cp_at(s, i, cp) == end) return i;
  cp = 0xFFFD;
  return end - 1;
}

std::size_t next_cp(std::string_view s, std::size_t i, char32_t& cp) { return i + cp_at(s, i, cp); }

// One started git with the read ends of its two pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

struct Stream {
  std::string bytes;
  bool truncated = false;
};

Stream drain(int fd, std::optional<std::size_t> cap) {
  Stream s;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto len = static_cast<std::size_t>(n);
    if (!cap || s.bytes.size() + len <= *cap) {
      s.bytes.append(buf.get(), len);
    } else {
      std::size_t room = *cap > s.bytes.size() ? *cap - s.bytes.size() : 0;
      s.bytes.append(buf.get(), room);
      s.truncated = true;
    }
  }
  ::close(fd);
  return s;
}

// A pipe reader on its own thread. Joined when git has exited; left to finish by itself
// when the run timed out.
class Reader {
 public:
  Reader(int fd, std::optional<std::size_t> cap) : state_(std::make_shared<State>()) {
    thread_ = std::thread([fd, cap, st = state_] {
      Stream s;
      try {
        s = drain(fd, cap);
      } catch (...) {
        // A reader that fails counts as having read nothing.
        s = {};
      }
      std::lock_guard lock(st->mutex);
      st->result = std::move(s);
    });
  }
  ~Reader() {
    if (thread_.joinable()) thread_.detach();
  }
  Stream join() {
    thread_.join();
    std::lock_guard lock(state_->mutex);
    return std::move(state_->result);
  }

 private:
  struct State {
    std::mutex mutex;
    Stream result;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

std::string not_installed() {
  std::string text = "git is not installed or not on PATH";
  if (auto failed = toolpath::probe_failed()) text += fmt::format(" ({}. {})", *failed, toolpath::kHint);
  return text;
}

// The fixed settings of every run, and those of the read kind.
Args base_args(RunKind kind) {
  Args a = {"-c", "core.quotepath=false", "-c", "color.ui=false", "-c", "core.pager=cat", "-c",
            "core.fsmonitor=false",
            // Transports that run a command of the remote's choosing are never allowed.
            "-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never"};
  if (kind == RunKind::Read) {
    a.insert(a.end(), {"-c", fmt::format("core.hooksPath={}", "/dev/null"), "-c", "log.showSignature=false",
                       // Any other format starts a git inside each changed submodule that runs
                       // that submodule's own external diff and text conversion programs.
                       "-c", "diff.submodule=short"});
  }
  return a;
}

Env base_env(RunKind kind) {
  Env e = {{"PATH", toolpath::user_path()},
           {"LC_ALL", "C"},
           {"LANG", "C"},
           {"GIT_TERMINAL_PROMPT", "0"},
           {"GIT_LITERAL_PATHSPECS", "1"},
           {"GIT_EDITOR", "true"},
           {"GIT_SEQUENCE_EDITOR", "true"},
           {"GIT_MERGE_AUTOEDIT", "no"},
           {"GIT_PAGER", "cat"}};
  if (kind == RunKind::Read) e.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  return e;
}

void set_env(Env& env, std::string name, std::string value) {
  for (auto& [n, v] : env)
    if (n == name) {
      v = std::move(value);
      return;
    }
  env.emplace_back(std::move(name), std::move(value));
}

// A start that fails answers the system's own error text; each caller words it.
Result<Child> spawn(const std::filesystem::path& dir, const std::string& program, const Args& args, const Env& env) {
  std::map<std::string, std::string, std::less<>> vars;
  std::vector<std::string> order;
  for (char** p = environ; *p; ++p) {
    std::string_view kv = *p;
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  for (const auto& [n, v] : env) vars[n] = v;
  std::vector<std::string> env_store;
  env_store.reserve(vars.size());
  for (const auto& [n, v] : vars) env_store.push_back(n + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back("git");
  for (const auto& a : args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return fail(std::strerror(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  proc::prepare_spawnattr(&attr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return fail(std::strerror(rc));
  }
  return Child{pid, out[0], err[0]};
}

struct Ended {
  Stream out;
  Stream err;
  int code = -1;
};

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// How a run to the end tells that git did not start: the guard's query and the other reads
// name git ("failed to run git: …", or that git is missing); a short query answers the system's
// own error text alone, a missing git being the program that was not found.
enum class StartText { Named, Bare };

// The end of the run a guard's gits belong to: they end with it, however many there are, and
// the first that is cut off tells the guard.
struct Deadline {
  Clock::time_point at;
  std::atomic<bool> passed{false};
};

// Waits for git to end, until `deadline` when one is given; false when it passed first (git is
// then killed).
Result<bool> wait_for(pid_t pid, int& status, const Deadline* deadline) {
  if (!deadline) {
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return fail(fmt::format("failed to wait for git: {}", std::strerror(errno)));
    return true;
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      int e = errno;
      if (pidfd >= 0) ::close(pidfd);
      return fail(fmt::format("failed to wait for git: {}", std::strerror(e)));
    }
    if (Clock::now() > deadline->at) {
      if (pidfd >= 0) ::close(pidfd);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    // Woken at once when git exits, and at the latest after one poll interval.
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(kPoll.count()));
    } else {
      std::this_thread::sleep_for(kPoll);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

// Runs to the end without caps (the guard's gits and short reads); a guard's git ends by the
// guard's deadline.
Result<Ended> run_to_end(const std::filesystem::path& dir, const Args& args, const Env& env,
                         StartText start = StartText::Named, Deadline* deadline = nullptr) {
  auto program = git_program();
  if (!program) return fail(start == StartText::Bare ? std::string(std::strerror(ENOENT)) : not_installed());
  auto child = spawn(dir, *program, args, env);
  if (!child) return fail(start == StartText::Bare ? child.error() : fmt::format("failed to run git: {}", child.error()));
  Reader out(child->out, std::nullopt);
  Reader err(child->err, std::nullopt);
  int status = 0;
  if (!TRY(wait_for(child->pid, status, deadline))) {
    // The readers end by themselves once every holder of the pipes has gone.
    deadline->passed = true;
    return fail("the run's time limit passed");
  }
  Ended e;
  e.out = out.join();
  e.err = err.join();
  e.code = exit_code(status);
  return e;
}

constexpr std::string_view kFilterKeys = "^filter\\..*\\.(clean|smudge|process|required)$";

// Status and worktree diffs start a git inside every checked-out submodule, which reads that
// submodule's own configuration; the "-c" settings of a run reach it (and the gits it starts in
// turn), so the drivers a submodule names are switched off by the same overrides. The walk is
// bounded: a repository with more submodules than this is refused rather than half checked.
constexpr std::size_t kMaxSubmodules = 256;
// Submodules nested deeper than this are not looked into: git would still start a git in every
// checked-out level below, so a run that would reach past it is refused instead.
constexpr int kMaxSubmoduleDepth = 8;

// What identifies one state of an index file: it is replaced by rename on every change.
struct IndexStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const IndexStamp&) const = default;
};

std::optional<IndexStamp> stamp_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return IndexStamp{st.st_dev, st.st_ino, st.st_size,
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                    static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Lists kept per key while what they were made from stays the same (`Stamp`); bounded, so a
// long session over many repositories never grows one past a few hundred entries.
template <class Stamp>
class KeptLists {
 public:
  explicit KeptLists(std::size_t most) : most_(most) {}
  std::optional<std::vector<std::string>> find(const std::string& key, const Stamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !(it->second.first == stamp)) return std::nullopt;
    return it->second.second;
  }
  void put(const std::string& key, const Stamp& stamp, std::vector<std::string> list) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= most_ && !entries_.contains(key)) entries_.clear();
    entries_[key] = {stamp, std::move(list)};
  }

 private:
  std::size_t most_;
  std::mutex mutex_;
  std::map<std::string, std::pair<Stamp, std::vector<std::string>>> entries_;
};

// The submodule paths of each index seen, kept while the index stays the same file, so that
// a read run lists a large index again only after it changed.
KeptLists<IndexStamp>& gitlink_cache() {
  static KeptLists<IndexStamp> cache(512);
  return cache;
}

// The filter overrides of the repository git finds from `dir` with `env`; `refuse_unreadable`
// makes a configuration that cannot be read an error (the run's own repository) rather than a
// repository that is skipped (a submodule whose git could not start either).
Result<std::vector<std::string>> config_overrides(const std::filesystem::path& dir, const Env& env,
                                                  bool refuse_unreadable, Deadline* deadline) {
  Args args = base_args(RunKind::Read);
  args.insert(args.end(), {"config", "--show-scope", "-z", "--get-regexp", std::string(kFilterKeys)});
  auto ended = run_to_end(dir, args, env, StartText::Named, deadline);
  if (!ended) return fail(ended.error());
  if (ended->code == 1) return std::vector<std::string>{};
  if (ended->code != 0) {
    if (!refuse_unreadable) return std::vector<std::string>{};
    return fail(fmt::format("cannot read the repository's filter configuration: {}",
                            clean_stderr(lossy(ended->err.bytes))));
  }
  bool lfs = toolpath::which(toolpath::user_path(), "git-lfs").has_value();
  return detail::filter_overrides(lossy(ended->out.bytes), lfs);
}

// The work tree's top folder and the submodule paths in its index, as git finds them from `dir`.
std::optional<std::pair<std::filesystem::path, std::vector<std::string>>> gitlinks(const std::filesystem::path& dir,
                                                                                   const Env& env, Deadline* deadline) {
  Args list = base_args(RunKind::Read);
  list.insert(list.end(), {"ls-files", "--stage", "-z"});
  // Mostly `dir` is the top of its work tree with a plain .git folder: its index is listed while
  // rev-parse confirms that, instead of one git waiting for the other. The stamp is taken
  // before the listing starts, as below, so a later change of the index is never cached as seen.
  std::filesystem::path guess = dir / ".git" / "index";
  std::optional<IndexStamp> guess_stamp;
  std::future<Result<Ended>> early;
  struct stat gd {};
  if (::lstat((dir / ".git").c_str(), &gd) == 0 && S_ISDIR(gd.st_mode)) {
    guess_stamp = stamp_of(guess);
    if (guess_stamp && !gitlink_cache().find(guess.string(), *guess_stamp))
      early = std::async(std::launch::async, [&] { return run_to_end(dir, list, env, StartText::Named, deadline); });
  }
  Args where = base_args(RunKind::Read);
  where.insert(where.end(), {"rev-parse", "--show-toplevel", "--git-path", "index"});
  auto found = run_to_end(dir, where, env, StartText::Named, deadline);
  if (!found || found->code != 0) return std::nullopt;  // a bare repository, or none: nothing to look into
  std::string_view text = found->out.bytes;
  auto nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::filesystem::path top(std::string(text.substr(0, nl)));
  std::string_view rest = text.substr(nl + 1);
  if (auto end = rest.find('\n'); end != std::string_view::npos) rest = rest.substr(0, end);
  std::filesystem::path index(std::string{rest});
  if (index.is_relative()) index = dir / index;
  bool guessed = early.valid() && top == dir && index == guess;
  auto stamp = guessed ? guess_stamp : stamp_of(index);
  if (!stamp) return std::pair{top, std::vector<std::string>{}};  // no index yet: no submodules
  if (auto cached = gitlink_cache().find(index.string(), *stamp)) return std::pair{top, std::move(*cached)};

  auto listed = guessed ? early.get() : run_to_end(top, list, env, StartText::Named, deadline);
  if (!listed || listed->code != 0) return std::nullopt;
  std::vector<std::string> links;
  std::string_view out = listed->out.bytes;
  std::size_t start = 0;
  while (start < out.size()) {
    auto nul = out.find('\0', start);
    if (nul == std::string_view::npos) nul = out.size();
    std::string_view entry = out.substr(start, nul - start);
    start = nul + 1;
    auto tab = entry.find('\t');
    // "mode object stage<TAB>path"; a submodule is a gitlink, mode 160000 (listed once per stage).
    if (tab == std::string_view::npos || !entry.starts_with("160000 ")) continue;
    std::string path(entry.substr(tab + 1));
    if (links.empty() || links.back() != path) links.push_back(std::move(path));
  }
  gitlink_cache().put(index.string(), *stamp, links);
  return std::pair{top, std::move(links)};
}

// `alone`, when given, is set when `dir` is the top of its work tree and its index names no
// submodule: nothing below it was looked into.
Status submodule_overrides(const std::filesystem::path& dir, const Env& env, Deadline* deadline, int depth,
                           std::size_t& visited, std::vector<std::string>& out, bool* alone = nullptr) {
  auto found = gitlinks(dir, env, deadline);
  if (!found) return {};
  if (alone) *alone = found->first == dir && found->second.empty();
  for (const auto& path : found->second) {
    std::filesystem::path sub = found->first / path;
    struct stat st {};
    // Git looks only into checked-out submodules, and starts their git with GIT_DIR=.git there.
    if (::stat((sub / ".git").c_str(), &st) != 0) continue;
    if (depth >= kMaxSubmoduleDepth)
      return fail(fmt::format("the repository nests submodules deeper than kivo can check ({} levels)",
                              kMaxSubmoduleDepth));
    if (++visited > kMaxSubmodules)
      return fail(fmt::format("the repository has more submodules than kivo can check ({})", kMaxSubmodules));
    Env sub_env = env;
    set_env(sub_env, "GIT_DIR", ".git");
    auto own = TRY(config_overrides(sub, sub_env, false, deadline));
    out.insert(out.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    TRY_VOID(submodule_overrides(sub, sub_env, deadline, depth + 1, visited, out));
  }
  return {};
}

// A run told to leave submodules' working trees alone starts no git inside them.
bool skips_submodules(const Args& args) {
  for (const auto& a : args)
    if (a == "--ignore-submodules" || a == "--ignore-submodules=dirty" || a == "--ignore-submodules=all") return true;
  return false;
}

// What the guard of a plain repository (its own .git folder at the top of its work tree)
// depends on: that folder, the text of its own configuration files, its index (which names
// any submodules) and whether git-lfs is installed. Configuration that includes other files
// is never kept, since those files can change (or lie in the work tree) while the
// repository's own files stay the same; neither is a git folder that points to a common one.
struct GuardInputs {
  dev_t dev = 0;
  ino_t ino = 0;
  std::optional<std::string> config;
  std::optional<std::string> worktree_config;
  std::optional<IndexStamp> index;
  bool lfs = false;
  bool operator==(const GuardInputs&) const = default;
};

// A configuration file larger than this is not kept (the guard asks git every time), so the
// kept texts stay small: a repository's own configuration is mostly well under a kilobyte.
constexpr std::size_t kKeptConfigMax = 16 * 1024;
// The most repositories whose guard is kept; the list starts again when it is full.
constexpr std::size_t kKeptGuards = 256;

enum class ConfigText { absent, kept, unkept };

ConfigText config_text(const std::filesystem::path& file, std::optional<std::string>& out) {
  out.reset();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ConfigText::absent : ConfigText::unkept;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kKeptConfigMax) {
    ::close(fd);
    return ConfigText::unkept;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ConfigText::unkept;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kKeptConfigMax) {
      ::close(fd);
      return ConfigText::unkept;
    }
  }
  ::close(fd);
  // Any mention of "include" (an [include] or [includeIf] section, in any case) is enough.
  std::string lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("include") != std::string::npos) return ConfigText::unkept;
  out = std::move(text);
  return ConfigText::kept;
}

std::optional<GuardInputs> guard_inputs(const std::filesystem::path& dir) {
  std::filesystem::path gd = dir / ".git";
  struct stat st {};
  if (::lstat(gd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  struct stat common {};
  if (::lstat((gd / "commondir").c_str(), &common) == 0 || errno != ENOENT) return std::nullopt;
  GuardInputs in;
  in.dev = st.st_dev;
  in.ino = st.st_ino;
  if (config_text(gd / "config", in.config) == ConfigText::unkept) return std::nullopt;
  if (config_text(gd / "config.worktree", in.worktree_config) == ConfigText::unkept) return std::nullopt;
  in.index = stamp_of(gd / "index");
  in.lfs = toolpath::which(toolpath::user_path(), "git-lfs").has_value();
  return in;
}

// The guard's overrides of the plain repositories seen, while their inputs stay the same.
KeptLists<GuardInputs>& guard_cache() {
  static KeptLists<GuardInputs> cache(kKeptGuards);
  return cache;
}

Result<std::vector<std::string>> guard_within(const std::filesystem::path& dir, const Args& args, Deadline* deadline) {
  Env env = base_env(RunKind::Read);
  // A plain repository whose configuration, git folder and index read as they did at an
  // earlier guard gets that guard's answer without starting git: the inputs are read again
  // after each guard, and an answer is kept only when they did not change while it ran. A
  // kept answer names no submodule, so it is also the answer of a run that skips them.
  auto before = guard_inputs(dir);
  if (before) {
    if (auto kept = guard_cache().find(dir.string(), *before)) return std::move(*kept);
  }
  if (skips_submodules(args)) return config_overrides(dir, env, true, deadline);
  // The submodule walk does not depend on the repository's own settings, so both gits run at
  // once; an unreadable configuration is still the error that is answered first.
  auto own = std::async(std::launch::async, [&] { return config_overrides(dir, env, true, deadline); });
  std::vector<std::string> subs;
  std::size_t visited = 0;
  bool alone = false;
  Status walked = submodule_overrides(dir, env, deadline, 0, visited, subs, &alone);
  auto out = TRY(own.get());
  TRY_VOID(walked);
  std::set<std::string> seen(out.begin(), out.end());
  for (auto& o : subs)
    if (seen.insert(o).second) out.push_back(std::move(o));
  if (before && alone) {
    if (auto after = guard_inputs(dir); after && *after == *before) guard_cache().put(dir.string(), *before, out);
  }
  return out;
}

// The overrides a read run needs, found by gits that all end by `until`: a git the walk starts
// that still waits then (an index that is a FIFO) ends the run as timed out.
Result<std::vector<std::string>> guard(const std::filesystem::path& dir, const Args& args, Clock::time_point until) {
  Deadline deadline;
  deadline.at = until;
  auto out = guard_within(dir, args, &deadline);
  if (deadline.passed) return fail(detail::timeout_text(RunKind::Read, subcommand(args)));
  return out;
}

void ssh_batch(const std::filesystem::path& dir, Env& env) {
  if (std::getenv("GIT_SSH_COMMAND")) return;
  auto configured = run_simple(dir, {"config", "--get", "core.sshCommand"});
  if (configured && !trim(*configured).empty()) return;
  set_env(env, "GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
}

std::string quote_name(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string lossy(std::string_view bytes) { return project::lossy(bytes); }

std::string trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    char32_t cp;
    std::size_t start = prev_cp(s, end, cp);
    if (!is_unicode_space(cp)) break;
    end = start;
  }
  return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t next = next_cp(s, i, cp);
    if (!is_unicode_space(cp)) break;
    i = next;
  }
  return trim_end(s.substr(i));
}

std::string clean_stderr(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line = trim_end(text.substr(start, nl - start));
    start = nl + 1;
    if (line.empty() || line.starts_with("hint:")) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string subcommand(const Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "-c") {
      ++i;
      continue;
    }
    if (a.empty() || a[0] != '-') return a;
  }
  return {};
}

std::optional<std::string> git_program() {
  // Looked up on the tool path at every run, so a git moved, removed or put earlier on the path
  // is seen by the next run; it is started by its absolute path, so no lookup reaches the
  // repository's folder.
  return toolpath::which(toolpath::user_path(), "git");
}

namespace detail {

std::string timeout_text(RunKind kind, std::string_view sub) {
  if (kind == RunKind::Read) return fmt::format("git {} timed out", sub);
  static constexpr std::string_view waits_for_input[] = {"commit", "merge", "rebase", "cherry-pick",
                                                         "revert", "tag", "stash"};
  for (auto w : waits_for_input)
    if (sub == w)
      return fmt::format(
          "git {} timed out waiting for input — a hook or commit signing (e.g. a GPG pinentry prompt) may need a "
          "terminal. Run `git {}` in the Terminal to see it.",
          sub, sub);
  if (kind == RunKind::Write)
    return fmt::format("git {} timed out — a hook may be waiting for input. Run `git {}` in the Terminal to see it.",
                       sub, sub);
  return fmt::format(
      "git {} timed out — the remote, a credential helper or a hook (e.g. pre-push) may be waiting for input. Run "
      "`git {}` in the Terminal to see it.",
      sub, sub);
}

Result<std::vector<std::string>> filter_overrides(std::string_view output, bool lfs_installed) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= output.size()) {
    auto nul = output.find('\0', start);
    if (nul == std::string_view::npos) {
      if (start < output.size()) pieces.push_back(output.substr(start));
      break;
    }
    pieces.push_back(output.substr(start, nul - start));
    start = nul + 1;
  }
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> drivers;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    auto scope = pieces[i];
    auto entry = pieces[i + 1];
    auto nl = entry.find('\n');
    auto key = entry.substr(0, nl);
    auto value = nl == std::string_view::npos ? std::string_view{} : entry.substr(nl + 1);
    if (scope != "local" && scope != "worktree") continue;
    if (!key.starts_with("filter.")) continue;
    auto rest = key.substr(7);
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) continue;
    drivers[std::string(rest.substr(0, dot))].emplace_back(std::string(rest.substr(dot + 1)), std::string(value));
  }
  std::vector<std::string> out;
  for (const auto& [name, attrs] : drivers) {
    if (name == "lfs" && lfs_installed) {
      bool standard = true;
      for (const auto& [attr, value] : attrs) {
        if (attr == "clean") standard &= value == "git-lfs clean -- %f";
        else if (attr == "smudge") standard &= value == "git-lfs smudge -- %f";
        else if (attr == "process") standard &= value == "git-lfs filter-process";
        else if (attr == "required") standard &= value == "true";
        else standard = false;
      }
      if (standard) continue;
    }
    if (name.find('=') != std::string::npos)
      return fail(fmt::format("the repository configures a filter driver kivo cannot disable safely ({})",
                              quote_name(name)));
    out.push_back(fmt::format("filter.{}.clean=", name));
    out.push_back(fmt::format("filter.{}.smudge=", name));
    out.push_back(fmt::format("filter.{}.process=", name));
    out.push_back(fmt::format("filter.{}.required=false", name));
  }
  return out;
}

std::string failure_text(const Args& args, std::string_view stdout_text, std::string_view stderr_text, int code) {
  std::string cleaned = clean_stderr(stderr_text);
  std::string sub = subcommand(args);
  if (sub == "push") {
    if (auto summary = push_rejections(stdout_text)) {
      if (!cleaned.empty()) return fmt::format("{}\n{}", *summary, cleaned);
      return *summary;
    }
  }
  if (!cleaned.empty()) return cleaned;
  std::string out = trim(stdout_text);
  if (!out.empty()) return out;
  return fmt::format("git {} failed (exit code {})", sub, code);
}

Result<RunOut> run_limited(const std::filesystem::path& dir, const Args& args, const RunOpts& opts, const Env& extra,
                           std::chrono::milliseconds limit) {
  Env env = base_env(opts.kind);
  for (const auto& [n, v] : extra) set_env(env, n, v);
  Args full = base_args(opts.kind);
  if (opts.kind == RunKind::Read) {
    // The guard's gits are bounded too, by the kind's limit from the guard's start: one that
    // waits on a hostile repository (an index that is a FIFO) would otherwise hold the run for ever.
    auto overrides = TRY(guard(dir, args, Clock::now() + limit));
    for (auto& o : overrides) {
      full.push_back("-c");
      full.push_back(std::move(o));
    }
  }
  full.insert(full.end(), args.begin(), args.end());
  if (opts.kind == RunKind::Network) ssh_batch(dir, env);

  auto program = git_program();
  if (!program) return fail(not_installed());
  auto started = spawn(opts.cwd.value_or(dir), *program, full, env);
  if (!started) return fail(fmt::format("failed to run git: {}", started.error()));
  Child child = *started;
  Reader out(child.out, opts.stdout_cap);
  Reader err(child.err, kStderrCap);

  int status = 0;
  Deadline until;
  until.at = Clock::now() + limit;
  if (!TRY(wait_for(child.pid, status, &until))) {
    // The readers end by themselves once every holder of the pipes has gone.
    return fail(detail::timeout_text(opts.kind, subcommand(args)));
  }
  Stream o = out.join();
  Stream e = err.join();
  int code = exit_code(status);
  std::string err_text = lossy(e.bytes);
  bool ok = code == 0;
  for (int c : opts.ok_codes) ok |= code == c;
  if (ok) return RunOut{std::move(o.bytes), std::move(err_text), o.truncated};
  return fail(failure_text(args, lossy(o.bytes), err_text, code));
}

}  // namespace detail

Result<RunOut> run_env(const std::filesystem::path& dir, const Args& args, const RunOpts& opts, const Env& extra) {
  auto seconds = kTimeLimits[static_cast<std::size_t>(opts.kind)];
  return detail::run_limited(dir, args, opts, extra, std::chrono::seconds(seconds));
}

Result<std::string> read_str(const std::filesystem::path& dir, const Args& args) {
  auto out = TRY(run_env(dir, args, RunOpts{}));
  return lossy(out.stdout_bytes);
}

Result<std::string> run_simple(const std::filesystem::path& dir, const Args& args) {
  Args full = base_args(RunKind::Read);
  full.insert(full.end(), args.begin(), args.end());
  auto ended = run_to_end(dir, full, base_env(RunKind::Read), StartText::Bare);
  if (!ended) return fail(ended.error());
  if (ended->code == 0) return lossy(ended->out.bytes);
  return fail(clean_stderr(lossy(ended->err.bytes)));
}

}  // namespace kivo::git
