#pragma once
// The Bitbucket Cloud client: one account's view of the shared request path, the addresses of
// its repositories and pull requests, the signed-in user, and the process-wide caches that
// keep the hourly request ration of the host from running out (the inbox, the workspaces, the
// recently used repositories, full commit hashes and merge bases).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/dispatch/user_info.hpp"
#include "forge/http/http.hpp"
#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"
#include "forge/providers/common.hpp"

namespace kivo::forge::bitbucket {

using Json = nlohmann::json;

// The signed-in user: (uuid, login), either possibly empty.
struct Me {
  std::string uuid;
  std::string login;
};

// One inbox section as the inbox answers it.
struct InboxSection {
  std::string id;
  std::vector<model::PrSummary> items;
  std::uint64_t total = 0;
  bool truncated = false;
};
using Sections = std::vector<InboxSection>;

// One page of a repository's pull-request list.
struct ListPage {
  std::vector<model::PrSummary> items;
  std::optional<std::string> next;
  std::string query_syntax = "text";
  std::string author_filter = "me";
};
// Who the list is narrowed to: the signed-in user, or another login (which these hosts
// cannot filter by).
struct ListAuthor {
  bool me = false;
  std::string login;
};
struct ListRequest {
  std::string project;
  std::string state;  // "open", "closed", "merged" or "all"
  std::string query;
  std::optional<ListAuthor> author;
  std::optional<std::string> cursor;
};
// The page a cursor names: 1 without one, else the decimal 1 to 20, else Bad "invalid page".
FResult<std::uint32_t> page_of(const std::optional<std::string>& cursor);
// A BBQL string: backslashes doubled, double quotes escaped, the whole in double quotes.
std::string bbql_string(std::string_view text);

struct Caches {
  // (account, filter key) → (stored at, sections)
  std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, Sections>> inbox;
  std::map<std::string, std::vector<std::string>> recent;
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> workspaces;
  std::map<std::pair<std::string, std::string>, std::string> full_hash;
  std::map<std::tuple<std::string, std::string, std::string>, std::string> merge_base;
};

inline constexpr std::uint64_t kInboxAgeMs = 300'000;
inline constexpr std::uint64_t kInboxShortAgeMs = 60'000;
inline constexpr std::uint64_t kWorkspacesAgeMs = 3'599'999;
inline constexpr std::size_t kRecentMax = 20;
inline constexpr std::size_t kFullHashMax = 2'000;
inline constexpr std::size_t kMergeBaseMax = 500;

// The one shared value; the lock is held only for a look-up, an insert or a removal, never
// across a request.
struct SharedCaches {
  std::mutex lock;
  std::optional<Caches> value;
};
extern SharedCaches CACHES;

// Runs `f` on the caches under the lock, creating them first when absent.
template <typename F>
auto with_caches(F&& f) {
  std::lock_guard guard(CACHES.lock);
  if (!CACHES.value) CACHES.value.emplace();
  return f(*CACHES.value);
}

// The wall clock in milliseconds since the epoch (0 before it).
std::uint64_t now_ms();

struct Bitbucket {
  http::Http* client = nullptr;
  const http::Auth* auth = nullptr;
  std::string_view host;
  std::string_view account_id;

  FResult<Json> write(std::string_view method, std::string_view url, const std::optional<Json>& body) const;
  FResult<std::string> repo_url_of(std::string_view project) const;
  FResult<std::string> pr_url(const model::PrKey& key) const;
  FResult<Me> me() const;
  FResult<dispatch::UserInfo> user() const;
  FResult<std::vector<std::string>> workspaces() const;
  // The same at a given time (milliseconds since the epoch): the age of the kept list is
  // measured from it.
  FResult<std::vector<std::string>> workspaces_at(std::uint64_t now) const;
};

// Every user object of every answer as a model user; the signed-in user shows under its own login.
model::User user_of(const Json& v, const Me* me = nullptr);
void remember_repo(const std::string& account_id, std::string_view project);
// Drops an account's inbox, recent repositories and workspaces.
void forget_account(const std::string& account_id);
// One path segment: letters, digits, "*", "-", "." and "_" stay, a space is "%20", every
// other byte "%XX".
using common::enc;

// Readers by JSON pointer with fixed defaults.
using common::at;
std::string str(const Json& v, std::string_view pointer);
std::optional<std::string> opt_str(const Json& v, std::string_view pointer);
std::optional<std::uint64_t> opt_num(const Json& v, std::string_view pointer);

}  // namespace kivo::forge::bitbucket
