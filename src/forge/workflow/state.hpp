#pragma once
// Changes to a pull request's state (ready, draft, close, reopen): refused when the account or
// the host cannot make them, answered at once when already so, sent once, and reported only
// when a fresh read shows them.
#include <string>

#include <nlohmann/json.hpp>

#include "forge/model/pr.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::state {

// The answer to a state change: the pull request as last read, whether nothing had to be sent
// because it already was in that state, and whether the change showed only on a re-read after
// a wait.
struct SetStateResult {
  model::PrDetail detail;
  bool already = false;
  bool recovered = false;
};
nlohmann::ordered_json to_json(const SetStateResult& r);

Result<std::string> pr_set_state(const shell::Invocation& call);

}  // namespace kivo::forge::state
