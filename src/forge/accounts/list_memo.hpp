#pragma once
// The account list as last read, for the commands that resolve an account on every call: the
// file is read again only when its identity (device, inode, size, modification time) is not
// the one it had then. Every writer replaces the file whole, by a rename, so a change always
// shows in that identity.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "forge/model/account.hpp"

namespace kivo::forge::accounts {

class ListMemo {
 public:
  // Accounts(config).list(), read again when the file changed since the last read.
  std::vector<model::ForgeAccount> list(const std::filesystem::path& config);
  // The first account of that list that serves `project` on `host`, copied alone.
  std::optional<model::ForgeAccount> serving(const std::filesystem::path& config, std::string_view host,
                                             std::string_view project);
  // The number of the list as last read, while the file still has the identity it had then;
  // none when it changed since or was never read. Every read of the file takes a number no
  // list of the run had before, so an equal number means the same list.
  std::optional<std::uint64_t> current(const std::filesystem::path& config);
  // Whether that list holds the account `id` (without copying the list when it is unchanged).
  bool has(const std::filesystem::path& config, std::string_view id);

  struct Identity {
    std::filesystem::path file;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  std::mutex mutex_;
  std::optional<Identity> seen_;
  std::uint64_t generation_ = 0;
  std::vector<model::ForgeAccount> list_;
};

}  // namespace kivo::forge::accounts
