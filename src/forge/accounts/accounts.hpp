#pragma once
// The user's connected code-host accounts: their records in forge-accounts.json in the
// configuration folder (owner-only, written atomically, never holding a token) and each
// account's credential in the secret store under "forge.{id}". Nothing is kept in memory:
// every call reads the file again, every change rewrites it whole.
//
// Readers see an empty list for a file they cannot use. Writers are stricter: only a
// missing file counts as empty; one that exists but cannot be read refuses the change, so a
// passing fault never makes the next sign-in drop every other account. A file that reads but
// does not parse is moved aside under a new name (never over an older copy) and the list
// starts again; the warning names the accounts whose secrets stay behind.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/model/account.hpp"

namespace kivo::forge::accounts {

using model::ForgeAccount;

inline constexpr std::string_view kFileName = "forge-accounts.json";

// Held by every read-modify-write of the list, from its read to its last write.
extern std::mutex LOCK;

// Two letters of the kind, "-" and eight lower-case hex digits from the secure random source.
std::string new_id(model::ForgeKind kind);
// "forge.{id}": the secret-store name of an account's credential.
std::string secret_name(std::string_view id);
// Whether `id` has the form new_id gives (checked before an id names a secret or a path).
bool valid_id(std::string_view id);

class Accounts {
 public:
  explicit Accounts(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The list, empty when the file is missing, unreadable or damaged.
  std::vector<ForgeAccount> list() const;
  // The list for a writer: a missing file is empty, one that cannot be read is an error.
  FResult<std::vector<ForgeAccount>> load() const;
  std::optional<ForgeAccount> get(std::string_view id) const;
  std::optional<ForgeAccount> for_key(std::string_view host, std::string_view project) const;
  // Writes the whole list (callers hold LOCK).
  FResult<void> save(const std::vector<ForgeAccount>& list) const;
  // The access token of the stored credential; nothing for GitHub CLI accounts or without one.
  FResult<std::optional<std::string>> token(const ForgeAccount& account) const;
  // Replaces the stored record of the same id; nothing is written when it is gone.
  FResult<void> update(const ForgeAccount& account) const;
  // Stores a new account, replacing those of the same kind, host and organisation (whose
  // secrets go) and any of its id; the secret is stored, or removed when absent.
  FResult<ForgeAccount> upsert(ForgeAccount account, std::optional<std::string> secret) const;
  // Stores a renewed credential unless the account was removed meanwhile.
  FResult<bool> set_secret_if_present(std::string_view id, const std::string& secret) const;
  // The id `account` had before its record was lost with a damaged list, so that its drafts and
  // marks are its own again: an id of the same kind whose secret remains in the store with no
  // record, taken when that secret is the token given again, or when a kept copy of the damaged
  // list names it with the same host and user.
  std::optional<std::string> recovered_id(const ForgeAccount& account, std::string_view token) const;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const { return dir_ / kFileName; }

 private:
  std::filesystem::path dir_;
};

// The list as the interface gets it.
std::string list_json(const std::vector<ForgeAccount>& list);

}  // namespace kivo::forge::accounts
