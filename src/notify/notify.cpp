/*
 * Gives each notification an id from a registry, hands it to the desktop service, and turns a
 * click back into a raised window and an event. A post carries its window and terminal as extra
 * data, which the click listener prefers to the registry's target. The registry is used under its
 * mutex, as clicks arrive on the service's own thread.
 */
#include "notify/notify.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::notify {

std::string cut_chars(std::string_view text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others count. For "éa" with max
    // 1 the third byte starts a second character and the cut falls before it, keeping both bytes
    // of "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

std::string plain_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void notify_user(shell::App& app, const std::string& window, NotifyState& state, std::string_view title,
                 std::string_view body, std::optional<std::string> key, std::optional<std::string> terminal_id,
                 Shown done) {
  if (headless::on()) {
    headless::skip("a system notification");
    return done({});
  }
  std::int32_t id = 0;
  {
    std::lock_guard lock(state.mutex);
    std::optional<std::int32_t> reused;
    if (key) {
      auto it = state.keys.find({window, *key});
      if (it != state.keys.end()) reused = it->second;
    }
    if (reused) {
      id = *reused;
    } else {
      // next_id survives the clearing, so new ids do not start over on ones that may still be on
      // screen. A key forgotten here gets a fresh id on its next post.
      if (state.keys.size() >= kMaxEntries || state.targets.size() >= kMaxEntries) {
        state.keys.clear();
        state.targets.clear();
      }
      // Ids run 1, 2, ... up to the largest 32-bit value and start again at 1.
      id = state.next_id >= 1 && state.next_id < std::numeric_limits<std::int32_t>::max() ? state.next_id + 1 : 1;
      state.next_id = id;
      if (key) state.keys[{window, *key}] = id;
    }
    state.targets[id] = Target{window, terminal_id};
  }
  Notification n;
  n.id = id;
  n.title = cut_chars(title, kTitleChars);
  n.body = cut_chars(body, kBodyChars);
  n.extra["window"] = window;
  if (terminal_id) n.extra["terminalId"] = *terminal_id;
  // The mutex is released by now: show() may run `done` before it returns, when there is no bus
  // connection, and a callback using the registry would deadlock.
  service().show(n, [done = std::move(done)](Status shown) {
    if (!shown) return done(fail(fmt::format("notification failed: {}", shown.error())));
    done({});
  });
}

void retract_notification(shell::App& app, const std::string& window, NotifyState& state, const std::string& key) {
  std::optional<std::int32_t> id;
  {
    // The key stays in the map, so a later post under it reuses the id.
    std::lock_guard lock(state.mutex);
    auto it = state.keys.find({window, key});
    if (it != state.keys.end()) id = it->second;
  }
  if (id) service().close({*id});
}

void install(shell::App& app) {
  shell::App* a = &app;
  service().on_action([a](const std::string& action, const std::optional<ActionData>& data) {
    if (action != kTapAction || !data) return;
    std::string label;
    std::optional<std::string> terminal_id;
    auto window = data->extra.find("window");
    if (window != data->extra.end() && window->is_string()) {
      label = window->get<std::string>();
      auto tid = data->extra.find("terminalId");
      if (tid != data->extra.end() && tid->is_string()) terminal_id = tid->get<std::string>();
    } else {
      auto state = a->try_state<NotifyState>();
      if (!state) return;
      std::lock_guard lock(state->mutex);
      auto it = state->targets.find(data->id);
      if (it == state->targets.end()) return;
      label = it->second.window_label;
      terminal_id = it->second.terminal_id;
    }
    bool focus = !headless::on();
    // The window is looked up by label only when the posted function runs, since it may be gone by
    // then.
    shell::post([a, label, focus] {
      shell::Window* w = a->window(label);
      if (!w) return;
      w->unminimize();
      w->show();
      if (focus) w->focus();
    });
    if (terminal_id) a->emit_to(label, kClickedEvent, nlohmann::json{{"terminalId", *terminal_id}});
  });
}

}  // namespace kivo::notify
