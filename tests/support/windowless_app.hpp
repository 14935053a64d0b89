#pragma once
// An application with no windows and no pages, for tests and benchmarks that call areas
// directly: it keeps the states it is given and records every event sent to all windows.
#include <cstdint>
#include <functional>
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
  void emit(const std::string& event, const shell::Json& payload) override {
    std::lock_guard lock(events_mutex);
    events.emplace_back(event, payload);
  }
  void emit_to(const std::string&, const std::string&, const shell::Json&) override {}
  void emit_to_checked(const std::string&, const std::string&, const shell::Json&, std::function<void()>) override {}
  std::uint64_t listen(const std::string&, Listener) override { return 0; }
  void unlisten(std::uint64_t) override {}
  Result<shell::Window*> create_window(const shell::WindowSettings&) override { return fail("no windows"); }
  shell::Window* window(const std::string&) override { return nullptr; }
  std::vector<std::string> window_labels() const override { return {}; }
  std::vector<shell::Monitor> monitors() const override { return {}; }
  void exit(int) override {}
  void menu_event(const std::string&) override {}

  std::mutex events_mutex;
  std::vector<std::pair<std::string, shell::Json>> events;
};

}  // namespace kivo::testing
