#pragma once
// Reviewers and assignees: adding and removing them (confirmed by reading the pull request
// back, each half reported on its own), suggesting people for the editors (held 10 minutes
// per account, project, role and — where the host searches — query), and asking a reviewer
// again.
#include <string>
#include <vector>

#include "forge/dispatch/provider.hpp"
#include "forge/http/error.hpp"
#include "forge/model/pr.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::state {

// 1 to 100 bytes; an ASCII letter or digit, then ASCII letters, digits, "-", "." or "_".
bool valid_login(std::string_view login);
FResult<void> check_people(const std::vector<std::string>& add, const std::vector<std::string>& remove);
// Logins that begin with the needle first, alphabetical, case repeats dropped, at most 20.
std::vector<model::User> filter_people(std::vector<model::User> users, std::string_view query);

// Each host's people change and candidate search, for its provider (the Bitbucket Data
// Center server has reviewers only).
dispatch::PeopleWrites github_people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                     const std::vector<std::string>& remove, const model::PrDetail& current);
dispatch::PeopleWrites gitlab_people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                     const std::vector<std::string>& remove, const model::PrDetail& current);
dispatch::PeopleWrites gitea_people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                    const std::vector<std::string>& remove, const model::PrDetail& current);
dispatch::PeopleWrites dc_people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove, const model::PrDetail& current);
FResult<std::vector<model::User>> github_people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                           std::string_view query);
FResult<std::vector<model::User>> gitlab_people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                           std::string_view query);
FResult<std::vector<model::User>> gitea_people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                          std::string_view query);
FResult<std::vector<model::User>> dc_people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                       std::string_view query);

Result<std::string> pr_people_set(const shell::Invocation& call);
Result<std::string> pr_people_search(const shell::Invocation& call);
Result<std::string> pr_rerequest_review(const shell::Invocation& call);

}  // namespace kivo::forge::state
