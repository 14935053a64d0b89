#pragma once
// The diff of a pull request and a file's content at one of its commits: from the user's own
// clone when the caller names the project folder and repository and a clone serves the pull
// request, else from the code host. A local failure is never shown; the host answers instead.
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::pr {

Result<std::string> pr_diff(const shell::Invocation& call);
Result<std::string> pr_blob(const shell::Invocation& call);

}  // namespace kivo::forge::pr
