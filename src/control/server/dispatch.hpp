#pragma once
// Runs one authenticated call ("actions.list" or "actions.call") on behalf of a connection:
// reads the params, applies the channel's own checks and the call's time-out, and hands the
// work to the back end, whose answer becomes the reply unchanged.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/protocol/protocol.hpp"
#include "control/server/backend.hpp"

namespace kivo::control::server {

// Completes `done` exactly once unless the call is cancelled first. `duplicate` names a key
// the params gave twice, which makes them unreadable. A back end that throws answers -32000
// with the exception's text rather than leaving the call unanswered.
void dispatch(Backend& backend, const protocol::Caller& caller, std::string_view method, const nlohmann::json& params,
              Cancel cancel, Completion done, std::optional<std::string_view> duplicate = {});

}  // namespace kivo::control::server
