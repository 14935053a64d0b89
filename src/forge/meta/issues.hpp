#pragma once
// "#" references for a description: issues and pull requests of the pull request's own
// repository whose title matches the typed text, or whose number was typed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/dispatch/user.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::meta {

struct IssueRef {
  std::uint64_t number = 0;
  std::string title;
  std::string state;
  bool is_pr = false;
};

// 1 to `max` characters, not only white space, no control character.
bool valid_text(std::string_view text, std::size_t max);
// The digits of a query that names a number ("#12", "12"), else nothing.
std::optional<std::string> number_query(std::string_view trimmed);

std::optional<IssueRef> issue_ref_github(const nlohmann::json& item);
std::optional<IssueRef> issue_ref_gitea(const nlohmann::json& item);
std::optional<IssueRef> issue_ref_gitlab(const nlohmann::json& item, bool is_pr);

// The search of each host that has one, for its provider: `trimmed` is the typed text.
FResult<std::vector<IssueRef>> github_issues(const github::GitHub& gh, const model::PrKey& key, const std::string& trimmed);
FResult<std::vector<IssueRef>> gitlab_issues(const gitlab::GitLab& gl, const model::PrKey& key, const std::string& trimmed);
FResult<std::vector<IssueRef>> gitea_issues(const gitea::Gitea& gt, const model::PrKey& key, const std::string& trimmed);

Result<std::string> pr_issue_search(const shell::Invocation& call);

}  // namespace kivo::forge::meta
