#pragma once
// One page of one repository's pull requests on any code host: the vetting of search text
// and cursors, the request sequence of each provider, and the pr_list command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forge/dispatch/user.hpp"
#include "forge/http/error.hpp"
#include "forge/model/pr.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::lists {

enum class ListState : std::uint8_t { Open, Closed, Merged, All };
std::string_view wire(ListState s);

struct Author {
  bool me = false;
  std::string login;  // for a login filter
};

struct ListQuery {
  std::string project;
  std::string query;
  std::optional<Author> author;
  std::optional<std::string> cursor;
  ListState state = ListState::Open;
};

struct ListPage {
  std::vector<model::PrSummary> items;
  std::optional<std::string> next;
  std::string query_syntax;  // "qualifiers", "text" or "none"
  std::string author_filter;  // "login" or "me"
};
model::OJson to_json(const ListPage& page);

// 1 to 100 bytes, an ASCII letter or digit first, then letters, digits, "-", "." or "_".
bool valid_login(std::string_view login);
// Whether the text may join a one-repository GitHub search without widening or leaving it.
bool github_query_ok(std::string_view query);
// (page, end cursor to continue after) of a GitHub list cursor "{page}:{end cursor}".
FResult<std::pair<std::uint32_t, std::optional<std::string>>> github_cursor(const std::optional<std::string>& cursor);
// The page a cursor of the page-numbered hosts names.
FResult<std::uint32_t> page_of(const std::optional<std::string>& cursor);

// The search nodes that are pull requests of `full_name` (ASCII case ignored), as summaries.
std::vector<model::PrSummary> github_select(const kivo::json::Value& nodes, std::string_view full_name,
                                            std::string_view host, std::string_view account_id);

// One page as each host answers it, for its provider; `login` is the account's own.
FResult<ListPage> github_list(const github::GitHub& gh, const ListQuery& q);
FResult<ListPage> gitlab_list(const gitlab::GitLab& gl, const ListQuery& q, std::string_view login);
FResult<ListPage> gitea_list(const gitea::Gitea& gt, const ListQuery& q, std::string_view login);
FResult<ListPage> bitbucket_list(const bitbucket::Bitbucket& bb, const ListQuery& q);
FResult<ListPage> azure_list(const azure::Azure& az, const ListQuery& q);
FResult<ListPage> dc_list(const bitbucket_dc::BitbucketDc& dc, const ListQuery& q, std::string_view login);

// One page, through the account's client; `login` is the account's own login.
FResult<ListPage> list(const dispatch::Forge& forge, const ListQuery& query, std::string_view login);

// The command: host, project, listState, query, author, cursor.
Result<std::string> pr_list(const shell::Invocation& call);

}  // namespace kivo::forge::lists
