// The window key book: per application window the shortcuts its interface keeps while a page
// has the keyboard, and the copies of it that the window's pages hold. Hard keys are taken by
// the view's own key handler before the page sees them; soft keys reach the page first and
// come back as the page's "winKey" report when the page left them alone.
#include "browser/devtools/devtools.hpp"
#include "browser/page_tools.hpp"
#include "browser/webkit/views.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser::window_keys {

using json = nlohmann::json;

std::string push_script(const std::string& nonce, const nlohmann::ordered_json& table) {
  return devtools::push_script(nonce, "windowKeys",
                               table.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool Book::set(const std::string& window, std::vector<WinKey> keys) {
  auto it = tables.find(window);
  if (it != tables.end() && it->second == keys) return false;
  tables[window] = std::move(keys);
  return true;
}

nlohmann::ordered_json Book::table(const std::string& window) const {
  auto out = nlohmann::ordered_json::array();
  auto it = tables.find(window);
  if (it == tables.end()) return out;
  for (const auto& k : it->second)
    out.push_back(nlohmann::ordered_json{{"code", k.code}, {"ctrl", k.ctrl}, {"alt", k.alt}, {"shift", k.shift}, {"meta", k.meta},
                   {"k", k.k}, {"soft", k.soft}});
  return out;
}

bool Book::knows(const std::string& window, const std::string& k) const {
  auto it = tables.find(window);
  if (it == tables.end()) return false;
  for (const auto& e : it->second)
    if (e.k == k) return true;
  return false;
}

std::optional<std::string> Book::hard_key(const std::string& window, const host::Chord& chord) const {
  auto it = tables.find(window);
  if (it == tables.end()) return std::nullopt;
  return match(it->second, chord);
}

bool store(shell::App& app, const std::string& window, std::vector<WinKey> keys) {
  nlohmann::ordered_json table;
  std::vector<std::pair<std::string, std::string>> tabs;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    if (!in.window_keys.set(window, std::move(keys))) return false;
    table = in.window_keys.table(window);
    tabs = browser::window_tabs(in, window);
  }
  push(std::move(tabs), std::move(table));
  return true;
}

std::optional<std::string> hard_key(shell::App& app, const std::string& window, const host::Chord& chord) {
  auto st = app.try_state<BrowserState>();
  if (!st) return std::nullopt;
  auto lock = st->lock();
  return st->inner().window_keys.hard_key(window, chord);
}

void on_key(shell::App& app, const std::string& tab, const std::string& k) {
  auto info = tab_info(app, tab);
  if (!info) return;
  {
    // A page cannot announce a key its window does not have.
    auto& st = state(app);
    auto lock = st.lock();
    if (!st.inner().window_keys.knows(info->window, k)) return;
  }
  app.emit_to_ordered(info->window, "browser:window-key",
                      nlohmann::ordered_json{{"tab", tab}, {"key", k}, {"window", info->window}});
}

void push(std::vector<std::pair<std::string, std::string>> tabs, nlohmann::ordered_json table) {
  if (tabs.empty()) return;
  std::vector<std::pair<std::string, std::string>> scripts;
  scripts.reserve(tabs.size());
  for (const auto& [id, nonce] : tabs) scripts.emplace_back(id, push_script(nonce, table));
  shell::post([scripts = std::move(scripts)] {
    for (const auto& [id, script] : scripts) {
      // A tab asleep has no view and fails here; its page says hello when it wakes.
      (void)host::call_function(id, true, script, json::object(), nullptr);
    }
  });
}

void push_tab(shell::App& app, const std::string& tab) {
  nlohmann::ordered_json table;
  std::vector<std::pair<std::string, std::string>> target;
  {
    auto st = app.try_state<BrowserState>();
    if (!st) return;
    auto lock = st->lock();
    auto& in = st->inner();
    auto it = in.tabs.find(tab);
    if (it == in.tabs.end()) return;
    target.emplace_back(tab, it->second.nonce);
    table = in.window_keys.table(it->second.info.window);
  }
  push(std::move(target), std::move(table));
}

}  // namespace kivo::browser::window_keys
