// Working a tab's page from the interface: navigation typed into the address bar, history
// moves, zoom, find, the inspector, the console lines, the page's own document, the window
// keys passed on from pages, and the local development servers.
#include "browser/page_tools.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "base/config/config.hpp"
#include "base/dirs.hpp"
#include "browser/guard/guard.hpp"
#include "browser/main_answer.hpp"
#include "browser/pages.hpp"
#include "browser/sleep.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser {
namespace {

using shell::Invocation;
using shell::Reply;

constexpr double kMinZoom = 0.25, kMaxZoom = 5.0;
constexpr std::size_t kMaxWindowKeys = 256;

// Changes the tab's record under the lock and answers the record to announce, if any; a tab
// gone meanwhile is skipped.
template <typename F>
std::optional<model::TabInfo> changed_record(shell::App& app, const std::string& id, F&& change) {
  // A view reports before any browser state exists only in a bare host (the engine's tests).
  auto st = app.try_state<BrowserState>();
  if (!st) return std::nullopt;
  auto lock = st->lock();
  auto it = st->inner().tabs.find(id);
  if (it == st->inner().tabs.end()) return std::nullopt;
  auto before = it->second.info;
  if (!change(it->second)) return std::nullopt;
  if (auto clean = guard::without_password(it->second.info.url)) it->second.info.url = *clean;
  if (it->second.info == before) return std::nullopt;  // nothing to announce
  return it->second.info;
}

// Changes the tab's record under the lock and announces it.
template <typename F>
void change_tab(shell::App& app, const std::string& id, F&& change) {
  if (auto copy = changed_record(app, id, std::forward<F>(change))) emit_tab(app, *copy);
}

// --- window keys: the fixed browser keys and the table pages get ---

bool ascii_name(std::string_view s, bool dash) {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [dash](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (dash && c == '-');
  });
}

// Reads one entry; a failure is the reader's reason, which the caller words as an argument error.
Result<window_keys::WinKey> read_key(const nlohmann::json& v) {
  window_keys::WinKey k;
  auto text = [&](const nlohmann::json& x, std::string& out) -> Status {
    if (!x.is_string()) return fail(args::invalid_type(x, "a string"));
    out = x.get<std::string>();
    return {};
  };
  auto flag = [&](const nlohmann::json& x, bool& out) -> Status {
    if (!x.is_boolean()) return fail(args::invalid_type(x, "a boolean"));
    out = x.get<bool>();
    return {};
  };
  if (v.is_array()) {
    if (v.size() < 6 || v.size() > 7) return fail(fmt::format("invalid length {}, expected 6 or 7 elements", v.size()));
    TRY_VOID(text(v[0], k.code));
    TRY_VOID(flag(v[1], k.ctrl));
    TRY_VOID(flag(v[2], k.alt));
    TRY_VOID(flag(v[3], k.shift));
    TRY_VOID(flag(v[4], k.meta));
    TRY_VOID(text(v[5], k.k));
    if (v.size() == 7 && !v[6].is_null()) TRY_VOID(flag(v[6], k.soft));
    return k;
  }
  if (!v.is_object()) return fail(args::invalid_type(v, "struct WinKey"));
  for (const char* key : {"code", "ctrl", "alt", "shift", "meta", "k"})
    if (!v.contains(key)) return fail(std::string("missing field `") + key + "`");
  TRY_VOID(text(v["code"], k.code));
  TRY_VOID(flag(v["ctrl"], k.ctrl));
  TRY_VOID(flag(v["alt"], k.alt));
  TRY_VOID(flag(v["shift"], k.shift));
  TRY_VOID(flag(v["meta"], k.meta));
  TRY_VOID(text(v["k"], k.k));
  if (auto s = v.find("soft"); s != v.end() && !s->is_null()) TRY_VOID(flag(*s, k.soft));
  return k;
}

Result<Reply> browser_window_keys(const Invocation& call) {
  auto it = call.args.is_object() ? call.args.find("keys") : call.args.end();
  if (!call.args.is_object() || it == call.args.end()) return fail(args::missing(call, "keys"));
  if (auto repeat = args::repeat_in(call, "keys")) return fail(std::move(*repeat));
  if (!it->is_array()) return fail(args::invalid(call.name, "keys", args::invalid_type(*it, "a sequence")));
  std::vector<window_keys::WinKey> keys;
  for (const auto& v : *it) {
    auto k = read_key(v);
    if (!k) return fail(args::invalid(call.name, "keys", k.error()));
    keys.push_back(std::move(*k));
  }
  if (keys.size() > kMaxWindowKeys) return fail("not a window key table");
  for (const auto& k : keys)
    if (!k.valid()) return fail("not a window key table");
  window_keys::store(*call.app, call.window, std::move(keys));
  return nlohmann::json(nullptr);
}

// --- navigation ---

// Runs on the blocking pool, as every navigation does: the input may read the settings (a
// search, a keyword), a sleeping tab is woken, and the load itself waits for the main thread.
// The load is the user's own, and typed: both are noted before it starts, so that whatever
// the load leads to (a download, a link to another application) is read as the user's.
Result<Reply> browser_navigate(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto input = TRY(args::required<std::string>(call, "input"));
  auto& app = *call.app;
  note_user_load(app, id);
  note_typed(app, id);
  return nlohmann::json(TRY(navigate(app, id, input)));
}

Result<Reply> browser_go(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto what = TRY(args::required<std::string>(call, "what"));
  TRY_VOID(go(*call.app, id, what));
  return nlohmann::json(nullptr);
}

// A task that reads its keys and hands the rest to the main thread, which sets the view's
// zoom, records it and answers: no thread waits for the main thread meanwhile.
Result<Reply> browser_zoom(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto zoom = TRY(args::required<double>(call, "zoom"));
  return answer_on_main(call, [app = call.app, id, zoom]() -> Result<Reply> {
    TRY_VOID(zoom_tab(*app, id, zoom));
    return nlohmann::json(nullptr);
  });
}

// The inspector's whole step is one turn of the main thread, which answers the call.
Result<Reply> browser_devtools(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto open = TRY(args::optional<bool>(call, "open"));
  return answer_on_main(call, [id, open]() -> Result<Reply> { return nlohmann::json(TRY(host::devtools(id, open))); });
}


Result<Reply> browser_find(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto query = TRY(args::required<std::string>(call, "query"));
  auto backwards = TRY(args::optional<bool>(call, "backwards")).value_or(false);
  auto got = TRY(find::find(*call.app, id, query, backwards));
  return shell::ordered_reply(nlohmann::ordered_json{{"found", got.found}, {"count", got.count}});
}


Result<Reply> browser_pick_color(const Invocation&) { return fail("the colour picker is not available on Linux in this version of kivo"); }

Result<Reply> browser_dev_servers(const Invocation&) {
  auto rows = dev_servers(own_dev_port(config::kDevServerUrl));
  auto out = nlohmann::ordered_json::array();
  for (auto& r : rows) out.push_back({{"url", r.url}, {"title", r.title}});
  return shell::ordered_reply(out);
}

Result<Reply> browser_tabs_closed(const Invocation& call) {
  auto& app = *call.app;
  TRY_VOID(ensure_loaded(app));
  auto dir = data_dir(app);
  if (!dir) return fail("cannot resolve data dir: " + dir.error());
  auto records = tabstate::closed(*dir / "browser" / "tabstate");
  auto out = nlohmann::json::array();
  auto& st = state(app);
  auto lock = st.lock();
  for (const auto& m : records) {
    if (st.inner().tabs.count(m.id)) continue;
    if (m.session.kind == model::SessionSpec::Kind::Clean || m.session.kind == model::SessionSpec::Kind::App) continue;
    if (m.session.kind == model::SessionSpec::Kind::Profile) {
      const auto& list = st.inner().profiles.profiles;
      if (std::none_of(list.begin(), list.end(), [&](const auto& p) { return p.id == m.session.value; })) continue;
    }
    out.push_back(closed_row(m));
  }
  return out;
}

}  // namespace

bool window_keys::WinKey::valid() const { return ascii_name(code, false) && ascii_name(k, true) && (ctrl || meta); }

std::optional<std::string> window_keys::match(const std::vector<WinKey>& table, const host::Chord& c) {
  // These are the keys taken from the page before it sees them; a window key always holds
  // Control or Meta, and a press with neither is the page's whatever the table says.
  if (!c.ctrl && !c.meta) return std::nullopt;
  for (const auto& k : table)
    if (!k.soft && k.code == c.code && k.ctrl == c.ctrl && k.alt == c.alt && k.shift == c.shift && k.meta == c.meta)
      return k.k;
  return std::nullopt;
}

std::optional<std::string> window_keys::browser_key(const host::Chord& c, bool browser_tab) {
  // Only the keys taken before the page sees them. Find, print, the bookmark keys and the
  // others a page may use for itself go to the page first; the page helper posts them once
  // the page let them pass.
  if (c.meta) return std::nullopt;
  const std::string& k = c.code;
  // Alt with a digit picks the n-th tab; tab keys are a web app's page's own.
  if (c.alt && !c.ctrl && !c.shift && k.size() == 6 && k.starts_with("Digit") && k[5] >= '1' && k[5] <= '9')
    return browser_tab ? std::optional(std::string("tab-") + k[5]) : std::nullopt;
  if (!c.ctrl) return std::nullopt;
  if (c.alt) {
    if (k == "KeyI" && !c.shift) return "devtools";
    return std::nullopt;
  }
  if (k == "Tab") return browser_tab ? std::optional<std::string>(c.shift ? "prev-tab" : "next-tab") : std::nullopt;
  if (k == "Equal" || k == "NumpadAdd") return "zoom-in";
  if (k == "Minus" || k == "NumpadSubtract") return "zoom-out";
  if (c.shift) {
    if (k == "KeyT") return "reopen-tab";
    if (k == "KeyR") return "hard-reload";
    if (k == "KeyI") return "devtools";
    if (browser_tab && k == "BracketLeft") return "prev-tab";
    if (browser_tab && k == "BracketRight") return "next-tab";
    return std::nullopt;
  }
  static const std::array<std::pair<const char*, const char*>, 9> plain = {{{"KeyT", "new-tab"},
                                                                            {"KeyK", "palette"},
                                                                            {"KeyW", "close-tab"},
                                                                            {"KeyL", "focus-address"},
                                                                            {"KeyR", "reload"},
                                                                            {"BracketLeft", "back"},
                                                                            {"BracketRight", "forward"},
                                                                            {"Digit0", "zoom-reset"},
                                                                            {"Numpad0", "zoom-reset"}}};
  for (const auto& [code, name] : plain)
    if (k == code) return std::string(name);
  return std::nullopt;
}

bool on_page_key(shell::App& app, const std::string& id, const host::Chord& chord, bool browser_tab) {
  if (!app.try_state<BrowserState>()) return false;
  auto info = tab_info(app, id);
  if (!info) return false;
  if (auto key = window_keys::browser_key(chord, browser_tab)) {
    app.emit_ordered("browser:key", nlohmann::ordered_json{{"tab", id}, {"key", *key}});
    return true;
  }
  auto key = window_keys::hard_key(app, info->window, chord);
  if (!key) return false;
  app.emit_to_ordered(info->window, "browser:window-key",
                      nlohmann::ordered_json{{"tab", id}, {"key", *key}, {"window", info->window}});
  return true;
}

void on_page_focus(shell::App& app, const std::string& id) {
  if (!app.try_state<BrowserState>()) return;
  if (auto info = tab_info(app, id)) app.emit_to(info->window, "browser:focus", nlohmann::json{{"tab", id}});
}

void on_page_state(shell::App& app, const std::string& id, bool back, bool forward,
                   std::optional<std::string> content_type) {
  change_tab(app, id, [&](TabRec& rec) {
    bool changed = rec.info.can_go_back != back || rec.info.can_go_forward != forward;
    rec.info.can_go_back = back;
    rec.info.can_go_forward = forward;
    if (content_type && rec.info.content_type != content_type) {
      rec.info.content_type = content_type;
      changed = true;
    }
    return changed;
  });
}

LocalProbe::LocalProbe(std::uint16_t port, std::chrono::milliseconds limit) {
  // Both attempts start here, bounded by the limit from the start of the probe on the
  // monotonic clock. A connect that stands at once is closed at once; one that fails at once
  // is false.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::size_t i = 0; i < attempts_.size(); i++) {
    auto& a = attempts_[i];
    int family = i == 0 ? AF_INET : AF_INET6;
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    a.deadline = deadline;
    if (fd < 0) continue;
    int rc;
    if (family == AF_INET) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(port);
      to.sin6_addr = in6addr_loopback;
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (rc == 0) {
      a.connected = true;
      ::close(fd);
    } else if (errno == EINPROGRESS) {
      a.fd = fd;
    } else {
      ::close(fd);
    }
  }
}

LocalProbe::LocalProbe(LocalProbe&& other) noexcept : attempts_(other.attempts_) {
  for (auto& a : other.attempts_) a.fd = -1;
}

LocalProbe::~LocalProbe() {
  for (auto& a : attempts_)
    if (a.fd >= 0) ::close(a.fd);
}

void LocalProbe::settle(Attempt& a, bool ready) {
  if (ready) {
    int err = 0;
    socklen_t len = sizeof err;
    a.connected = ::getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(a.fd);
  a.fd = -1;
}

bool LocalProbe::wait() { return wait_all(std::span(this, 1))[0]; }

std::vector<bool> LocalProbe::wait_all(std::span<LocalProbe> probes) {
  // One poll watches every attempt still running; each attempt ends on its own (connected,
  // refused or past its limit) and its socket is closed right then, while the others go on.
  while (true) {
    auto now = std::chrono::steady_clock::now();
    std::vector<pollfd> fds;
    std::vector<Attempt*> which;
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto& p : probes)
      for (auto& a : p.attempts_) {
        if (a.fd < 0) continue;
        if (a.deadline <= now) {
          settle(a, false);
          continue;
        }
        fds.push_back({a.fd, POLLOUT, 0});
        which.push_back(&a);
        next = std::min(next, a.deadline);
      }
    if (fds.empty()) break;
    // Rounded up, so that a poll never wakes a little before the nearest limit and spins.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (n < 0 && errno != EINTR) {
      for (auto* a : which) settle(*a, false);
      break;
    }
    for (std::size_t j = 0; n > 0 && j < fds.size(); j++)
      if (fds[j].revents) settle(*which[j], true);
  }
  std::vector<bool> up;
  up.reserve(probes.size());
  for (auto& p : probes) up.push_back(p.attempts_[0].connected || p.attempts_[1].connected);
  return up;
}

LocalProbe listens_on_localhost_within(std::uint16_t port, std::chrono::milliseconds limit) { return {port, limit}; }

LocalProbe listens_on_localhost(std::uint16_t port) { return listens_on_localhost_within(port, std::chrono::milliseconds(250)); }

int own_dev_port(std::string_view dev_url) {
  auto u = url::parse(dev_url);
  return u && u->port ? *u->port : 0;
}

std::vector<DevServer> dev_servers(int own_port) {
  static const std::array<std::pair<int, const char*>, 15> candidates = {{{3000, "Node · Next.js · Rails"},
                                                                          {3001, "Node"},
                                                                          {4000, "Phoenix · Gatsby"},
                                                                          {4200, "Angular"},
                                                                          {4321, "Astro"},
                                                                          {5000, "Flask · serve"},
                                                                          {5173, "Vite"},
                                                                          {5174, "Vite"},
                                                                          {5175, "Vite"},
                                                                          {6006, "Storybook"},
                                                                          {8000, "Django · FastAPI · Python"},
                                                                          {8080, "HTTP server"},
                                                                          {8081, "Metro · HTTP"},
                                                                          {8888, "Jupyter"},
                                                                          {9000, "HTTP server"}}};
  // One probe per candidate, all started before any is waited for: the scan takes one limit.
  std::vector<LocalProbe> probes;
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < candidates.size(); i++) {
    if (candidates[i].first == own_port) continue;
    probes.push_back(listens_on_localhost(static_cast<std::uint16_t>(candidates[i].first)));
    rows.push_back(i);
  }
  auto listening = LocalProbe::wait_all(probes);
  std::vector<bool> up(candidates.size(), false);
  for (std::size_t j = 0; j < rows.size(); j++) up[rows[j]] = listening[j];
  std::vector<DevServer> out;
  for (std::size_t i = 0; i < candidates.size(); i++)
    if (up[i]) out.push_back({"http://localhost:" + std::to_string(candidates[i].first) + "/", candidates[i].second});
  return out;
}

Status zoom_tab(shell::App& app, const std::string& id, double zoom) {
  if (!std::isfinite(zoom)) zoom = 1;
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  auto info = tab_info(app, id);
  if (!info || !info->asleep) TRY_VOID(host::on_main([&] { return host::set_user_zoom(id, zoom); }));
  // Every zoom that succeeds is told, also one to the factor the tab already had: whoever
  // asked hears the factor it got (a clamp of 7 to 5 when 5 was set before, say).
  std::optional<model::TabInfo> copy;
  if (auto st = app.try_state<BrowserState>()) {
    auto lock = st->lock();
    if (auto it = st->inner().tabs.find(id); it != st->inner().tabs.end()) {
      it->second.info.zoom = zoom;
      if (auto clean = guard::without_password(it->second.info.url)) it->second.info.url = *clean;
      copy = it->second.info;
    }
  }
  if (copy) emit_tab(app, *copy);
  return {};
}

void page_commands(shell::CommandTable& t) {
  for (auto& [name, fn] : std::initializer_list<std::pair<const char*, Result<Reply> (*)(const Invocation&)>>{
           {"browser_navigate", browser_navigate},
           {"browser_go", browser_go},
           {"browser_find", browser_find},
           {"browser_pick_color", browser_pick_color},
           {"browser_tabs_closed", browser_tabs_closed},
       })
    t.insert({name, {fn, shell::Place::Blocking}});
  // The dev-server scan runs its probes side by side inside its own task: at most a quarter
  // of a second on one worker.
  t.insert({"browser_dev_servers", {browser_dev_servers, shell::Place::Task}});
  // Tasks that never wait: their view work is done and answered by the main thread (the
  // window keys are stored under the lock and posted to the pages unawaited). A
  // navigation and a go stay on the blocking pool, as they wait for a sleeping tab's wake and
  // its load, and so do find (the page's answer) and the closed list (its files).
  t.insert({"browser_window_keys", {browser_window_keys, shell::Place::Task}});
  t.insert_or_assign("browser_zoom", shell::Command{browser_zoom, shell::Place::Task});
  t.insert_or_assign("browser_devtools", shell::Command{browser_devtools, shell::Place::Task});
}

Status go(shell::App& app, const std::string& id, const std::string& what) {
  if (!tab_info(app, id)) return fail("no tab " + id);
  if (what == "stop") {
    // Stopping a sleeping tab has nothing to stop: it is not woken for it.
    TRY_VOID(stop_load(app, id));
    return {};
  }
  // Any other word wakes a sleeping tab as well; the view then names what it does not know.
  TRY_VOID(sleep::ensure_awake(app, id));
  if (what == "reload" || what == "hardReload") {
    // A view that shows no page (its first load failed) or shows an error in place of the
    // tab's address reloads nothing of use: the tab's own address is loaded afresh.
    // A tab without a view has nothing to reload or load into: it is no tab, and nothing is
    // announced. A main thread that cannot be asked leaves only the error test; the reload
    // itself then answers.
    if (auto info = tab_info(app, id)) {
      auto view = host::on_main([&]() -> Result<std::optional<host::ViewState>> {
        auto shown = host::view_state(id);
        if (!shown) return std::optional<host::ViewState>();
        return std::optional<host::ViewState>(std::move(*shown));
      });
      if (view && !*view) return fail("no tab " + id);
      bool blank = view && (*view)->uri.empty();
      auto stored = std::string(text::trim_unicode(info->url));
      if (!stored.empty() && stored != "about:blank" && (blank || info->load_error)) {
        TRY(navigate(app, id, stored));
        return {};
      }
    }
  }
  TRY_VOID(host::on_main([&] { return host::go(id, what); }));
  return {};
}

}  // namespace kivo::browser
