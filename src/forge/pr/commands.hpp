#pragma once
// The pull-request reading commands: detail (with the cheap change check for pollers),
// changed files, conversations and the viewed-file marks. Each answers its JSON text or the
// failure's text; they run on the blocking pool.
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::pr {

Result<std::string> pr_get(const shell::Invocation& call);
Result<std::string> pr_files(const shell::Invocation& call);
Result<std::string> pr_threads(const shell::Invocation& call);
Result<std::string> pr_viewed_set(const shell::Invocation& call);
Result<std::string> pr_viewed_set_many(const shell::Invocation& call);

}  // namespace kivo::forge::pr
