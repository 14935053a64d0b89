#pragma once
// Reading the request objects of git_op and git_diff from JSON. A refusal is the JSON
// reader's message; the command wraps it in its invalid-argument error.
#include <nlohmann/json.hpp>

#include "git/engine.hpp"
#include "git/ops.hpp"
#include "platform/expected.hpp"

namespace kivo::git {

// The members of an object are read in ascending byte order of their keys, whatever order
// they were sent in.
Result<GitOp> read_git_op(const nlohmann::json& value);
Result<DiffSpec> read_diff_spec(const nlohmann::json& value);

// How the reader's messages describe a JSON value ("null", "boolean `true`", ...).
std::string describe(const nlohmann::json& value);

}  // namespace kivo::git
