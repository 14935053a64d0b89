#pragma once
// Code hosts: pull requests, accounts and the code-host command group.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include "forge/accounts/list_memo.hpp"
#include "forge/http/hooks.hpp"
#include "forge/http/http.hpp"
#include "forge/state.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();


// Runs one code-host command's body on the calling thread and answers its JSON text (the
// router goes through handler(), which runs it where the table says).
Result<std::string> call_body(const shell::Invocation& call);

// Removes an account: its record, its secret, its renewal state and its unsent drafts.
FResult<void> remove_account(const std::filesystem::path& config, const std::filesystem::path& data,
                             std::string_view id);

// Clears what a closing window held (its pull-request notification claim).
void release_window(shell::App& app, const std::string& label);

}  // namespace kivo::forge
