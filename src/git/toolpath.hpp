#pragma once
// The login shell's tool path, learned once per process: the PATH with which the
// application starts git and the other tools it runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::toolpath {

// The hint added to every report of a failed probe.
inline constexpr std::string_view kHint = "Check that your shell's startup files (e.g. ~/.zshrc) do not wait for input.";

// Starts resolving the login shell's tool path on a detached thread; returns at once.
void warm_up();

// The tool path. The first call learns it (others wait for it); never fails.
const std::string& user_path();

// The probe's failure text, once the probe has failed; nothing otherwise.
std::optional<std::string> probe_failed();

// The first directory of the ":"-separated `dirs` holding an executable regular file
// `name` (links followed), joined with the name. Relative entries are skipped: a project
// must not be able to plant a program that the application then runs.
std::optional<std::string> which(std::string_view dirs, std::string_view name);

// The steps of learning the tool path, for tests.
namespace detail {
// The PATH between the markers of the shell's output, or nothing.
std::optional<std::string> between_markers(std::string_view output);
// The tool path from the fallback directories (with `home`), the login shell's PATH (when
// the probe succeeded) and the application's own PATH. Relative entries are dropped.
std::string build(const std::optional<std::string>& home, const std::optional<std::string>& shell_path,
                  const std::optional<std::string>& own_path);
// Runs the probe with `shell`; the shell's PATH, or the failure text.
struct Probe {
  std::optional<std::string> path;
  std::optional<std::string> failure;
};
Probe probe(const std::string& shell);
// The value of the environment variable `name` when it is set and valid text; nothing
// otherwise (a value that is not text is not used at all).
std::optional<std::string> env_text(const char* name);
// The shell to probe: $SHELL when it is valid text and names an existing file, else the
// account's login shell when that exists, else "/bin/zsh".
std::string choose_shell();
}  // namespace detail

}  // namespace kivo::toolpath
