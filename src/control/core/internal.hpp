#pragma once
// Pieces of the control core shared by its own files only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/core/state.hpp"
#include "control/protocol/protocol.hpp"
#include "control/server/backend.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::control::detail {

inline std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

inline bool contains(const std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return true;
  return false;
}

std::string join(const std::vector<std::string>& list, std::string_view sep);

// Diagnostics of the control core carry their own prefix.
void warn(const std::string& message);

using PickDone = std::function<void(protocol::RpcResult<std::string>)>;
// Chooses the window that serves a call of `action`, waiting up to kPickWindowWait for one to
// attach.
void pick_window(shell::App& app, const protocol::Caller& caller, std::optional<std::string> named,
                 std::string_view action, server::Cancel cancel, PickDone done);
// Sends one call to a window and hands its answer (or why none came) to `done`, once.
void ui_call(shell::App& app, const std::string& label, const std::string& call_id, const std::string& action,
             const nlohmann::json& args, const protocol::Caller& caller, std::chrono::milliseconds timeout,
             server::Cancel cancel, ReplyFn done);
// Ends every pending call sent to `label` with the window_gone error for `reason`.
void fail_pending(ControlState& st, const std::string& label, std::string_view reason);

}  // namespace kivo::control::detail
