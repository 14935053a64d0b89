#pragma once
// Auto-merge on and off (GitHub and GitLab): turning it on needs the merging switch, the
// reviewed head and the same guards as a merge; either way the outcome is read back when the
// host's answer does not settle it.
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::state {

Result<std::string> pr_auto_merge(const shell::Invocation& call);

}  // namespace kivo::forge::state
