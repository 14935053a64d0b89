// WebDriver automation: behind `--automation` the interface's web context allows an
// automation session, which drives the main window's view.
#include <atomic>
#include <cstdio>

#include "platform/shell/internal.hpp"
#include "platform/glib.hpp"

namespace kivo::shell {
namespace impl {
namespace {

std::atomic<bool> g_automation{false};

// Picks the view a session drives: the window labelled "main", else the first in the map's order,
// or null when there are no windows.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  auto it = app->windows_.find("main");
  if (it == app->windows_.end()) {
    if (app->windows_.empty()) return nullptr;
    it = app->windows_.begin();
  }
  return it->second->view_;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  glib::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(),
                                   app->ctx_.product_name.empty() ? "kivo" : app->ctx_.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // `sscanf` returns how many numbers it read: "2.5" gives 2 and leaves `micro` at 0, while "dev"
  // gives 0 and no version is set.
  if (std::sscanf(app->ctx_.version.c_str(), "%u.%u.%u", &major, &minor, &micro) >= 1)
    webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_create_view), app);
}

}  // namespace

// Does not look at `g_automation`; the decision is the caller's. Both handlers get `this` as a
// plain pointer that keeps nothing alive, so the object must outlive the signals.
void AppImpl::allow_automation() {
  webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
  g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&on_automation_started), this);
}

}  // namespace impl

// Only stores the flag: a context already allowed stays so.
void set_automation(bool on) { impl::g_automation.store(on); }
bool automation() { return impl::g_automation.load(); }

}  // namespace kivo::shell
