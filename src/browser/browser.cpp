#include "browser/browser.hpp"
#include "browser/tabs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/config/config.hpp"
#include "base/dirs.hpp"
#include "browser/blocking/blocking.hpp"
#include "browser/model/read.hpp"
#include "browser/page_tools.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"
#include "files/fsops.hpp"
#include "platform/base64.hpp"
#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "settings/settings.hpp"

namespace kivo::browser {
namespace fs = std::filesystem;

namespace {

// Read whole, links followed and of any size: a cap would take a large but sound document
// for a missing one, and the write-back at load would then replace it.
std::optional<std::string> read_text(const fs::path& p) { return model::read_file(p); }

bool acceptable_secret(std::string_view s) {
  return s.size() >= 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string new_secret() {
  auto bytes = crypto::random_bytes(32);
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Moves a document that cannot be read whole aside ("{stem}.corrupt-{ms}.json"), so that
// the repaired document written over it loses nothing; false when that failed and the
// document is still there. `tell` names a failure in the log (later attempts stay quiet).
bool keep_aside(const fs::path& file, std::uint64_t now, bool tell = true) {
  std::error_code ec;
  auto aside = file.parent_path() / fmt::format("{}.corrupt-{}.json", file.stem().string(), now);
  fs::rename(file, aside, ec);
  if (ec) {
    std::error_code looked;
    // Gone meanwhile: nothing is left that a write could lose.
    if (fs::symlink_status(file, looked).type() == fs::file_type::not_found) return true;
    if (tell)
      diag::warn("browser: {} cannot be read and cannot be kept aside yet ({}); it is not written over until it is",
                 file.string(), ec.message());
    return false;
  }
  diag::warn("browser: {} could not be read; it is kept as {}", file.string(), aside.string());
  return true;
}

// Whether a document may be written: one found unreadable at load is kept aside first,
// tried again at every write until that works.
bool ready_to_write(bool& held, const fs::path& file) {
  if (held && keep_aside(file, now_ms(), false)) held = false;
  return !held;
}

void make_private_dir(const fs::path& dir, std::error_code& ec) {
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms::owner_all, ec);
}

std::string write_profile_list(const std::vector<model::Profile>& profiles) {
  std::string out = "[";
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (i) out.push_back(',');
    profiles[i].write(out);
  }
  out.push_back(']');
  return out;
}

}  // namespace

// --- tabs ---

TabRec TabRec::make(model::TabInfo info, std::string nonce, std::string container, std::uint64_t now) {
  TabRec r;
  r.info = std::move(info);
  r.nonce = std::move(nonce);
  r.container = std::move(container);
  r.hidden_since = now;
  r.created_at = now;
  r.shown_at = now;
  return r;
}

bool TabRec::agents_tab() const {
  if (info.agent.paused) return false;
  if (info.agent.active && user_load_at < agent_used_at) return true;
  if (info.opened_by == "agent" || agent_opened) return user_load_at == 0;
  return false;
}

tabstate::Meta TabRec::meta(std::uint64_t now) const {
  tabstate::Meta m;
  m.id = info.id;
  m.url = info.url;
  m.title = info.title;
  if (info.favicon && info.favicon->size() <= 4096) m.favicon = info.favicon;
  m.session = info.session;
  m.saved_at = now;
  m.agent = agents_tab();
  return m;
}

model::StoreEnv Inner::env() const {
  if (store_env) return *store_env;
  return {browser_dir, {}, false};
}

bool Inner::load_settled(const std::string& tab, std::uint64_t mark) const {
  auto it = tabs.find(tab);
  if (it == tabs.end()) return true;
  if (it->second.ended_load > mark) return true;
  // Behind the engine's own dialog nothing loads until the user answers it: waiting on tells
  // nothing more.
  if (it->second.engine_dialog) return true;
  if (const auto& dialog = it->second.info.dialog) return !dialog->popup;
  return false;
}

BrowserState& state(shell::App& app) { return app.state<BrowserState>(); }

std::uint64_t load_mark(shell::App& app, const std::string& id) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(id);
  return it == st.inner().tabs.end() ? 0 : it->second.loads_begun;
}

std::uint64_t running_load_mark(shell::App& app, const std::string& id) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(id);
  if (it == st.inner().tabs.end()) return 0;
  const auto& rec = it->second;
  auto mark = rec.loads_begun;
  bool running = mark > 0 && rec.engine_load == mark && rec.ended_load < mark;
  return running ? mark - 1 : mark;
}

bool load_ended_after(shell::App& app, const std::string& id, std::uint64_t mark) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(id);
  return it != st.inner().tabs.end() && it->second.ended_load > mark;
}

void agent_input_start(shell::App& app, const std::string& id) {
  auto& st = state(app);
  auto lock = st.lock();
  if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end()) ++it->second.agent_inputs;
}

std::optional<std::string> resume_tab(const std::vector<TabRow>& rows, const std::string& tab,
                                      const std::optional<model::SessionSpec>& session) {
  for (const auto& r : rows)
    if (r.id == tab && !r.asleep) return r.id;
  if (!session || session->kind == model::SessionSpec::Kind::Clean) return std::nullopt;
  for (const auto& r : rows)
    if (!r.asleep && r.session == *session) return r.id;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> window_tabs(const Inner& in, const std::string& label) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, rec] : in.tabs)
    if (rec.info.window == label) out.emplace_back(id, rec.nonce);
  return out;
}

nlohmann::ordered_json popup_rows(const std::vector<Popup>& popups, const std::string& tab, bool shared) {
  auto rows = nlohmann::ordered_json::array();
  for (const auto& p : popups) {
    if (p.opener != tab) continue;
    // Each row reads id, url, title, as written.
    nlohmann::ordered_json row;
    row["id"] = p.id;
    row["url"] = shared ? p.url : kHiddenFromAgents;
    row["title"] = shared ? p.title : kHiddenFromAgents;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> default_window(shell::App& app) {
  auto labels = app.window_labels();
  if (labels.empty()) return std::nullopt;
  for (const auto& l : labels)
    if (auto* w = app.window(l); w && w->is_focused()) return l;
  if (std::find(labels.begin(), labels.end(), "main") != labels.end()) return "main";
  return labels.front();
}

std::optional<model::TabInfo> tab_info(shell::App& app, const std::string& id) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(id);
  if (it == st.inner().tabs.end()) return std::nullopt;
  return it->second.info;
}

std::optional<TabNetwork> tab_network(shell::App& app, const std::string& id, std::uint64_t now) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(id);
  if (it == st.inner().tabs.end()) return std::nullopt;
  return TabNetwork{it->second.info.url, it->second.net.pending(now)};
}

bool with_net_log(shell::App& app, const std::string& id, const std::function<void(devlog::NetLog&)>& fn) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(id);
  if (it == st.inner().tabs.end()) return false;
  fn(it->second.net);
  return true;
}

void record_link(shell::App& app, std::string url, std::string target, std::string source) {
  auto st = app.try_state<BrowserState>();
  if (!st) return;
  auto lock = st->lock();
  push_link(st->inner().links, {std::move(url), std::move(target), std::move(source), now_ms()});
}

std::vector<LinkRecord> recent_links(shell::App& app) {
  auto& st = state(app);
  auto lock = st.lock();
  return {st.inner().links.begin(), st.inner().links.end()};
}

// The record's own compact text, members in its declared order, as the interface reads it.
void emit_tab(shell::App& app, const model::TabInfo& info) { app.emit_text("browser:tab", info.text()); }

// --- small shared functions ---

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string b64(std::string_view bytes) { return base64::encode(bytes); }

Result<fs::path> base_dir(shell::App& app) {
  auto data = TRY(data_dir(app));
  return data / "browser";
}

namespace {
// Read again at every call: a changed preference counts from the next call on.
std::shared_ptr<const nlohmann::json> settings_document(const fs::path& dir) {
  auto outcome = settings::read_settings(dir);
  if (!outcome.ok() || !outcome.document.is_object()) return nullptr;
  return std::make_shared<const nlohmann::json>(std::move(outcome.document));
}

nlohmann::json settings_section(shell::App& app, std::string_view section) {
  auto dir = config_dir(app);
  if (!dir) return nullptr;
  auto doc = settings_document(*dir);
  if (!doc) return nullptr;
  auto it = doc->find(section);
  if (it == doc->end()) return nullptr;
  return *it;
}
}  // namespace

bool settings_flag(shell::App& app, std::string_view section, std::string_view key, bool fallback) {
  auto s = settings_section(app, section);
  if (!s.is_object()) return fallback;
  auto it = s.find(key);
  return it != s.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<std::string> settings_str(shell::App& app, std::string_view section, std::string_view key) {
  auto s = settings_section(app, section);
  if (!s.is_object()) return std::nullopt;
  auto it = s.find(key);
  if (it == s.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json browser_settings(shell::App& app) { return settings_section(app, "browser"); }

AwakePrefs AwakePrefs::of(const nlohmann::json& browser) {
  AwakePrefs p;
  if (!browser.is_object()) return p;
  if (auto it = browser.find("keepAwakeSites"); it != browser.end() && it->is_array())
    for (const auto& s : *it)
      if (s.is_string()) p.keep_awake_sites.push_back(s.get<std::string>());
  if (auto it = browser.find("devServersAwake"); it != browser.end()) p.dev_servers_awake = *it == true;
  return p;
}

// --- loading ---

std::optional<ProfilesCopy> profiles_to_write(Inner& inner) {
  if (inner.browser_dir.empty() || !ready_to_write(inner.profiles_held, inner.browser_dir / "profiles.json"))
    return std::nullopt;
  return ProfilesCopy{inner.browser_dir, inner.profiles, inner.profiles_order, inner.profiles_order->ticket()};
}

void save_profiles_of(Inner& inner) {
  if (auto copy = profiles_to_write(inner)) copy->save();
}

std::optional<PermissionsCopy> permissions_to_write(Inner& inner) {
  if (inner.browser_dir.empty() || !ready_to_write(inner.permissions_held, inner.browser_dir / "permissions.json"))
    return std::nullopt;
  return PermissionsCopy{inner.browser_dir, inner.permissions, inner.permissions_order, inner.permissions_order->ticket()};
}

namespace {

// The history of every listed profile, read on the blocking pool; a store that a visit or a
// history command made meanwhile wins over the file's.
void preload_history(shell::App& app, const fs::path& dir, const std::vector<std::string>& profiles) {
  auto history_dir = dir / "history";
  runtime::spawn_blocking([&app, history_dir, profiles, job = state(app).job()] {
    for (const auto& id : profiles) {
      auto loaded = history::load_file(history_dir, id, now_ms());
      if (!loaded) continue;
      auto& st = state(app);
      auto lock = st.lock();
      auto& book = st.inner().history;
      if (book.has(id)) continue;
      if (loaded->held) book.hold(id);
      book.offer(id, std::move(loaded->store), loaded->pruned);
    }
  });
}

void prune_saved_tabs(shell::App& app, const fs::path& dir) {
  auto tab_dir = dir / "tabstate";
  runtime::spawn_blocking([tab_dir, job = state(app).job()] { tabstate::prune(tab_dir, now_ms()); });
}

}  // namespace

Status ensure_loaded(shell::App& app) {
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  if (in.loaded) return {};
  auto data = TRY(data_dir(app));
  auto dir = data / "browser";
  std::error_code ec;
  make_private_dir(dir, ec);
  if (ec) return fail(fmt::format("cannot create browser data: {}", ec.message()));
  auto now = now_ms();

  model::ProfileFile doc = model::ProfileFile::defaults();
  bool profiles_held = false;
  if (auto text = read_text(dir / "profiles.json"); text && !text->empty()) {
    bool readable = true;
    doc = model::ProfileFile::parse(*text, &readable);
    if (!readable) profiles_held = !keep_aside(dir / "profiles.json", now);
  }
  auto stale = doc.stale_containers;
  std::erase_if(doc.stores, [&](const std::string& k) { return std::find(stale.begin(), stale.end(), k) != stale.end(); });

  std::string secret;
  if (auto text = read_text(dir / "install-secret"); text && acceptable_secret(text::trim_unicode(*text))) {
    secret = std::string(text::trim_unicode(*text));
  } else {
    secret = new_secret();
    // Created owner-only from the start: the secret names every container directory. A
    // failed write goes unsaid; this run uses the new secret either way.
    (void)fsops::atomic_write(dir / "install-secret", secret, 0600);
  }

  model::Permissions perms;
  bool permissions_held = false;
  if (auto text = read_text(dir / "permissions.json"); text && !text->empty()) {
    auto parsed = model::Permissions::parse(*text);
    if (parsed) perms = std::move(*parsed);
    else permissions_held = !keep_aside(dir / "permissions.json", now);
  }

  in.browser_dir = dir;
  in.profiles = std::move(doc);
  in.permissions = std::move(perms);
  in.store_env = model::StoreEnv{dir, secret, true};
  in.own_origins = {shell::kAppOrigin, "http://kivo-app.localhost", "https://kivo-app.localhost"};
  // The development server serves the same interface pages, so no tab may load them there either.
  if (auto dev = url::parse(config::kDevServerUrl)) in.own_origins.push_back(dev->origin());
  in.profiles_held = profiles_held;
  in.permissions_held = permissions_held;
  bool background_was = in.load_seen;
  in.loaded = true;
  in.load_seen = true;
  fs::remove_all(dir / "downloads-pending", ec);
  auto env = *in.store_env;
  std::vector<std::string> ids;
  for (const auto& p : in.profiles.profiles) ids.push_back(p.id);
  // Written back at every load, once the lock is let go, so the file always has the
  // repaired form.
  auto profiles_copy = profiles_to_write(in);
  lock.unlock();
  if (profiles_copy) profiles_copy->save();

  for (const auto& key : stale) delete_stale(app, env, key, false);
  blocking::start(dir);
  if (!background_was) {
    // The history preload, the memory monitor, then the pruning of saved tab state.
    preload_history(app, dir, ids);
    memory::start(app);
    prune_saved_tabs(app, dir);
  }
  return {};
}

// --- snapshot ---

std::string BrowserSnapshot::text() const {
  std::string out = "{\"profiles\":";
  out += write_profile_list(profiles);
  out += ",\"defaultProfile\":";
  json::append_string(out, default_profile);
  out += ",\"tabs\":";
  out += model::write_tabs(tabs);
  out += R"(,"platform":{"os":"linux","profilesIsolated":true,"snapshots":false,"moveBetweenWindows":false}})";
  return out;
}

BrowserSnapshot snapshot_state(shell::App& app) {
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  BrowserSnapshot s;
  s.profiles = in.profiles.profiles;
  s.default_profile = in.profiles.default_profile;
  for (const auto& id : in.order)
    if (auto it = in.tabs.find(id); it != in.tabs.end()) s.tabs.push_back(it->second.info);
  return s;
}

std::optional<std::string> profile_name(shell::App& app, const std::string& id) {
  if (!ensure_loaded(app)) return std::nullopt;
  auto& st = state(app);
  auto lock = st.lock();
  auto p = st.inner().profiles.get(id);
  if (!p) return std::nullopt;
  return p->name;
}

// --- containers ---

bool remove_container_dir(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  struct stat st {};
  return !ec || ::lstat(dir.c_str(), &st) != 0;
}

void delete_stale(shell::App& app, const model::StoreEnv& env, const std::string& key, bool retry) {
  // Drops the key from the list and writes the profiles once the lock is let go, also when
  // the key had already left the list meanwhile.
  auto unlist = [&app, key] {
    std::optional<ProfilesCopy> copy;
    {
      auto& st = state(app);
      auto lock = st.lock();
      std::erase(st.inner().profiles.stale_containers, key);
      copy = profiles_to_write(st.inner());
    }
    if (copy) copy->save();
  };
  if (!model::valid_container_key(key)) {
    // A key no session could have made names no directory of ours: it is dropped from the
    // list without touching the disk, whatever path it spells.
    unlist();
    return;
  }
  auto dir = model::dir_of(env.base, env.secret, key);
  auto job = state(app).job();
  // Once the directory is gone (or not): the key leaves the list, or is tried once more. Off
  // the main thread, which never waits for the browser's lock.
  auto after = [&app, env, key, retry, job, unlist](bool removed) {
    if (removed) {
      unlist();
      return;
    }
    if (!retry) return;
    runtime::after(std::chrono::seconds(2), [&app, env, key, job] {
      bool listed = false;
      {
        auto& st = state(app);
        auto lock = st.lock();
        auto& list = st.inner().profiles.stale_containers;
        listed = std::find(list.begin(), list.end(), key) != list.end();
      }
      if (listed) delete_stale(app, env, key, false);
    });
  };
  shell::post([key, dir, after] {
    // The engine empties the context first: its network process may still hold files there.
    // Then, still on the main thread, where everything that touches container directories
    // runs, the directory goes.
    webkit::clear_context(key, [key, dir, after](bool) {
      webkit::drop_context(key);
      bool removed = remove_container_dir(dir);
      runtime::spawn_blocking([after, removed] { after(removed); });
    });
  });
}

void retire_container(shell::App& app, const std::string& key) {
  model::StoreEnv env;
  std::optional<PermissionsCopy> decisions;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    std::erase(in.profiles.stores, key);
    auto& stale = in.profiles.stale_containers;
    if (std::find(stale.begin(), stale.end(), key) == stale.end()) stale.push_back(key);
    in.permissions.forget_container(key);
    save_profiles_of(in);
    decisions = permissions_to_write(in);
    env = in.env();
  }
  // Written once the lock is let go.
  if (decisions) decisions->save();
  delete_stale(app, env, key, true);
}

// --- saving at quit ---

void save_all_blocking(shell::App& app) {
  auto st = app.try_state<BrowserState>();
  if (!st) return;
  std::vector<std::pair<fs::path, std::string>> files;
  {
    auto lock = st->lock();
    auto& in = st->inner();
    if (in.browser_dir.empty()) return;
    files = in.history.take_dirty(in.browser_dir / "history");
  }
  auto failed = history::write_all(files);
  if (!failed.empty()) {
    // What could not be written stays marked, so a later save (or the next quit) tries again.
    auto lock = st->lock();
    for (const auto& path : failed) st->inner().history.mark(path.stem().string());
  }
  std::vector<std::string> ids;
  {
    auto lock = st->lock();
    for (const auto& [id, rec] : st->inner().tabs)
      if (!rec.info.asleep) ids.push_back(id);
  }
  if (ids.empty()) return;
  // The queue holds the only reference to the promise, so a step dropped unrun (the main
  // loop has ended) breaks it at once: the wait ends then, not after its 2 seconds.
  std::future<std::vector<std::string>> future;
  {
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    future = promise->get_future();
    shell::post([promise = std::move(promise), ids] { promise->set_value(webkit::live_tabs(ids)); });
  }
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return;
  // Dropped unanswered: the last saves stand, and the quit goes on.
  std::vector<std::string> live;
  try {
    live = future.get();
  } catch (const std::future_error&) {
    return;
  }
  auto now = now_ms();
  auto lock = st->lock();
  auto& in = st->inner();
  for (const auto& id : live) {
    auto it = in.tabs.find(id);
    if (it == in.tabs.end()) continue;
    std::optional<std::string> picture;
    if (it->second.picture_new && it->second.picture) picture = it->second.picture;
    it->second.picture_new = false;
    (void)tabstate::write(in.browser_dir / "tabstate", it->second.meta(now), std::nullopt, picture);
  }
}

void release_window(shell::App& app, const std::string& label) {
  // Runs on the main thread as the window goes. A run that never used the browser has no
  // browser state to look into.
  auto st = app.try_state<BrowserState>();
  if (!st) return;
  dictation::release_window(app, label);
  {
    // A later window of that label starts without keys.
    auto lock = st->lock();
    st->inner().window_keys.tables.erase(label);
  }
  std::vector<std::string> ids;
  {
    auto lock = st->lock();
    for (const auto& [id, nonce] : window_tabs(st->inner(), label)) ids.push_back(id);
  }
  std::set<std::string> containers;
  for (const auto& id : ids) {
    if (auto rec = forget_tab_as(app, id, {})) containers.insert(rec->container);
    app.emit("browser:tab-closed", nlohmann::json{{"id", id}});
  }
  // The views go after the current event: destroying one may run engine callbacks.
  shell::post([&app, label, ids, containers] {
    // A view of the window that no tab record named any more goes with it too.
    for (const auto& id : host::views_in(label)) host::close_view(id);
    for (const auto& id : ids) host::close_view(id);
    std::optional<std::string> retire;
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto& in = st.inner();
      std::optional<std::string> run;
      if (auto it = in.window_runs.find(label); it != in.window_runs.end()) {
        run = it->second;
        in.window_runs.erase(it);
      }
      auto unused = [&](const std::string& key) {
        for (const auto& [id, rec] : in.tabs)
          if (rec.container == key) return false;
        return true;
      };
      for (const auto& key : containers)
        if (unused(key)) webkit::drop_context(key);
      if (run) {
        auto key = "window:" + label + ":" + *run;
        if (unused(key)) retire = key;
      }
    }
    if (retire) retire_container(app, *retire);
  });
}

}  // namespace kivo::browser
