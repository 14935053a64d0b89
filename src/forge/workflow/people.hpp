#pragma once
// Reviewers and assignees: adding and removing them (confirmed by reading the pull request
// back, each half reported on its own), suggesting people for the editors (held 10 minutes
// per account, project, role and — where the host searches — query), and asking a reviewer
// again.
#include <string>
#include <vector>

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

Result<std::string> pr_people_set(const shell::Invocation& call);
Result<std::string> pr_people_search(const shell::Invocation& call);
Result<std::string> pr_rerequest_review(const shell::Invocation& call);

}  // namespace kivo::forge::state
