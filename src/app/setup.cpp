#include "app/setup.hpp"

#include <chrono>

#include "app/control_link.hpp"
#include "app/window_link.hpp"
#include "app/deep_links.hpp"
#include "base/config/icon.hpp"
#include "base/headless.hpp"
#include "base/perf.hpp"
#include "browser/blocking.hpp"
#include "browser/links.hpp"
#include "forge/state.hpp"
#include "app/quit.hpp"
#include "app/run.hpp"
#include "control/control.hpp"
#include "git/toolpath.hpp"
#include "notify/notify.hpp"
#include "platform/diag.hpp"
#include "platform/startup.hpp"
#include "platform/shell/icon.hpp"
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
  windows::set_hooks(app, window_hooks());
  // Settings patches reach the browser's blocking preferences from the first one on, before
  // any browser load.
  browser::blocking::follow_settings();
  // A code host's sign-in page opens where the user's link settings send links.
  if (auto forge = app.try_state<forge::ForgeState>())
    forge->open_link = [&app](const std::string& url, const std::string& purpose) -> std::optional<std::string> {
      auto opened = browser::open_link_detached(app, url, purpose);
      if (!opened) return opened.error();
      return std::nullopt;
    };
  // The default window icon, before the first window opens.
  if (const auto& icon = config::default_icon(); icon)
    shell::set_default_window_icon(icon->rgba, icon->width, icon->height);
  else
    diag::warn("{}", icon.error());
  // 3. The application menu; without it start-up stops here, before the control server, the
  // updater and the main window exist.
  TRY_VOID(windows::install_menu(app));
  startup::step("menu installed");
  // 4. The SIGTERM watcher, on a thread of its own for the life of the process.
  quit::watch_sigterm(app);
  // 5 to 8: background services.
  notify::install(app);
  startup::step("notifications installed");
  register_agent_actions();
  control::install(app);
  startup::step("control installed");
  webapps::install(app);
  updates::install(app);
  updates::set_quit_request(app, [](shell::App& a, std::function<void()> after) {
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
