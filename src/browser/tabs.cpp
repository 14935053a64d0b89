// Opening, showing and closing browser tabs: the record in the browser state, and the
// tab's view on the main thread.
#include "browser/tabs.hpp"

#include "browser/guard/guard.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"
#include "platform/crypto/random.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"

namespace kivo::browser {
namespace {

using shell::Invocation;
using shell::Reply;

constexpr const char* kRefusedLoad = "kivo does not open this address in its browser";
// Titles are shown in tab strips and lists; longer ones only cost memory.
constexpr std::size_t kMaxTitle = 300;

// The invocation whose arguments are the object under the one key `args`, so the readers
// name its keys.
Result<Invocation> inner_args(const Invocation& call) {
  auto it = call.args.is_object() ? call.args.find("args") : call.args.end();
  if (!call.args.is_object() || it == call.args.end() || it->is_null()) return fail(args::missing(call.name, "args"));
  if (!it->is_object()) return fail(args::invalid(call.name, "args", args::invalid_type(*it, "struct")));
  Invocation sub;
  sub.name = call.name;
  sub.args = *it;
  sub.window = call.window;
  sub.app = call.app;
  return sub;
}

Result<std::string> resolve_typed(shell::App& app, const std::string& text) {
  if (auto expanded = guard::expand_keyword(text, search_keywords(app))) return *expanded;
  auto typed = guard::classify_input(text);
  if (auto* u = std::get_if<guard::Url>(&typed)) return u->url;
  if (auto* r = std::get_if<guard::Refused>(&typed)) return fail(r->message);
  const auto& query = std::get<guard::Search>(typed).query;
  const guard::SearchEngine* engine = nullptr;
  if (auto id = settings_str(app, "browser", "searchEngine")) engine = guard::engine(*id);
  if (!engine && !guard::search_engines().empty()) engine = &guard::search_engines().front();
  if (!engine) return fail("no search engine");
  return guard::search_url(engine->url, query);
}

// Changes the tab's record under the lock and announces the result; a tab that has gone
// meanwhile is skipped.
template <typename F>
void update_tab(shell::App& app, const std::string& id, F&& change) {
  std::optional<model::TabInfo> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    if (it == st.inner().tabs.end()) return;
    change(it->second);
    copy = it->second.info;
  }
  emit_tab(app, *copy);
}

host::Events tab_events(shell::App& app, const std::string& id, std::vector<std::string> own_origins) {
  host::Events ev;
  ev.load = [&app, id](bool finished, const std::string& uri) {
    update_tab(app, id, [&](TabRec& rec) {
      // A failed load ends with the view back on what it showed before: a page there wins
      // over the failure; a blank view keeps the failed address and shows why it failed.
      bool shows_page = !uri.empty() && uri != "about:blank";
      bool failed_here = finished && rec.info.load_error && !rec.info.loading;
      rec.info.loading = !finished;
      if (failed_here && !shows_page) return;
      if (failed_here) rec.info.load_error.reset();
      if (!uri.empty()) rec.info.url = guard::without_password(uri).value_or(uri);
      if (!finished) rec.info.load_error.reset();
      if (finished && !failed_here) rec.loads_ended++;
    });
    // A finished load is a visit when the history rules allow it; deciding reads the
    // settings file, which the main thread must not wait for.
    if (finished) runtime::spawn_blocking([&app, id, job = state(app).job()] { record_visit(app, id); });
  };
  ev.title = [&app, id](const std::string& title) {
    update_tab(app, id, [&](TabRec& rec) { rec.info.title = std::string(text::first_chars(title, kMaxTitle)); });
  };
  ev.failed = [&app, id](const std::string&, const std::string& message) {
    update_tab(app, id, [&](TabRec& rec) {
      rec.info.loading = false;
      rec.info.load_error = message;
      rec.load_failure = message;
      rec.loads_ended++;
    });
  };
  ev.navigate = [&app, id, origins = std::move(own_origins)](const std::string& uri) {
    if (guard::allowed_navigation(uri, origins)) return true;
    // The tab's own load refused: it ends here, with the reason in the tab.
    auto info = tab_info(app, id);
    if (info && info->loading && info->url == uri) {
      update_tab(app, id, [&](TabRec& rec) {
        rec.info.loading = false;
        rec.info.load_error = kRefusedLoad;
        rec.load_failure = kRefusedLoad;
        rec.loads_ended++;
      });
    }
    app.emit("browser:blocked", nlohmann::json{{"tab", id}, {"url", uri}, {"tooLong", uri.size() > 8192}});
    return false;
  };
  return ev;
}

// What a show or a counted hide notes on the tab, for the memory saver and the tab's record.
void note_visibility(TabRec& rec, bool visible, std::uint64_t now) {
  if (!visible && !rec.visible) return;  // a hide of a hidden tab changes nothing
  rec.visible = visible;
  rec.shown_at = now;
  if (visible) rec.hidden_since.reset();
  else rec.hidden_since = now;
}

Result<Reply> browser_tab_open(const Invocation& call) {
  auto sub = TRY(inner_args(call));
  auto url_text = TRY(args::required<std::string>(sub, "url"));
  auto session_json = TRY(args::optional<nlohmann::json>(sub, "session"));
  auto opened_by = TRY(args::optional<std::string>(sub, "openedBy"));
  auto& app = *call.app;
  TRY_VOID(ensure_loaded(app));
  auto url = TRY(resolve_typed(app, url_text));

  std::string window = call.window;
  if (window.empty()) window = shell::call_on_main([&] { return default_window(app); }).value_or("");
  if (window.empty()) return fail("no kivo window");

  std::optional<model::SessionSpec> asked;
  if (session_json) asked = TRY(model::SessionSpec::read(*session_json));

  host::NewTab tab;
  model::TabInfo info;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    model::SessionSpec session =
        asked ? *asked : model::SessionSpec::profile(model::profile_or_default(in.profiles, std::nullopt));
    if (session.kind == model::SessionSpec::Kind::Window && !in.window_runs.count(session.value))
      in.window_runs[session.value] = crypto::random_hex(4);
    in.clean_seq++;
    auto container = TRY(model::container_for(session, in.profiles, in.env(), in.window_runs, in.clean_seq));
    std::string id;
    do id = "bt" + crypto::random_hex(7);
    while (in.tabs.count(id));
    info.id = id;
    info.window = window;
    info.session = session;
    info.url = url;
    info.loading = true;
    info.opened_by = opened_by.value_or("user");
    auto nonce = crypto::random_hex(16);
    auto rec = TabRec::make(info, nonce, container.key, now_ms());
    rec.container_rec = container;
    if (info.opened_by == "user" || info.opened_by == "link") rec.user_load_at = now_ms();
    in.tabs.insert_or_assign(id, std::move(rec));
    in.order.push_back(id);
    tab = host::NewTab{id, window, url, nonce, container, tab_events(app, id, in.own_origins)};
  }

  auto id = info.id;
  auto made = host::on_main([&app, tab = std::move(tab)]() mutable { return host::create(app, std::move(tab)); });
  if (!made) {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().tabs.erase(id);
    std::erase(st.inner().order, id);
    return fail(made.error());
  }
  // The view may have reported its first events already; announce what the tab is now.
  auto now = tab_info(app, id).value_or(info);
  emit_tab(app, info);
  return shell::JsonText{now.text()};
}

Result<std::optional<host::Rect>> read_rect(const Invocation& call, const nlohmann::json& v, std::string_view key) {
  if (v.is_null()) return std::optional<host::Rect>{};
  if (!v.is_array() || v.size() != 4)
    return fail(args::invalid(call.name, key, "invalid length " + std::to_string(v.is_array() ? v.size() : 0) +
                                                  ", expected an array of 4 numbers"));
  for (const auto& n : v)
    if (!n.is_number()) return fail(args::invalid(call.name, key, args::invalid_type(n, "f64")));
  return std::optional<host::Rect>(host::Rect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()});
}

Result<Reply> browser_tab_show(const Invocation& call) {
  auto sub = TRY(inner_args(call));
  auto id = TRY(args::required<std::string>(sub, "id"));
  auto visible = TRY(args::required<bool>(sub, "visible"));
  auto x = TRY(args::optional<double>(sub, "x"));
  auto y = TRY(args::optional<double>(sub, "y"));
  auto w = TRY(args::optional<double>(sub, "w"));
  auto h = TRY(args::optional<double>(sub, "h"));
  auto focus = TRY(args::optional<bool>(sub, "focus")).value_or(false);
  auto clip = TRY(read_rect(sub, sub.args.value("clip", nlohmann::json()), "clip"));
  auto reason = TRY(args::optional<std::string>(sub, "reason"));
  std::optional<host::Rect> bounds;
  if (x && y && w && h) bounds = host::Rect{*x, *y, *w, *h};
  auto& app = *call.app;
  if (!tab_info(app, id)) return fail("no tab " + id);
  auto window = call.window;
  TRY_VOID(host::on_main([&] { return host::show_clipped(app, id, window, bounds, clip, visible, focus); }));
  // A page covered by the interface is still on screen in all but pixels: not a hide.
  bool counted = visible || reason.value_or("") != "covered";
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end() && counted)
      note_visibility(it->second, visible, now_ms());
  }
  // A real hide saves the tab's state later, when it stays hidden.
  if (!visible && counted) save_soon(app, id);
  return nlohmann::json(nullptr);
}

Result<Reply> browser_pages_set_hidden(const Invocation& call) {
  auto ids = TRY(args::required<std::vector<std::string>>(call, "ids"));
  auto hidden = TRY(args::required<bool>(call, "hidden"));
  auto& app = *call.app;
  auto window = call.window;
  TRY_VOID(host::on_main([&] { host::set_hidden(app, ids, window, hidden); }));
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto now = now_ms();
    for (const auto& id : ids)
      if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end() && it->second.info.window == window)
        note_visibility(it->second, !hidden, now);
  }
  if (hidden)
    for (const auto& id : ids) save_soon(app, id);
  return nlohmann::json(nullptr);
}

}  // namespace

Result<std::string> resolve_input(shell::App& app, const std::string& text) { return resolve_typed(app, text); }

Status close_tab(shell::App& app, const std::string& id) {
  std::string container;
  bool last = true;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    auto it = in.tabs.find(id);
    if (it == in.tabs.end()) return fail("no tab " + id);
    container = it->second.container;
    in.tabs.erase(it);
    std::erase(in.order, id);
    for (const auto& [other, rec] : in.tabs)
      if (rec.container == container) last = false;
  }
  TRY_VOID(host::on_main([&] {
    host::close_view(id);
    // The last tab of a container lets its web context go, so nothing keeps its data open.
    if (last) webkit::drop_context(container);
  }));
  app.emit("browser:tab-closed", nlohmann::json{{"id", id}});
  return {};
}

Result<Reply> browser_tab_close(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(close_tab(*call.app, id));
  return nlohmann::json(nullptr);
}

void tab_commands(shell::CommandTable& t) {
  t.insert({"browser_tab_open", {browser_tab_open, shell::Place::Blocking}});
  t.insert({"browser_tab_show", {browser_tab_show, shell::Place::Blocking}});
  t.insert({"browser_tab_close", {browser_tab_close, shell::Place::Blocking}});
  t.insert({"browser_pages_set_hidden", {browser_pages_set_hidden, shell::Place::Blocking}});
}

}  // namespace kivo::browser
