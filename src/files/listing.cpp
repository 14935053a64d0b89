#include "files/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <glib.h>

#include "files/beneath.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"
#include "files/watcher/ignore.hpp"
#include "platform/glib.hpp"
#include "platform/text.hpp"

namespace kivo::project {

namespace fs = std::filesystem;
using watcher::gitignore::Match;
using watcher::gitignore::RuleSet;

namespace {

// Walking threads: a tree walk is bound by directory reads and stat calls, which stop
// scaling well past this many threads on one disk.
constexpr unsigned kMaxWalkers = 12;
// Helpers join the walk only once this many folders per helper wait in the queue: a small
// project is read by the calling thread alone, sooner than threads could be started (and,
// on a busy machine, scheduled) for it.
constexpr std::size_t kFoldersPerHelper = 4;

std::string unicode_lower(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      return glib::utf8_down(s).value_or(std::string(s));
    }
  return text::ascii_lower(s);
}

bool in_list(std::string_view ext, std::initializer_list<std::string_view> list) {
  for (auto e : list)
    if (e == ext) return true;
  return false;
}

// The names a listing never shows at all (not even as ignored).
bool hidden_always(std::string_view name) {
  return name == ".DS_Store" || name == ".git" || watcher::is_temp_name(name);
}

// One folder's rules in the chain from the nearest folder up to the root.
struct Frame {
  std::shared_ptr<const RuleSet> rules;
  std::size_t folder_len = 0;  // length of the folder's relative path ("" is the root)
  std::shared_ptr<const Frame> parent;
};

// The listed contents of one folder, already in sibling order.
struct DirList {
  std::string rel;
  std::vector<FileEntry> items;
};

// Sibling order: folders first, then names ignoring case, then the exact name.
struct SiblingKey {
  bool is_file;
  std::string lower;
  std::size_t index;
};

void sort_siblings(std::vector<FileEntry>& items) {
  std::vector<SiblingKey> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.push_back({!items[i].is_dir, unicode_lower(items[i].name), i});
  std::stable_sort(keys.begin(), keys.end(), [&](const SiblingKey& a, const SiblingKey& b) {
    if (a.is_file != b.is_file) return !a.is_file;
    if (int c = a.lower.compare(b.lower); c != 0) return c < 0;
    return items[a.index].name < items[b.index].name;
  });
  std::vector<FileEntry> out;
  out.reserve(items.size());
  for (auto& k : keys) out.push_back(std::move(items[k.index]));
  items = std::move(out);
}

struct Shared {
  fs::path root;
  std::shared_ptr<const RuleSet> global;
  int root_fd = -1;  // every folder is opened beneath it, no link followed on the way
  std::size_t cap = kWalkCap;
  std::atomic<std::size_t> counter{0};
  std::atomic<bool> stop{false};

  std::mutex mutex;
  std::condition_variable cv;
  struct Task {
    std::string rel;
    int depth;
    std::shared_ptr<const Frame> frame;
  };
  std::deque<Task> queue;
  unsigned busy = 0;
  bool done = false;

  std::mutex found_mutex;
  std::vector<DirList> found;
};

bool ignored_by(const Shared& sh, const std::shared_ptr<const Frame>& frame, const std::string& rel, bool is_dir) {
  for (const Frame* f = frame.get(); f; f = f->parent.get()) {
    std::string_view cand = rel;
    if (f->folder_len > 0) cand.remove_prefix(f->folder_len + 1);
    Match m = f->rules->match(cand, is_dir);
    if (m == Match::Ignore) return true;
    if (m == Match::Whitelist) return false;
  }
  return sh.global && sh.global->match(rel, is_dir) == Match::Ignore;
}

std::uint64_t own_size(int dirfd, const char* name) {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads one folder: records what it holds and hands the folders to walk back to the queue.
void visit(Shared& sh, const Shared::Task& task, std::vector<DirList>& lists, std::vector<Shared::Task>& next) {
  fs::path dir = task.rel.empty() ? sh.root : sh.root / task.rel;
  // Beneath the root with no link allowed: a folder swapped for a link after its parent
  // was read cannot carry the walk outside.
  auto opened = fsops::beneath::open_in(sh.root_fd, task.rel, O_RDONLY | O_DIRECTORY, true);
  if (!opened) return;
  int fd = *opened;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  struct Item {
    std::string name;
    unsigned char type;
  };
  std::vector<Item> items;
  bool has_rules = task.rel.empty();
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name == ".gitignore" || name == ".ignore") has_rules = true;
    items.push_back({std::string(name), e->d_type});
  }

  std::shared_ptr<const Frame> frame = task.frame;
  if (has_rules) {
    if (auto rules = watcher::gitignore::folder_rules(dir, task.rel.empty())) {
      auto f = std::make_shared<Frame>();
      f->rules = std::move(rules);
      f->folder_len = task.rel.size();
      f->parent = task.frame;
      frame = std::move(f);
    }
  }

  int depth = task.depth + 1;
  lists.push_back({task.rel, {}});
  std::vector<FileEntry>& out = lists.back().items;
  out.reserve(items.size());

  // First what each name is; then the folder's share of the walk cap is taken in one step
  // (one shared counter touched per folder, not per entry, with the same outcome as taking
  // the entries one by one in this order).
  struct Seen {
    std::string name;
    std::string rel;
    const char* raw;
    bool is_dir;
    bool is_link;
    bool excluded;
  };
  std::vector<Seen> seen;
  seen.reserve(items.size());
  std::size_t wanted = 0;
  for (auto& item : items) {
    if (hidden_always(item.name)) continue;
    unsigned char type = item.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    bool is_dir = type == DT_DIR;
    std::string name = lossy(item.name);
    std::string rel = task.rel.empty() ? name : task.rel + "/" + name;
    bool excluded = is_skipped_name(item.name) || ignored_by(sh, frame, rel, is_dir);
    if (!excluded) ++wanted;
    seen.push_back({std::move(name), std::move(rel), item.name.c_str(), is_dir, type == DT_LNK, excluded});
  }
  // Tickets [first, first + wanted) of the walk cap; the ones at or past it are refused.
  // Once the walk has stopped, every name is refused: a folder that took its ticket before
  // then is still read, so that it shows what it holds (unwalked, as ignored children)
  // instead of looking loaded and empty.
  std::size_t first = sh.cap;
  if (wanted > 0 && !sh.stop.load(std::memory_order_relaxed)) {
    first = sh.counter.fetch_add(wanted, std::memory_order_relaxed);
    if (first + wanted > sh.cap) sh.stop.store(true, std::memory_order_relaxed);
  }
  std::size_t ticket = first;
  for (auto& e : seen) {
    if (!e.excluded && ticket < sh.cap) {
      ++ticket;
      std::uint64_t size = e.is_dir ? 0 : own_size(fd, e.raw);
      bool lazy = e.is_dir && depth >= kDepthLimit;
      if (e.is_dir && !lazy) next.push_back({e.rel, depth, frame});
      out.push_back(entry_for(std::move(e.rel), std::move(e.name), e.is_dir, size, false, lazy));
      continue;
    }
    // Excluded, or past the walk cap: listed as an ignored child, never walked. Links are
    // not children.
    if (e.is_link) continue;
    std::uint64_t size = e.is_dir ? 0 : own_size(fd, e.raw);
    out.push_back(entry_for(std::move(e.rel), std::move(e.name), e.is_dir, size, true, e.is_dir));
  }
  ::closedir(d);
  sort_siblings(out);
}

// Walks folders from the queue until the walk is done. The calling thread's worker is given
// `helpers` and starts further walkers into it (at most `max_helpers`) as the queue grows;
// the helpers start none themselves, so only the calling thread touches that list.
void worker(Shared& sh, std::vector<std::thread>* helpers = nullptr, unsigned max_helpers = 0) {
  std::vector<DirList> out;
  std::vector<Shared::Task> next;
  for (;;) {
    Shared::Task task;
    std::size_t waiting = 0;
    {
      std::unique_lock lock(sh.mutex);
      sh.cv.wait(lock, [&] { return sh.done || !sh.queue.empty(); });
      if (sh.queue.empty()) break;
      task = std::move(sh.queue.back());
      sh.queue.pop_back();
      ++sh.busy;
    }
    // Every queued folder holds a ticket of the walk cap, so it is read even after the walk
    // has stopped; such a late visit queues nothing further.
    visit(sh, task, out, next);
    {
      std::lock_guard lock(sh.mutex);
      --sh.busy;
      for (auto& t : next) sh.queue.push_back(std::move(t));
      next.clear();
      if (sh.queue.empty() && sh.busy == 0) sh.done = true;
      waiting = sh.queue.size();
    }
    sh.cv.notify_all();
    if (helpers && helpers->size() < max_helpers && waiting >= kFoldersPerHelper * (helpers->size() + 1)) {
      std::size_t target = helpers->size() + std::min<std::size_t>(max_helpers - helpers->size(), waiting / kFoldersPerHelper);
      try {
        while (helpers->size() < target) helpers->emplace_back([&sh] { worker(sh); });
      } catch (const std::system_error&) {
        // No thread to be had now: the walkers already running finish the walk.
        max_helpers = static_cast<unsigned>(helpers->size());
      }
    }
  }
  std::lock_guard lock(sh.found_mutex);
  for (auto& l : out) sh.found.push_back(std::move(l));
}

void append_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string_view kind_for(std::string_view name, bool is_dir) {
  if (is_dir) return "dir";
  std::string low = text::ascii_lower(name);
  if (low == "makefile" || low == "dockerfile") return "code";
  size_t dot = low.rfind('.');
  if (dot == std::string::npos) return "other";
  std::string_view ext = std::string_view(low).substr(dot + 1);
  if (in_list(ext, {"md", "mdx", "markdown"})) return "markdown";
  if (in_list(ext, {"htm", "html"})) return "html";
  if (in_list(ext, {"png", "jpg", "jpeg", "gif", "svg", "bmp", "ico", "webp", "avif"})) return "image";
  if (ext == "canvas") return "canvas";
  if (in_list(ext, {"c",    "h",    "ts",   "js",    "go",    "rs",     "py",      "rb",       "kt",
                    "cs",   "sh",   "tsx",  "jsx",   "mjs",   "cjs",    "yml",     "cpp",      "hpp",
                    "php",  "zsh",  "sql",  "css",   "vue",   "xml",    "ini",     "env",      "txt",
                    "json", "yaml", "toml", "java",  "bash",  "scss",   "less",    "lock",     "jsonc",
                    "swift", "proto", "svelte", "graphql", "makefile", "dockerfile"}))
    return "code";
  return "other";
}

FileEntry entry_for(std::string path, std::string name, bool is_dir, std::uint64_t size, bool ignored, bool lazy) {
  FileEntry e;
  e.kind = std::string(kind_for(name, is_dir));
  e.path = std::move(path);
  e.name = std::move(name);
  e.is_dir = is_dir;
  e.size = size;
  e.ignored = ignored;
  e.lazy = lazy;
  return e;
}

void sort_tree(std::vector<FileEntry>& entries) {
  // One key per entry, built so that plain byte comparison gives tree order: per segment
  // the is-file flag, the lower-cased name, NUL, the exact name, NUL. NUL sorts before any
  // byte a name can hold, so a shorter name (and a folder before its contents) comes first.
  std::vector<std::pair<std::string, std::size_t>> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string& k = keys[i].first;
    k.reserve(e.path.size() * 2 + 8);
    std::string_view path = e.path;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      bool last = end == std::string_view::npos;
      if (last) end = path.size();
      std::string_view seg = path.substr(start, end - start);
      k.push_back(last && !e.is_dir ? '1' : '0');
      k += unicode_lower(seg);
      k.push_back('\0');
      k += seg;
      k.push_back('\0');
      start = end + 1;
    }
    keys[i].second = i;
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (auto& [k, i] : keys) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

Listing list(const fs::path& root, std::size_t walk_cap) {
  Shared sh;
  sh.root = root;
  sh.cap = walk_cap;
  sh.root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sh.root_fd < 0) return {};
  struct RootCloser {
    int fd;
    ~RootCloser() { ::close(fd); }
  } closer{sh.root_fd};
  sh.global = watcher::gitignore::global_rules();
  sh.queue.push_back({"", 0, nullptr});
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWalkers);
  std::vector<std::thread> threads;
  worker(sh, &threads, n - 1);
  for (auto& t : threads) t.join();

  // Each folder's contents are already in sibling order; a depth-first walk over them
  // gives tree order, and stops once the result cap is filled.
  std::unordered_map<std::string_view, std::vector<FileEntry>*> by_dir;
  std::size_t total = 0;
  for (auto& l : sh.found) {
    by_dir.emplace(l.rel, &l.items);
    total += l.items.size();
  }
  Listing out;
  out.truncated = sh.stop.load() || total > kResultCap;
  out.entries.reserve(std::min(total, kResultCap));
  struct Frame {
    std::vector<FileEntry>* items;
    std::size_t next;
  };
  std::vector<Frame> stack;
  if (auto it = by_dir.find(""); it != by_dir.end()) stack.push_back({it->second, 0});
  while (!stack.empty() && out.entries.size() < kResultCap) {
    Frame& f = stack.back();
    if (f.next == f.items->size()) {
      stack.pop_back();
      continue;
    }
    FileEntry& e = (*f.items)[f.next++];
    std::vector<FileEntry>* children = nullptr;
    if (e.is_dir && !e.lazy) {
      if (auto it = by_dir.find(e.path); it != by_dir.end()) children = it->second;
    }
    out.entries.push_back(std::move(e));
    if (children) stack.push_back({children, 0});
  }
  return out;
}

Result<Listing> list_dir(const fs::path& root, std::string_view rel, watcher::IgnoreMatcher& matcher) {
  auto dir = TRY(resolve(root, rel));
  std::string dir_rel = to_rel(root, dir).value_or("");
  auto cannot_list = [&](int err) { return fail(fmt::format("cannot list {}: {}", rel, fsops::FsError::os(err).text)); };
  // The folder's resolved place (a link to a folder inside the project lists that folder) is
  // opened beneath the root with no link allowed on the way, and read through that
  // descriptor, so a folder swapped for a link after the resolution cannot show an outside
  // folder's names.
  auto target = resolve_content(root, rel);
  if (!target) {
    // A link inside the project whose target is missing: its metadata, links followed,
    // cannot be read.
    struct stat st;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(dir.c_str(), &st) != 0) return cannot_list(errno);
    return fail(target.error());
  }
  // First what the folder is (a file anywhere on the way cannot be listed; a file at the
  // end is not a directory), then its contents, both through one descriptor.
  auto placed = fsops::beneath::open(root, *target, O_PATH, 0, true);
  if (!placed) {
    int code = placed.error().code;
    if (code == EXDEV || code == ELOOP) return fail(kOutside);
    return cannot_list(code);
  }
  struct stat dst;
  int stat_rc = ::fstat(*placed, &dst);
  int stat_err = errno;
  if (stat_rc != 0) {
    ::close(*placed);
    return cannot_list(stat_err);
  }
  if (!S_ISDIR(dst.st_mode)) {
    ::close(*placed);
    return fail(fmt::format("{} is not a directory", rel));
  }
  int fd = ::openat(*placed, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int open_err = errno;
  ::close(*placed);
  if (fd < 0) return cannot_list(open_err);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return cannot_list(err);
  }
  Listing out;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == ".." || hidden_always(raw)) continue;
    unsigned char type = e->d_type;
    struct stat ist;
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, e->d_name, &ist, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(ist.st_mode) ? DT_DIR : S_ISLNK(ist.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_LNK) continue;
    bool is_dir = type == DT_DIR;
    std::string name = lossy(raw);
    std::string path = dir_rel.empty() ? name : dir_rel + "/" + name;
    bool ignored = matcher.is_ignored(path, is_dir);
    std::uint64_t size = 0;
    if (!is_dir) size = have_stat ? static_cast<std::uint64_t>(ist.st_size) : own_size(fd, e->d_name);
    out.entries.push_back(entry_for(std::move(path), std::move(name), is_dir, size, ignored, is_dir));
    if (out.entries.size() >= kFolderCap) {
      out.truncated = true;
      break;
    }
  }
  ::closedir(d);
  sort_tree(out.entries);
  return out;
}

std::string to_json(const Listing& listing) {
  std::string out;
  out.reserve(64 + listing.entries.size() * 96);
  out += "{\"entries\":[";
  bool first = true;
  for (const auto& e : listing.entries) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"path\":";
    append_escaped(out, e.path);
    out += ",\"name\":";
    append_escaped(out, e.name);
    out += e.is_dir ? ",\"isDir\":true,\"kind\":" : ",\"isDir\":false,\"kind\":";
    append_escaped(out, e.kind);
    out += ",\"size\":";
    out += fmt::format_int(e.size).c_str();
    if (e.ignored) out += ",\"ignored\":true";
    if (e.lazy) out += ",\"lazy\":true";
    out.push_back('}');
  }
  out += "],\"truncated\":";
  out += listing.truncated ? "true}" : "false}";
  return out;
}

}  // namespace kivo::project
