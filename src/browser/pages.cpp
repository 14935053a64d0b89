// The page bridge: reading what a tab's page scripts post, filling in the scripts that go
// into every tab, and calling into pages.
#include "browser/pages.hpp"

#include "browser/devtools/devtools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "browser/external.hpp"
#include "browser/frames/frames.hpp"
#include "browser/guard/guard.hpp"
#include "browser/links.hpp"
#include "browser/page_tools.hpp"
#include "browser/passkeys.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/views.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/json/json.hpp"
#include "platform/json/strict.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser {
namespace {

using json = nlohmann::json;

constexpr const char* kHelperScript =
#include "browser/helper.js.inc"
    ;
// The agent page script, put into the page helper inside its wrapper.
constexpr const char* kAgentScript =
#include "browser/agentcode.js.inc"
    ;
constexpr const char* kFramesScript =
#include "browser/frames.js.inc"
    ;
constexpr const char* kPageWorldScript =
#include "browser/pageworld.js.inc"
    ;
constexpr const char* kPwGuardScript =
#include "browser/pwguard.js.inc"
    ;

// The fixed text hashed in front of a tab's nonce for its frames' token.
constexpr std::string_view kFrameLabel = "kivo frame token v1\n";
constexpr std::uint64_t kQuietAfterAgent = 1500;

enum class Type { Str, StrOrNull, Bool, UInt, Num, Obj, List, Any };
struct Field {
  const char* key;
  Type type;
  bool required;
};
struct KindSpec {
  const char* tag;
  std::vector<Field> fields;
};

const std::array<KindSpec, 19>& kinds() {
  static const std::array<KindSpec, 19> table = {{
      {"console", {{"level", Type::Str, true}, {"text", Type::Str, true}, {"stack", Type::StrOrNull, false},
                   {"source", Type::StrOrNull, false}}},
      {"net", {{"rid", Type::Str, true}, {"phase", Type::Str, true}, {"kind", Type::Str, false},
               {"method", Type::Str, false}, {"url", Type::Str, false}, {"page", Type::Str, false},
               {"statusText", Type::Str, false}, {"mime", Type::Str, false}, {"reqBody", Type::Str, false},
               {"resBody", Type::Str, false}, {"error", Type::Str, false}, {"status", Type::Num, false},
               {"started", Type::Num, false}, {"ms", Type::Num, false}, {"size", Type::Num, false},
               {"reqHeaders", Type::Obj, false}, {"resHeaders", Type::Obj, false}, {"left", Type::Bool, false}}},
      {"key", {{"k", Type::Str, true}}},
      {"focus", {}},
      {"nav", {}},
      {"icon", {{"href", Type::Str, true}}},
      {"close", {{"href", Type::Str, true}}},
      {"gesture", {}},
      {"outLink", {{"url", Type::Str, true}}},
      {"appLink", {{"url", Type::Str, true}}},
      {"appNav", {{"url", Type::Str, true}}},
      {"dictation", {{"e", Type::Str, true}, {"code", Type::Str, false}, {"key", Type::Str, false},
                     {"letter", Type::Bool, false}, {"ctrl", Type::Bool, false}, {"alt", Type::Bool, false},
                     {"shift", Type::Bool, false}, {"meta", Type::Bool, false}, {"repeat", Type::Bool, false}}},
      {"dictationHello", {{"popup", Type::Bool, false}}},
      {"winKey", {{"k", Type::Str, true}}},
      {"edits", {{"on", Type::Bool, true}}},
      {"unload", {{"on", Type::Bool, true}}},
      {"post", {}},
      {"passkey", {{"op", Type::Str, true}, {"err", Type::Str, true}}},
      {"res", {{"id", Type::UInt, true}, {"ok", Type::Bool, true}, {"value", Type::Any, false},
               {"error", Type::StrOrNull, false}}},
  }};
  return table;
}

bool type_fits(const json& v, Type t) {
  switch (t) {
    case Type::Str: return v.is_string();
    case Type::StrOrNull: return v.is_string() || v.is_null();
    case Type::Bool: return v.is_boolean();
    case Type::UInt: return v.is_number_unsigned();
    case Type::Num: return v.is_number();
    case Type::Obj: return v.is_object();
    case Type::List: return v.is_array();
    case Type::Any: return true;
  }
  return false;
}

// Strict JSON: one value, no key twice in the outer object.
std::optional<json> read_strict(std::string_view body) {
  auto parsed = kivo::json::parse_strict(body);
  if (!parsed || kivo::json::duplicate_in(*parsed, {})) return std::nullopt;
  return std::move(parsed->value);
}

// Whether an object has every key the kind needs, each of its type. A network record's
// members may also be null, which means the same as leaving them out.
bool fields_fit(const json& v, const KindSpec& spec) {
  const bool null_absent = std::string_view(spec.tag) == "net";
  for (const auto& f : spec.fields) {
    auto it = v.find(f.key);
    if (it == v.end() || (null_absent && it->is_null())) {
      if (f.required) return false;
      continue;
    }
    if (!type_fits(*it, f.type)) return false;
  }
  return true;
}

std::string str_or(const json& o, const char* key, std::string fallback = {}) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}
std::optional<std::string> opt_str(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
bool flag(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}


// --- message handling ---

std::optional<TabRec*> find_tab(Inner& in, const std::string& id) {
  auto it = in.tabs.find(id);
  if (it == in.tabs.end()) return std::nullopt;
  return &it->second;
}

// Whether the body was a hint and was recorded.
bool frame_hint(shell::App& app, const std::string& tab, const std::string& address, std::string_view body,
                std::uint64_t now) {
  auto v = read_strict(body);
  // Other keys than the hint's own are ignored.
  if (!v || !v->is_object()) return false;
  auto kinds_it = v->find("kivopermhint");
  if (kinds_it == v->end() || !kinds_it->is_array()) return false;
  std::vector<std::string> kept;
  for (const auto& k : *kinds_it) {
    if (!k.is_string()) return false;
    if (k == "camera" || k == "microphone") kept.push_back(k.get<std::string>());
  }
  // The hint carries no token: whatever the body says, it is filed under the origin of the
  // frame that posted it, as its post came, so a frame cannot speak for a site it is not on.
  // A frame of an opaque origin (a data: or sandboxed frame) is filed under "null", so its
  // request is asked as a frame's and never borrows the top page's answer; an address that
  // gives no origin at all records nothing.
  auto parsed = url::parse(address);
  if (!parsed) return false;
  auto origin = parsed->origin();
  auto& st = state(app);
  auto lock = st.lock();
  st.inner().perm_hints[tab] = PermHint{origin, std::move(kept), now};
  return true;
}

void frame_edits(shell::App& app, const std::string& tab, const std::string& frame_address, std::string_view body) {
  auto v = read_strict(body);
  // Exactly its three fields.
  if (!v || !v->is_object() || v->size() != 3) return;
  auto on = v->find("kivoframeedits");
  if (on == v->end() || !on->is_boolean()) return;
  auto n = opt_str(*v, "n");
  auto f = opt_str(*v, "f");
  if (!n || !f) return;
  // Filed under the address of the frame that posted it, never one the body names: the
  // frame's true and false reports meet whatever the top page's address did in between.
  std::string address = frame_address;
  if (auto hash = address.find('#'); hash != std::string::npos) address.resize(hash);
  std::string id;
  for (char c : *f)
    if (std::isalnum(static_cast<unsigned char>(c)) && id.size() < 16) id.push_back(c);
  auto& st = state(app);
  auto lock = st.lock();
  auto rec = find_tab(st.inner(), tab);
  if (!rec) return;
  if (frames::frame_nonce((*rec)->nonce) != *n) return;
  auto key = address + " " + id;
  if (on->get<bool>()) {
    // A page's frames are its own to make: the set is bounded, and a frame past the bound
    // still finds the tab holding unsent text through the others.
    if ((*rec)->frame_edits.size() < kMaxFrameEdits) (*rec)->frame_edits.insert(key);
  } else {
    (*rec)->frame_edits.erase(key);
  }
}

void visit_check(shell::App& app, const std::string& tab, const std::string& url) {
  runtime::after(std::chrono::milliseconds(1000), [&app, tab, url, job = state(app).job()] {
    auto info = tab_info(app, tab);
    if (!info || info->loading || info->url != url) return;
    runtime::spawn_blocking([&app, tab, job] { record_visit(app, tab); });
  });
}

void on_nav(shell::App& app, const std::string& tab) {
  auto view = host::view_state(tab);
  if (!view) return;
  update_tab(app, tab, [&](TabRec& rec) {
    // A tab whose load failed shows that failure, not the page the view kept from before:
    // what that page does with its own address under the failure is not the tab's.
    if (rec.info.load_error && !rec.info.loading) return;
    if (!view->uri.empty()) rec.info.url = view->uri;
    rec.info.can_go_back = view->back;
    rec.info.can_go_forward = view->forward;
  });
  auto info = tab_info(app, tab);
  if (!info || info->loading) return;
  visit_check(app, tab, info->url);
}

void on_res(shell::App& app, const std::string& tab, const json& m, const std::string& value) {
  auto id = m["id"].get<std::uint64_t>();
  auto& st = state(app);
  auto lock = st.lock();
  auto& pending = st.inner().pending;
  auto it = pending.find(id);
  if (it == pending.end() || it->second.tab != tab) return;
  // An answer relayed from the page's own world (anything on the page can make one) ends
  // only an evaluation of an agent's expression, whose value the page could shape anyway.
  if (flag(m, "page") && it->second.op != kEvalThunk && it->second.op != kEval) return;
  auto call = std::move(it->second);
  pending.erase(it);
  try {
    if (m["ok"].get<bool>()) {
      auto v = m.find("value");
      call.reply.set_value(v == m.end() ? std::string("null") : !value.empty() ? value : v->dump());
    } else {
      call.reply.set_value(fail(str_or(m, "error", "failed")));
    }
  } catch (const std::future_error&) {
    // Nobody waits any more.
  }
}


void dispatch(shell::App& app, const std::string& tab, const std::string& address, const PageEnvelope& env,
              std::uint64_t now) {
  const auto& m = env.fields;
  auto& st = state(app);
  switch (env.kind) {
    case PageKind::Console: {
      auto level = str_or(m, "level");
      static const std::array<std::string_view, 5> levels = {"log", "info", "warn", "error", "debug"};
      if (std::find(levels.begin(), levels.end(), level) == levels.end()) level = "log";
      auto lock = st.lock();
      if (auto rec = find_tab(st.inner(), tab))
        push_console((*rec)->console, (*rec)->console_seq, level, str_or(m, "text"), opt_str(m, "source"),
                     opt_str(m, "stack"), now);
      break;
    }
    case PageKind::Net: {
      auto lock = st.lock();
      if (auto rec = find_tab(st.inner(), tab)) (*rec)->net.record(m, now);
      break;
    }
    case PageKind::Key: {
      auto k = str_or(m, "k");
      if (browser_key_name(k)) app.emit_ordered("browser:key", nlohmann::ordered_json{{"tab", tab}, {"key", k}});
      break;
    }
    case PageKind::Focus: {
      {
        auto lock = st.lock();
        st.inner().page_focus = tab;
        if (auto rec = find_tab(st.inner(), tab)) (*rec)->gesture_at = now;
      }
      auto info = tab_info(app, tab);
      if (info) app.emit_to(info->window, "browser:focus", json{{"tab", tab}});
      else app.emit("browser:focus", json{{"tab", tab}});
      break;
    }
    case PageKind::Nav:
      on_nav(app, tab);
      break;
    case PageKind::Icon: {
      // The page names its icon, over https or plain http (the interface shows pictures from
      // either); none clears it. The engine's own picture of it may take its place later.
      auto icon = clean_icon(str_or(m, "href"));
      update_tab(app, tab, [&](TabRec& rec) { rec.info.favicon = icon; });
      break;
    }
    case PageKind::Gesture: {
      auto lock = st.lock();
      if (auto rec = find_tab(st.inner(), tab)) (*rec)->gesture_at = now;
      break;
    }
    case PageKind::WinKey:
      window_keys::on_key(app, tab, str_or(m, "k"));
      break;
    case PageKind::Edits:
    case PageKind::Unload:
    case PageKind::Post: {
      auto lock = st.lock();
      auto rec = find_tab(st.inner(), tab);
      if (!rec) break;
      if (env.kind == PageKind::Edits) (*rec)->edits = flag(m, "on");
      else if (env.kind == PageKind::Unload) (*rec)->unload_guard = flag(m, "on");
      else {
        (*rec)->last_post_at = now;
        (*rec)->edits = false;
      }
      break;
    }
    case PageKind::Res:
      on_res(app, tab, m, env.value);
      break;
    case PageKind::AppLink:
    case PageKind::AppNav:
      // The page follows an app link next: a click is the user's own, a script's is not.
      external::note_main_link(tab, str_or(m, "url"), env.kind == PageKind::AppLink);
      break;
    case PageKind::OutLink: {
      auto url = str_or(m, "url");
      runtime::spawn_blocking([&app, tab, url, job = st.job()] { (void)route_out_link(app, tab, url, "page"); });
      break;
    }
    case PageKind::Close: {
      // A web app's pop-up closes through the app's own message; a browser tab's (or one
      // whose tab is already gone) through this one.
      auto info = tab_info(app, tab);
      if (info && info->session.kind == model::SessionSpec::Kind::App) break;
      host::close_popup_of(tab, str_or(m, "href"));
      break;
    }
    case PageKind::Dictation:
      if (auto key = dictation::read_page_key(m)) dictation::on_key(app, tab, *key);
      break;
    case PageKind::DictationHello:
      dictation::on_hello(app, tab, flag(m, "popup"));
      // A sign-in pop-up shares the tab's channel but gets neither emulation nor routes.
      if (!flag(m, "popup")) {
        // A new document starts with no window keys: shortcuts survive navigation.
        window_keys::push_tab(app, tab);
        devtools::push_tab(app, tab);
        devtools::push_routes(app, tab);
      }
      break;
    case PageKind::Passkey: {
      // The engine cannot do passkeys here: a failed request tells the user why.
      auto notice = passkeys::admit(passkeys::entitled(), str_or(m, "op"), str_or(m, "err").substr(0, 40), address,
                                    std::nullopt, now);
      if (notice) update_tab(app, tab, [&](TabRec& rec) { rec.info.passkey = notice->to_json(); });
      break;
    }
  }
}

}  // namespace

std::string fill_placeholder(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}
// Replaces a placeholder together with the quotes around it (whichever the bundler wrote).
std::string fill_quoted_placeholder(std::string text, std::string_view name, std::string_view to) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    if (at == 0 || at + name.size() >= text.size()) break;
    char q = text[at - 1];
    if ((q == '"' || q == '\'' || q == '`') && text[at + name.size()] == q) {
      text.replace(at - 1, name.size() + 2, to);
      at = at - 1 + to.size();
    } else {
      at += name.size();
    }
  }
  return text;
}

// --- reading ---

bool browser_key_name(std::string_view k) {
  static const std::array<std::string_view, 29> names = {
      "focus-address", "new-tab",     "reopen-tab", "close-tab",  "reload",      "hard-reload",
      "back",          "forward",     "devtools",   "zoom-in",    "zoom-out",    "zoom-reset",
      "palette",       "find",        "find-next",  "find-prev",  "next-tab",    "prev-tab",
      "history",       "tab-search",  "copy-url",   "copy-markdown", "print",    "view-source",
      "save-page",     "reader",      "bookmark",   "bookmarks-bar", "bookmarks-manager"};
  for (auto n : names)
    if (n.size() == k.size() && n == k) return true;
  for (std::string_view prefix : {"tab-", "workspace-"})
    if (k.size() == prefix.size() + 1 && k.starts_with(prefix) && k.back() >= '1' && k.back() <= '9') return true;
  return false;
}

std::optional<PageEnvelope> read_envelope(std::string_view body) {
  // One JSON value and nothing but white space after it. A key of the message given twice makes
  // it malformed; inside an answer's value a repeated key reads as its last value (below).
  auto parsed = kivo::json::parse_strict(body);
  if (!parsed || kivo::json::duplicate_in(*parsed, {})) return std::nullopt;
  // Past the reader's cap on noted repeats a repeat of the message's own keys could go unseen.
  if (parsed->duplicates.size() >= kivo::json::kMaxDuplicatesKept) return std::nullopt;
  auto v = std::optional<json>(std::move(parsed->value));
  if (!v->is_object()) return std::nullopt;
  auto n = v->find("n");
  auto t = v->find("t");
  if (n == v->end() || t == v->end() || !n->is_string() || !t->is_string()) return std::nullopt;
  const auto& tag = t->get_ref<const std::string&>();
  const auto& table = kinds();
  for (std::size_t i = 0; i < table.size(); i++) {
    if (tag != table[i].tag) continue;
    if (!fields_fit(*v, table[i])) return std::nullopt;
    PageEnvelope env;
    env.nonce = n->get<std::string>();
    env.kind = static_cast<PageKind>(i);
    if (env.kind == PageKind::Res) {
      // Read again keeping the members' order: the body was already found well-formed, with no
      // key of its own twice, and this reader too keeps a repeated inner key's last value.
      auto kept = kivo::json::parse_or_discarded<nlohmann::ordered_json>(body);
      if (auto it = kept.find("value"); !kept.is_discarded() && it != kept.end())
        env.value = it->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    env.fields = std::move(*v);
    return env;
  }
  return std::nullopt;
}

void on_page_message(shell::App& app, const std::string& tab, const std::string& address, std::string_view body) {
  // Every record a post can lead to is filed under the address that came with it; one that is
  // no URI at all says nothing about where the post came from.
  if (!url::parses_as_uri(address)) return;
  if (body.size() > kMaxPageMessage) return;
  auto now = now_ms();
  // A frame's hint ends here once recorded. One that is not (a kind that is no text), or a
  // body with the hint's prefix that is no hint, goes on and is read as anything else is:
  // the prefix alone makes nothing a hint, and the reading after it finds what else it is.
  if (body.starts_with(R"({"kivopermhint")") && frame_hint(app, tab, address, body, now)) return;
  if (body.starts_with(R"({"kivoframeedits")")) {
    frame_edits(app, tab, address, body);
    return;
  }
  // Web apps' messages go to their runtime next; the cheap test keeps the high-rate console
  // and network reports from paying for the look-up.
  if (body.find(R"("t":"app")") != std::string_view::npos)
    if (auto hook = webapp_hooks_now().page_message; hook && hook(app, tab, body)) return;
  auto env = read_envelope(body);
  if (!env) return;
  std::uint32_t inputs = 0;
  std::uint64_t until = 0;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto rec = find_tab(st.inner(), tab);
    if (!rec || (*rec)->nonce.size() != env->nonce.size() || (*rec)->nonce != env->nonce) return;
    inputs = (*rec)->agent_inputs;
    until = (*rec)->agent_input_until;
  }
  // While an agent's input runs on the tab, and a moment after, the engine delivers it as
  // the user's own; the page's reports of it are not the user's. Unsent text is another
  // matter: what an agent typed is in the page all the same, and the page reports it only
  // when it changes, so a report dropped here would leave the tab unprotected until the
  // fields change again (a reload for an emulation, or a sleep, would then lose the text).
  // Nor is a window key: an agent's key press must not work the window's own shortcuts.
  if (inputs > 0 || now_ms() < until) {
    switch (env->kind) {
      case PageKind::Key:
      case PageKind::Focus:
      case PageKind::Gesture:
      case PageKind::Dictation:
      case PageKind::WinKey:
        return;
      default:
        break;
    }
  }
  dispatch(app, tab, address, *env, now);
}

std::string frames::frame_nonce(std::string_view nonce) {
  if (nonce.empty()) return {};
  std::string text(kFrameLabel);
  text.append(nonce);
  // The first 16 bytes of the digest, as 32 hexadecimal digits.
  return crypto::sha256_hex(text).substr(0, 32);
}

// The agent page script goes in first, in the wrapper that gives it its host object and keeps
// its API object as `KIVO_AGENT`, which the helper's own code after it reads; then the
// helper's places are filled, everywhere in the text.
std::string helper_script(std::string_view helper, std::string_view agent, const std::string& nonce,
                          const std::string& scope, bool browser_tab, std::string_view passkey_watch) {
  std::string wrapped = "var KIVO_AGENT = (function () { var __kivohost = {};\n";
  wrapped += agent;
  wrapped += "\nreturn __kivohost.api; })();";
  auto text = fill_placeholder(std::string(helper), "/*__KIVO_AGENT_JS__*/", wrapped);
  text = fill_placeholder(std::move(text), "__KIVO_NONCE__", nonce);
  text = fill_quoted_placeholder(std::move(text), "__KIVO_SCOPE__", scope.empty() ? "null" : scope);
  text = fill_placeholder(std::move(text), "__KIVO_BROWSER_TAB__", browser_tab ? "true" : "false");
  return fill_placeholder(std::move(text), "__KIVO_PASSKEYS__", passkey_watch);
}

PageScripts page_scripts(const std::string& nonce, const std::string& scope, bool browser_tab, bool clean) {
  PageScripts s;
  const char* passkey_watch = passkeys::entitled() ? "off" : "observe";
  s.helper = helper_script(kHelperScript, kAgentScript, nonce, scope, browser_tab, passkey_watch);
  s.frames = fill_placeholder(kFramesScript, "__KIVO_NONCE__", frames::frame_nonce(nonce));
  // The page world wraps the page's passkey methods only when the watch is on.
  s.pageworld = fill_placeholder(kPageWorldScript, "__KIVO_PASSKEYS__", passkey_watch);
  // Its entry for an agent's expression takes only calls that carry the tab's nonce.
  s.pageworld = fill_placeholder(std::move(s.pageworld), "__KIVO_NONCE__", nonce);
  if (!clean) s.pwguard = fill_placeholder(kPwGuardScript, "__KIVO_PWG_MODE__", "page");
  return s;
}

// --- documents and loads ---

void on_document_start(Inner& in, TabRec& rec, const std::string& url, std::uint64_t now) {
  rec.engine_load = ++rec.loads_begun;
  rec.load_started_at = now;
  rec.load_failure.reset();
  rec.frame_edits.clear();
  rec.edits = false;
  rec.unload_guard = false;
  rec.posted = rec.last_post_at != 0 && now >= rec.last_post_at && now - rec.last_post_at < 10000;
  rec.last_post_at = 0;
  if (rec.gesture_at != 0 && rec.gesture_at <= now && now - rec.gesture_at <= 10000)
    rec.user_load_at = rec.user_load_mark = now;
  // No answer comes from a document that is gone.
  static const std::array<std::string_view, 5> actions = {"type", "click", "press", "check", "select"};
  // Named as the tab's record names it: a sign-in's password in the address stays out.
  const std::string shown = guard::without_password(url).value_or(url);
  answer_pending(in, rec.info.id, [&](const PendingCall& call) -> Result<std::string> {
    if (std::find(actions.begin(), actions.end(), call.op) != actions.end())
      return json{{"navigated", true}, {"url", shown}}.dump();
    return fail(fmt::format("the page navigated to {}", shown));
  });
}

void on_dialog_opened(Inner& in, const std::string& tab, const std::string& kind) {
  static const std::array<std::string_view, 10> inputs = {"type",  "click", "press", "check", "select",
                                                           "hover", "drag",  "drop",  "scroll", "fill"};
  answer_pending(
      in, tab, [&](const PendingCall& call) { return std::find(inputs.begin(), inputs.end(), call.op) != inputs.end(); },
      [&](const PendingCall&) -> Result<std::string> { return json{{"done", true}, {"dialogOpened", kind}}.dump(); });
  // A load waited on cannot end behind the dialog either.
  release_load_waiters(in, tab);
}

namespace {

std::optional<TabRec::EngineDialog> engine_dialog_in(shell::App& app, const std::string& tab) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(tab);
  if (it == st.inner().tabs.end() || !it->second.engine_dialog) return std::nullopt;
  return *it->second.engine_dialog;
}

std::string behind_text(const TabRec::EngineDialog& d) {
  auto shown = std::string(text::first_chars(d.message, 80));
  return fmt::format("the page shows {} “{}” and waits for it; page dialogs cannot be answered on Linux in this "
                     "version of kivo, so nothing runs or loads in the tab until the user answers it there — or {}",
                     d.kind == "alert" ? "an alert" : "a " + d.kind, shown, kTabWayOut);
}

}  // namespace

std::optional<std::string> behind_engine_dialog(shell::App& app, const std::string& tab) {
  auto d = engine_dialog_in(app, tab);
  if (!d) return std::nullopt;
  return behind_text(*d);
}

std::optional<json> engine_dialog_summary(shell::App& app, const std::string& tab) {
  auto d = engine_dialog_in(app, tab);
  if (!d) return std::nullopt;
  return json{{"kind", d->kind}, {"message", d->message}, {"note", behind_text(*d)}};
}

void on_page_crashed(Inner& in, TabRec& rec) {
  answer_pending(in, rec.info.id, [](const PendingCall&) -> Result<std::string> { return fail(kPageCrashed); });
  rec.info.crashed = true;
  if (rec.info.title.empty()) rec.info.title = rec.title_emptied;
  rec.engine_dialog.reset();
  rec.edits = false;
  rec.unload_guard = false;
  if (rec.info.loading) {
    rec.info.loading = false;
    rec.load_failure = std::string(kPageCrashed);
    on_load_ended(in, rec);
  }
}

void on_load_ended(Inner& in, TabRec& rec, std::uint64_t load) {
  rec.loads_ended++;
  rec.ended_load = std::max(rec.ended_load, load);
  rec.title_emptied.clear();
  release_load_waiters(in, rec.info.id, load);
}

void on_load_ended(Inner& in, TabRec& rec) {
  on_load_ended(in, rec, rec.engine_load);
  release_load_waiters(in, rec.info.id);
}

void answer_pending(Inner& in, const std::string& tab, const std::function<bool(const PendingCall&)>& takes,
                    const std::function<Result<std::string>(const PendingCall&)>& answer) {
  for (auto it = in.pending.begin(); it != in.pending.end();) {
    if (it->second.tab != tab || !takes(it->second)) {
      ++it;
      continue;
    }
    auto call = std::move(it->second);
    it = in.pending.erase(it);
    try {
      call.reply.set_value(answer(call));
    } catch (const std::future_error&) {
    }
  }
}

void answer_pending(Inner& in, const std::string& tab, const std::function<Result<std::string>(const PendingCall&)>& answer) {
  answer_pending(in, tab, [](const PendingCall&) { return true; }, answer);
}

void release_load_waiters(Inner& in, const std::string& tab) {
  auto it = in.load_waiters.find(tab);
  if (it == in.load_waiters.end()) return;
  auto waiters = std::move(it->second);
  in.load_waiters.erase(it);
  for (auto& w : waiters) {
    try {
      w.signal.set_value();
    } catch (const std::future_error&) {
    }
  }
}

void release_load_waiters(Inner& in, const std::string& tab, std::uint64_t load) {
  auto it = in.load_waiters.find(tab);
  if (it == in.load_waiters.end()) return;
  auto& waiters = it->second;
  for (auto w = waiters.begin(); w != waiters.end();) {
    if (w->mark >= load) {
      ++w;
      continue;
    }
    try {
      w->signal.set_value();
    } catch (const std::future_error&) {
    }
    w = waiters.erase(w);
  }
  if (waiters.empty()) in.load_waiters.erase(it);
}

// --- calls into pages ---

std::optional<std::string> tab_nonce(shell::App& app, const std::string& tab) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(tab);
  if (it == st.inner().tabs.end()) return std::nullopt;
  return it->second.nonce;
}

namespace {

void drop_pending(shell::App& app, std::uint64_t id) {
  auto& st = state(app);
  auto lock = st.lock();
  st.inner().pending.erase(id);
}

// The refusal of a page that answered a call with something other than "queued": `said` is
// the JSON text of its word, given as it came ("denied" or "missing" keep their quotes), so
// that an agent can tell the page's word from any other answer.
std::string not_taken(const std::string& said) { return fmt::format("the page did not take the call ({})", said); }

void note_call_end(shell::App& app, const std::string& tab) {
  auto& st = state(app);
  auto lock = st.lock();
  if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) it->second.last_call_at = now_ms();
}

std::string seconds_of(Limit limit) { return std::to_string(limit.count() / 1000); }

// A page call that got no answer in time: behind the engine's own dialog the page cannot
// answer at all, and waiting longer would not help, so the text says what holds it.
std::string timed_out(shell::App& app, const std::string& tab, std::string_view what, Limit limit) {
  if (auto behind = behind_engine_dialog(app, tab))
    return fmt::format("{} timed out after {}s: {}", what, seconds_of(limit), *behind);
  return fmt::format("{} timed out after {}s (the page may still be loading)", what, seconds_of(limit));
}

// A text as a JavaScript string literal (a JSON string; bytes that are not UTF-8 are replaced).
std::string js_string(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

// The four arguments of the helper's entry, written out: the nonce and the operation as
// strings, the call's id in decimal and its arguments as the JavaScript source they are given
// in (normally a JSON text), so nothing is encoded twice.
std::string call_arguments(const json& call_args) {
  const auto args = call_args.value("args", std::string("{}"));
  return fmt::format("{}, {}, {}, {}", js_string(call_args.value("n", std::string())),
                     call_args.value("id", std::uint64_t{0}), js_string(call_args.value("op", std::string())),
                     args.empty() ? std::string("{}") : args);
}

}  // namespace

std::string call_expression(const json& call_args) {
  return fmt::format("window.__kivoagent ? window.__kivoagent({}) : 'missing'", call_arguments(call_args));
}

namespace {

// The expression as the body of the function the helper world runs, which answers its value.
std::string call_body(const json& call_args) { return "return " + call_expression(call_args) + ";"; }

}  // namespace

Status start_helper_call(const std::string& tab, const json& call_args, std::function<void(Result<std::string>)> said) {
  return host::call_page(tab, true, call_body(call_args), json::object(), std::move(said),
                         call_args.value("id", std::uint64_t{0}));
}

Result<std::string> page_call_js(shell::App& app, Target target, const std::string& tab, const std::string& op,
                                 const std::string& args, Limit limit, bool confirm) {
  std::promise<Result<std::string>> reply;
  auto answer = reply.get_future();
  std::string nonce;
  std::uint64_t id = 0;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    auto it = in.tabs.find(tab);
    if (it == in.tabs.end()) return fail("no tab " + tab);
    // No page answers in a tab whose web process died: waiting out the limit would only end
    // in a time-out that names the wrong cause, so the crash is said now.
    if (it->second.info.crashed && target.kind != CallTarget::AgentPopup) return fail(kPageCrashed);
    nonce = it->second.nonce;
    id = ++in.call_seq;
    // An agent op is known by its own name, so that a navigation answers an input op as
    // having navigated rather than as a failure.
    std::string name = op;
    if (op == "agent") {
      try {
        name = kivo::json::parse_text(args).value("op", op);
      } catch (const std::exception&) {
      }
    }
    in.pending.emplace(id, PendingCall{tab, name, std::move(reply)});
  }
  // The page's word that it took the call: the JSON text of what the helper answered.
  auto word = std::make_shared<std::promise<std::string>>();
  auto word_future = word->get_future();
  // Whether the view held the call back, its first load not ended yet (set by the step).
  bool held = false;
  // A request the main thread can no longer take (the application is quitting) is told
  // apart from one it took and dropped unrun.
  auto step = shell::hand_to_main([&]() -> Status {
    if (target.kind == CallTarget::AgentPopup)
      return fail(fmt::format("pop-up {}.popup{} is closed — browser.tabs lists each tab's open pop-ups", tab,
                              target.popup));
    json call_args = {{"n", nonce}, {"id", id}, {"op", op}, {"args", args}};
    if ((op == kEvalThunk || op == kEval) && target.kind == CallTarget::Tab) {
      // An agent's expression runs where the page's own values are: the same call, handed to
      // the entry of the page's world, which checks the nonce as the helper's does. A thunk is
      // compiled by the engine as part of this call.
      std::function<void(Result<std::string>)> said;
      if (confirm)
        said = [word](Result<std::string> r) {
          try {
            word->set_value(r ? *r : std::string());
          } catch (const std::future_error&) {
          }
        };
      held = host::holds_calls(tab);
      return host::call_page(tab, false, call_body(call_args), json::object(), std::move(said), id);
    }
    // The sign-in pop-up the user is in, when the tab has one: its page answers on the tab's
    // channel, so only the word that it took the call is not awaited.
    if (target.kind == CallTarget::ActivePopup &&
        host::call_in_active_popup(tab, call_body(call_args), json::object())) {
      if (confirm) word->set_value("\"queued\"");
      return {};
    }
    // Unconfirmed, the expression's value is not asked for: a document that refuses the call
    // (a wrong nonce, no helper) sends no answer, and the call ends by its limit.
    std::function<void(Result<std::string>)> said;
    if (confirm)
      said = [word](Result<std::string> r) {
        try {
          word->set_value(r ? *r : std::string());
        } catch (const std::future_error&) {
        }
      };
    held = host::holds_calls(tab);
    return start_helper_call(tab, call_args, std::move(said));
  });
  // The step is over: from now on only the view holds the sender of the page's word, and a
  // view that held the call back has dropped it.
  word.reset();
  if (!step) {
    drop_pending(app, id);
    return fail(step.error());
  }
  if (confirm) {
    std::string said;
    bool ready = word_future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (ready) {
      try {
        said = word_future.get();
      } catch (const std::future_error&) {
      }
    }
    // No word comes for a call the view holds back. It is taken out of the view's queue, so
    // that a script said not to have run never runs later in the page that first load
    // leaves; one the view has run meanwhile is in the page, whose answer is awaited.
    if (held && said.empty()) {
      auto withdrawn = host::on_main([&] { return host::withdraw_held(tab, id); });
      if (withdrawn && !*withdrawn) said = "\"queued\"";
    }
    // A call the page did not take never waited for its answer: the tab's last page call
    // stays the one before it.
    if (said != "\"queued\"") {
      drop_pending(app, id);
      if (said.empty()) return fail("the script did not run");
      return fail(not_taken(said));
    }
  }
  Result<std::string> result = fail(kPageWentAway);
  if (answer.wait_for(limit) != std::future_status::ready) {
    drop_pending(app, id);
    // Nor does a call that timed out while held back run later behind its caller's back.
    if (held) (void)host::on_main([&] { return host::withdraw_held(tab, id); });
    // The same words whatever holds the page (a dialog of the engine's own, a slow load): the
    // caller's time limit is what ended the wait.
    result = fail(fmt::format("{} timed out after {}s (the page may still be loading)", op, seconds_of(limit)));
  } else {
    try {
      result = answer.get();
    } catch (const std::future_error&) {
      result = fail(kPageWentAway);
    }
  }
  note_call_end(app, tab);
  return result;
}

Result<std::string> page_call_in(shell::App& app, Target target, const std::string& tab, const std::string& op,
                                 const json& args, Limit limit) {
  return page_call_js(app, target, tab, op, args.dump(), limit, false);
}

// The evaluation's answer: the value written as text, or the failure it met. A failure a
// direct evaluation caught comes back as {failed: its message}, as a page call's failure reads.
Result<std::string> eval_answer_text(const std::string& answer) {
  auto out = kivo::json::parse_or_discarded(answer);
  if (out.is_object()) {
    if (auto f = out.find("failed"); f != out.end() && f->is_string()) return fail(f->get<std::string>());
  } else if (out.is_string()) {
    return out.get<std::string>();
  }
  return fail("the page answered something that is not text");
}

std::string eval_thunk_args(const std::string& expression, bool guard) {
  return fmt::format("{{thunk:function(){{return ({}\n);}},guard:{}}}\n//# sourceURL=kivo-agent-eval\n", expression,
                     guard ? "true" : "false");
}

Result<std::string> page_eval_expression(shell::App& app, const std::string& tab, const std::string& expression,
                                         bool guard, Limit limit) {
  auto answer = page_call_js(app, Target{}, tab, kEvalThunk, eval_thunk_args(expression, guard), limit, true);
  // The page's world answers the value already written as text.
  if (!answer) return answer;
  return eval_answer_text(*answer);
}

void wait_load_after(shell::App& app, const std::string& tab, std::uint64_t mark, Limit limit) {
  std::future<void> done;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    if (in.load_settled(tab, mark)) return;
    Inner::LoadWaiter waiter{mark, {}};
    done = waiter.signal.get_future();
    in.load_waiters[tab].push_back(std::move(waiter));
  }
  done.wait_for(limit);
}

}  // namespace kivo::browser
