// An agent's cookie writes in the engine's own store: the cookie manager of the tab view's
// website data, so HttpOnly cookies, which no page script reaches, are written as well.
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>

#include "browser/devtools/devtools.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/host.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser::devtools {
namespace {

constexpr auto kStoreWait = std::chrono::seconds(10);
constexpr const char* kNoView = "the tab has no page open (wake it with browser.wake, then try again)";

// One engine request's end: every finished step counts down; the first failure is kept.
struct Steps {
  // Set to the number of requests before the first one starts. With three cookies and a failure on
  // the second, it goes 3, 2, 1, 0; the second's error is kept and the promise is set once, at 0.
  std::size_t left = 0;
  std::string error;
  std::promise<Status> done;
  void finish(std::string failure) {
    if (error.empty()) error = std::move(failure);
    if (--left > 0) return;
    done.set_value(error.empty() ? Status{} : Status(fail(error)));
  }
};

// Called on the main thread, where the view lives. The manager belongs to the view's data manager,
// so callers must not release it.
WebKitCookieManager* manager_of(const std::string& tab) {
  auto* view = webkit::view_of(tab);
  if (!view) return nullptr;
  return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
}

// The caller owns the cookie returned and must free it. The age of -1 makes it a session cookie,
// which it stays unless an expiry is set below.
SoupCookie* soup_of(const StoreCookie& c) {
  auto* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), -1);
  if (c.expires) {
    auto* at = g_date_time_new_from_unix_utc(static_cast<gint64>(*c.expires));
    // A time outside the range GLib can represent gives null, and the cookie then keeps no expiry.
    if (at) {
      soup_cookie_set_expires(cookie, at);
      g_date_time_unref(at);
    }
  }
  soup_cookie_set_secure(cookie, c.secure);
  soup_cookie_set_http_only(cookie, c.http_only);
  auto policy = !c.same_site ? SOUP_SAME_SITE_POLICY_NONE
                : *c.same_site == "strict" ? SOUP_SAME_SITE_POLICY_STRICT
                                           : SOUP_SAME_SITE_POLICY_LAX;
  soup_cookie_set_same_site_policy(cookie, policy);
  return cookie;
}

// The data is a heap-held shared pointer made for this one request, deleted here at the end. It
// keeps the steps alive even when the waiting caller has given up.
void on_added(GObject* source, GAsyncResult* result, gpointer data) {
  auto* steps = static_cast<std::shared_ptr<Steps>*>(data);
  GError* error = nullptr;
  std::string failure;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error))
    failure = fmt::format("the engine did not store the cookie ({})", error ? error->message : "no reason given");
  if (error) g_error_free(error);
  (*steps)->finish(std::move(failure));
  delete steps;
}

// Blocks the calling thread, so it must not run on the main thread, whose loop delivers the
// completions. A timeout does not undo the writes: they may still finish later.
Status wait_for(std::future<Status>& done) {
  if (done.wait_for(kStoreWait) != std::future_status::ready) return fail("the engine did not answer the cookie write");
  return done.get();
}

// The cookies of the tab's address called `name`, deleted; `on_end` hears how many.
struct Deletion {
  std::string name;
  std::promise<Result<std::uint64_t>> done;
  std::size_t left = 0;
  std::uint64_t deleted = 0;
};

void on_deleted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* d = static_cast<std::shared_ptr<Deletion>*>(data);
  // A failed deletion is not counted but still lowers what is left, so three matches with one
  // failure answer 2.
  if (webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr)) (*d)->deleted++;
  if (--(*d)->left == 0) (*d)->done.set_value((*d)->deleted);
  delete d;
}

void on_listed(GObject* source, GAsyncResult* result, gpointer data) {
  auto* d = static_cast<std::shared_ptr<Deletion>*>(data);
  auto* manager = WEBKIT_COOKIE_MANAGER(source);
  GError* error = nullptr;
  GList* cookies = webkit_cookie_manager_get_cookies_finish(manager, result, &error);
  if (error) {
    (*d)->done.set_value(fail(fmt::format("the engine did not list the site's cookies ({})", error->message)));
    g_error_free(error);
    delete d;
    return;
  }
  // Matches are gathered before a deletion starts, because the number left must be known first.
  // Several can share the name, with different paths or domains.
  std::vector<SoupCookie*> named;
  for (GList* l = cookies; l; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    if ((*d)->name == soup_cookie_get_name(c)) named.push_back(c);
  }
  (*d)->left = named.size();
  // Without a match no deletion callback would run, so the answer of 0 has to be given here.
  if (named.empty()) (*d)->done.set_value(std::uint64_t{0});
  // Each request gets its own shared pointer, which on_deleted frees; the one passed to this
  // callback is deleted below.
  for (auto* c : named) webkit_cookie_manager_delete_cookie(manager, c, nullptr, on_deleted, new std::shared_ptr<Deletion>(*d));
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  delete d;
}

}  // namespace

Status store_set(shell::App& app, const std::string& tab, const std::vector<StoreCookie>& cookies) {
  // Nothing to write needs no store.
  if (cookies.empty()) return {};
  if (!tab_info(app, tab)) return fail("no tab " + tab);
  auto steps = std::make_shared<Steps>();
  // The empty list was answered above, since with no step to finish the promise would never be
  // set.
  steps->left = cookies.size();
  auto done = steps->done.get_future();
  TRY_VOID(shell::try_call_on_main([&]() -> Status {
    auto* manager = manager_of(tab);
    if (!manager) return fail(kNoView);
    for (const auto& c : cookies) {
      auto* cookie = soup_of(c);
      webkit_cookie_manager_add_cookie(manager, cookie, nullptr, on_added, new std::shared_ptr<Steps>(steps));
      // The engine takes its own copy of the cookie, so this one is freed at once.
      soup_cookie_free(cookie);
    }
    return {};
  }));
  return wait_for(done);
}

// Runs as a chain: the main thread asks for the cookies that apply to the tab's recorded address,
// on_listed picks those with the name, and on_deleted sets the answer after the last one.
Result<std::uint64_t> store_delete(shell::App& app, const std::string& tab, const std::string& name) {
  auto info = tab_info(app, tab);
  if (!info) return fail("no tab " + tab);
  auto d = std::make_shared<Deletion>();
  d->name = name;
  auto done = d->done.get_future();
  TRY_VOID(shell::try_call_on_main([&]() -> Status {
    auto* manager = manager_of(tab);
    if (!manager) return fail(kNoView);
    webkit_cookie_manager_get_cookies(manager, info->url.c_str(), nullptr, on_listed, new std::shared_ptr<Deletion>(d));
    return {};
  }));
  if (done.wait_for(kStoreWait) != std::future_status::ready) return fail("the engine did not answer the cookie delete");
  return done.get();
}

}  // namespace kivo::browser::devtools
