#pragma once
// The one way the application starts git: fixed settings, a run kind with its time
// limit, both pipes drained on their own threads with byte caps, and one error text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::git {

enum class RunKind : std::uint8_t { Read = 0, Write = 1, Network = 2 };

struct RunOpts {
  std::optional<std::size_t> stdout_cap;
  std::span<const int> ok_codes;  // exit codes that also count as success
  RunKind kind = RunKind::Read;
  // Where git starts, when not in the repository itself (which the guard still reads).
  std::optional<std::filesystem::path> cwd = std::nullopt;
};

struct RunOut {
  std::string stdout_bytes;
  std::string stderr_text;
  bool truncated = false;
};

using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// Standard error of `run_env` is kept up to this many bytes; the rest is read and dropped.
inline constexpr std::size_t kStderrCap = 262'144;

Result<RunOut> run_env(const std::filesystem::path& dir, const Args& args, const RunOpts& opts, const Env& extra = {});
// A read run with no cap; standard output as text (invalid UTF-8 replaced), untrimmed.
Result<std::string> read_str(const std::filesystem::path& dir, const Args& args);
// A short read query without time limit, caps or filter guard. When git does not start the
// error is the system's own text alone ("No such file or directory" for a git not found).
Result<std::string> run_simple(const std::filesystem::path& dir, const Args& args);

// git's messages without hints and blank lines, each line's trailing white space removed.
std::string clean_stderr(std::string_view text);
// The subcommand named by git arguments ("-c" pairs and options skipped).
std::string subcommand(const Args& args);
// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Text with Unicode white space removed at both ends / at the end.
std::string trim(std::string_view s);
std::string trim_end(std::string_view s);

// The absolute path of the git executable on the tool path, or nothing.
std::optional<std::string> git_program();

namespace detail {
// The time-out text of a run of `kind` running `sub`.
std::string timeout_text(RunKind kind, std::string_view sub);
// The "-c" overrides that switch off the filter drivers of the repository's own
// configuration, given the guard query's output; or the refusal text.
Result<std::vector<std::string>> filter_overrides(std::string_view query_output, bool lfs_installed);
// A run with an explicit time limit in place of the kind's own (tests shorten it).
Result<RunOut> run_limited(const std::filesystem::path& dir, const Args& args, const RunOpts& opts, const Env& extra,
                           std::chrono::milliseconds limit);
// The error text of a failed run (step 11 of the runner).
std::string failure_text(const Args& args, std::string_view stdout_text, std::string_view stderr_text, int code);
}  // namespace detail

}  // namespace kivo::git
