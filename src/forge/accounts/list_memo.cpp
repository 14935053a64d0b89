#include "forge/accounts/list_memo.hpp"

#include <sys/stat.h>

#include <atomic>
#include <algorithm>

#include "forge/accounts/accounts.hpp"

namespace kivo::forge::accounts {

namespace {

// The file's identity as its folder entry tells it, without its name.
struct Facts {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
};

std::optional<Facts> facts_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Facts{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::uint64_t>(st.st_size),
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<ListMemo::Identity> identity(const std::filesystem::path& file) {
  auto f = facts_of(file);
  if (!f) return std::nullopt;
  return ListMemo::Identity{file, f->device, f->inode, f->size, f->modified_ns};
}

// Whether the list read last is of `file` as it stands now. Every call checks this, so the
// name is compared as text and no copy of it is made.
bool still(const std::optional<ListMemo::Identity>& seen, const std::filesystem::path& file,
           const std::optional<Facts>& now) {
  return seen && now && seen->file.native() == file.native() && seen->device == now->device &&
         seen->inode == now->inode && seen->size == now->size && seen->modified_ns == now->modified_ns;
}

// A number no list of the run had before.
std::uint64_t fresh_generation() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// The account file's name for the folder asked last, made again only for another folder.
const std::filesystem::path& file_of(const std::filesystem::path& config) {
  thread_local std::string folder;
  thread_local std::filesystem::path file;
  if (folder != config.native() || file.empty()) {
    file = Accounts(config).file();
    folder = config.native();
  }
  return file;
}

}  // namespace

std::vector<model::ForgeAccount> ListMemo::list(const std::filesystem::path& config) {
  Accounts store(config);
  // Taken before the read: a file replaced in between is then read again next time.
  auto now = identity(store.file());
  {
    std::lock_guard lock(mutex_);
    if (now && seen_ == now) return list_;
  }
  auto list = store.list();
  std::lock_guard lock(mutex_);
  generation_ = fresh_generation();
  if (now) {
    seen_ = now;
    list_ = list;
  } else {
    seen_.reset();
    list_.clear();
  }
  return list;
}

std::optional<model::ForgeAccount> ListMemo::serving(const std::filesystem::path& config, std::string_view host,
                                                     std::string_view project) {
  const auto& file = file_of(config);
  auto now = facts_of(file);
  {
    std::lock_guard lock(mutex_);
    if (still(seen_, file, now)) {
      for (const auto& a : list_)
        if (a.serves(host, project)) return a;
      return std::nullopt;
    }
  }
  for (auto& a : list(config))
    if (a.serves(host, project)) return std::move(a);
  return std::nullopt;
}

std::optional<std::uint64_t> ListMemo::current(const std::filesystem::path& config) {
  const auto& file = file_of(config);
  auto now = facts_of(file);
  std::lock_guard lock(mutex_);
  if (!still(seen_, file, now)) return std::nullopt;
  return generation_;
}

bool ListMemo::has(const std::filesystem::path& config, std::string_view id) {
  const auto& file = file_of(config);
  auto now = facts_of(file);
  {
    std::lock_guard lock(mutex_);
    if (still(seen_, file, now))
      return std::any_of(list_.begin(), list_.end(), [&](const model::ForgeAccount& a) { return a.id == id; });
  }
  auto all = list(config);
  return std::any_of(all.begin(), all.end(), [&](const model::ForgeAccount& a) { return a.id == id; });
}

}  // namespace kivo::forge::accounts
