#pragma once
// Changes to a pull request's state (ready, draft, close, reopen): refused when the account or
// the host cannot make them, answered at once when already so, sent once, and reported only
// when a fresh read shows them.
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::state {

Result<std::string> pr_set_state(const shell::Invocation& call);

}  // namespace kivo::forge::state
