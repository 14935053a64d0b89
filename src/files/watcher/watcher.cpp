#include "files/watcher/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "files/project.hpp"
#include "platform/diag.hpp"
#include "platform/text.hpp"

namespace kivo::watcher {

namespace fs = std::filesystem;

std::string to_json(const FsChanged& c) {
  nlohmann::ordered_json j;
  j["root"] = c.root;
  j["paths"] = c.paths;
  if (!c.ignored.empty()) j["ignored"] = c.ignored;
  if (c.origin) j["origin"] = *c.origin;
  if (c.rescan) j["rescan"] = true;
  if (c.unwatched) j["unwatched"] = *c.unwatched;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::optional<fs::path> canon_opt(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Components of `path` below `base`, when it lies inside it. A component that is not valid
// UTF-8 is left out: no name the repository state is read from is one.
std::optional<std::vector<std::string>> below(const fs::path& base, const fs::path& path) {
  if (!project::inside(base, path)) return std::nullopt;
  std::size_t skip = 0;
  for (const auto& p : base)
    if (!p.empty()) ++skip;
  std::vector<std::string> out;
  std::size_t i = 0;
  for (const auto& p : path) {
    if (p.empty()) continue;
    if (i++ < skip) continue;
    std::string part = p.string();
    if (project::lossy(part) != part) continue;
    out.push_back(std::move(part));
  }
  return out;
}

bool descend_name(std::string_view name) {
  if (name.starts_with(".")) return false;
  static constexpr std::string_view kNo[] = {"out",    "dist",     "venv",        "Pods",        "build",
                                             "target", "vendor",   "coverage",    "__pycache__", "DerivedData",
                                             "node_modules", "bower_components"};
  return std::find(std::begin(kNo), std::end(kNo), name) == std::end(kNo);
}

}  // namespace

std::vector<fs::path> external_git_dirs(const fs::path& root) {
  fs::path dotgit = root / ".git";
  struct stat st;
  if (::lstat(dotgit.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(dotgit);
  if (!in) return {};
  std::string line, folder;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.starts_with("gitdir:")) {
      folder = std::string(text::trim(line.substr(7)));
      found = true;
      break;
    }
  }
  if (!found) return {};
  fs::path dir = fs::path(folder).is_absolute() ? fs::path(folder) : root / folder;
  auto gitdir = canon_opt(dir);
  if (!gitdir) return {};
  std::vector<fs::path> out;
  std::ifstream cd(*gitdir / "commondir");
  std::string common_text;
  std::optional<fs::path> common;
  if (cd && std::getline(cd, common_text)) common = canon_opt(*gitdir / text::trim(common_text));
  if (!common) {
    out.push_back(*gitdir);
  } else if (project::inside(*common, *gitdir)) {
    out.push_back(*common);
  } else {
    out.push_back(*gitdir);
    out.push_back(*common);
  }
  std::erase_if(out, [&](const fs::path& p) { return project::inside(root, p); });
  return out;
}

bool is_meta_rest(const std::vector<std::string>& comps_in) {
  std::span<const std::string> c(comps_in);
  while (c.size() >= 3 && (c[0] == "worktrees" || c[0] == "modules")) c = c.subspan(2);
  if (c.empty()) return false;
  if (c.back().ends_with(".lock")) return false;
  if (c[0] == "refs") return true;
  static constexpr std::string_view kHeads[] = {"HEAD",        "index",         "ORIG_HEAD",   "FETCH_HEAD",
                                                "MERGE_HEAD",  "packed-refs",   "REBASE_HEAD", "CHERRY_PICK_HEAD"};
  if (std::find(std::begin(kHeads), std::end(kHeads), c[0]) != std::end(kHeads)) return c.size() == 1;
  return false;
}

bool path_changes_layout(std::string_view rel, EventKind kind, const fs::path& abs) {
  auto comps = split(rel);
  if (comps.empty() || comps.size() > 7) return false;
  for (std::size_t i = 0; i + 1 < comps.size(); ++i)
    if (!descend_name(comps[i])) return false;
  const std::string& last = comps.back();
  if (last == ".gitmodules" || last == ".git") return true;
  if (!descend_name(last)) return false;
  switch (kind) {
    case EventKind::Access:
    case EventKind::CreateFile:
    case EventKind::RemoveFile:
    case EventKind::ModifyData:
    case EventKind::ModifyMeta: return false;
    case EventKind::CreateFolder:
    case EventKind::RemoveFolder: return true;
    default: {
      struct stat st;
      if (::stat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
      return ::lstat(abs.c_str(), &st) != 0;
    }
  }
}

BatchHandler::BatchHandler(fs::path root, std::string root_text, std::vector<fs::path> git_dirs,
                           std::shared_ptr<OwnWrites> own, Sinks sinks)
    : root_(std::move(root)),
      root_text_(std::move(root_text)),
      git_dirs_(std::move(git_dirs)),
      matcher_(root_),
      own_(std::move(own)),
      sinks_(std::move(sinks)) {}

void BatchHandler::handle_errors() {
  if (sinks_.invalidate_layout) sinks_.invalidate_layout();
  if (sinks_.git_changed) sinks_.git_changed();
}

BatchHandler::Rescan BatchHandler::weigh_rescans(const std::vector<Event>& events) {
  auto outside_git_dirs = [&](const fs::path& p) {
    for (const auto& g : git_dirs_)
      if (project::inside(g, p)) return false;
    return true;
  };
  auto relevant = [&](const fs::path& p) {
    auto rel = project::to_rel(root_, p);
    return !rel || rel->empty() || !matcher_.is_ignored(*rel, true);
  };
  Rescan r;
  for (const auto& e : events) {
    if (!e.rescan) continue;
    r.seen = true;
    if (e.paths.empty()) {
      r.matters = true;
      continue;
    }
    bool any_outside = std::any_of(e.paths.begin(), e.paths.end(), outside_git_dirs);
    bool any_relevant = std::any_of(e.paths.begin(), e.paths.end(), relevant);
    if (any_outside && any_relevant) r.matters = true;
  }
  return r;
}

// Whether a path of the batch is repository metadata that alters the repository state:
// below a ".git" inside the project, or below one of the outside metadata folders.
bool BatchHandler::touches_repository(const std::vector<Event>& events) const {
  for (const auto& e : events) {
    for (const auto& p : e.paths) {
      if (auto rel = project::to_rel(root_, p)) {
        auto comps = split(*rel);
        auto it = std::find(comps.rbegin(), comps.rend(), ".git");
        if (it != comps.rend()) {
          std::vector<std::string> rest(it.base(), comps.end());
          if (is_meta_rest(rest)) return true;
        }
      }
      for (const auto& g : git_dirs_)
        if (auto comps = below(g, p); comps && is_meta_rest(*comps)) return true;
    }
  }
  return false;
}

bool BatchHandler::changes_layout(const std::vector<Event>& events) const {
  for (const auto& e : events) {
    if (e.rescan) return true;
    for (const auto& p : e.paths) {
      auto rel = project::to_rel(root_, p);
      if (rel && path_changes_layout(*rel, e.kind, p)) return true;
    }
  }
  return false;
}

void BatchHandler::forget_ignore_rules_on_change(const std::vector<const fs::path*>& paths) {
  for (const auto* p : paths) {
    auto name = p->filename().string();
    if (name == ".gitignore" || name == ".ignore") {
      matcher_.clear_cache();
      return;
    }
  }
}

// An ignored path is named unless it is metadata, a temporary file or inside a folder the
// listing skips: the page shows ignored files, not the churn of tools.
bool BatchHandler::worth_naming_ignored(const std::string& rel) const {
  auto pieces = split(rel);
  if (pieces.empty()) return false;
  const auto& last = pieces.back();
  if (last == ".git" || last == ".DS_Store" || is_temp_name(last)) return false;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    if (project::is_skipped_name(pieces[i]) || is_temp_name(pieces[i])) return false;
  return true;
}

BatchHandler::Sorted BatchHandler::sort_paths(const std::vector<const fs::path*>& paths) {
  Sorted out;
  for (const auto* p : paths) {
    auto rel = project::to_rel(root_, *p);
    if (!rel) continue;
    struct stat st;
    bool is_dir = ::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (matcher_.is_ignored(*rel, is_dir)) {
      if (out.ignored.size() < kIgnoredCap && worth_naming_ignored(*rel)) out.ignored.insert(*rel);
      continue;
    }
    // A folder's own change is always reported; a file the application itself just wrote is
    // not, and one it is writing now is judged when the write has ended.
    if (!is_dir && own_ && own_->being_written(*p)) {
      if (std::find(out.held.begin(), out.held.end(), *p) == out.held.end()) out.held.push_back(*p);
      continue;
    }
    if (!is_dir && own_ && own_->is_own(*p)) continue;
    out.changed.insert(*rel);
  }
  return out;
}

std::vector<fs::path> BatchHandler::handle_events(const std::vector<Event>& events) {
  Rescan rescan = weigh_rescans(events);
  // An overflow may have hidden a metadata change: the repository is read again.
  if ((rescan.seen || touches_repository(events)) && sinks_.git_changed) sinks_.git_changed();
  if (changes_layout(events) && sinks_.invalidate_layout) sinks_.invalidate_layout();

  std::vector<const fs::path*> all;
  for (const auto& e : events)
    for (const auto& p : e.paths) all.push_back(&p);
  forget_ignore_rules_on_change(all);

  Sorted sorted = sort_paths(all);
  if (!rescan.matters && sorted.changed.empty() && sorted.ignored.empty()) return std::move(sorted.held);
  FsChanged out;
  out.root = root_text_;
  out.paths.assign(sorted.changed.begin(), sorted.changed.end());
  out.ignored.assign(sorted.ignored.begin(), sorted.ignored.end());
  out.rescan = rescan.matters;
  if (sinks_.changed) sinks_.changed(out);
  return std::move(sorted.held);
}

// ---- the inotify notifier --------------------------------------------------------------

namespace {

// Links to folders are followed: a linked folder is watched and told under the link's name.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Names one folder is watched under at most: its own and those of links that lead to it.
// Links that lead to each other in a web could otherwise name one folder in countless ways.
constexpr std::size_t kMaxNames = 8;

// Entries a newly appeared folder is scanned for to report what was created in it before
// its watch was in place; a bigger arrival is announced as a rescan instead.
constexpr std::size_t kSynthCap = 10000;
// Notices held for the next batch. A burst past this many (a program renaming folders in a
// loop makes millions) is turned into one rescan, as a kernel queue overflow is, so the
// watcher's memory stays bounded however fast the tree changes: a few megabytes.
constexpr std::size_t kMaxPending = 50'000;
// Reads of the kernel queue (64 KiB each) per turn of the loop, so that batches still go
// out and a stop is still seen while notices keep coming as fast as they are read.
constexpr int kReadsPerTurn = 16;

// Inside a repository metadata folder only what can change the repository state is
// watched: the folder itself, refs/, and the nested metadata of worktrees and modules.
bool git_descend(const std::vector<std::string>& comps_in) {
  std::span<const std::string> c(comps_in);
  while (c.size() >= 2 && (c[0] == "worktrees" || c[0] == "modules")) c = c.subspan(2);
  if (c.empty()) return true;
  if (c.size() == 1 && (c[0] == "worktrees" || c[0] == "modules")) return true;
  return c[0] == "refs";
}

// One name a watched folder is known by: its path below the root (through links, when it
// was reached through one) or below an outside metadata folder.
struct WatchName {
  fs::path dir;
  std::optional<std::vector<std::string>> git;  // components below a metadata folder
};

// The kernel gives one watch per folder however it was reached, so a folder that links lead
// to carries every name it was reached by, and each change in it is told under each name.
struct WatchInfo {
  std::vector<WatchName> names;
};

// The folders a walk went through to reach one, by device and inode: a link that leads back
// to one of them is not followed, so a link to an ancestor or two links to each other end.
struct Ancestor {
  dev_t dev;
  ino_t ino;
  std::shared_ptr<const Ancestor> up;
};
using Ancestors = std::shared_ptr<const Ancestor>;

bool among(const Ancestors& chain, const struct stat& st) {
  for (const Ancestor* a = chain.get(); a; a = a->up.get())
    if (a->dev == st.st_dev && a->ino == st.st_ino) return true;
  return false;
}

struct State {
  fs::path root;
  // The root as the watcher's messages name it (invalid UTF-8 replaced).
  std::string root_text;
  std::vector<fs::path> git_dirs;
  int fd = -1;
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> registered{false};
  std::atomic<bool> limit_hit{false};
  std::atomic<bool> limit_warned{false};

  // The folders that hold the project (its parent up to "/"), by device and inode. A link to
  // one of them leads back into the project: it is a cycle however long its way round, and
  // following it would walk everything around the project (a repository's link to "/" or to
  // the home folder), so it is not followed.
  std::vector<std::pair<dev_t, ino_t>> holders;

  bool holds_project(const struct stat& st) const {
    return std::any_of(holders.begin(), holders.end(),
                       [&](const auto& h) { return h.first == st.st_dev && h.second == st.st_ino; });
  }

  void find_holders() {
    std::error_code ec;
    auto real = fs::canonical(root, ec);
    if (ec) return;
    for (auto at = real.parent_path();; at = at.parent_path()) {
      struct stat st;
      if (::stat(at.c_str(), &st) == 0) holders.emplace_back(st.st_dev, st.st_ino);
      if (at == at.parent_path()) break;
    }
  }

  std::mutex mu;  // the notifier's lock: the watch table and the followed links
  std::unordered_map<int, WatchInfo> watches;
  // Links to folders whose folders are watched under the link's name: removing the link
  // ends those names.
  std::set<fs::path> links;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // Adds one folder's watch under the name `dir`. False when the watch limit stops further
  // watches. `walk` tells whether the folder's entries are to be walked under this name: not
  // when the folder already carries as many names as it may.
  bool add_one(const fs::path& dir, const std::optional<std::vector<std::string>>& git, int* err_out = nullptr,
               bool* walk = nullptr) {
    if (walk) *walk = true;
    if (limit_hit.load()) return false;
    std::lock_guard lock(mu);
    int wd = ::inotify_add_watch(fd, dir.c_str(), kMask);
    if (wd < 0) {
      int err = errno;
      if (err_out) *err_out = err;
      if (err == ENOSPC || err == ENOMEM) {
        limit_hit = true;
        if (!limit_warned.exchange(true)) diag::warn("cannot watch project {}: {}", root_text, std::strerror(err));
        return false;
      }
      return true;
    }
    auto& names = watches[wd].names;
    for (const auto& n : names)
      if (n.dir == dir) return true;
    if (names.size() >= kMaxNames) {
      if (walk) *walk = false;
      return true;
    }
    names.push_back(WatchName{dir, git});
    return true;
  }

  // The folders from the root down to `dir`, `dir` included, as a walk from the root meets
  // them (links followed).
  Ancestors ancestors_of(const fs::path& dir) const {
    Ancestors chain;
    auto rel = project::to_rel(root, dir);
    if (!rel) return chain;
    fs::path at = root;
    auto add = [&](const fs::path& p) {
      struct stat st;
      if (::stat(p.c_str(), &st) == 0) chain = std::make_shared<const Ancestor>(Ancestor{st.st_dev, st.st_ino, chain});
    };
    add(at);
    for (const auto& part : fs::path(*rel)) {
      if (part.empty() || part == ".") continue;
      at /= part;
      add(at);
    }
    return chain;
  }

  // Watches `top` and the folders below it that matter, following links to folders outside
  // the metadata folders. `above` holds the folders on the way to `top`. New files and
  // folders found are reported through `found` when given.
  void add_tree(const fs::path& top, std::optional<std::vector<std::string>> git, std::vector<Event>* found,
                bool* overflowed, Ancestors above = nullptr) {
    struct Item {
      fs::path dir;
      std::optional<std::vector<std::string>> git;
      Ancestors above;
    };
    std::vector<Item> stack{{top, std::move(git), std::move(above)}};
    std::size_t synth = 0;
    while (!stack.empty()) {
      if (stopping.load()) return;
      Item item = std::move(stack.back());
      stack.pop_back();
      int dfd = ::open(item.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat self;
      if (dfd >= 0 && ::fstat(dfd, &self) == 0 && among(item.above, self)) {
        // Reached again below itself through a link: the folder is watched already.
        ::close(dfd);
        continue;
      }
      bool walk = true;
      if (!add_one(item.dir, item.git, nullptr, &walk)) {
        if (dfd >= 0) ::close(dfd);
        return;
      }
      if (dfd < 0) continue;
      if (!walk) {
        ::close(dfd);
        continue;
      }
      DIR* d = ::fdopendir(dfd);
      if (!d) {
        ::close(dfd);
        continue;
      }
      Ancestors here = std::make_shared<const Ancestor>(Ancestor{self.st_dev, self.st_ino, item.above});
      while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        bool is_link = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
          struct stat st;
          if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            is_dir = S_ISDIR(st.st_mode);
            is_link = S_ISLNK(st.st_mode);
          }
        }
        // A link to a folder is walked like the folder, under the link's name; inside the
        // metadata folders only their own folders count.
        bool followed = false;
        if (is_link && !item.git) {
          struct stat st;
          followed = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode) && !holds_project(st);
        }
        fs::path child = item.dir / e->d_name;
        if (found) {
          if (++synth <= kSynthCap) {
            found->push_back(Event{is_dir || followed ? EventKind::CreateFolder : EventKind::CreateFile, {child}, false});
          } else if (overflowed) {
            *overflowed = true;
          }
        }
        if (!is_dir && !followed) continue;
        if (item.git) {
          auto comps = *item.git;
          comps.emplace_back(name);
          if (git_descend(comps)) stack.push_back({child, std::move(comps), here});
        } else if (name == ".git") {
          if (is_dir) stack.push_back({child, std::vector<std::string>{}, here});
        } else if (!project::is_skipped_name(name)) {
          if (followed) {
            std::lock_guard lock(mu);
            links.insert(child);
          }
          stack.push_back({child, std::nullopt, here});
        }
      }
      ::closedir(d);
    }
  }

  // Ends every name at or below `dir`; a folder left with no name is no longer watched.
  void forget_below(const fs::path& dir) {
    std::lock_guard lock(mu);
    for (auto it = watches.begin(); it != watches.end();) {
      auto& names = it->second.names;
      std::erase_if(names, [&](const WatchName& n) { return project::inside(dir, n.dir); });
      if (names.empty()) {
        ::inotify_rm_watch(fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = links.lower_bound(dir); it != links.end() && project::inside(dir, *it);) it = links.erase(it);
  }

  // Whether `path` is a followed link, which then no longer counts as one.
  bool take_link(const fs::path& path) {
    std::lock_guard lock(mu);
    return links.erase(path) > 0;
  }
};

void name_thread(const char* name) {
  // Thread names are limited to 15 characters; the prefix is what tools show.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s", name);
  ::pthread_setname_np(::pthread_self(), buf);
}

class InotifyWatcher final : public ProjectWatcher {
 public:
  InotifyWatcher(std::shared_ptr<State> state, std::unique_ptr<BatchHandler> handler)
      : state_(std::move(state)), handler_(std::move(handler)) {}

  void run() {
    thread_ = std::thread([this] {
      name_thread("kivo-watch");
      loop();
    });
  }

  ~InotifyWatcher() override {
    state_->stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(state_->wake, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

  std::size_t watch_count() const override {
    std::lock_guard lock(state_->mu);
    return state_->watches.size();
  }
  bool registered() const override { return state_->registered.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  void read_events(std::vector<std::pair<Clock::time_point, Event>>& pending, bool& error) {
    alignas(struct inotify_event) char buf[64 * 1024];
    for (int reads = 0; reads < kReadsPerTurn; ++reads) {
      ssize_t n = ::read(state_->fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) error = true;
        return;
      }
      if (n == 0) return;
      auto now = Clock::now();
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + ev->len;
        translate(*ev, now, pending);
      }
    }
  }

  // Replaces what is pending by one rescan of the whole project, due when the oldest notice
  // was; until that batch goes out, further notices add nothing to it.
  void collapse(std::vector<std::pair<Clock::time_point, Event>>& pending, Clock::time_point now) {
    auto since = pending.empty() ? now : pending.front().first;
    pending.clear();
    pending.shrink_to_fit();
    pending.push_back({since, Event{EventKind::Other, {}, true}});
    collapsed_ = true;
  }

  void push(std::vector<std::pair<Clock::time_point, Event>>& pending, Clock::time_point now, Event event) {
    if (collapsed_) return;
    if (pending.size() >= kMaxPending) return collapse(pending, now);
    pending.push_back({now, std::move(event)});
  }

  void translate(const struct inotify_event& ev, Clock::time_point now,
                 std::vector<std::pair<Clock::time_point, Event>>& pending) {
    if (ev.mask & IN_Q_OVERFLOW) {
      if (!collapsed_) pending.push_back({now, Event{EventKind::Other, {}, true}});
      rewalk_ = true;
      return;
    }
    std::optional<WatchInfo> info;
    {
      std::lock_guard lock(state_->mu);
      auto it = state_->watches.find(ev.wd);
      if (it != state_->watches.end()) info = it->second;
      if (ev.mask & IN_IGNORED) {
        if (it != state_->watches.end()) state_->watches.erase(it);
        return;
      }
    }
    if (!info) return;
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) return;  // the parent reports it
    bool is_dir = ev.mask & IN_ISDIR;
    EventKind kind = EventKind::Other;
    if (ev.mask & IN_CREATE) kind = is_dir ? EventKind::CreateFolder : EventKind::CreateFile;
    else if (ev.mask & IN_DELETE) kind = is_dir ? EventKind::RemoveFolder : EventKind::RemoveFile;
    else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) kind = EventKind::ModifyData;
    else if (ev.mask & IN_ATTRIB) kind = EventKind::ModifyMeta;
    else if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO)) kind = EventKind::Rename;
    // A folder reached through links is told under each name it was reached by.
    for (const auto& n : info->names) arrive(n, ev, kind, is_dir, now, pending);
  }

  void arrive(const WatchName& where, const struct inotify_event& ev, EventKind kind, bool is_dir,
              Clock::time_point now, std::vector<std::pair<Clock::time_point, Event>>& pending) {
    fs::path path = ev.len > 0 && ev.name[0] ? where.dir / ev.name : where.dir;
    push(pending, now, Event{kind, {path}, false});

    if (is_dir && (ev.mask & IN_MOVED_FROM)) state_->forget_below(path);
    // A link that was followed goes with the names it gave the folders below it.
    if (!is_dir && !where.git && (ev.mask & (IN_DELETE | IN_MOVED_FROM)) && state_->take_link(path))
      state_->forget_below(path);
    if (!(ev.mask & (IN_CREATE | IN_MOVED_TO))) return;
    std::string name = ev.name;
    bool link = false;
    if (!is_dir) {
      // A link to a folder that appears is followed like a folder that appears.
      if (where.git || name == ".git" || project::is_skipped_name(name)) return;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
      if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || state_->holds_project(st)) return;
      link = true;
    }
    std::optional<std::vector<std::string>> git;
    if (where.git) {
      auto comps = *where.git;
      comps.push_back(name);
      if (!git_descend(comps)) return;
      git = std::move(comps);
    } else if (name == ".git") {
      git = std::vector<std::string>{};
    } else if (project::is_skipped_name(name)) {
      return;
    }
    // Within a burst already turned into a rescan, folders are not walked one by one as
    // they come: the whole tree is walked once at the end of this turn instead.
    if (collapsed_) {
      rewalk_ = true;
      return;
    }
    if (link) {
      std::lock_guard lock(state_->mu);
      state_->links.insert(path);
    }
    std::vector<Event> found;
    bool overflow = false;
    state_->add_tree(path, git, &found, &overflow, git ? nullptr : state_->ancestors_of(where.dir));
    for (auto& e : found) push(pending, now, std::move(e));
    if (overflow) push(pending, now, Event{EventKind::Other, {path}, true});
  }

  // Every notice goes out once it is as old as the debounce delay, also while newer ones keep
  // coming: a project that changes all the time is still told of its changes. Pending notices
  // are looked at a tick after the notice that found nothing pending, then a tick after each
  // look, so a notice leaves between the delay and about a tick later, with all others then
  // as old, and batches are at least a tick apart.
  void loop() {
    std::vector<std::pair<Clock::time_point, Event>> pending;
    Clock::time_point next_look{};
    while (!state_->stopping.load()) {
      int timeout = -1;
      auto now = Clock::now();
      if (!pending.empty())
        timeout = next_look <= now
                      ? 0
                      : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_look - now).count());
      struct pollfd fds[2] = {{state_->fd, POLLIN, 0}, {state_->wake, POLLIN, 0}};
      int r = ::poll(fds, 2, timeout);
      if (state_->stopping.load()) break;
      bool was_empty = pending.empty();
      bool error = false;
      if (r > 0 && (fds[0].revents & POLLIN)) read_events(pending, error);
      if (r > 0 && (fds[0].revents & (POLLERR | POLLNVAL))) error = true;
      if (error) handler_->handle_errors();
      if (rewalk_) {
        rewalk_ = false;
        state_->add_tree(state_->root, std::nullopt, nullptr, nullptr);
        for (const auto& g : state_->git_dirs) state_->add_tree(g, std::vector<std::string>{}, nullptr, nullptr);
      }
      if (pending.empty()) continue;
      if (was_empty) {
        next_look = pending.front().first + kTick;
        continue;
      }
      now = Clock::now();
      if (now < next_look) continue;
      next_look = now + kTick;
      // Notices are pending in the order they came, so the due ones are a prefix.
      auto cutoff = now - kDebounce;
      std::size_t due = 0;
      while (due < pending.size() && pending[due].first <= cutoff) ++due;
      if (due == 0) continue;
      std::vector<Event> batch;
      batch.reserve(due);
      for (std::size_t k = 0; k < due; ++k) batch.push_back(std::move(pending[k].second));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(due));
      // The rescan of a collapsed burst went out with this batch: notices count again.
      if (collapsed_ && pending.empty()) {
        collapsed_ = false;
        pending.shrink_to_fit();
      }
      // Files we are still writing come back, to be judged the delay later.
      now = Clock::now();
      for (auto& path : handler_->handle_events(batch))
        pending.push_back({now, Event{EventKind::ModifyData, {std::move(path)}, false}});
      next_look = Clock::now() + kTick;
    }
  }

  std::shared_ptr<State> state_;
  std::unique_ptr<BatchHandler> handler_;
  std::thread thread_;
  bool rewalk_ = false;
  // Pending holds one rescan that stands for every notice since.
  bool collapsed_ = false;
};

}  // namespace

Result<std::shared_ptr<ProjectWatcher>> start(const fs::path& root, std::string root_text,
                                              std::shared_ptr<OwnWrites> own, Sinks sinks) {
  auto git_dirs = external_git_dirs(root);
  auto state = std::make_shared<State>();
  state->root = root;
  state->root_text = root_text;
  state->find_holders();
  auto handler = std::make_unique<BatchHandler>(root, std::move(root_text), git_dirs, std::move(own), std::move(sinks));
  state->git_dirs = git_dirs;
  state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) return fail(fmt::format("cannot start watcher: {}", std::strerror(errno)));
  state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake < 0) return fail(fmt::format("cannot start watcher: {}", std::strerror(errno)));

  auto watcher = std::make_shared<InotifyWatcher>(state, std::move(handler));
  try {
    std::thread reg([state] {
      name_thread(kRegisterThread);
      int err = 0;
      if (!state->add_one(state->root, std::nullopt, &err) || err != 0) {
        if (err != 0 && !state->limit_warned.load())
          diag::warn("cannot watch project {}: {}", state->root_text, std::strerror(err));
      } else {
        state->add_tree(state->root, std::nullopt, nullptr, nullptr);
      }
      for (const auto& g : state->git_dirs) {
        int gerr = 0;
        if (!state->add_one(g, std::vector<std::string>{}, &gerr) || gerr != 0) {
          if (gerr != 0 && !state->limit_warned.load())
            diag::warn("cannot watch git dir {}: {}", g.string(), std::strerror(gerr));
          continue;
        }
        state->add_tree(g, std::vector<std::string>{}, nullptr, nullptr);
      }
      state->registered = true;
    });
    reg.detach();
    watcher->run();
  } catch (const std::system_error& e) {
    return fail(fmt::format("cannot start watcher: {}", e.what()));
  }
  return std::shared_ptr<ProjectWatcher>(std::move(watcher));
}

}  // namespace kivo::watcher
