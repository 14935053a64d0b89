#pragma once
// The executable's command-line verbs and the tool-protocol server.
#include <optional>
#include <string>
#include <vector>

namespace kivo::control::cli {

// Offered the whole argument list (program path first) before anything else runs.
// Answers the exit code when it ran a verb, nothing when start-up should go on.
std::optional<int> dispatch(const std::vector<std::string>& args);

}  // namespace kivo::control::cli
