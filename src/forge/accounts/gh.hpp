#pragma once
// The GitHub command-line tool's token for a host: `gh auth token --hostname HOST`, run with
// the login shell's tool path, no input, no prompts and a time limit. The token is kept in
// memory by the caller and never stored.
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "forge/http/error.hpp"

namespace kivo::forge::accounts {

// One run of `gh`: its exit code (-1 after a signal) and what it wrote to standard output.
struct GhOutput {
  int code = 0;
  std::string out;
};
// A run's outcome: the output, or a failure text.
using GhRun = std::variant<GhOutput, std::string>;
using GhRunner = std::function<GhRun(std::string_view host)>;

// Runs `gh` once for `host` (blocking, at most 5 s; a slower one is killed).
GhRun gh_run(std::string_view host);

// The token `gh` holds for a canonical host, read through `runner` (normally gh_run).
FResult<std::string> gh_token(std::string_view host, const GhRunner& runner);

}  // namespace kivo::forge::accounts
