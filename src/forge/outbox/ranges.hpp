#pragma once
// What changed since the user's last review: where that review stands against the pull
// request's head (the host's record where it keeps one, else the local ledger), and the diff
// and changed files from the reviewed commit to the head, computed in the user's own clone.
#include <optional>
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::range {

// ("current" | "available" | "notInPr", count): blocking, runs git in `repo`.
std::pair<std::string, std::optional<std::uint64_t>> classify(const std::string& repo, const std::string& since,
                                                              const std::string& head);

Result<std::string> pr_range_info(const shell::Invocation& call);
Result<std::string> pr_range_diff(const shell::Invocation& call);
Result<std::string> pr_range_files(const shell::Invocation& call);

}  // namespace kivo::forge::range
