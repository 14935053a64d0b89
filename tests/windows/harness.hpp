#pragma once
// A real application for the window tests: GTK windows with WebKit views under Xvfb, a
// real window manager (openbox) so that focus follows the window manager's rules, pages
// that call the window commands through the real page bridge and report every event they
// hear. One application per test process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../support/page_app.hpp"
#include "base/headless.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"
#include "app/window_link.hpp"
#include "windows/windows.hpp"
#include "../support/process.hpp"

extern char** environ;
// From GDK's X11 backend; its header brings in Xlib, whose `Status` macro would clash with
// ours.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace kivo::testing {

// A close request is reported and then carried out by the page itself, as the interface
// does after saving.
inline constexpr const char* kCloseByPage = R"JS(  K.listen('kivo://close-requested', function () {
    report({ event: 'close-requested', payload: null }).then(function () {
      return K.invoke('plugin:window|destroy', {});
    });
  });
)JS";

class WindowsHarness : public PageApp {
 public:
  static WindowsHarness& get() {
    static WindowsHarness* h = new WindowsHarness();
    return *h;
  }

  bool has_wm() const { return wm_pid_ > 0; }

  // A call to a window that is not there fails as an unanswered one does.
  Json call(const std::string& label, const std::string& name, const Json& args = Json::object()) {
    return answer(start(label, name, args), name);
  }

  // Gives `label` the focus through the window manager and waits until GTK agrees.
  bool focus(const std::string& label) {
    shell::Window* w = app_->window(label);
    if (!w) return false;
    w->focus();
    return pump_until([&] { return app_->window(label) && app_->window(label)->is_focused(); }, 5);
  }

  // The X window id of a shell window's frame client, as xdotool and xwininfo name it.
  unsigned long xid(const std::string& label) {
    shell::Window* w = app_->window(label);
    if (!w) return 0;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(shell::gtk::toplevel(*w)));
    return gw ? gdk_x11_window_get_xid(gw) : 0;
  }

  // Output of a short command-line tool; a deadline keeps a stuck tool from hanging the test.
  static std::string run_tool(const std::string& command) { return testing::shell(command, {}, 5).out; }

  ~WindowsHarness() = delete;

 private:
  WindowsHarness() {
    start_window_manager();
    static shell::Builder builder;
    // As the application does: in headless mode the marker plugin takes part in every window.
    if (headless::on()) builder.plugin(headless::marker_plugin());
    builder.manage(std::make_shared<windows::WindowState>());
    builder.command_handler(recording(&windows::handler));
    // The same bookkeeping as the application's own window-event hook.
    builder.on_window_event([](shell::App& a, const std::string& label, shell::WindowEvent& ev) {
      auto state = a.try_state<windows::WindowState>();
      if (!state) return;
      if (ev.kind == shell::WindowEventKind::Focused) state->focused(label);
      if (ev.kind == shell::WindowEventKind::Destroyed) state->forget(label);
    });
    builder.on_menu_event([](shell::App& a, const std::string& id) { windows::on_menu_event(a, id); });
    builder.setup([](shell::App& a) { return windows::install_menu(a, window_hooks()); });
    auto ctx = context(report_page({"menu", "window:message"}, kCloseByPage));
    ctx.allow_plugin_command = [](const std::string&, const std::string&) { return std::optional<Json>(Json::object()); };
    if (!build(builder, std::move(ctx))) return;
    shell::WindowSettings s;
    s.label = "main";
    s.width = 400;
    s.height = 300;
    s.x = 40;
    s.y = 40;
    if (!open(s)) return;
    if (!pump_until([&] { return ready("main"); })) fail("the main page did not load");
  }

  // Other test programs put windows on the shared test display at the same time, and
  // focus order is what these tests check: they get an X server of their own.
  void start_private_display() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string fd_text = std::to_string(fds[1]);
    // 1920 × 1080 logical pixels whatever the display scale GTK is told to use.
    int scale = 1;
    if (const char* gdk_scale = std::getenv("GDK_SCALE")) scale = std::clamp(std::atoi(gdk_scale), 1, 4);
    std::string screen = fmt::format("{}x{}x24", 1920 * scale, 1080 * scale);
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&pfd, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    xvfb_pid_ = pid;
    std::atexit([] {
      if (auto pid = get().xvfb_pid_; pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    });
  }

  void start_window_manager() {
    if (!std::getenv("DISPLAY")) return;
    start_private_display();
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
    // The manager owns the screen once it answers; give it a moment to take over. One that
    // ended at once (not installed, or another manager holds the screen) is not ours.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
    wm_pid_ = pid;
    std::atexit([] {
      if (auto pid = get().wm_pid_; pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    });
  }

  pid_t wm_pid_ = 0;
  pid_t xvfb_pid_ = 0;
};

}  // namespace kivo::testing
