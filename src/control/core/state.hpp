#pragma once
// The control plane's one shared state and its configuration file "config.json".
// Each member that changes has a lock of its own; no code holds one of them while it waits
// for the GTK main thread, and the running state is never taken under the token lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/core/activity.hpp"
#include "control/protocol/protocol.hpp"
#include "control/server/server.hpp"
#include "control/server/tokens.hpp"
#include "platform/expected.hpp"

namespace kivo::shell {
class App;
}

namespace kivo::control {

enum class ConfirmPolicy { none, external, changes };
std::string_view to_string(ConfirmPolicy policy);
// Reads the word; "never" and "destructive" are older names of none.
Result<ConfirmPolicy> confirm_policy_from(const nlohmann::json& value);

struct Config {
  bool enabled = true;
  bool external = false;
  ConfirmPolicy confirm = ConfirmPolicy::none;
  nlohmann::ordered_json to_json() const;
  bool operator==(const Config&) const = default;
};

struct ConfigPatch {
  std::optional<bool> enabled, external;
  std::optional<ConfirmPolicy> confirm;
  // Null members count as absent; a member given twice (`duplicate`) is refused.
  static Result<ConfigPatch> from_json(const nlohmann::json& value, std::optional<std::string_view> duplicate = {});
};

inline constexpr std::string_view kConfigName = "config.json";

// Reads the bytes of "config.json": missing keys default, unknown keys are ignored, a key
// given twice or text after the value makes the file unreadable.
Result<Config> parse_config(std::string_view bytes);
// "config.json" with two-space indentation and no final line end.
std::string config_text(const Config& config);
Status save_config(const std::filesystem::path& dir, const Config& config);

// The control server's state.
struct Running {
  std::optional<std::string> endpoint;
  std::optional<std::string> external_token;
  std::optional<std::string> error;
  std::optional<std::filesystem::path> shim;
  std::unique_ptr<server::Server> server;
  bool listening() const { return server && server->accepting(); }
};

// The outcome of a forwarded call: the window's answer and what it reported about it.
using Outcome = protocol::RpcResult<nlohmann::json>;
using ReplyFn = std::function<void(Outcome, std::optional<activity::Meta>)>;

struct Pending {
  std::string window;
  ReplyFn reply;
};

// What the control core asks of the areas that know windows and terminals. The app sets
// these at start-up; an unset link answers as if the area had nothing to say.
struct Links {
  struct TerminalOwner {
    std::string window;
    bool open = false;  // the session still runs
  };
  // The window a terminal session belongs to.
  std::function<std::optional<TerminalOwner>(shell::App&, const std::string& session)> terminal_owner;
  // Whether a window is a separate view window rather than a main window.
  std::function<bool(shell::App&, const std::string& label)> is_view_window;
  // Adds the agent actions the other areas answer themselves to the registry; `install` runs
  // it before the server can take a call.
  std::function<void()> agent_actions;

  std::optional<TerminalOwner> owner_of(shell::App& app, const std::string& session) const {
    return terminal_owner ? terminal_owner(app, session) : std::nullopt;
  }
  bool is_view(shell::App& app, const std::string& label) const {
    return is_view_window && is_view_window(app, label);
  }
};

class ControlState {
 public:
  // Reads "config.json" of discovery::control_dir().
  ControlState();
  // The same for another control directory (tests).
  explicit ControlState(std::filesystem::path dir);

  const std::filesystem::path dir;
  const std::shared_ptr<server::Tokens> tokens = std::make_shared<server::Tokens>();
  // Set once before the state is shared, read without a lock afterwards.
  Links links;

  std::mutex config_mutex;
  Config config;
  std::mutex notice_mutex;
  std::optional<std::string> config_notice;
  std::mutex running_mutex;
  Running running;
  std::mutex pending_mutex;
  std::map<std::string, Pending> pending;
  std::mutex attached_mutex;
  std::vector<std::string> attached;  // most recently attached first
  std::mutex ring_mutex;
  // Entries filed but not yet announced to the windows, and whether their announcement is on
  // its way to the main thread (plane.cpp).
  std::mutex outbox_mutex;
  std::vector<nlohmann::ordered_json> outbox;
  bool outbox_posted = false;
  std::deque<AuditEntry> ring;
  std::mutex pause_mutex;
  std::optional<activity::Pause> pause;
  std::atomic<std::uint64_t> counter{0};
  std::atomic<std::uint64_t> generation{0};

  // The attach signal. A waiter registered before it looks at the list cannot miss an
  // attachment; every waiter registered when the signal fires is woken once.
  void on_attach(std::function<void()> waiter);
  void notify_attached();
  // Blocks until the signal fires after `seen` or the deadline passes; answers the
  // signal's count now.
  std::uint64_t attach_count();
  void wait_attached(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

  Config config_copy();
  std::vector<std::string> attached_copy();
  std::optional<activity::Pause> pause_copy();
  std::uint64_t next_id() { return counter.fetch_add(1) + 1; }

 private:
  std::mutex signal_mutex_;
  std::condition_variable signal_cv_;
  std::uint64_t signal_count_ = 0;
  std::vector<std::function<void()>> waiters_;
};

}  // namespace kivo::control
