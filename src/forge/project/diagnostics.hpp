#pragma once
// What the user's code-host setup looks like from here: every connected account with
// whether credentials can be had for it now, and where the GitHub command-line tool is.
// Failures are explained in the words the diagnostics panel shows.
#include <filesystem>
#include <string>
#include <string_view>

#include "forge/state.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::project {

// A failure's display text ("auth:…", "rate:…") as a sentence for the user.
std::string explain(std::string_view error_text);

// The diagnostics answer, "gh" looked up in the ":"-separated `dirs`.
std::string auth_diagnostics(const std::filesystem::path& config, ForgeState& state, std::string_view dirs);

Result<std::string> pr_auth_diagnostics(const shell::Invocation& call);

}  // namespace kivo::forge::project
