#include "app/run.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "files/app_state.hpp"
#include "app/control_link.hpp"
#include "app/deep_links.hpp"
#include "app/hooks.hpp"
#include "base/config/acl.hpp"
#include "base/config/config.hpp"
#include "base/config/icon.hpp"
#include "base/dirs.hpp"
#include "base/headless.hpp"
#include "app/migrate.hpp"
#include "base/oscompat.hpp"
#include "base/perf.hpp"
#include "app/pty_link.hpp"
#include "app/quit.hpp"
#include "app/router.hpp"
#include "app/setup.hpp"
#include "browser/blocking.hpp"
#include "browser/browser.hpp"
#include "browser/links.hpp"
#include "control/control.hpp"
#include "files/external.hpp"
#include "files/sheet_worker.hpp"
#include "forge/forge.hpp"
#include "forge/state.hpp"
#include "notify/notify.hpp"
#include "platform/diag.hpp"
#include "platform/startup.hpp"
#include "platform/shell/icon.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "pty/pty.hpp"
#include "schemes/schemes.hpp"
#include "updates/updates.hpp"
#include "voice/voice.hpp"
#include "webapps/webapps.hpp"
#include "windows/windows.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo {
namespace {

// A fatal start-up error (the environment steps' included); no window exists yet when it
// happens.
constexpr int kFatalStartup = 101;
// The spreadsheet-worker flag without its mode.
constexpr int kWorkerBadMode = 2;
// The configuration builder runs on a thread of this stack size whatever the main
// thread's is: the generated tables are built in deep recursive initialisers.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// The code hosts' HTTP client gives up on a request after this long.
constexpr std::chrono::seconds kForgeTimeout{20};

constexpr std::string_view kSheetWorkerFlag = "--kivo-sheet-worker";
constexpr const char* kBusId = "com._tarnwick.kivo";
// The windows' sizes and positions, in the configuration directory.
constexpr const char* kWindowStateFile = "window-state.json";
constexpr std::string_view kOldIdentifierForMigration = config::kOldIdentifier;

std::mutex g_kept_mutex;
std::optional<shell::WindowSettings> g_kept_main;

[[noreturn]] void fatal(const std::string& message) {
  diag::warn("{}", message);
  oscompat::exit_now(kFatalStartup);
}

// Step 7: the configuration is built on its own thread with an explicit 8 MiB stack.
struct ContextJob {
  std::optional<shell::Context> context;
  std::string failure;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = config::build_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

shell::Context build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.context) {
    diag::warn("{}", job.failure);
    fatal("the generated context panicked during creation");
  }
  return std::move(*job.context);
}

// Without automation nothing may attach an inspector to the application's pages.
void clear_inspector_env() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    if (!entry.starts_with("WEBKIT_INSPECTOR_")) continue;
    names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : names) {
    if (::unsetenv(name.c_str()) != 0) fatal(fmt::format("cannot unset {}: {}", name, std::strerror(errno)));
  }
}

// Native actions outside the application's windows are skipped in headless runs.
bool skip_native(std::string_view what) {
  if (!headless::on()) return false;
  headless::skip(what);
  return true;
}

// The package this program was installed from, found once: the package databases are asked
// at most once per run.
std::optional<std::string> bundle_type() {
  static const std::optional<std::string> kind = []() -> std::optional<std::string> {
    auto found = updates::detect_install([](const char* name) { return std::getenv(name); }).first;
    if (found == updates::InstallKind::None) return std::nullopt;
    return std::string(updates::bundle_name(found));
  }();
  return kind;
}

}  // namespace

std::optional<shell::WindowSettings> kept_main_window() {
  std::lock_guard lock(g_kept_mutex);
  return g_kept_main;
}

void keep_main_window(shell::WindowSettings settings) {
  std::lock_guard lock(g_kept_mutex);
  if (!g_kept_main) g_kept_main = std::move(settings);
}

Status open_main_window(shell::App& app) {
  // The icon every window shows unless it has its own: set before the first window opens, and
  // for the windows agents open when this one cannot be.
  if (const auto& icon = config::default_icon(); icon)
    shell::set_default_window_icon(icon->rgba, icon->width, icon->height);
  else
    diag::warn("{}", icon.error());
  if (app.window("main")) return {};
  auto settings = kept_main_window();
  if (!settings) return fail("no main window in the config");
  auto created = app.create_window(*settings);
  if (!created) return fail(fmt::format("cannot create the window: {}", created.error()));
  shell::Window& window = **created;
  if (headless::on()) {
    headless::show_offscreen(window);
    headless::record_windows();
  } else {
    windows::ensure_on_screen(app, window);
  }
  return {};
}

void run(int argc, char** argv) {
  // 1.
  perf::mark_run_at();
  startup::step("main");
  // 2.
  if (headless::on()) {
    if (auto prepared = headless::prepare(); !prepared) fatal(prepared.error());
  }
  // 3. The spreadsheet worker, on the raw argument list.
  if (argc >= 2 && std::string_view(argv[1]) == kSheetWorkerFlag) {
    if (argc >= 3 && std::string_view(argv[2]) == "1") {
      int code = sheet_worker::worker_main();
      std::fflush(stdout);
      oscompat::exit_now(code);
    }
    oscompat::exit_now(kWorkerBadMode);
  }
  // 4.
  oscompat::linux_display_env();
  if (!shell::automation()) clear_inspector_env();

  // 5.
  shell::Builder builder;
  // 6.
  if (headless::on()) {
    builder.plugin(headless::marker_plugin());
  } else {
    builder.plugin(shell::plugins::single_instance(kBusId, &on_second_launch));
    builder.plugin(shell::plugins::window_state([](shell::App& app) -> std::optional<std::filesystem::path> {
      auto dir = config_dir(app);
      if (!dir) return std::nullopt;
      return *dir / kWindowStateFile;
    }));
  }
  // 7.
  startup::step("plugins chosen");
  shell::Context context = build_context_on_thread();
  startup::step("configuration built");
  context.bundle_type = &bundle_type;
  context.skip_native = &skip_native;
  // 8.
  if (headless::on()) headless::adjust_windows(context.windows);
  // 9.
  if (context.identifier != kOldIdentifierForMigration) migrate::migrate_identifier_dirs(context.identifier);
  migrate::move_store_documents(context.identifier);
  // 10.
  if (!context.windows.empty()) keep_main_window(context.windows.front());
  context.windows.clear();
  // 11.
  builder.plugin(shell::plugins::dialog(&skip_native));
  builder.plugin(shell::plugins::named("notification"));
  builder.plugin(shell::plugins::opener(&skip_native, &config::acl::opener_url_allowed));
  builder.plugin(shell::plugins::deep_link());
  builder.plugin(shell::plugins::named("updater"));
  builder.plugin(shell::plugins::navigation("nav-guard", &dragdrop::nav_guard));
  // 12.
  builder.scheme("kivoasset", &assets::handle);
  builder.scheme("kivoproto", &proto_scheme::handle);
  // 13.
  startup::step("identifier folders checked");
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<notify::NotifyState>());
  builder.manage(std::make_shared<dragdrop::DropGrants>());
  builder.manage(std::make_shared<windows::WindowState>());
  {
    auto terminals = std::make_shared<pty::PtyState>();
    terminals->control = pty_control_link();
    builder.manage(terminals);
  }
  {
    auto client = forge::http::Http::with_timeout(kForgeTimeout);
    forge::http::apply_headless_env(client, headless::on(), [](const char* name) { return std::getenv(name); });
    auto forge = std::make_shared<forge::ForgeState>(std::move(client));
    // A code host's sign-in page opens where the user's link settings send links.
    forge->open_link = [](shell::App& app, const std::string& url,
                          const std::string& purpose) -> std::optional<std::string> {
      auto opened = browser::open_link_detached(app, url, purpose);
      if (!opened) return opened.error();
      return std::nullopt;
    };
    builder.manage(forge);
  }
  // Content blocking keeps its preferences from every settings patch on, the first included,
  // whether or not the browser has loaded yet.
  browser::blocking::follow_settings();
  builder.manage(std::make_shared<browser::BrowserState>());
  {
    auto control_state = std::make_shared<control::ControlState>();
    control_state->links = control_links();
    builder.manage(control_state);
  }
  builder.manage(std::make_shared<voice::VoiceState>());
  builder.manage(std::make_shared<webapps::WebAppsState>());
  builder.manage(std::make_shared<workspaces::WsState>());
  builder.manage(std::make_shared<openfile::OpenFiles>());
  builder.manage(std::make_shared<quit::QuitState>());
  startup::step("services made");
  // 14.
  builder.command_handler(&route_command);
  builder.setup(&setup_app);
  builder.on_menu_event(&menu_event_hook);
  builder.on_window_event(&window_event_hook);
  // 15.
  auto app = builder.build(std::move(context));
  if (!app) fatal(fmt::format("error while building kivo desktop: {}", app.error()));
  // 16.
  builder.run(*app, &run_event_hook);
}

}  // namespace kivo
