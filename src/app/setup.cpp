#include "app/setup.hpp"

#include <chrono>

#include "app/window_link.hpp"
#include "app/deep_links.hpp"
#include "base/headless.hpp"
#include "base/perf.hpp"
#include "app/quit.hpp"
#include "app/run.hpp"
#include "control/control.hpp"
#include "git/toolpath.hpp"
#include "notify/notify.hpp"
#include "platform/diag.hpp"
#include "platform/startup.hpp"
#include "updates/updates.hpp"
#include "webapps/webapps.hpp"
#include "windows/windows.hpp"

namespace kivo {

Status setup_app(shell::App& app) {
  // 1. Headless: whatever windows exist go off-screen; the record is written either way.
  if (headless::on()) {
    for (const auto& label : app.window_labels())
      if (auto* w = app.window(label)) headless::show_offscreen(*w);
    headless::record_windows();
  }
  startup::step("setup");
  // 2. The login shell's tool path, resolved on its own thread.
  toolpath::warm_up();
  // 3. The application menu, with what the other areas answer for the windows (the menu's
  // picks, the quit handshake of every window from the first on); without it start-up stops
  // here, before the control server, the updater and the main window exist.
  TRY_VOID(windows::install_menu(app, window_hooks()));
  startup::step("menu installed");
  // 4. The SIGTERM watcher, on a thread of its own for the life of the process.
  quit::watch_sigterm(app);
  // 5. Clicks on the desktop's notifications.
  notify::install(app);
  startup::step("notifications installed");
  // 6. The control plane, with every area's agent actions.
  control::install(app);
  startup::step("control installed");
  // 7. Web apps.
  webapps::install(app);
  // 8. Updates; a relaunch after an install goes through the quit sequence.
  updates::install(app, [](shell::App& a, std::function<void()> after) {
    return quit::request(a, quit::Continuation(std::move(after)));
  });
  startup::step("updates installed");
  // 9. The main window. Without it the application still runs (agents may open windows).
  if (auto opened = open_main_window(app); !opened) diag::warn("{}", opened.error());
  startup::step("main window opened");
  // 10. Links opened with the application, and the desktop's knowledge of our scheme.
  install_deep_links(app);
  startup::step("deep links installed");
  // 11. Start-up time, from the entry's first mark to here.
  double ms = 0.0;
  if (auto start = perf::run_at()) {
    auto now = std::chrono::steady_clock::now();
    if (now > *start) {
      auto elapsed = now - *start;
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
      auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
      ms = (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
    }
  }
  perf::set_setup_ms(ms);
  return {};
}

}  // namespace kivo
