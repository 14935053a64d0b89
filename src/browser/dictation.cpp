// Dictation into browser pages: the shortcut every page is given, the key reports pages
// send back, the caret question asked before a dictation is delivered, and the insert
// check (which types nothing on this platform: the interface copies the text instead).
#include "browser/dictation.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "browser/browser.hpp"
#include "browser/devtools/devtools.hpp"
#include "browser/main_answer.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/views.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"
#include "platform/text.hpp"

namespace kivo::browser::dictation {
namespace {

using json = nlohmann::json;
using shell::Invocation;
using shell::Reply;

constexpr auto kTargetWait = std::chrono::seconds(2);

bool ascii_code(std::string_view s, std::size_t max) {
  if (s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The shortcut as pages receive it, its members in this order.
nlohmann::ordered_json document_of(const Book& b) {
  if (!b.key) return nullptr;
  return nlohmann::ordered_json{{"kind", b.key->kind}, {"code", b.key->code},   {"ctrl", b.key->ctrl}, {"alt", b.key->alt},
              {"shift", b.key->shift}, {"meta", b.key->meta}, {"esc", !b.esc_windows.empty()}};
}

Result<Reply> browser_dictation_key(const Invocation& call) {
  std::optional<DictationKey> key;
  // The key may be left out, but a bytes payload has no keys to read at all.
  if (call.raw) return fail(args::bytes_payload(call.name, "key"));
  if (auto repeat = args::repeat_in(call, "key")) return fail(std::move(*repeat));
  if (call.args.is_object())
    if (auto it = call.args.find("key"); it != call.args.end() && !it->is_null()) {
      auto read = read_key(*it);
      if (!read) return fail(args::invalid(call.name, "key", read.error()));
      if (!read->valid()) return fail("not a dictation shortcut");
      key = std::move(*read);
    }
  auto& app = *call.app;
  // A host without the browser (a bare interface in a test) has no pages to tell.
  auto st = app.try_state<BrowserState>();
  if (!st) return json(nullptr);
  std::optional<nlohmann::ordered_json> changed;
  {
    auto lock = st->lock();
    changed = st->inner().dictation.set(call.window, std::move(key));
  }
  if (changed) push_all(app, std::move(*changed));
  return json(nullptr);
}

Result<Reply> browser_dictation_target(const Invocation& call) {
  auto tab = TRY(args::required<std::string>(call, "tab"));
  // The sign-in pop-up the user is typing in, when there is one, else the tab itself.
  auto answer = TRY(page_call_in(*call.app, {CallTarget::ActivePopup}, tab, "dictationTarget", json::object(), kTargetWait));
  auto parsed = kivo::json::parse_or_discarded(answer);
  auto target = target_of(parsed);
  if (!target) return json(nullptr);
  nlohmann::ordered_json out{{"prev", target->prev}, {"frame", target->frame}};
  return shell::ordered_reply(out);
}

Result<Reply> browser_dictation_insert(const Invocation& call) {
  auto tab = TRY(args::required<std::string>(call, "tab"));
  auto text = TRY(args::required<std::string>(call, "text"));
  auto since = TRY(args::required<std::uint64_t>(call, "since"));
  // Nothing to type, or more than a dictation ever gives: nothing is looked up.
  constexpr std::size_t kMaxText = 256 * 1024;
  if (text.empty() || text.size() > kMaxText) return json(false);
  // The check is the main thread's (the pop-ups and views are its own); it answers from there.
  return answer_on_main(call, [&app = *call.app, tab, since]() -> Result<Reply> {
    // Text dictated into a sign-in pop-up the user is in is not the tab's.
    if (host::popup_active(tab)) return json(false);
    std::uint64_t started = 0;
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto it = st.inner().tabs.find(tab);
      if (it == st.inner().tabs.end()) return fail("the tab is gone");
      started = it->second.load_started_at;
    }
    if (started > since) return json(false);
    if (!host::window_of(tab)) return fail("no tab " + tab);
    // This platform gives the page no trusted typing: the interface copies the text instead.
    return json(false);
  });
}

}  // namespace

bool DictationKey::valid() const {
  if (kind == "chord") return code.empty();
  if (kind == "key" || kind == "lone") return !code.empty() && ascii_code(code, 32);
  return false;
}

// {kind, code, ctrl, alt, shift, meta, esc?}, or the same values in an array of six or seven.
Result<DictationKey> read_key(const json& v) {
  if (!v.is_object() && !v.is_array()) return fail(args::invalid_type(v, "a dictation shortcut"));
  auto m = TRY(fields::Members::of(v, "struct DictationKey", {"kind", "code", "ctrl", "alt", "shift", "meta", "esc"}, 6));
  DictationKey k;
  k.kind = TRY(m.req_str(0));
  k.code = TRY(m.req_str(1));
  k.ctrl = TRY(m.req_bool(2));
  k.alt = TRY(m.req_bool(3));
  k.shift = TRY(m.req_bool(4));
  k.meta = TRY(m.req_bool(5));
  k.esc = TRY(m.opt_bool(6));
  return k;
}

std::optional<nlohmann::ordered_json> Book::set(const std::string& window, std::optional<DictationKey> k) {
  if (k && k->esc) esc_windows.insert(window);
  else esc_windows.erase(window);
  key = std::move(k);
  return update();
}

std::optional<nlohmann::ordered_json> Book::update() {
  auto doc = document_of(*this);
  if (doc == sent) return std::nullopt;
  sent = doc;
  return doc;
}

std::optional<nlohmann::ordered_json> Book::release(const std::string& window) {
  if (esc_windows.erase(window) == 0) return std::nullopt;
  return update();
}

json PageKey::to_json() const {
  return json{{"e", e},       {"code", code}, {"key", key},   {"letter", letter}, {"ctrl", ctrl},
              {"alt", alt},   {"shift", shift}, {"meta", meta}, {"repeat", repeat}};
}

std::optional<PageKey> read_page_key(const json& f) {
  if (!f.is_object()) return std::nullopt;
  auto e = f.find("e");
  if (e == f.end() || !e->is_string()) return std::nullopt;
  PageKey k;
  k.e = e->get<std::string>();
  auto text = [&](const char* name, std::string& out) {
    auto it = f.find(name);
    if (it == f.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* name, bool& out) {
    auto it = f.find(name);
    if (it == f.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!text("code", k.code) || !text("key", k.key)) return std::nullopt;
  if (!flag("letter", k.letter) || !flag("ctrl", k.ctrl) || !flag("alt", k.alt) || !flag("shift", k.shift) ||
      !flag("meta", k.meta) || !flag("repeat", k.repeat))
    return std::nullopt;
  return k;
}

bool relayable(const PageKey& k) {
  if (k.e != "up" && k.e != "down" && k.e != "blur") return false;
  if (!ascii_code(k.code, 32)) return false;
  static const std::array<std::string_view, 6> names = {"", "Alt", "Meta", "Shift", "Escape", "Control"};
  return std::find(names.begin(), names.end(), std::string_view(k.key)) != names.end();
}

std::optional<Target> target_of(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto editable = answer.find("editable");
  if (editable == answer.end() || !editable->is_boolean() || !editable->get<bool>()) return std::nullopt;
  Target t;
  if (auto p = answer.find("prev"); p != answer.end() && p->is_string()) {
    t.prev = std::string(text::first_chars(p->get_ref<const std::string&>(), 1));
  }
  if (auto fr = answer.find("frame"); fr != answer.end() && fr->is_boolean()) t.frame = fr->get<bool>();
  return t;
}

std::string push_script(const std::string& nonce, const nlohmann::ordered_json& doc) {
  return devtools::push_script(nonce, "dictationKey",
                               doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void push(shell::App& app, std::vector<std::pair<std::string, std::string>> tabs, nlohmann::ordered_json doc) {
  (void)app;
  if (tabs.empty()) return;
  std::vector<std::pair<std::string, std::string>> scripts;
  scripts.reserve(tabs.size());
  for (const auto& [id, nonce] : tabs) scripts.emplace_back(id, push_script(nonce, doc));
  shell::post([scripts = std::move(scripts)] {
    for (const auto& [id, script] : scripts) {
      // A tab asleep has no view and fails here; its page says hello when it wakes.
      (void)host::call_function(id, true, script, json::object(), nullptr);
      // Its sign-in pop-ups are pages of the tab too.
      host::call_in_popups(id, script, json::object());
    }
  });
}

void push_all(shell::App& app, nlohmann::ordered_json doc) {
  std::vector<std::pair<std::string, std::string>> tabs;
  {
    auto& st = state(app);
    auto lock = st.lock();
    for (const auto& id : st.inner().order)
      if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end()) tabs.emplace_back(id, it->second.nonce);
  }
  push(app, std::move(tabs), std::move(doc));
}

void on_hello(shell::App& app, const std::string& tab, bool popup) {
  std::string nonce;
  nlohmann::ordered_json doc;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(tab);
    if (it == st.inner().tabs.end()) return;
    doc = st.inner().dictation.current();
    nonce = it->second.nonce;
  }
  // The document that said hello gets the current shortcut, null included: the tab's own
  // page, or its sign-in pop-up, which shares the tab's channel.
  shell::post([tab, popup, script = push_script(nonce, doc)] {
    if (popup) host::call_in_popups(tab, script, json::object());
    else (void)host::call_function(tab, true, script, json::object(), nullptr);
  });
}

void on_key(shell::App& app, const std::string& tab, const PageKey& key) {
  if (!relayable(key)) return;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (st.inner().dictation.current().is_null()) return;
  }
  auto info = tab_info(app, tab);
  if (!info) return;
  app.emit_to(info->window, "browser:dictation-key", json{{"tab", tab}, {"key", key.to_json()}});
}

void release_window(shell::App& app, const std::string& label) {
  auto st = app.try_state<BrowserState>();
  if (!st) return;
  std::optional<nlohmann::ordered_json> changed;
  {
    auto lock = st->lock();
    changed = st->inner().dictation.release(label);
  }
  if (changed) push_all(app, std::move(*changed));
}

// The caret question waits up to 2 s for the page's answer, a wait that belongs on the
// blocking pool; setting the shortcut and the insert check wait for nothing.
void commands(shell::CommandTable& t) {
  t.insert({"browser_dictation_key", {browser_dictation_key, shell::Place::Task}});
  t.insert({"browser_dictation_target", {browser_dictation_target, shell::Place::Blocking}});
  t.insert({"browser_dictation_insert", {browser_dictation_insert, shell::Place::Task}});
}

}  // namespace kivo::browser::dictation
