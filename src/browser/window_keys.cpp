// The window key book: per application window the shortcuts its interface keeps while a page
// has the keyboard, and the copies of it that the window's pages hold. Hard keys are taken by
// the view's own key handler before the page sees them; soft keys reach the page first and
// come back as the page's "winKey" report when the page left them alone.
#include <mutex>

#include "browser/page_tools.hpp"
#include "browser/webkit/views.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser::window_keys {
namespace {

using json = nlohmann::json;

// The page's own dispatcher, called with the tab's nonce; nobody waits for its answer.
constexpr const char* kPushBody =
    "return window.__kivoagent && window.__kivoagent(nonce, 0, 'windowKeys', JSON.parse(table));";

struct Shared {
  std::mutex mutex;
  Book book;
};
Shared& shared() {
  static auto* s = new Shared();
  return *s;
}

// The open tabs of one window (or the one tab given), with their nonces, in the tab map's order.
std::vector<std::pair<std::string, std::string>> targets(shell::App& app, const std::string& window,
                                                         const std::string* only) {
  std::vector<std::pair<std::string, std::string>> out;
  auto st = app.try_state<BrowserState>();
  if (!st) return out;
  auto lock = st->lock();
  for (const auto& id : st->inner().order) {
    if (only && id != *only) continue;
    auto it = st->inner().tabs.find(id);
    if (it == st->inner().tabs.end() || it->second.info.window != window) continue;
    out.emplace_back(id, it->second.nonce);
  }
  return out;
}

}  // namespace

bool Book::set(const std::string& window, std::vector<WinKey> keys) {
  auto it = tables.find(window);
  if (it != tables.end() && it->second == keys) return false;
  tables[window] = std::move(keys);
  return true;
}

json Book::table(const std::string& window) const {
  json out = json::array();
  auto it = tables.find(window);
  if (it == tables.end()) return out;
  for (const auto& k : it->second)
    out.push_back({{"code", k.code}, {"ctrl", k.ctrl}, {"alt", k.alt}, {"shift", k.shift}, {"meta", k.meta},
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
  json table;
  {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.book.set(window, std::move(keys))) return false;
    table = s.book.table(window);
  }
  push(targets(app, window, nullptr), std::move(table));
  return true;
}

std::optional<std::string> hard_key(const std::string& window, const host::Chord& chord) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.book.hard_key(window, chord);
}

bool knows(const std::string& window, const std::string& k) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.book.knows(window, k);
}

void forget(const std::string& window) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.book.tables.erase(window);
}

void push(std::vector<std::pair<std::string, std::string>> tabs, json table) {
  if (tabs.empty()) return;
  shell::post([tabs = std::move(tabs), text = table.dump()] {
    for (const auto& [id, nonce] : tabs) {
      // A tab asleep has no view and fails here; its page says hello when it wakes.
      (void)host::call_function(id, true, kPushBody, json{{"nonce", nonce}, {"table", text}}, nullptr);
    }
  });
}

void push_tab(shell::App& app, const std::string& tab) {
  auto info = tab_info(app, tab);
  if (!info) return;
  json table;
  {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    table = s.book.table(info->window);
  }
  push(targets(app, info->window, &tab), std::move(table));
}

}  // namespace kivo::browser::window_keys
