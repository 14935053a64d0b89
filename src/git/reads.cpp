// Status, history, changes, diffs and reference listings, read from git.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "files/beneath.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"
#include "platform/crypto/hash.hpp"
#include "git/checks.hpp"
#include "git/engine.hpp"
#include "git/parse/parse.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"

namespace kivo::git {
namespace {

Result<std::string> read_run(const Path& dir, const Args& args) {
  auto out = TRY(run_env(dir, args, RunOpts{}));
  return lossy(out.stdout_bytes);
}

bool entry_exists(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string stash_name(std::uint32_t index) { return fmt::format("stash@{{{}}}", index); }

Args diff_base() { return {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "-M"}; }
Args show_base() { return {"show", "--no-ext-diff", "--no-textconv", "--no-color", "--format="}; }

DiffResult cut_diff(const RunOut& out) {
  std::string text = lossy(out.stdout_bytes);
  if (out.truncated) {
    // No partial last line: cut after the last newline that fit.
    auto nl = text.rfind('\n');
    if (nl != std::string::npos) text.resize(nl + 1);
  }
  return DiffResult{std::move(text), out.truncated};
}

void append(Args& args, const std::vector<std::string>& more) { args.insert(args.end(), more.begin(), more.end()); }

// The environment of a git that reads the repository's git folder and `worktree` as its work tree.
Env worktree_env(const Path& dir, const Path& worktree) {
  return {{"GIT_DIR", (dir / ".git").string()}, {"GIT_WORK_TREE", worktree.string()}};
}

// A worktree file larger than this is not copied to be shown as a diff.
constexpr std::uint64_t kUntrackedCopyMax = 16 * kDiffCap;
// A worktree file larger than this is copied only in part (git loads a file whole to diff it).
constexpr std::uint64_t kWholeCopyMax = 512ull * 1024 * 1024;
// One run of a worktree diff copies at most this much (a larger file is copied alone)...
constexpr std::uint64_t kWorktreeCopyMax = 16 * kDiffCap;
// ...and names at most this many files on git's command line...
constexpr std::size_t kWorktreeFilesMax = 20'000;
// ...taking at most this many bytes of it: the kernel refuses to start a program whose
// arguments and environment together pass its limit (2 MiB on most systems), and long paths
// reach that well before the count does. What a name costs there: its bytes, the ending NUL
// and the pointer to it.
constexpr std::size_t kWorktreeArgBytesMax = 512 * 1024;
std::size_t arg_cost(const std::string& arg) { return arg.size() + 1 + sizeof(char*); }

// What was read of a file of which only the head was copied: its whole size, its lines and its
// git blob id, which git would have printed had it read the whole file.
struct Head {
  bool cut = false;
  std::uint64_t size = 0;
  std::uint64_t lines = 0;
  std::string id;
};

// Copies the first `head` bytes of `in` to `out` and reads the rest, counting the lines of the
// whole and taking its blob id as git makes it ("blob <size>" and a NUL, then the bytes).
Status copy_head(int in, int out, std::uint64_t size, std::uint64_t head, const std::string& rel, Head& whole) {
  crypto::Sha1Stream id;
  id.update(fmt::format("blob {}", size));
  id.update(std::string_view("\0", 1));
  std::vector<char> buf(64 * 1024);
  std::uint64_t total = 0;
  char last = '\n';
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("cannot read {}: {}", rel, std::strerror(errno)));
    if (n == 0) break;
    std::string_view got(buf.data(), static_cast<std::size_t>(n));
    id.update(got);
    whole.lines += static_cast<std::uint64_t>(std::count(got.begin(), got.end(), '\n'));
    last = got.back();
    std::size_t keep = total < head ? static_cast<std::size_t>(std::min<std::uint64_t>(head - total, got.size())) : 0;
    for (std::size_t done = 0; done < keep;) {
      ssize_t w = ::write(out, got.data() + done, keep - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(fmt::format("cannot show {}: {}", rel, std::strerror(errno)));
      done += static_cast<std::size_t>(w);
    }
    total += got.size();
  }
  // A last line without a line break is a line too.
  if (last != '\n') ++whole.lines;
  whole.cut = true;
  whole.size = total;
  whole.id = id.hex();
  return {};
}

// git reads a worktree file by its name, which a folder swapped for a link can lead out of the
// repository. So a file (or link) to be shown is opened beneath the repository and copied under
// the same relative name into `scratch`, and git reads the copy: the header names the file as
// before and the content is the one opened. Answers false, copying nothing, when nothing opens
// beneath the repository under that name (git then shows the file as gone, as it does for a
// file beyond a link); `left` is the bytes the copy may still take. A file too large for that
// fails, unless `head` is given: then only its first bytes are copied, enough for a diff that
// fills the cap, and `head` says what the whole file holds.
Result<bool> copy_beneath(const Path& dir, const std::string& rel, const Path& scratch, std::uint64_t& left,
                          Head* head = nullptr, std::uint64_t whole_max = kUntrackedCopyMax) {
  auto opened = fsops::beneath::open(dir, dir / rel, O_PATH | O_NOFOLLOW);
  if (!opened) return false;
  fsops::Fd source(*opened);
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return fail(fsops::io_err("cannot read", rel, fsops::FsError::os(errno)));
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  const bool too_large = S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > std::min(left, whole_max);
  if (too_large && !head) return fail(fmt::format("{} is too large to show as a diff", rel));
  std::filesystem::path copy = scratch / rel;
  std::error_code ec;
  std::filesystem::create_directories(copy.parent_path(), ec);
  if (ec) return fail(fmt::format("cannot show {}: {}", rel, ec.message()));
  if (S_ISLNK(st.st_mode)) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(source.get(), "", target.data(), target.size());
    if (n < 0) return fail(fsops::io_err("cannot read", rel, fsops::FsError::os(errno)));
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), copy.c_str()) != 0) return fail(fmt::format("cannot show {}: {}", rel, std::strerror(errno)));
    left -= std::min<std::uint64_t>(left, target.size());
    return true;
  }
  fsops::Fd in(::open(fmt::format("/proc/self/fd/{}", source.get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) return fail(fsops::io_err("cannot read", rel, fsops::FsError::os(errno)));
  fsops::Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0700));
  if (out.get() < 0) return fail(fmt::format("cannot show {}: {}", rel, std::strerror(errno)));
  if (too_large) {
    // Each line of an added file comes out with a "+" before it: a head as long as the cap makes
    // a diff longer than the cap.
    TRY_VOID(copy_head(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size), kDiffCap, rel, *head));
    left -= std::min<std::uint64_t>(left, kDiffCap);
    return true;
  }
  TRY_VOID(copy_bytes(in.get(), out.get(), std::min(left, whole_max), rel, fmt::format("{} is too large to show as a diff", rel)));
  left -= std::min<std::uint64_t>(left, static_cast<std::uint64_t>(st.st_size));
  return true;
}

// The size past which git takes a file for binary without looking into it.
std::uint64_t big_file_threshold(const Path& where) {
  constexpr std::uint64_t kDefault = 512ull * 1024 * 1024;
  auto out = run_simple(where, {"config", "--type=int", "--get", "core.bigFileThreshold"});
  if (!out) return kDefault;
  const std::string t = trim(*out);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  return ec == std::errc() && end == t.data() + t.size() ? n : kDefault;
}

// git's diff of the head of an added file, made to read as the diff of the whole file: the
// blob id on the "index" line and the line count of the hunk are the whole file's.
std::string as_whole(std::string bytes, const Head& whole) {
  std::size_t at = 0;
  bool id_done = false;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + at, end - at);
    if (!id_done && line.starts_with("index ")) {
      if (auto dots = line.find(".."); dots != std::string_view::npos) {
        std::size_t from = dots + 2, to = from;
        while (to < line.size() && std::isxdigit(static_cast<unsigned char>(line[to]))) ++to;
        if (to - from <= whole.id.size()) bytes.replace(at + from, to - from, whole.id.substr(0, to - from));
      }
      id_done = true;
    } else if (line.starts_with("@@ -0,0 +")) {
      const std::string hunk = whole.lines == 1 ? "@@ -0,0 +1 @@" : fmt::format("@@ -0,0 +1,{} @@", whole.lines);
      bytes.replace(at, line.size(), hunk);
      break;
    } else if (line.starts_with("Binary files ") || line.starts_with("GIT binary patch")) {
      break;
    }
    at = bytes.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return bytes;
}

Result<DiffResult> untracked_diff(const Path& dir, const std::string& rel) {
  auto scratch = PrivateDir::make("kivo-untracked");
  if (!scratch) return fail(fmt::format("cannot show {}: {}", rel, scratch.error()));
  std::uint64_t left = kUntrackedCopyMax;
  Head head;
  if (!TRY(copy_beneath(dir, rel, scratch->path(), left, &head))) {
    // Nothing copied: git is shown the same thing in the copy, so its answer is its own.
    auto opened = fsops::beneath::open(dir, dir / rel, O_PATH | O_NOFOLLOW);
    if (!opened) {
      // A file that is not there: git, looking where nothing is, says it cannot find it.
      if (opened.error().code != ENOENT && opened.error().code != ENOTDIR)
        return fail(fsops::io_err("cannot read", rel, opened.error()));
    } else {
      fsops::Fd held(*opened);
      struct stat st {};
      if (::fstat(held.get(), &st) != 0) return fail(fsops::io_err("cannot read", rel, fsops::FsError::os(errno)));
      // A named pipe, socket or device is never handed to git: git reads a named pipe in this
      // mode and would wait for a writer that may never come, and a device can be endless.
      if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a regular file", rel));
      // A folder: git compares the empty file with the folder's own "null", if it has one.
      std::error_code ec;
      std::filesystem::create_directories(scratch->path() / rel, ec);
      if (ec) return fail(fmt::format("cannot show {}: {}", rel, ec.message()));
      TRY(copy_beneath(dir, rel + "/null", scratch->path(), left, &head));
    }
  }
  static constexpr int kDiffers[] = {1};
  Args a = {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--no-index", "--", "/dev/null", rel};
  // Only the head was copied: a whole file past git's size for binary files is shown as one.
  if (head.cut && head.size > big_file_threshold(scratch->path())) a.insert(a.begin(), {"-c", "core.bigFileThreshold=1"});
  auto out = TRY(run_env(scratch->path(), a, RunOpts{kDiffCap, kDiffers, RunKind::Read}));
  // In this mode git also ends with 1 when it cannot read a side ("Could not access ..."): a
  // run that printed no diff but said why is a failure, in git's words.
  if (out.stdout_bytes.empty()) {
    std::string said = clean_stderr(out.stderr_text);
    if (!said.empty()) return fail(std::move(said));
  }
  if (!head.cut) return cut_diff(out);
  out.stdout_bytes = as_whole(std::move(out.stdout_bytes), head);
  if (out.stdout_bytes.size() > kDiffCap) {
    out.stdout_bytes.resize(kDiffCap);
    out.truncated = true;
  }
  return cut_diff(out);
}

// git reads worktree files by name also where a diff's other side is not the worktree: an
// index entry whose file looks unchanged is read from the file instead of the object store,
// relative to where git started when the diff needs no worktree. These diffs start in a
// private worktree of their own, given with the repository's git folder, so every side comes
// from the repository or from that worktree.
Result<DiffResult> capped_in(const Path& dir, const Args& args, const PrivateDir& worktree) {
  return cut_diff(TRY(run_env(dir, args, RunOpts{kDiffCap, {}, RunKind::Read, worktree.path()},
                              worktree_env(dir, worktree.path()))));
}

Result<DiffResult> repository_diff(const Path& dir, const Args& args) {
  auto empty = PrivateDir::make("kivo-no-worktree");
  if (!empty) return fail(fmt::format("cannot show the diff: {}", empty.error()));
  return capped_in(dir, args, *empty);
}

// The worktree diff of tracked files: git lists what changed (names and modes only), the
// changed files are copied as above into a private worktree, and git diffs the index against
// that. A submodule is no file to copy; its entries are diffed in place, where git reads only
// the submodule's own commit. The entries go to git in runs, in the listing's order, and the
// patches are joined as one diff would print them, under its one cap: a run ends where the
// files change kind, where its copies or its command line would grow past their bounds, and
// the runs stop once the cap is passed. A file past git's default size for binary files is
// not copied whole: its head is, in a run of its own that takes it for binary as git does,
// with the whole file's blob id on its "index" line.
Result<DiffResult> worktree_diff(const Path& dir, const std::vector<std::string>& paths) {
  Args list = {"diff", "--no-ext-diff", "--no-renames", "--raw", "-z", "--"};
  append(list, paths);
  auto raw = TRY(run_env(dir, list, RunOpts{}));
  // Up to git's own default size for binary files a changed file is copied whole, so git shows
  // it as it shows the file itself, whatever size the repository sets; past that only its head.
  const std::uint64_t binary_past = kWholeCopyMax;
  enum class Kind { Files, Submodules, Big };
  struct Run {
    Kind kind = Kind::Files;
    std::vector<std::string> names;
    std::size_t arg_bytes = 0;
    std::uint64_t left = kWorktreeCopyMax;
    Head head;
    std::unique_ptr<PrivateDir> scratch;
  };
  RunOut joined;
  Run run;
  auto fresh = [&](Kind kind) -> Status {
    run = Run{};
    run.kind = kind;
    if (kind != Kind::Submodules) {
      auto made = PrivateDir::make("kivo-worktree");
      if (!made) return fail(fmt::format("cannot show the diff: {}", made.error()));
      run.scratch = std::make_unique<PrivateDir>(std::move(*made));
    }
    return {};
  };
  // Runs git for the names gathered, with the room left under the cap.
  auto flush = [&]() -> Status {
    if (run.names.empty()) return {};
    Args a = diff_base();
    if (run.kind == Kind::Big) a.insert(a.begin(), {"-c", "core.bigFileThreshold=1"});
    a.push_back("--");
    append(a, run.names);
    const std::size_t room = kDiffCap - std::min(kDiffCap, joined.stdout_bytes.size());
    auto shown = run.kind == Kind::Submodules
                     ? TRY(run_env(dir, a, RunOpts{room, {}, RunKind::Read}))
                     : TRY(run_env(dir, a, RunOpts{room, {}, RunKind::Read, run.scratch->path()},
                                   worktree_env(dir, run.scratch->path())));
    if (run.kind == Kind::Big) shown.stdout_bytes = as_whole(std::move(shown.stdout_bytes), run.head);
    joined.stdout_bytes += shown.stdout_bytes;
    if (shown.truncated || joined.stdout_bytes.size() > kDiffCap) joined.truncated = true;
    run.names.clear();
    return {};
  };
  // An unmerged path is listed more than once (as unmerged, then against the stage git diffs
  // it with): it is copied and named to git once, where it is first listed, and git shows its
  // conflict as it would in the repository's own worktree.
  struct Listed {
    std::string name;
    bool submodule = false;
  };
  std::vector<Listed> listed;
  std::unordered_map<std::string, std::size_t> listed_at;
  const std::string& b = raw.stdout_bytes;
  for (std::size_t at = 0; at < b.size();) {
    auto head_end = b.find('\0', at);
    if (head_end == std::string::npos) break;
    auto name_end = b.find('\0', head_end + 1);
    if (name_end == std::string::npos) break;
    std::string_view head(b.data() + at, head_end - at);
    std::string name = b.substr(head_end + 1, name_end - head_end - 1);
    at = name_end + 1;
    // ":<old mode> <new mode> <old id> <new id> <status>"
    const bool submodule = head.substr(1, 6) == "160000" || head.substr(8, 6) == "160000";
    auto [where, first] = listed_at.try_emplace(name, listed.size());
    if (first) listed.push_back(Listed{std::move(name), submodule});
    else listed[where->second].submodule = listed[where->second].submodule || submodule;
  }
  for (auto& entry : listed) {
    if (joined.truncated) break;
    std::string name = std::move(entry.name);
    const bool submodule = entry.submodule;
    Kind kind = submodule ? Kind::Submodules : Kind::Files;
    std::uint64_t size = 0;
    if (!submodule) {
      if (auto opened = fsops::beneath::open(dir, dir / name, O_PATH | O_NOFOLLOW)) {
        fsops::Fd held(*opened);
        struct stat st {};
        if (::fstat(held.get(), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
      }
      if (size > binary_past) kind = Kind::Big;
    }
    const bool fits = !run.names.empty() && run.kind == kind && kind != Kind::Big &&
                      run.names.size() < kWorktreeFilesMax && run.arg_bytes + arg_cost(name) <= kWorktreeArgBytesMax &&
                      (kind == Kind::Submodules || size <= run.left);
    if (!fits) {
      TRY_VOID(flush());
      if (joined.truncated) break;
      TRY_VOID(fresh(kind));
    }
    if (kind == Kind::Files) {
      // A file larger than a run's copies is copied whole in a run of its own.
      std::uint64_t left = std::max(run.left, size);
      TRY(copy_beneath(dir, name, run.scratch->path(), left, nullptr, binary_past));
      run.left = left;
    } else if (kind == Kind::Big) {
      std::uint64_t left = kDiffCap;
      TRY(copy_beneath(dir, name, run.scratch->path(), left, &run.head, 0));
    }
    run.arg_bytes += arg_cost(name);
    run.names.push_back(std::move(name));
  }
  TRY_VOID(flush());
  return cut_diff(joined);
}

Status check_optional(const std::optional<std::string>& path, std::vector<std::string>& list) {
  if (!path) return {};
  TRY_VOID(check_paths({*path}));
  list.push_back(*path);
  return {};
}

}  // namespace

Result<GitStatus> status_of(const Path& dir, bool ignore_submodule_dirt) {
  Args args = {"status", "--porcelain=v2", "--branch", "--show-stash", "-z", "--untracked-files=normal"};
  if (ignore_submodule_dirt) args.push_back("--ignore-submodules=dirty");
  auto out = TRY(run_env(dir, args, RunOpts{}));
  GitStatus s = parse_status(out.stdout_bytes);
  // Git shows a nested repository as an untracked folder; the layout lists it instead. And git
  // lists an untracked folder by reading it by name, which a folder swapped for a link meanwhile
  // leads elsewhere: an untracked entry is kept only when it is found beneath the repository.
  // Both tests go by git's own bytes: a name that is not UTF-8 is listed with its repaired path,
  // but is found on disk only by what it really is.
  std::erase_if(s.files, [&](const StatusFile& f) {
    if (f.kind != "untracked") return false;
    const std::string& name = f.raw_path.empty() ? f.path : f.raw_path;
    if (name.ends_with('/') && is_repo_dir(dir / name)) return true;
    std::string_view rel = name;
    if (rel.ends_with('/')) rel.remove_suffix(1);
    auto opened = fsops::beneath::open(dir, dir / rel, O_PATH | O_NOFOLLOW);
    if (!opened) return true;
    ::close(*opened);
    return false;
  });
  return s;
}

Result<GitStatus> status_impl(const Path& dir) {
  auto s = TRY(status_of(dir, false));
  // Git says where the repository's own folder is (a worktree's or a submodule's is elsewhere).
  auto git_dir = run_simple(dir, {"rev-parse", "--absolute-git-dir"});
  if (!git_dir) return s;
  Path gd = trim(*git_dir);
  if (entry_exists(gd / "rebase-merge") || entry_exists(gd / "rebase-apply")) s.state = "rebase";
  else if (entry_exists(gd / "MERGE_HEAD")) s.state = "merge";
  else if (entry_exists(gd / "CHERRY_PICK_HEAD")) s.state = "cherry-pick";
  else if (entry_exists(gd / "REVERT_HEAD")) s.state = "revert";
  else if (entry_exists(gd / "BISECT_LOG")) s.state = "bisect";
  return s;
}

Result<std::pair<std::string, std::string>> upstream_of(const Path& dir, const std::string& branch) {
  auto out = TRY(read_str(dir, {"for-each-ref", "--format=%(upstream:remotename)%00%(upstream:remoteref)",
                                "refs/heads/" + branch}));
  std::string_view line = out;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto nul = line.find('\0');
  auto refuse = [&] { return fail(fmt::format("{} has no upstream branch on a remote; publish it first", branch)); };
  if (nul == std::string_view::npos) return refuse();
  auto remote = line.substr(0, nul);
  auto ref = line.substr(nul + 1);
  if (remote.empty() || remote == "." || !ref.starts_with("refs/heads/")) return refuse();
  return std::pair{std::string(remote), std::string(ref)};
}

std::optional<std::string> current_branch(const Path& dir) {
  auto out = run_simple(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!out) return std::nullopt;
  std::string t = trim(*out);
  if (t.empty()) return std::nullopt;
  return t;
}

Result<std::vector<Commit>> log_impl(const Path& dir, const std::optional<std::string>& rev,
                                     const std::optional<std::string>& path, std::uint64_t skip, std::uint64_t limit) {
  // A page holds at most 500 commits, so the output is read whole.
  std::uint64_t effective = limit == 0 ? 1 : std::min<std::uint64_t>(limit, 500);
  Args args = {"log", "-z", fmt::format("--format={}", kCommitFormat), fmt::format("--skip={}", skip),
               fmt::format("--max-count={}", effective), "--decorate=short"};
  if (rev) {
    TRY_VOID(need_rev(*rev));
    args.push_back(*rev);
  }
  if (path) {
    TRY_VOID(check_paths({*path}));
    args.push_back("--");
    args.push_back(*path);
  }
  auto out = run_env(dir, args, RunOpts{});
  if (!out) {
    const auto& e = out.error();
    if (e.find("does not have any commits") != std::string::npos ||
        e.find("bad default revision") != std::string::npos)
      return std::vector<Commit>{};
    return fail(e);
  }
  return parse_log(lossy(out->stdout_bytes));
}

Result<CommitDetail> commit_detail_impl(const Path& dir, const std::string& sha) {
  TRY_VOID(need_rev(sha));
  auto out = TRY(read_str(dir, {"log", "-1", "--decorate=short", fmt::format("--format={}%x1e%B", kCommitFormat), sha,
                                "--"}));
  std::string_view text = out;
  auto rs = text.find('\x1e');
  auto header = text.substr(0, rs);
  auto raw = rs == std::string_view::npos ? std::string_view{} : text.substr(rs + 1);
  auto commit = parse_commit_fields(header);
  if (!commit) return fail("commit not found");
  CommitDetail d;
  d.body = commit_body(raw, commit->subject);
  std::optional<std::string> first;
  if (!commit->parents.empty()) first = commit->parents.front();
  d.files = TRY(changes_between(dir, first, commit->sha));
  d.commit = std::move(*commit);
  return d;
}

Result<std::vector<FileChange>> changes_between(const Path& dir, const std::optional<std::string>& from,
                                                const std::string& to) {
  auto listing = [&](const char* mode) -> Result<std::string> {
    Args args;
    if (from) args = {"diff", "--no-ext-diff", "--no-textconv", "-z", "-M", mode, *from, to, "--"};
    else args = {"diff-tree", "--no-textconv", "--no-commit-id", "--root", "-r", "-z", "-M", mode, to, "--"};
    return read_run(dir, args);
  };
  auto names = TRY(listing("--name-status"));
  auto counts = TRY(listing("--numstat"));
  return parse_changes(names, counts);
}

Result<std::vector<std::string>> parents_of(const Path& dir, const std::string& rev) {
  auto out = TRY(read_str(dir, {"rev-list", "--parents", "-n", "1", rev, "--"}));
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < out.size()) {
    while (i < out.size() && std::isspace(static_cast<unsigned char>(out[i]))) ++i;
    std::size_t start = i;
    while (i < out.size() && !std::isspace(static_cast<unsigned char>(out[i]))) ++i;
    if (i > start) words.push_back(out.substr(start, i - start));
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

Result<DiffResult> diff_impl(const Path& dir, const DiffSpec& spec) {
  std::vector<std::string> paths;
  if (auto* w = std::get_if<DiffSpec::Worktree>(&spec.kind)) {
    TRY_VOID(check_optional(w->path, paths));
    return worktree_diff(dir, paths);
  }
  if (auto* ix = std::get_if<DiffSpec::Index>(&spec.kind)) {
    TRY_VOID(check_optional(ix->path, paths));
    Args a = diff_base();
    append(a, {"--cached", "--"});
    append(a, paths);
    return repository_diff(dir, a);
  }
  if (auto* u = std::get_if<DiffSpec::Untracked>(&spec.kind)) {
    TRY_VOID(check_paths({u->path}));
    // The file must stay inside the repository, also through links.
    TRY(project::resolve(dir, u->path));
    return untracked_diff(dir, u->path);
  }
  if (auto* c = std::get_if<DiffSpec::Commit>(&spec.kind)) {
    TRY_VOID(need_rev(c->sha));
    TRY_VOID(check_optional(c->path, paths));
    auto parents = TRY(parents_of(dir, c->sha));
    Args a;
    if (!parents.empty()) {
      a = diff_base();
      append(a, {parents.front(), c->sha, "--"});
    } else {
      a = show_base();
      append(a, {c->sha, "--"});
    }
    append(a, paths);
    return repository_diff(dir, a);
  }
  const auto& s = std::get<DiffSpec::Stash>(spec.kind);
  TRY_VOID(check_optional(s.path, paths));
  std::string name = stash_name(s.index);
  Args a = diff_base();
  append(a, {name + "^1", name, "--"});
  append(a, paths);
  auto first = TRY(repository_diff(dir, a));
  if (first.text.empty() && s.path) {
    // Files that were untracked when stashed live in the stash's third parent.
    auto parents = TRY(parents_of(dir, name));
    if (parents.size() >= 3) {
      Args b = show_base();
      append(b, {name + "^3", "--"});
      append(b, paths);
      return repository_diff(dir, b);
    }
  }
  return first;
}

Result<std::vector<Remote>> remotes_impl(const Path& dir) {
  auto text = TRY(read_str(dir, {"remote", "-v"}));
  return parse_remotes(text);
}

Result<std::vector<Branch>> branches_impl(const Path& dir) {
  auto remotes = TRY(remotes_impl(dir));
  std::vector<std::string> names;
  for (auto& r : remotes) names.push_back(r.name);
  auto text = TRY(read_str(dir, {"for-each-ref", "--sort=-committerdate", fmt::format("--format={}", kBranchFormat),
                                 "refs/heads", "refs/remotes"}));
  return parse_branches(text, names);
}

Result<std::vector<Stash>> stashes_impl(const Path& dir) {
  auto text = TRY(read_str(dir, {"stash", "list", fmt::format("--format={}", kStashFormat)}));
  return parse_stashes(text);
}

Result<std::vector<FileChange>> stash_files_impl(const Path& dir, std::uint32_t index) {
  std::string name = stash_name(index);
  auto parents = TRY(parents_of(dir, name));
  if (parents.empty()) return fail("invalid stash");
  auto files = TRY(changes_between(dir, parents.front(), name));
  if (parents.size() < 3) return files;
  auto out = TRY(run_env(dir, {"ls-tree", "-r", "-z", "--name-only", name + "^3"}, RunOpts{}));
  // The names must outlive the views split hands back, so the text is held here.
  const std::string names = lossy(out.stdout_bytes);
  for (auto piece : split(names, '\0')) {
    if (piece.empty()) continue;
    files.push_back(FileChange{std::string(piece), std::nullopt, "U", std::nullopt, std::nullopt, false});
  }
  return files;
}

Result<std::vector<Tag>> tags_impl(const Path& dir) {
  auto text = TRY(read_str(dir, {"for-each-ref", "--sort=-creatordate", fmt::format("--format={}", kTagFormat),
                                 "refs/tags"}));
  return parse_tags(text);
}

}  // namespace kivo::git
