// The default-browser commands. This platform cannot make kivo the system's default browser,
// so nothing ever reaches the store of handed-over links and files; the store and the rule for
// which window takes it are kept all the same.
#include "browser/default_browser.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "browser/browser.hpp"

namespace kivo::browser {
namespace {

std::mutex& front_window_mutex() {
  static std::mutex m;
  return m;
}

std::function<std::optional<std::string>(shell::App&)>& front_window_hook() {
  static std::function<std::optional<std::string>(shell::App&)> hook;
  return hook;
}

// The window in front: the windows' own answer (the most recently focused one still open) once
// the application has set it, else the browser's pick of the window shown to the user.
std::optional<std::string> front_window_of(shell::App& app) {
  std::function<std::optional<std::string>(shell::App&)> hook;
  {
    std::lock_guard lock(front_window_mutex());
    hook = front_window_hook();
  }
  return hook ? hook(app) : default_window(app);
}

}  // namespace

void set_front_window(std::function<std::optional<std::string>(shell::App&)> front) {
  std::lock_guard lock(front_window_mutex());
  front_window_hook() = std::move(front);
}

namespace default_browser {

Result<shell::Reply> browser_default_status(const shell::Invocation&) {
  return shell::JsonText{std::string(R"({"supported":false,"isDefault":false,"current":null,"reason":")") + kRefused +
                         "\"}"};
}

Result<shell::Reply> browser_default_set(const shell::Invocation&) { return fail(kRefused); }

// The window in front takes what other programs handed over; any other window gets nothing,
// so two windows never open the same link. The front window is found before the browser's
// lock is taken, so the windows' lock is never held with it; the take itself is under the
// browser's lock, so two windows calling at once never both receive an entry.
Result<shell::Reply> browser_incoming_take(const shell::Invocation& call) {
  auto front = front_window_of(*call.app);
  Incoming taken;
  {
    auto& st = state(*call.app);
    auto lock = st.lock();
    if (!front || *front == call.window) taken = std::exchange(st.inner().incoming, {});
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["links"] = nlohmann::ordered_json(taken.links);
  out["files"] = nlohmann::ordered_json(taken.files);
  return shell::ordered_reply(out);
}

// The two status commands touch nothing and wait for nothing; the take answers inside the
// call, on the thread that delivered it.
void commands(shell::CommandTable& t) {
  t.insert({"browser_default_status", {browser_default_status, shell::Place::Task}});
  t.insert({"browser_default_set", {browser_default_set, shell::Place::Task}});
  t.insert({"browser_incoming_take", {browser_incoming_take, shell::Place::AtOnce}});
}

}  // namespace default_browser
}  // namespace kivo::browser
