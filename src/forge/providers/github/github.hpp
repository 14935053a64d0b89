#pragma once
// The GitHub client: one account's view of the shared request path, the only way GitHub's
// GraphQL is spoken, its REST addresses, and the tolerant readers of its answers. URLs are
// made per call from the account's host and the pull-request key; owner and name reach
// them only percent-encoded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"
#include "platform/json/view.hpp"

namespace kivo::forge::github {

using Json = nlohmann::json;
using View = kivo::json::Value;

// A GraphQL answer's "data" (absent or null when the answer has none), kept with the
// document it points into.
struct Data {
  kivo::json::Doc doc;
  View value;
};

struct GitHub {
  http::Http* client = nullptr;
  const http::Auth* auth = nullptr;
  std::string_view host;
  std::string_view account_id;

  // One POST of {"query", "variables"} to the account's GraphQL endpoint; the answer's
  // "data" (null when the answer has none).
  FResult<Json> gql(std::string_view query, const Json& variables) const;
  // The same answer read as a table of values: for the large answers (pages of files and
  // threads, the detail), read a few members at a time.
  FResult<Data> gql_doc(std::string_view query, const Json& variables) const;
  // The same POST, its answer's text unread (a failing status already a failure); `gql_read`
  // reads it as `gql_doc` does.
  FResult<std::string> gql_text(std::string_view query, const Json& variables) const;
  // One mutation, "mutation($input: {type}!) { {field}(input: $input) { {selection} } }" with
  // {"input": input}: the value under the field in the answer's "data", null when it has none.
  FResult<Json> mutate(std::string_view field, std::string_view input_type, std::string_view selection,
                       Json input) const;
  // "{api}/repos/{owner}/{name}/pulls/{number}" and "{api}/repos/{owner}/{name}".
  FResult<std::string> pulls_url(const model::PrKey& key) const;
  FResult<std::string> repo_api(const model::PrKey& key) const;
};

// The project "owner/name" split at its one "/"; otherwise Bad "GitHub projects are owner/name".
FResult<std::pair<std::string_view, std::string_view>> owner_name(const model::PrKey& key);
// {"owner", "name", "number"} of a key.
FResult<Json> vars(const model::PrKey& key);
// A GraphQL answer's text read as `GitHub::gql_doc` reads it.
FResult<Data> gql_read(std::string text);
// The GraphQL errors of an answer as one failure (only the first error counts).
ForgeError gql_error(const Json& errors);
ForgeError gql_error(View errors);

// The string at a JSON pointer, else "".
std::string st(const Json& v, std::string_view pointer);
// The non-negative integer at a pointer, else 0.
std::uint64_t num(const Json& v, std::string_view pointer);
// The string at a pointer, else nothing.
std::optional<std::string> opt(const Json& v, std::string_view pointer);
// The id itself, or Bad "invalid id".
FResult<std::string> node(std::string_view id);
// The same readers over a read answer.
std::string st(View v, std::string_view pointer);
std::uint64_t num(View v, std::string_view pointer);
std::optional<std::string> opt(View v, std::string_view pointer);
// An actor: its "login" (else "ghost") and "avatarUrl" when a string.
model::User user_of(const Json& actor);
model::User user_of(View actor);
// Every "/"-separated segment form-encoded, with a space as "%20".
std::string enc_path(std::string_view path);

}  // namespace kivo::forge::github
