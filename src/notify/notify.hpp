#pragma once
// Desktop notifications posted for the interface's windows: posting under an id that a
// caller's key keeps stable (so a repost replaces the one on screen), withdrawing by key,
// and bringing the posting window back when the user clicks one.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::notify {

// Characters of a title and a body shown at most; notification bubbles cut longer text
// anyway, and a flood of text from a terminal must not reach the notification service.
inline constexpr std::size_t kTitleChars = 120;
inline constexpr std::size_t kBodyChars = 300;
// Entries either map may hold before both are cleared; keeps a long session's bookkeeping
// bounded while far above the notifications any user keeps on screen.
inline constexpr std::size_t kMaxEntries = 4096;

inline constexpr const char* kClickedEvent = "notification-clicked";
// The action id of a click on the notification itself.
inline constexpr const char* kTapAction = "tap";

// Where a click on a notification leads.
struct Target {
  std::string window_label;
  std::optional<std::string> terminal_id;
};

// The notification registry, registered with the shell at start-up.
struct NotifyState {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::int32_t> keys;  // (window label, key) -> id
  std::map<std::int32_t, Target> targets;                            // id -> click target
  std::int32_t next_id = 0;                                          // the last id handed out
};

// One notification as the service shows it.
struct Notification {
  std::int32_t id = 0;
  std::string title;
  std::string body;
  nlohmann::json extra = nlohmann::json::object();  // "window", and "terminalId" when given
};

// What an action listener learns of the notification acted on.
struct ActionData {
  std::int32_t id = 0;
  nlohmann::json extra = nlohmann::json::object();
};
using ActionListener = std::function<void(const std::string& action, const std::optional<ActionData>& data)>;

// What a post learns of the service's answer: nothing, or why it was not shown.
using Shown = std::function<void(Status)>;

// The desktop's notification service. Showing under an id already on screen replaces it.
class Service {
 public:
  virtual ~Service() = default;
  // Hands the notification to the service and returns at once; `done` is called once with
  // the service's answer, from the main context of the calling thread (the GTK main thread
  // for the interface's calls). Posts and closes of one id reach the service in the order
  // they were made.
  virtual void show(const Notification& n, Shown done) = 0;
  virtual void close(const std::vector<std::int32_t>& ids) = 0;
  // Called for every action on one of our notifications, on the service's own thread.
  virtual void on_action(ActionListener listener) = 0;
};

// The process's service: org.freedesktop.Notifications on the session bus.
Service& service();

// Posts a notification for `window`: the bookkeeping is done before it returns, and `done`
// receives the outcome once the service has answered (at once in headless mode). Error:
// "notification failed: {}".
void notify_user(shell::App& app, const std::string& window, NotifyState& state, std::string_view title,
                 std::string_view body, std::optional<std::string> key, std::optional<std::string> terminal_id,
                 Shown done);

// Withdraws what `window` posted under `key`; never fails.
void retract_notification(shell::App& app, const std::string& window, NotifyState& state, const std::string& key);

// Registers the click listener (once, in the setup step).
void install(shell::App& app);

// The first `max` characters of a UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t max);

// The body as the notification service receives it: markup characters escaped, so it is
// always shown as the plain text it is.
std::string plain_body(std::string_view text);

}  // namespace kivo::notify
