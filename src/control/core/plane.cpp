// Start and stop of the control plane, the outside agents' token, the status record, the
// pause of all agents and the one place where activity entries are filed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "control/control.hpp"
#include "control/core/internal.hpp"
#include "control/discovery/discovery.hpp"
#include "platform/exe_path.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/startup.hpp"

namespace kivo::control {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Files an entry in three places in turn: the ring in memory, the log on disk and the outbox for
// the windows. Each mutex is released before the next step, so disk work does not hold up readers
// of the ring.
void push_entry(shell::App& app, AuditEntry entry) {
  auto& st = app.state<ControlState>();
  {
    std::lock_guard lock(st.ring_mutex);
    st.ring.push_back(entry);
    while (st.ring.size() > activity::kRingSize) st.ring.pop_front();
  }
  // Reads stay in memory and are not written to disk. An entry with no effect at all is written,
  // and a failed write only warns, so the entry still reaches the windows.
  if (!(entry.effect && *entry.effect == "read")) {
    if (auto appended = activity::append(st.dir, entry); !appended)
      detail::warn(fmt::format("cannot keep the activity log: {}", appended.error()));
  }
  // Announced in order, those filed before the main thread gets to them together: a burst of
  // refused calls (all agents paused under many callers) costs each window one script per turn
  // of its loop rather than one per entry.
  bool post = false;
  {
    std::lock_guard lock(st.outbox_mutex);
    st.outbox.push_back(kivo::json::parse_text<nlohmann::ordered_json>(entry.line()));
    // exchange returns the old flag, so only the caller that finds it false posts. Three entries
    // filed before the main thread runs make one post and one batch of three.
    post = !std::exchange(st.outbox_posted, true);
  }
  if (post)
    shell::post([&app, state = app.try_state<ControlState>()] {
      std::vector<nlohmann::ordered_json> batch;
      {
        // The swap and the flag's reset share one lock. An entry filed before it is in this batch;
        // one filed after it finds the flag false and posts again, so none is left waiting.
        std::lock_guard lock(state->outbox_mutex);
        batch.swap(state->outbox);
        state->outbox_posted = false;
      }
      app.emit_all_ordered("control:audit", batch);
    });
}

// Builds an entry for something the user did, without filing it; the caller hands it to
// push_entry. Summary, target and undo pass through the activity cleaners first, since the entry
// goes to disk and to the windows.
AuditEntry user_entry(ControlState& st, const std::string& action, std::optional<std::string> window,
                      std::optional<std::string> summary, std::optional<json> target,
                      std::optional<std::string> effect, std::optional<json> undo) {
  AuditEntry e;
  e.id = st.next_id();
  e.at = detail::now_ms();
  e.caller = "You";
  e.action = action;
  e.args = "{}";
  e.window = std::move(window);
  e.ok = true;
  e.ms = 0;
  if (summary) e.summary = activity::redact_text(*summary);
  if (target) e.target = activity::clean_target(*target);
  e.effect = activity::clean_effect(effect);
  // Without a usable effect the action counts as a change, which also means push_entry writes it
  // to disk.
  if (!e.effect) e.effect = "change";
  if (undo) e.undo = activity::clean_undo(*undo);
  e.actor = "user";
  return e;
}

// The one setter behind agents' and users' pauses; nullopt resumes. State, menu tick and event
// follow in that order, so a window that asks on receiving the event finds the new state. It files
// no log entry.
void set_paused(shell::App& app, std::optional<activity::Pause> pause) {
  auto& st = app.state<ControlState>();
  {
    std::lock_guard lock(st.pause_mutex);
    st.pause = pause;
  }
  if (auto menu = app.try_state<PauseMenu>()) {
    std::lock_guard lock(menu->mutex);
    if (menu->set_checked) menu->set_checked(pause.has_value());
  }
  app.emit_ordered("control:paused", nlohmann::ordered_json{{"paused", activity::pause_json(pause)}});
}

// Replaces whatever pause is in force. An agent's pause thereby becomes the user's, and
// activity_resume then refuses to lift it.
void user_set_paused(shell::App& app, bool paused, std::optional<std::string> window) {
  std::optional<activity::Pause> pause;
  if (paused) pause = activity::Pause{"user", "You", detail::now_ms()};
  set_paused(app, pause);
  auto& st = app.state<ControlState>();
  push_entry(app, user_entry(st, paused ? "activity.pause" : "activity.resume", std::move(window),
                             paused ? "pause all agents" : "resume agents", std::nullopt, "change", std::nullopt));
}

// Answers with the pause read back from the state rather than the one requested, so the window
// sees what is in force.
nlohmann::ordered_json control_pause(shell::App& app, const std::string& window, bool paused) {
  user_set_paused(app, paused, window);
  return activity::pause_json(app.state<ControlState>().pause_copy());
}

// Decides from the stored pause, not from the menu's tick, and passes no window because the menu
// command names none.
void toggle_pause_from_menu(shell::App& app) {
  bool paused = app.state<ControlState>().pause_copy().has_value();
  user_set_paused(app, !paused, std::nullopt);
}

// Removes socket files that no process answers on. Only names such as kivo-42.sock are considered;
// other files in the directory are left alone, and a directory that cannot be read ends the work
// quietly.
void clean_stale_sockets(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!name.starts_with("kivo-") || !name.ends_with(".sock")) continue;
    std::string path = it->path().string();
    bool alive = false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // The path fits only with its closing zero byte. A successful connection means a process
        // still listens there, so another running instance keeps its socket.
        alive = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      }
      ::close(fd);
    }
    if (!alive) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// Brings the outside agents' token and the endpoint file in line with the configuration. Without
// an endpoint there is nothing to announce, so start must store it before calling here.
void apply_external(shell::App& app) {
  auto& st = app.state<ControlState>();
  bool external = st.config_copy().external;
  std::lock_guard lock(st.running_mutex);
  if (!st.running.endpoint) return;
  // Old outside tokens go first, even when access stays on, so each run ends with one fresh token
  // or none. Terminal tokens are not touched.
  st.tokens->remove_kind(protocol::CallerKind::external);
  st.running.external_token.reset();
  if (external) {
    std::string token = discovery::random_token();
    // Registered before the endpoint file is written, so an agent that reads the token there can
    // use it at once.
    st.tokens->insert(token, server::Grant{std::nullopt, std::nullopt, protocol::CallerKind::external});
    st.running.external_token = token;
  }
  discovery::EndpointFile file{*st.running.endpoint, static_cast<std::uint32_t>(::getpid()), app.context().version,
                               protocol::PROTOCOL_VERSION, external, st.running.external_token};
  if (auto written = discovery::write_endpoint_file(st.dir, file); !written) st.running.error = written.error();
  // The moment an agent may connect, on the start-up trace's clock.
  startup::note("endpoint file written");
}

// Brings the server up and does nothing if it already listens. When control is disabled it only
// clears a stale endpoint file, and that counts as success.
Status start(shell::App& app) {
  auto& st = app.state<ControlState>();
  if (!st.config_copy().enabled) {
    discovery::remove_stale_endpoint_file(st.dir);
    return {};
  }
  {
    std::lock_guard lock(st.running_mutex);
    if (st.running.listening()) return {};
  }
  if (auto made = discovery::ensure_private_dir(st.dir); !made)
    return fail(fmt::format("cannot create {}: {}", st.dir.string(), made.error()));
  clean_stale_sockets(st.dir);
  auto path = TRY(discovery::socket_path(st.dir, static_cast<std::uint32_t>(::getpid())));
  auto started = server::start(discovery::Endpoint::unix_socket(path), std::make_shared<AppBackend>(app), st.tokens);
  if (!started) return fail(started.error());
  auto server = std::make_unique<server::Server>(std::move(*started));
  std::string endpoint = server->endpoint().text();
  std::optional<fs::path> shim;
  // The command-line shim and the zsh hook are extras: a failure is logged and the server starts
  // all the same. The hook is tried only once the shim is in place.
  if (auto installed = install_cli_shim(st.dir); !installed) {
    detail::warn(fmt::format("no `kivo` shim: {}", installed.error()));
  } else {
    shim = *installed;
    if (auto zsh = install_zsh_env(st.dir); !zsh) detail::warn(fmt::format("no zsh start-up hook: {}", zsh.error()));
  }
  // Takes over the previous server so that it is destroyed after running_mutex is released, not
  // while others wait for the lock.
  std::unique_ptr<server::Server> earlier;
  {
    std::lock_guard lock(st.running_mutex);
    earlier = std::move(st.running.server);
    st.running.server = std::move(server);
    st.running.endpoint = endpoint;
    st.running.error.reset();
    st.running.shim = shim;
  }
  earlier.reset();
  apply_external(app);
  return {};
}

// Takes the server and endpoint out under the lock, then revokes all tokens, removes the endpoint
// file if it is still this instance's, and destroys the server last. A second call finds nothing
// left to stop.
void stop(shell::App& app) {
  auto st = app.try_state<ControlState>();
  if (!st) return;
  std::unique_ptr<server::Server> server;
  std::optional<std::string> endpoint;
  {
    std::lock_guard lock(st->running_mutex);
    st->running.external_token.reset();
    server = std::move(st->running.server);
    endpoint = std::move(st->running.endpoint);
    // A moved-from optional still counts as holding a value, so without this reset apply_external
    // would go on as if the server had an endpoint.
    st->running.endpoint.reset();
  }
  st->tokens->clear();
  if (endpoint) discovery::remove_endpoint_file_if_ours(st->dir, *endpoint);
  server.reset();
}

// Registers the agent actions and restores the saved log before the server starts, so the first
// call meets both.
void install(shell::App& app) {
  auto& st = app.state<ControlState>();
  if (st.links.agent_actions) st.links.agent_actions();
  auto loaded = activity::load(st.dir);
  std::uint64_t top = 0;
  for (const auto& e : loaded) top = std::max(top, e.id);
  std::uint64_t current = st.counter.load();
  // Raises the counter to the highest loaded id without ever lowering it: 3 with a top of 12
  // becomes 12, while 15 stays. A failed exchange reloads `current`, so a change by another thread
  // is taken into account.
  while (current < top && !st.counter.compare_exchange_weak(current, top)) {
  }
  {
    std::lock_guard lock(st.ring_mutex);
    // Saved entries go before those already in the ring, and the surplus is dropped from the
    // front, so the oldest go first.
    std::deque<AuditEntry> merged(loaded.begin(), loaded.end());
    for (auto& e : st.ring) merged.push_back(std::move(e));
    while (merged.size() > activity::kRingSize) merged.pop_front();
    st.ring = std::move(merged);
  }
  shell::App* a = &app;
  // Start-up touches files and sockets, so it runs off the calling thread. A failure is kept in
  // running.error, where status_of reports it.
  runtime::spawn_blocking([a] {
    auto started = start(*a);
    if (started) return;
    detail::warn(started.error());
    auto& s = a->state<ControlState>();
    std::lock_guard lock(s.running_mutex);
    s.running.error = started.error();
  });
}

// Holds running_mutex throughout and takes the other locks inside it, the same order as app_info;
// taking them the other way round elsewhere could deadlock.
nlohmann::ordered_json status_of(shell::App& app) {
  auto& st = app.state<ControlState>();
  auto text = [](const std::optional<fs::path>& p) { return p ? json(p->string()) : json(nullptr); };
  auto opt = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
  nlohmann::ordered_json o;
  std::lock_guard lock(st.running_mutex);
  o["config"] = st.config_copy().to_json();
  o["running"] = st.running.listening();
  o["endpoint"] = opt(st.running.endpoint);
  o["error"] = opt(st.running.error);
  {
    std::lock_guard notice(st.notice_mutex);
    o["configNotice"] = opt(st.config_notice);
  }
  o["cliPath"] = text(st.running.shim);
  auto exe = proc::exe_path();
  o["exePath"] = exe ? json(exe->string()) : json(nullptr);
  o["controlDir"] = st.dir.string();
  o["version"] = app.context().version;
  o["protocolVersion"] = protocol::PROTOCOL_VERSION;
  o["windows"] = st.attached_copy();
  std::size_t grants = st.tokens->size();
  // The outside agents' token sits in the same table, so it is left out of the terminal count: 3
  // tokens with one of them external give 2. The test for zero keeps the unsigned number from
  // wrapping.
  if (st.running.external_token && grants > 0) --grants;
  o["terminalTokens"] = grants;
  o["paused"] = activity::pause_json(st.pause_copy());
  return o;
}

}  // namespace kivo::control
