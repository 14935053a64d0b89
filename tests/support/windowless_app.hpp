#pragma once
// An application with no windows and no pages, for tests and benchmarks that call areas
// directly: it keeps the states it is given and records every event sent to all windows.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shell.hpp"

namespace kivo::testing {

class WindowlessApp : public shell::App {
 public:
  const shell::Context& context() const override {
    static shell::Context c;
    return c;
  }
  // Recorded, then handed to the listeners of that event, as the real application's are.
  void emit(const std::string& event, const shell::Json& payload) override {
    std::vector<Listener> called;
    {
      std::lock_guard lock(events_mutex);
      events.emplace_back(event, payload);
      for (const auto& [id, l] : listeners)
        if (l.first == event) called.push_back(l.second);
    }
    for (const auto& l : called) l(payload);
  }
  // Recorded apart from the events to all windows, with the window they were meant for.
  void emit_to(const std::string& label, const std::string& event, const shell::Json& payload) override {
    std::lock_guard lock(events_mutex);
    to_windows.push_back({label, event, payload});
  }
  void emit_to_checked(const std::string&, const std::string&, const shell::Json&, std::function<void(const std::string&)>) override {}
  std::uint64_t listen(const std::string& event, Listener listener) override {
    std::lock_guard lock(events_mutex);
    listeners.emplace(++last_listener, std::make_pair(event, std::move(listener)));
    return last_listener;
  }
  void unlisten(std::uint64_t id) override {
    std::lock_guard lock(events_mutex);
    listeners.erase(id);
  }
  Result<shell::Window*> create_window(const shell::WindowSettings&) override { return fail("no windows"); }
  shell::Window* window(const std::string&) override { return nullptr; }
  std::vector<std::string> window_labels() const override { return {}; }
  std::vector<shell::Monitor> monitors() const override { return {}; }
  void exit(int) override {}
  void restart(const std::filesystem::path&) override {}
  void menu_event(const std::string&) override {}

  // The events of one name sent so far.
  std::vector<shell::Json> sent(const std::string& event) {
    std::lock_guard lock(events_mutex);
    std::vector<shell::Json> out;
    for (const auto& [name, payload] : events)
      if (name == event) out.push_back(payload);
    return out;
  }

  struct ToWindow {
    std::string window, event;
    shell::Json payload;
  };
  std::mutex events_mutex;
  std::vector<std::pair<std::string, shell::Json>> events;
  std::vector<ToWindow> to_windows;
  std::map<std::uint64_t, std::pair<std::string, Listener>> listeners;
  std::uint64_t last_listener = 0;
};

}  // namespace kivo::testing
