#include "browser/webkit/host.hpp"

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <system_error>

#include "platform/diag.hpp"
#include "platform/glib.hpp"

namespace kivo::browser::webkit {
namespace {

// The context goes before the data manager it was made with (members end in reverse order).
struct ContextEntry {
  glib::GPtr<WebKitWebsiteDataManager> manager;
  glib::GPtr<WebKitWebContext> context;
};

std::map<std::string, std::unique_ptr<ContextEntry>>& contexts() {
  static auto* m = new std::map<std::string, std::unique_ptr<ContextEntry>>();
  return *m;
}

std::map<std::string, WebKitWebView*>& views() {
  static auto* m = new std::map<std::string, WebKitWebView*>();
  return *m;
}

}  // namespace

std::shared_ptr<WebKitWebContext> private_context() {
  auto entry = std::make_shared<ContextEntry>();
  entry->manager = glib::GPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  entry->context =
      glib::GPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(entry->manager.get()));
  webkit_web_context_set_favicon_database_directory(entry->context.get(), nullptr);
  auto* ctx = entry->context.get();
  return std::shared_ptr<WebKitWebContext>(std::move(entry), ctx);
}

WebKitWebContext* context_for(const model::Container& c) {
  auto& all = contexts();
  if (auto it = all.find(c.key); it != all.end()) return it->second->context.get();
  auto entry = std::make_unique<ContextEntry>();
  // A stored session always has its own folder; one without would put the engine's files in
  // the process's working folder, so it is kept in memory instead.
  const bool in_memory = c.ephemeral || c.dir.empty();
  if (!c.ephemeral && c.dir.empty()) diag::warn("browser: the session {} has no folder: its data is kept in memory", c.key);
  if (in_memory) {
    entry->manager = glib::GPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    std::error_code ec;
    std::filesystem::create_directories(c.dir, ec);
    std::filesystem::permissions(c.dir, std::filesystem::perms::owner_all, ec);
    auto data = (c.dir / "data").string();
    auto cache = (c.dir / "cache").string();
    entry->manager = glib::GPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  entry->context =
      glib::GPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(entry->manager.get()));
  // The engine keeps each site's icon, which the tabs show as pictures of their own: the
  // interface never loads an icon from a site. An ephemeral context keeps them in memory.
  auto icons = in_memory ? std::string() : (c.dir / "icons").string();
  webkit_web_context_set_favicon_database_directory(entry->context.get(), in_memory ? nullptr : icons.c_str());
  if (!in_memory) {
    // Cookies persist only with the cookie manager's own SQLite storage set.
    auto cookies = (c.dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(entry->context.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  auto* ctx = entry->context.get();
  all.emplace(c.key, std::move(entry));
  return ctx;
}

void drop_context(const std::string& key) { contexts().erase(key); }

bool rename_context(const std::string& from, const std::string& to) {
  auto& all = contexts();
  auto it = all.find(from);
  if (it == all.end() || all.count(to)) return false;
  auto entry = std::move(it->second);
  all.erase(it);
  all.emplace(to, std::move(entry));
  return true;
}

namespace {
// Empties everything a data manager keeps; `done` hears whether the engine managed it.
void clear_manager(WebKitWebsiteDataManager* manager, std::function<void(bool)> done) {
  auto* holder = new std::function<void(bool)>(std::move(done));
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> cb(static_cast<std::function<void(bool)>*>(data));
        glib::Error error;
        bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
        (*cb)(ok);
      },
      holder);
}
}  // namespace

void clear_context(const std::string& key, std::function<void(bool)> done) {
  auto it = contexts().find(key);
  if (it == contexts().end()) return done(false);
  clear_manager(it->second->manager.get(), std::move(done));
}

void clear_view_data(WebKitWebView* view, std::function<void(bool)> done) {
  // The view's own context: a tab of an ephemeral container holds one of its own, in no
  // registry, so its data is reached through the view and not by the container's key.
  auto* manager = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  if (!manager) return done(false);
  clear_manager(manager, std::move(done));
}

void register_view(const std::string& tab, WebKitWebView* view) { views()[tab] = view; }
void unregister_view(const std::string& tab) { views().erase(tab); }
WebKitWebView* view_of(const std::string& tab) {
  auto it = views().find(tab);
  return it == views().end() ? nullptr : it->second;
}

std::vector<std::string> registered_tabs() {
  std::vector<std::string> out;
  out.reserve(views().size());
  for (const auto& [id, view] : views()) out.push_back(id);
  return out;
}

std::vector<std::string> live_tabs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (views().count(id)) out.push_back(id);
  return out;
}

}  // namespace kivo::browser::webkit
