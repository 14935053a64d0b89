#pragma once
// A real shell application for command tests: GTK windows with WebKit views whose page
// listens to the back end's events and calls commands through the real page bridge, then
// reports what it saw back through a test command. One application per test process.
#include "../support/page_app.hpp"
#include "commands/core_cmds.hpp"
#include "notify/notify.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::testing {

class AppHarness : public PageApp {
 public:
  // The process's application, built on first use with windows "main" and "w2".
  static AppHarness& get() {
    static AppHarness* h = new AppHarness();
    return *h;
  }

 private:
  AppHarness() {
    static shell::Builder builder;
    builder.manage(std::make_shared<notify::NotifyState>());
    builder.command_handler(recording(&core_cmds::handler));
    builder.setup([](shell::App& a) {
      notify::install(a);
      return Status{};
    });
    if (!build(builder, context(report_page({"settings:changed", "secrets:changed", "notification-clicked"})))) return;
    for (const char* label : {"main", "w2"})
      if (!open(small_window(label))) return;
    if (!pump_until([&] { return ready_total() >= 2; })) fail("the test pages did not load");
  }
};

}  // namespace kivo::testing
