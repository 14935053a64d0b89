#pragma once
// The Bitbucket Data Center client: one account's view of the shared request path under the
// server's base path, its collections (isLastPage / nextPageStart), the addresses of projects
// and pull requests, and the small readers every mapping of its answers shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"
#include "forge/providers/common.hpp"

namespace kivo::forge::bitbucket_dc {

using Json = nlohmann::json;

struct Collected {
  std::vector<Json> values;
  bool more = false;  // the page cap stopped the walk while the server had more
};

// The same walk with each page read into a flat table and kept: `values` point into `pages`.
struct CollectedDocs {
  std::vector<kivo::json::Doc> pages;
  std::vector<kivo::json::Value> values;
  bool more = false;
};

struct BitbucketDc {
  http::Http* client = nullptr;
  const http::Auth* auth = nullptr;
  std::string_view host;
  std::string_view account_id;
  std::string_view base_path;
  const std::vector<std::string>* features = nullptr;

  FResult<Collected> paged(std::string_view url, std::uint32_t cap) const;
  FResult<CollectedDocs> paged_docs(std::string_view url, std::uint32_t cap) const;
  // The same pages, the first one `first`, the answer to `url` already read (`cap` at least 1).
  FResult<CollectedDocs> pages_from(http::Response first, std::string_view url, std::uint32_t cap) const;
  FResult<Json> write(std::string_view method, std::string_view url, const std::optional<Json>& body) const;
  FResult<std::string> api() const;
  FResult<std::string> repo_url(const model::PrKey& key) const;
  FResult<std::string> pr_url(const model::PrKey& key) const;
  bool has_feature(std::string_view word) const;
};

using common::enc;
bool valid_slug(std::string_view slug);
// Servers before 8.0 are refused; the major number is the text before the first "." (an
// optional "+" and digits only), and a version that cannot be read so is refused too.
FResult<void> check_version(const std::optional<std::string>& version);
std::optional<std::string> canonical_project(std::string_view key, std::string_view slug);
std::optional<std::string> repo_project(const Json& repo);
model::User user_of(const Json& user);
bool is_me(const Json& user, std::string_view login);
// The signed-in user's participant or reviewer entry of a pull request.
const Json* mine(const Json& pr, std::string_view login);
// Milliseconds since the epoch at `pointer` as RFC 3339 UTC with three fraction digits, or "".
std::string ms_time(const Json& v, std::string_view pointer);
// The same for a number read from a flat table.
std::string ms_time(kivo::json::Value v);

// Readers by JSON pointer with fixed defaults.
using common::at;
std::string str(const Json& v, std::string_view pointer);
std::optional<std::string> opt_str(const Json& v, std::string_view pointer);
std::optional<std::uint64_t> opt_num(const Json& v, std::string_view pointer);

}  // namespace kivo::forge::bitbucket_dc
