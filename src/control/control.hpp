#pragma once
// The in-app control core: the action back end that agents reach over the control
// channel, the windows that run interface actions, the activity record, the agents' pause,
// undo records, the terminals' control environment, the control server's start and stop,
// and the "control_" command group of the interface.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "control/core/activity.hpp"
#include "control/core/masking.hpp"
#include "control/core/state.hpp"
#include "control/core/terminal_env.hpp"
#include "control/core/undo.hpp"
#include "control/protocol/protocol.hpp"
#include "control/server/backend.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::control {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's command table, the agent connection commands included.
const shell::CommandTable& commands();

// Adds the agent actions of `Links::agent_actions`, loads the activity log into the ring and
// starts the control server in the background.
void install(shell::App& app);
// Brings the control server up (does nothing while it listens or while agents are off).
Status start(shell::App& app);
// Revokes every token, stops the server and removes the endpoint file this process wrote.
void stop(shell::App& app);
// Makes the outside agents' token and the endpoint file agree with `external`.
void apply_external(shell::App& app);
// Removes "kivo-*.sock" files in `dir` that nobody answers on.
void clean_stale_sockets(const std::filesystem::path& dir);

// Forgets what a closing window held: terminal grants, attachment, pending calls.
void release_window(shell::App& app, const std::string& label);

// The status record of `control_status`.
nlohmann::ordered_json status_of(shell::App& app);

// The menu's "Pause All Agents" check item, registered by the application menu when it has
// one; the pause sets its mark through `set_checked` (which must not wait for a control lock).
struct PauseMenu {
  std::mutex mutex;
  std::function<void(bool)> set_checked;
};

// The pause of all agents.
void set_paused(shell::App& app, std::optional<activity::Pause> pause);
void user_set_paused(shell::App& app, bool paused, std::optional<std::string> window);
nlohmann::ordered_json control_pause(shell::App& app, const std::string& window, bool paused);
void toggle_pause_from_menu(shell::App& app);

// The activity record.
AuditEntry user_entry(ControlState& st, const std::string& action, std::optional<std::string> window,
                      std::optional<std::string> summary, std::optional<nlohmann::json> target,
                      std::optional<std::string> effect, std::optional<nlohmann::json> undo);
void push_entry(shell::App& app, AuditEntry entry);

// Window attachment and interface calls.
// `front` false (a window attaching while it does not have the keyboard, as one opened without
// focus does at its start): a window not yet attached goes behind the others, and one already
// attached keeps its place, so that it is not taken for the window the user used last.
void control_attach(shell::App& app, const std::string& window, bool front = true);
void control_detach(shell::App& app, const std::string& window);
// Settles a pending call of `window`; fails with "no pending agent call {}".
Status control_reply(shell::App& app, const std::string& window, const nlohmann::json& reply);
protocol::RpcError window_gone(const std::string& label, const std::string& reason,
                               const std::vector<std::string>& others);
// The end of a call whose window lost its page while the call ran there (a reload): no answer
// will come, and the call may have done its work. -32006 when another window is attached,
// -32005 otherwise, as for a window that went.
protocol::RpcError page_lost(const std::string& label, const std::vector<std::string>& others);
// The path of the first "__proto__" key in `value`, keys visited in ascending order.
std::optional<std::string> proto_key(const nlohmann::json& value, const std::string& path);

// The application's implementation of the control channel's back end. Actions of the
// agent-action registry (base/agent_actions.hpp) run here; every other id goes to a window.
class AppBackend : public server::Backend {
 public:
  explicit AppBackend(shell::App& app);
  void list(const protocol::Caller& caller, const protocol::ListParams& params, server::Cancel cancel,
            server::Completion done) override;
  void call(const protocol::Caller& caller, const protocol::CallParams& params, std::chrono::milliseconds timeout,
            server::Cancel cancel, server::Completion done) override;
  std::string actions_version() override;
  static void record_with(shell::App& app, const protocol::Caller& caller, const protocol::CallParams& params,
                          const std::optional<std::string>& window, const Outcome& outcome,
                          std::chrono::steady_clock::time_point started, const std::optional<std::string>& call_id,
                          const std::optional<activity::Meta>& meta);

 private:
  shell::App* app_;
};

// Adds the control core's own agent actions (app.info, app.windows, control.audit,
// activity.list, activity.pause, activity.resume, control.whoami, headless.screenshot) to
// the registry. Any number of calls; the back end makes the first.
void register_agent_actions();
// The attached windows as app.windows lists them (blocking: asks the main thread).
nlohmann::json windows_json(shell::App& app);

// Time limits of the window calls.
// A window that is loading attaches within seconds; ten is generous and still answers an
// agent before it gives up.
inline constexpr std::chrono::milliseconds kPickWindowWait{10'000};
// The interface lists its actions at once; twenty seconds covers a busy page.
inline constexpr std::chrono::milliseconds kListTimeout{20'000};
// control_window_ready waits at most this long, 5 s when the caller names no limit.
inline constexpr std::uint64_t kWindowReadyMaxMs = 15'000;
inline constexpr std::uint64_t kWindowReadyDefaultMs = 5'000;
// control_audit answers 200 entries unless asked for another count.
inline constexpr std::uint64_t kAuditDefault = 200;
// Action ids the interface reports for user acts are short dotted names.
inline constexpr std::size_t kMaxActionId = 80;

}  // namespace kivo::control
