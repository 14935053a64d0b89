#pragma once
// The workflow commands that read what a reviewer needs before acting and the merge itself:
// checks, merge information and merging with its guards, its re-reads and its 30 s hold.
// Each answers its JSON text or the failure's text; they run on the blocking pool.
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::ops {

Result<std::string> pr_checks(const shell::Invocation& call);
Result<std::string> pr_merge_info(const shell::Invocation& call);
Result<std::string> pr_merge(const shell::Invocation& call);

}  // namespace kivo::forge::ops

namespace kivo::forge::ops {

Result<std::string> pr_timeline(const shell::Invocation& call);
Result<std::string> pr_commits(const shell::Invocation& call);
// The local clone's diff of the commit against its first parent when the caller names the
// repository and holds the commit; otherwise the code host's patch.
Result<std::string> pr_commit_diff(const shell::Invocation& call);

}  // namespace kivo::forge::ops
