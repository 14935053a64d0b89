#include "webapps/webapps.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "browser/browser.hpp"
#include "browser/guard.hpp"
#include "files/fsops.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/diag.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/places.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"
#include "browser/agent.hpp"
#include "webapps/agent.hpp"
#include "webapps/inspect.hpp"
#include "webapps/manifest.hpp"
#include "webapps/running.hpp"

namespace kivo::webapps {
namespace {

using shell::Invocation;
using shell::Reply;

constexpr const char* kUnavailable = "web apps are not available";

std::uint64_t now_ms() {
  auto t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return t.count() < 0 ? 0 : static_cast<std::uint64_t>(t.count());
}

std::string random_id() {
  std::random_device rd;
  std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  return fmt::format("w{:012x}", v & 0xFFFF'FFFF'FFFFull);
}

// An inspection bounded in time: a site that takes longer leaves the app without an icon.
// The inspection itself is bounded by its requests' own limits, so the thread it runs on
// always ends.
std::optional<manifest::Candidate> inspect_within(shell::App& app, const std::string& start,
                                                  std::chrono::milliseconds limit) {
  auto result = std::make_shared<std::promise<std::optional<manifest::Candidate>>>();
  auto future = result->get_future();
  std::thread([&app, start, result] {
    auto c = inspect(app, start, std::nullopt);
    result->set_value(c ? std::optional<manifest::Candidate>(std::move(*c)) : std::nullopt);
  }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

namespace {

// Copies the list at `path` to the first free name of "webapps.json.bak", "webapps.json.bak.2", …
// beside it; answers the name used.
std::optional<std::string> keep_copy(const std::filesystem::path& path) {
  constexpr int kNames = 1000;
  for (int n = 1; n <= kNames; ++n) {
    auto name = path.filename().string() + (n == 1 ? std::string(".bak") : fmt::format(".bak.{}", n));
    auto copy = path.parent_path() / name;
    std::error_code ec;
    // Never replacing: a name taken meanwhile fails the copy and the next one is tried.
    if (std::filesystem::copy_file(path, copy, std::filesystem::copy_options::none, ec)) {
      std::filesystem::permissions(copy, std::filesystem::perms(0600), ec);
      return name;
    }
    if (ec != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Status ensure_loaded(shell::App& app) {
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail(kUnavailable);
  std::lock_guard lock(st->mutex);
  auto& in = st->inner;
  if (in.loaded) return {};
  auto data = data_dir(app);
  if (!data) return fail(data.error());
  std::error_code ec;
  std::filesystem::create_directories(*data, ec);
  in.path = *data / "webapps.json";
  model::AppsFile::Input input;
  {
    // Read without blocking and only as a regular file: a FIFO in its place would hold the
    // list's lock, and every web-app command with it, until something wrote to it.
    auto whole = fsops::read_whole(in.path);
    struct stat st {};
    if (whole.missing) {
    } else if (whole.error != 0) {
      input = {model::AppsFile::Input::ReadFailure, std::error_code(whole.error, std::generic_category()).message()};
    } else if (::stat(in.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      input = {model::AppsFile::Input::ReadFailure, "not a regular file"};
    } else if (!utf8::valid(whole.bytes)) {
      // Not text at all: nothing kivo wrote. The list is left alone, byte for byte, and nothing
      // is written over it while it stays so.
      input = {model::AppsFile::Input::ReadFailure, "stream did not contain valid UTF-8"};
    } else {
      input = {model::AppsFile::Input::Text, std::move(whole.bytes)};
    }
  }
  auto out = model::AppsFile::load(input);
  std::optional<std::string> read_only;
  if (out.back_up) {
    // Each damaged list is kept under a name of its own: an earlier kept copy is never
    // written over.
    auto kept = keep_copy(in.path);
    if (!kept) read_only = fmt::format("Couldn't back up {} \u2014 changes are not saved", in.path.string());
    else if (out.notice && *out.notice == model::kDamagedNotice) out.notice = model::damaged_notice(*kept);
  }
  if (out.migrated && !read_only) {
    // An earlier list kept each app's sign-ins in a folder named by the plain digest of its
    // key, without the install secret; a migrated list starts them afresh (its notice asks the
    // user to sign in once more), so those folders go. Nobody waits for the removal.
    std::vector<std::filesystem::path> old;
    for (const auto& a : out.apps)
      old.push_back(*data / "browser" / "containers" / ("app-" + crypto::sha256_hex("app:" + a.id).substr(0, 16)));
    shell::post([old = std::move(old)] {
      for (const auto& dir : old) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    });
  }
  in.file.apps = std::move(out.apps);
  in.file.version = out.version;
  in.read_only = read_only ? read_only : out.read_only;
  in.problem = out.notice;
  in.loaded = true;
  std::vector<std::string> repaired;
  if (!in.read_only) repaired = in.file.repair_names();
  if ((out.rewrite || !repaired.empty()) && !in.read_only) (void)save_now(in);
  for (const auto& id : repaired)
    if (auto* a = in.file.find(id)) refresh_repaired(app, a->start_url, a->id, a->name);
  return {};
}

Status save_now(Inner& in) {
  if (in.read_only) return {};
  auto text = in.file.write();
  // No mode of its own: a new list gets the usual one, an existing one keeps whatever it has.
  auto st = fsops::atomic_write(in.path, std::string_view(text));
  if (!st) {
    diag::warn("could not write {}: {}", in.path.string(), st.error().message());
    return fail(fmt::format("couldn't save the web apps list: {}", st.error().message()));
  }
  return {};
}

void changed(shell::App& app) { app.emit("webapps:changed", nullptr); }

Result<model::WebApp> get_app(shell::App& app, std::string_view key) {
  TRY_VOID(ensure_loaded(app));
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail(kUnavailable);
  std::lock_guard lock(st->mutex);
  if (auto* a = st->inner.file.find(key)) return *a;
  return fail(fmt::format("no web app \u201C{}\u201D \u2014 list them with webapps.list", key));
}

Result<std::string> install_url(std::string_view text) {
  auto t = text::trim_unicode(text);
  if (t.empty()) return fail("enter the site's address");
  auto typed = browser::guard::classify_input(t);
  if (auto* u = std::get_if<browser::guard::Url>(&typed)) {
    if (auto w = model::web_url(u->url)) return *w;
    return fail("only http(s) sites can be installed");
  }
  if (auto* r = std::get_if<browser::guard::Refused>(&typed)) {
    if (url::parse(t)) return fail("only http(s) sites can be installed");
    return fail(r->message);
  }
  return fail(fmt::format("\u201C{}\u201D is not a web address", t));
}

Status check_session(shell::App& app, const model::AppSession& s) {
  if (s.own) return {};
  if (!browser::profile_name(app, s.profile_id))
    return fail(
        "that browser profile no longer exists \u2014 choose another one, or an own environment, in the app's "
        "settings");
  return {};
}

Result<InstallArgs> InstallArgs::read(const nlohmann::json& v) {
  if (!v.is_object()) return fail(fields::invalid_type(v, "struct InstallArgs"));
  InstallArgs a;
  auto str = [&](const char* key, std::optional<std::string>& out) -> Status {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(fields::invalid_type(*it, "a string"));
    out = it->get<std::string>();
    return {};
  };
  TRY_VOID(str("name", a.name));
  TRY_VOID(str("startUrl", a.start_url));
  TRY_VOID(str("scope", a.scope));
  TRY_VOID(str("icon", a.icon));
  TRY_VOID(str("themeColor", a.theme_color));
  TRY_VOID(str("backgroundColor", a.background_color));
  TRY_VOID(str("manifestUrl", a.manifest_url));
  TRY_VOID(str("account", a.account));
  TRY_VOID(str("catalog", a.catalog));
  TRY_VOID(str("site", a.site));
  if (auto it = v.find("shortcuts"); it != v.end()) a.shortcuts = TRY(model::read_shortcuts(*it));
  if (auto it = v.find("session"); it != v.end() && !it->is_null()) a.session = TRY(model::read_session(*it));
  return a;
}

Result<model::WebApp> install_app(shell::App& app, InstallArgs args) {
  auto session = args.session.value_or(model::AppSession::own_store());
  TRY_VOID(check_session(app, session));
  std::optional<manifest::CatalogEntry> entry;
  if (args.catalog)
    for (auto& e : manifest::catalog())
      if (e.id == *args.catalog) {
        entry = std::move(e);
        break;
      }
  auto blank = [](const std::optional<std::string>& s) { return !s || text::trim_unicode(*s).empty(); };
  std::string start;
  if (!blank(args.start_url)) start = TRY(install_url(*args.start_url));
  else if (entry) start = TRY(manifest::fill_site(entry->start_url, args.site));
  else return fail("a web app needs an address");
  std::string scope;
  if (!blank(args.scope)) scope = *args.scope;
  else if (entry) scope = TRY(manifest::fill_site(entry->scope, args.site));
  else scope = model::default_scope(start, false);
  std::string name;
  if (!blank(args.name)) name = *args.name;
  else if (entry) name = entry->name;
  else if (auto u = url::parse(start); u && u->host) name = u->hostname();
  model::WebApp a;
  if (args.icon && model::clean_icon(*args.icon)) {
    a.icon = args.icon;
  } else if (auto found = inspect_within(app, start, std::chrono::seconds(8)); found && found->icon) {
    a.icon = found->icon;
  }
  if (entry)
    for (const auto& t : entry->extra_scopes) a.extra_scopes.push_back(TRY(manifest::fill_site(t, args.site)));
  a.id = random_id();
  a.name = std::move(name);
  a.start_url = std::move(start);
  a.scope = std::move(scope);
  a.theme_color = args.theme_color ? args.theme_color : entry ? std::optional<std::string>(entry->color) : std::nullopt;
  a.background_color = args.background_color;
  a.manifest_url = args.manifest_url;
  a.account = args.account;
  a.shortcuts = args.shortcuts;
  if (entry) a.catalog = entry->id;
  a.installed_at = now_ms();
  a.session = session;
  TRY_VOID(ensure_loaded(app));
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail(kUnavailable);
  model::WebApp stored;
  {
    std::lock_guard lock(st->mutex);
    auto& in = st->inner;
    if (in.read_only) return fail(*in.read_only);
    stored = TRY(in.file.add(std::move(a)));
    if (auto saved = save_now(in); !saved) {
      // A list that cannot be stored must not answer success: the app would vanish on
      // the next start without the user knowing.
      in.file.apps.pop_back();
      return fail(saved.error());
    }
  }
  changed(app);
  return stored;
}

namespace {

Result<Reply> webapps_agent(const Invocation& call) {
  auto raw = TRY(args::required<nlohmann::json>(call, "args"));
  auto read = browser::agent::AgentArgs::read(raw);
  if (!read) return fail(args::invalid(call.name, "args", read.error()));
  auto answer = TRY(agent::dispatch(*call.app, read->action, read->by.value_or("Agent"), read->agreed));
  return shell::JsonText{answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<Reply> webapps_agent_schema(const Invocation&) {
  return shell::JsonText{agent::schema().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<Reply> webapps_list(const Invocation& call) {
  auto& app = *call.app;
  TRY_VOID(ensure_loaded(app));
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail(kUnavailable);
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  auto rows = nlohmann::ordered_json::array();
  {
    std::lock_guard lock(st->mutex);
    auto& in = st->inner;
    for (const auto& a : in.file.apps) {
      auto row = a.to_ordered();
      row["label"] = a.label();
      // Each of these is there only when it has a value: an app without an open tab, a page
      // colour or a badge has no key for it at all.
      if (auto t = in.tabs.find(a.id); t != in.tabs.end() && browser::tab_info(app, t->second)) row["tab"] = t->second;
      if (auto t = in.live_themes.find(a.id); t != in.live_themes.end() && t->second) row["liveTheme"] = *t->second;
      if (auto b = in.badges.find(a.id); b != in.badges.end() && b->second) row["badge"] = *b->second;
      rows.push_back(std::move(row));
    }
    doc["apps"] = std::move(rows);
    auto cat = nlohmann::ordered_json::array();
    for (const auto& e : manifest::catalog()) cat.push_back(e.to_ordered());
    doc["catalog"] = std::move(cat);
    doc["readOnly"] = in.read_only ? nlohmann::ordered_json(*in.read_only) : nlohmann::ordered_json();
    doc["problem"] = in.problem ? nlohmann::ordered_json(*in.problem) : nlohmann::ordered_json();
  }
  return shell::JsonText{doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

Result<Reply> webapps_install(const Invocation& call) {
  auto raw = TRY(args::required<nlohmann::json>(call, "args"));
  // A member of the wrong type is an argument error of the call, before anything is done.
  auto read = InstallArgs::read(raw);
  if (!read) return fail(args::invalid(call.name, "args", read.error()));
  auto app = TRY(install_app(*call.app, std::move(*read)));
  return shell::JsonText{app.to_text()};
}

Result<Reply> webapps_inspect(const Invocation& call) {
  auto address = TRY(args::required<std::string>(call, "url"));
  auto tab = TRY(args::optional<std::string>(call, "tab"));
  auto c = TRY(inspect(*call.app, address, tab));
  return shell::JsonText{c.to_ordered().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

Result<Reply> webapps_update(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto raw = TRY(args::required<nlohmann::json>(call, "patch"));
  auto patch = Patch::read(raw);
  if (!patch) return fail(args::invalid(call.name, "patch", patch.error()));
  auto a = TRY(update_live(*call.app, id, std::move(*patch)));
  return shell::JsonText{a.to_text()};
}

Result<Reply> webapps_clear(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(clear_app(*call.app, id));
  return nlohmann::json(nullptr);
}

Result<Reply> webapps_uninstall(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(uninstall_app(*call.app, id));
  return nlohmann::json(nullptr);
}

Result<Reply> webapps_import_login(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto raw = TRY(args::required<nlohmann::json>(call, "from"));
  auto from = login::Source::read(raw);
  if (!from) return fail(fmt::format("invalid args `from` for command `webapps_import_login`: {}", from.error()));
  TRY_VOID(import_login(*call.app, id, *from));
  return nlohmann::json(nullptr);
}

Result<Reply> webapps_open(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto take = TRY(args::optional<bool>(call, "take")).value_or(false);
  std::optional<std::string> window;
  if (!call.window.empty()) window = call.window;
  auto info = TRY(open_app_in(*call.app, window, id, take));
  return shell::JsonText{info.text()};
}

Result<Reply> webapps_navigate(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto url = TRY(args::required<std::string>(call, "url"));
  std::optional<std::string> window;
  if (!call.window.empty()) window = call.window;
  return nlohmann::json(TRY(navigate_app(*call.app, window, id, url)));
}

Result<Reply> webapps_close(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(close_app(*call.app, id));
  return nlohmann::json(nullptr);
}

Result<Reply> webapps_find(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto query = TRY(args::required<std::string>(call, "query"));
  auto backwards = TRY(args::optional<bool>(call, "backwards")).value_or(false);
  auto got = TRY(find_in_app(*call.app, id, query, backwards));
  // The members in the order the find bar reads them, as the browser's own find answers.
  return shell::ordered_reply(nlohmann::ordered_json{{"found", got.found}, {"count", got.count}});
}

Result<Reply> webapps_reorder(const Invocation& call) {
  auto ids = TRY(args::required<std::vector<std::string>>(call, "ids"));
  auto& app = *call.app;
  TRY_VOID(ensure_loaded(app));
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail(kUnavailable);
  {
    std::lock_guard lock(st->mutex);
    auto& in = st->inner;
    if (in.read_only) return fail(*in.read_only);
    auto before = in.file.apps;
    in.file.reorder(ids);
    if (auto saved = save_now(in); !saved) {
      in.file.apps = std::move(before);
      return fail(saved.error());
    }
  }
  changed(app);
  return nlohmann::json(nullptr);
}

}  // namespace

const shell::CommandTable& commands() {
  static const shell::CommandTable t = {
      {"webapps_list", {webapps_list, shell::Place::Blocking}},
      {"webapps_install", {webapps_install, shell::Place::Blocking}},
      {"webapps_reorder", {webapps_reorder, shell::Place::Blocking}},
      {"webapps_inspect", {webapps_inspect, shell::Place::Blocking}},
      {"webapps_update", {webapps_update, shell::Place::Blocking}},
      {"webapps_clear", {webapps_clear, shell::Place::Blocking}},
      {"webapps_uninstall", {webapps_uninstall, shell::Place::Blocking}},
      {"webapps_import_login", {webapps_import_login, shell::Place::Blocking}},
      {"webapps_open", {webapps_open, shell::Place::Blocking}},
      {"webapps_navigate", {webapps_navigate, shell::Place::Blocking}},
      {"webapps_close", {webapps_close, shell::Place::Blocking}},
      {"webapps_find", {webapps_find, shell::Place::Blocking}},
      // An agent's action may wait for pages and loads: the blocking pool.
      {"webapps_agent", {webapps_agent, shell::Place::Blocking}},
      {"webapps_agent_schema", {webapps_agent_schema, shell::Place::Inline}},
  };
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }


}  // namespace kivo::webapps
