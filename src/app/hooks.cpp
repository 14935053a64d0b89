/*
 * Reacts to the shell's callbacks by passing menu picks on, tracking window focus and running the
 * teardown for a destroyed window or the exiting application. Window teardown releases each area's
 * per-window state on the calling thread and leaves only project disposal to another thread. Exit
 * runs on the calling thread in a fixed order, and its two waits here add up to about 5.5 seconds
 * at most.
 */
#include "app/hooks.hpp"

#include <thread>

#include "files/app_state.hpp"
#include "base/headless.hpp"
#include "app/quit.hpp"
#include "browser/browser.hpp"
#include "control/control.hpp"
#include "files/external.hpp"
#include "forge/forge.hpp"
#include "platform/diag.hpp"
#include "platform/runtime/runtime.hpp"
#include "pty/pty.hpp"
#include "updates/updates.hpp"
#include "voice/voice.hpp"
#include "windows/windows.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo {
namespace {

void window_destroyed(shell::App& app, const std::string& label) {
  // Each step takes at most one lock and releases it before the next begins.
  std::vector<OpenProject> closed;
  // Only detaches the projects from the window; they are disposed of at the end, off this thread.
  if (auto state = app.try_state<AppState>()) closed = state->release_window(label);
  pty::release_window(app, label);
  if (auto grants = app.try_state<dragdrop::DropGrants>()) grants->release_window(label);
  forge::release_window(app, label);
  browser::release_window(app, label);
  control::release_window(app, label);
  voice::release_window(app, label);
  if (workspaces::remove_presence(app, label)) workspaces::emit_presence(app, label);
  if (auto quit = app.try_state<quit::QuitState>()) quit->forget(label);
  if (auto windows = app.try_state<windows::WindowState>()) windows->forget(label);
  headless::record_windows();
  if (closed.empty()) return;
  // Stopping a watcher may wait for its thread; the event loop must not.
  auto projects = std::make_shared<std::vector<OpenProject>>(std::move(closed));
  // Starting a thread can throw when the system has none to give. The shared pointer keeps the
  // list alive for the fallback, where a list moved into the first lambda would be lost with it.
  try {
    std::thread([projects] { dispose_projects(std::move(*projects)); }).detach();
  } catch (const std::exception&) {
    runtime::spawn_blocking([projects] { dispose_projects(std::move(*projects)); });
  }
}

void stop_dictation_engine() {
  voice::local::CLOSED.store(true);
  auto deadline = std::chrono::steady_clock::now() + kDictationExitWait;
  // Polled with try_lock, because a plain lock would let a long transcription hold up the exit
  // without limit.
  bool taken = voice::local::BUSY.try_lock();
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kDictationExitPoll);
    taken = voice::local::BUSY.try_lock();
  }
  voice::local::clear_cache();
  // Unlocked only if the loop got the lock; after a timeout another thread still owns it.
  if (taken) voice::local::BUSY.unlock();
  else diag::warn("dictation still running at exit; its model may stay loaded");
}

void wait_for_terminals() {
  auto deadline = std::chrono::steady_clock::now() + kTerminalExitWait;
  std::unique_lock lock(procgroup::PENDING.mutex);
  // Returns at once if the count is already zero; on timeout the exit simply goes on.
  procgroup::PENDING.changed.wait_until(lock, deadline, [] { return procgroup::PENDING.count == 0; });
}

}  // namespace

void menu_event_hook(shell::App& app, const std::string& id) { windows::on_menu_event(app, id); }

void window_event_hook(shell::App& app, const std::string& label, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::Focused:
      if (auto windows = app.try_state<windows::WindowState>()) windows->focused(label);
      break;
    case shell::WindowEventKind::Destroyed:
      window_destroyed(app, label);
      break;
    default:
      break;
  }
}

void run_event_hook(shell::App& app, shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::Exit) return;
  quit::EXITING.store(true);
  // The result is dropped, so a failed install does not stop the remaining steps.
  if (auto updates = app.try_state<updates::UpdatesState>(); updates && updates->install_waiting())
    (void)updates::install_now(app, false);
  control::stop(app);
  voice::stop_session(app);
  stop_dictation_engine();
  // Hang-up precedes the wait, which would otherwise spend its time on terminals not yet told to
  // end.
  pty::hang_up_all(app);
  wait_for_terminals();
}

}  // namespace kivo
