/*
 * Keeps two tables under one mutex, keyed by the path's text: writes in progress, counted by
 * tokens, and finished writes, remembered by size and modification time. A writer holds the token
 * from writing() while it saves and calls record() before the token goes; otherwise a check in
 * between finds neither. The watcher asks being_written() first, then is_own().
 */
#include "files/watcher/own_writes.hpp"

#include <sys/stat.h>

namespace kivo::watcher {

namespace fs = std::filesystem;

namespace {

struct Meta {
  std::uint64_t size;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;
};

std::optional<Meta> meta(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Meta{static_cast<std::uint64_t>(st.st_size),
              std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
}

// "/a//b/" and "/a/b" are one key.
std::string key_of(const fs::path& path) {
  std::string out;
  for (const auto& part : path) {
    std::string s = part.string();
    // Only text is compared: ".." and links are not resolved, so "/a/../b" and "/b" are two keys.
    if (s.empty() || s == "/" || s == ".") continue;
    out.push_back('/');
    out += s;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

void OwnWrites::record(const fs::path& path) {
  auto m = meta(path);
  if (!m) return;
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  std::erase_if(records_, [&](const auto& kv) { return now - kv.second.at >= kWindow; });
  records_[key_of(path)] = Entry{m->size, m->modified, now};
}

OwnWrites::Writing OwnWrites::writing(const fs::path& path) {
  auto key = key_of(path);
  std::lock_guard lock(mutex_);
  auto& p = writing_[key];
  // Overlapping writes of one path share the first one's start: a second begun 9 s in counts as
  // pending for 1 s more at most.
  if (p.count++ == 0) p.since = std::chrono::steady_clock::now();
  return Writing(*this, std::move(key));
}

OwnWrites::Writing::~Writing() {
  // A moved-from token has no owner, so each write lowers the count once.
  if (!owner_) return;
  std::lock_guard lock(owner_->mutex_);
  auto it = owner_->writing_.find(key_);
  if (it != owner_->writing_.end() && --it->second.count <= 0) owner_->writing_.erase(it);
}

bool OwnWrites::being_written(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (writing_.empty()) return false;
  // A write that hangs is not waited for past the window.
  auto w = writing_.find(key_of(path));
  return w != writing_.end() && std::chrono::steady_clock::now() - w->second.since < kWindow;
}

bool OwnWrites::is_own(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (records_.empty()) return false;
  auto it = records_.find(key_of(path));
  if (it == records_.end()) return false;
  if (std::chrono::steady_clock::now() - it->second.at >= kWindow) {
    records_.erase(it);
    return false;
  }
  auto m = meta(path);
  if (!m || m->size != it->second.size || m->modified != it->second.modified) {
    records_.erase(it);
    return false;
  }
  // The record stays, since one save can raise several notices.
  return true;
}

}  // namespace kivo::watcher
