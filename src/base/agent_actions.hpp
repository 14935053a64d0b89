#pragma once
// Agent actions the back end answers itself, without a window: one registry of id →
// descriptor, body and activity-log facts. The control core looks actions up here when an
// agent calls one and lists their descriptors next to the interface's own; it knows none of
// the areas that register.
//
// Registering an action: from the area's own file, at start-up (the app composition calls
// the area's `register_agent_actions()`), one `agent_actions::add` per action:
//
//   agent_actions::add({
//       .id = "terminal.list",
//       .descriptor = agent_actions::descriptor("terminal.list", "List terminals", true, false,
//                                               "The open terminals ...", agent_actions::schema()),
//       .effect = "read",
//       .body = [](const agent_actions::Call& call) -> agent_actions::Answer {
//         auto limit = TRY(agent_actions::int_arg(...));   // a failure is the answer
//         return list_terminals(call.app);
//       },
//   });
//
// Bodies run on the blocking pool and may wait; they answer a JSON value or a `Failure`
// (code and message, as the agent sees them). Adding an id twice replaces the first.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::shell {
class App;
}

namespace kivo::agent_actions {

using Json = nlohmann::json;

// Codes of the control channel that bodies answer with.
inline constexpr std::int64_t kFailed = -32000;
inline constexpr std::int64_t kInvalidParams = -32602;

struct Failure {
  std::int64_t code = kFailed;
  std::string message;
};
using Answer = std::expected<Json, Failure>;

inline std::unexpected<Failure> failed(std::string message) {
  return std::unexpected(Failure{kFailed, std::move(message)});
}
inline std::unexpected<Failure> invalid_params(std::string message) {
  return std::unexpected(Failure{kInvalidParams, std::move(message)});
}

// One agent call as the body sees it.
struct Call {
  shell::App& app;
  const Json& args;              // the call's arguments, null when none were sent
  Json caller;                   // the caller record ({kind, window?, pty?, client?, role?})
  std::string caller_label;      // how the activity log names the caller
  std::optional<std::string> window;  // the caller's window, when it has one
  std::optional<std::string> pty;     // the caller's terminal session, when it has one
};

using Body = std::function<Answer(const Call&)>;

// Where an action is listed among the others: lower first, equal ranks in the order added.
inline constexpr int kDefaultRank = 1000;

struct Action {
  std::string id;
  // What `actions.list` shows; null keeps the action out of the listing.
  Json descriptor;
  // The effect the activity log records when the call itself names none ("read", "change").
  std::optional<std::string> effect;
  // False for reads of the activity log itself, which never enter it.
  bool logged = true;
  // Answered only in headless mode, before the agents' pause and without a log entry;
  // outside headless mode the id goes to the interface like any other.
  bool headless_only = false;
  int rank = kDefaultRank;
  Body body;
};

// Adds (or replaces) an action. Any thread.
void add(Action action);
// The action registered under `id`, if any. Any thread.
std::shared_ptr<const Action> find(std::string_view id);
// The descriptors of every listed action, in rank order.
Json descriptors();

// Descriptor pieces: the "App" group's record {id, title, group, readOnly, description,
// params, source: "native", tool?, returns?}, an object schema and one property.
Json descriptor(const char* id, const char* title, bool read_only, bool tool, const char* description,
                Json params, const char* returns = nullptr);
Json schema(Json properties = Json::object());
Json prop(const char* type, const char* description = nullptr);

// Reads the one boolean argument `name`: null arguments or a missing or null value read
// false; any other key or a value of another type is an invalid-params failure.
std::expected<bool, Failure> flag_arg(std::string_view action, const Json& args, std::string_view name);

}  // namespace kivo::agent_actions
