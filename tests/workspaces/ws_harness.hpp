#pragma once
// A real shell application for the workspace commands: two GTK windows with WebKit views
// whose pages listen to "workspaces:changed" and call commands through the real page
// bridge, the real window-event hook, and configuration and data directories of its own. One application
// per test process.
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "../support/page_app.hpp"
#include "../support/temp_dir.hpp"
#include "app/hooks.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo::testing::ws {

class AppHarness : public PageApp {
 public:
  // The process's application, built on first use with windows "main" and "w2".
  static AppHarness& get() {
    static AppHarness* h = new AppHarness();
    return *h;
  }

  // The folder the workspace documents live in ("{data}/{identifier}/store").
  std::string store() const { return home_ + "/data/com.tarnwick.kivo/store"; }
  // The configuration directory's folder of the same name, where the other key-value
  // documents live and the workspace documents never go.
  std::string config_store() const { return home_ + "/config/com.tarnwick.kivo/store"; }

  // Opens a window with the test page and waits until its page is ready.
  Status open_window(const std::string& label) {
    auto before = ready_count(label);
    auto w = app_->create_window(small_window(label));
    if (!w) return std::unexpected(w.error());
    if (!pump_until([&] { return ready_count(label) > before; })) return std::unexpected("the test page did not load");
    return {};
  }

  // Destroys a window and waits until the shell no longer lists it.
  bool destroy_window(const std::string& label) {
    if (auto* w = app_->window(label)) w->destroy();
    return pump_until([&] {
      auto labels = app_->window_labels();
      return std::find(labels.begin(), labels.end(), label) == labels.end();
    });
  }

 private:
  AppHarness() {
    static shell::Builder builder;
    char tmpl[] = "/tmp/kivo-ws-app-XXXXXX";
    if (::mkdtemp(tmpl)) {
      home_ = tmpl;
      remove_at_exit(home_);
      ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    }
    builder.manage(std::make_shared<workspaces::WsState>());
    builder.on_window_event(&window_event_hook);
    builder.command_handler(recording(&workspaces::handler));
    if (!build(builder, context(report_page({"workspaces:changed"})))) return;
    for (const char* label : {"main", "w2"}) {
      if (auto opened = open_window(label); !opened) {
        fail(opened.error());
        return;
      }
    }
  }

  std::string home_;
};

}  // namespace kivo::testing::ws
