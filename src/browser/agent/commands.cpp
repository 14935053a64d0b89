// The agent commands of the browser group: running an action, the interface's questions
// where it would run and which of its files need the user's agreement, the user's answers in the agent banner, and the action catalogue.
#include "browser/agent/dispatch.hpp"
#include "platform/shell/args.hpp"

namespace kivo::browser::agent {
namespace {

using shell::Invocation;
using shell::Reply;

// The answer as JSON text, its keys in ascending order; page text that is no valid UTF-8
// is answered with replacement characters rather than failing the action.
Reply as_text(const nlohmann::json& v) {
  return shell::JsonText{v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<Reply> browser_agent(const Invocation& call) {
  auto raw = TRY(args::given(call, "args"));
  auto read = AgentArgs::read(raw);
  if (!read) return fail(args::invalid(call.name, "args", read.error()));
  // The label names who drives the tab; the dispatcher itself treats an empty one as "Agent".
  return as_text(TRY(dispatch(*call.app, read->action, read->by.value_or("Agent"), read->agreed, read->user)));
}

// The interface asks this before an upload or drop, to put the files that lie outside every
// open project to the user first. Given the action itself, a call that is refused before its
// branch runs needs no question about its files: the answer then names none, and the action's
// own run answers the refusal at once.
Result<Reply> browser_agent_files(const Invocation& call) {
  auto files = TRY(args::required<std::vector<std::string>>(call, "files"));
  auto action = TRY(args::optional<nlohmann::json>(call, "action"));
  if (action && refusal_before_branch(*call.app, *action)) return nlohmann::json{{"outside", nlohmann::json::array()}};
  return nlohmann::json{{"outside", files_needing_agreement(*call.app, files)}};
}

Result<Reply> browser_agent_target(const Invocation& call) {
  auto action = TRY(args::given(call, "action"));
  auto target = TRY(target_session(*call.app, action));
  return shell::JsonText{target.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

Result<Reply> browser_agent_handoff_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto done = TRY(args::required<bool>(call, "done"));
  TRY_VOID(browser_agent_handoff(*call.app, id, done));
  return nlohmann::json(nullptr);
}

Result<Reply> browser_agent_takeover_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto paused = TRY(args::required<bool>(call, "paused"));
  TRY_VOID(browser_agent_takeover(*call.app, id, paused));
  return nlohmann::json(nullptr);
}

}  // namespace

void agent_commands(shell::CommandTable& t) {
  // An action may wait for pages, loads and the main thread for minutes: the blocking pool.
  t.insert({"browser_agent", {browser_agent, shell::Place::Blocking}});
  t.insert({"browser_agent_files", {browser_agent_files, shell::Place::Blocking}});
  // The interface's question where an action would run and the user's answers in the agent
  // banner take only the browser state's lock and wait for nothing: answered in the call.
  t.insert({"browser_agent_target", {browser_agent_target, shell::Place::AtOnce}});
  t.insert({"browser_agent_handoff", {browser_agent_handoff_cmd, shell::Place::AtOnce}});
  t.insert({"browser_agent_takeover", {browser_agent_takeover_cmd, shell::Place::AtOnce}});
}

}  // namespace kivo::browser::agent
