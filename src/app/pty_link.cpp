#include "app/pty_link.hpp"

#include "control/control.hpp"
#include "git/toolpath.hpp"

namespace kivo {
namespace {

// Runs a change of the control plane on a terminal's environment.
template <typename F>
auto on_env(std::map<std::string, std::string>& env, F change) {
  control::MapEnv builder(std::move(env));
  auto result = change(builder);
  env = builder.values();
  return result;
}

}  // namespace

pty::ControlLink pty_control_link() {
  pty::ControlLink link;
  // Terminals start with the PATH the user's login shell gives, not the one the desktop
  // session happened to hand this process.
  link.user_path = [] { return toolpath::user_path(); };
  link.terminal_path = [](shell::App& app, const std::string& path) { return control::terminal_path(app, path); };
  link.shell_env = [](shell::App& app, const std::string& shell, std::map<std::string, std::string>& env) {
    on_env(env, [&](control::EnvBuilder& b) {
      control::terminal_shell_env(app, shell, b);
      return 0;
    });
  };
  link.inject_env = [](shell::App& app, const std::string& window, std::map<std::string, std::string>& env) {
    return on_env(env, [&](control::EnvBuilder& b) { return control::inject_terminal_env(app, window, b); });
  };
  link.bind = [](shell::App& app, const std::string& token, const std::string& session) {
    control::bind_terminal(app, token, session);
  };
  link.rebind = [](shell::App& app, const std::string& session, const std::string& window) {
    control::rebind_terminal(app, session, window);
  };
  link.revoke = [](shell::App& app, const std::string& token) {
    if (auto st = app.try_state<control::ControlState>()) st->tokens->remove(token);
  };
  return link;
}

}  // namespace kivo
