#pragma once
// Code hosts: pull requests, accounts and the code-host command group.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include "forge/accounts/list_memo.hpp"
#include "forge/http/http.hpp"
#include "forge/pr/meta.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();


// Which pull requests the application uses, as keys "{host}/{project}#{number}". The
// pull-requests area reports the open ones after each load of its lists; until it has
// done so once the set is unknown, and nothing can be told unused. Pull requests whose
// diff was read from a local clone are recorded apart and count as used too.
class KeysInUse {
 public:
  // Replaces the open pull requests' keys whole.
  void set_open(std::set<std::string> keys);
  // Notes a pull request whose private refs a local diff fetched.
  void record_diff(std::string key);
  // The union of both collections, or nothing while the open keys were never reported.
  // Takes the open-keys lock, then the diff record's, and holds neither afterwards.
  std::optional<std::set<std::string>> snapshot() const;

 private:
  mutable std::mutex open_mutex_;
  std::optional<std::set<std::string>> open_;
  mutable std::mutex diff_mutex_;
  std::set<std::string> diff_;
};

// The credentials resolved for each account id, so that a command does not read the secret
// store again for every call. An entry is dropped when the host refuses the credentials and
// when the account is removed, replaced or checked; the next command then reads them anew.
class CredentialCache {
 public:
  std::optional<http::Auth> get(const std::string& account_id) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(account_id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& account_id, http::Auth auth) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(account_id, std::move(auth));
  }
  void drop(const std::string& account_id) {
    std::lock_guard lock(mutex_);
    map_.erase(account_id);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, http::Auth, std::less<>> map_;
};

// The code hosts' client, caches and the pull-request notification claim.
struct ForgeState {
  explicit ForgeState(http::Http client) : http(std::move(client)) {}
  http::Http http;
  KeysInUse keys_in_use;
  PrMetaCache meta;
  CredentialCache credentials;
  accounts::ListMemo account_list;
};

// The refusal of a prune before the pull-requests area has said which pull requests are in use.
inline constexpr std::string_view kPruneNotReady =
    "bad:not-ready: Open Pull Requests once so kivo knows which pull requests are in use";

// Runs one code-host command's body on the calling thread and answers its JSON text (the
// router goes through handler(), which runs it where the table says).
Result<std::string> call_body(const shell::Invocation& call);

// Removes an account: its record, its secret, its renewal state and its unsent drafts.
FResult<void> remove_account(const std::filesystem::path& config, const std::filesystem::path& data,
                             std::string_view id);

// Clears what a closing window held (its pull-request notification claim).
void release_window(shell::App& app, const std::string& label);

}  // namespace kivo::forge
