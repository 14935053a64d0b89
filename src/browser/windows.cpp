#include "browser/windows.hpp"

#include "browser/external.hpp"
#include "browser/links.hpp"
#include "browser/tabs.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser {
namespace {

using nlohmann::json;

bool blank(const std::string& url) { return url.empty() || url == "about:blank"; }

// An http(s) address without a user name or password.
bool web_address(const std::string& url) {
  auto u = url::parse(url);
  return u && (u->scheme == "http" || u->scheme == "https") && u->username.empty() && u->password.empty();
}

bool identity_page(const std::string& url) {
  auto hooks = webapp_hooks_now();
  return hooks.is_identity && hooks.is_identity(url);
}

}  // namespace

WindowMode tab_new_window(const std::string& url, bool sized, bool gesture, bool identity) {
  if (identity) return WindowMode::Popup;
  if (!gesture) return blank(url) ? WindowMode::BlankPopup : WindowMode::Blocked;
  if (!sized) return WindowMode::Tab;
  return web_address(url) || blank(url) ? WindowMode::Popup : WindowMode::Tab;
}

bool gesture_recent(std::uint64_t at, std::uint64_t now) { return at > 0 && at <= now && now - at <= kGestureWindowMs; }

bool recent_gesture(shell::App& app, const std::string& tab) {
  auto& st = state(app);
  auto now = now_ms();
  auto lock = st.lock();
  auto it = st.inner().tabs.find(tab);
  return it != st.inner().tabs.end() && gesture_recent(it->second.gesture_at, now);
}

void note_blocked_window(Inner& in, const std::string& tab, const std::string& url, std::uint64_t now) {
  for (auto it = in.blocked_windows.begin(); it != in.blocked_windows.end();) {
    std::erase_if(it->second, [&](const BlockedWindow& b) { return (b.at > now ? 0 : now - b.at) >= kBlockedLifeMs; });
    it = it->second.empty() ? in.blocked_windows.erase(it) : std::next(it);
  }
  auto& list = in.blocked_windows[tab];
  list.push_back({now, url});
  if (list.size() > kBlockedPerTab) list.erase(list.begin());
}

std::vector<std::string> blocked_windows_since(shell::App& app, const std::string& tab, std::uint64_t since) {
  auto& st = state(app);
  auto lock = st.lock();
  std::vector<std::string> out;
  if (auto it = st.inner().blocked_windows.find(tab); it != st.inner().blocked_windows.end())
    for (const auto& b : it->second)
      if (b.at >= since) out.push_back(b.url);
  return out;
}

host::WindowAnswer route_tab_window_open(shell::App& app, const std::string& tab, const std::string& url,
                                         const host::WindowFeatures& features) {
  if (external::app_scheme(url)) {
    on_window_open(app, tab, url);
    return host::WindowAnswer::Refuse;
  }
  auto info = tab_info(app, tab);
  if (!info) return host::WindowAnswer::Refuse;
  // A window that names its size is a pop-up; one without is decided when its page is ready
  // (the engine tells the features only then, so a request from a view comes without).
  bool sized = features.size.has_value();
  auto mode = tab_new_window(url, sized, recent_gesture(app, tab), identity_page(url));
  auto& st = state(app);
  auto now = now_ms();
  if (mode == WindowMode::Blocked) {
    // What is kept (agents read it back) and shown carries no password.
    auto shown = guard::without_password(url).value_or(url);
    {
      auto lock = st.lock();
      note_blocked_window(st.inner(), tab, shown, now);
    }
    auto hook = info->session.kind == model::SessionSpec::Kind::App ? webapp_hooks_now().window_blocked : nullptr;
    if (hook) hook(app, *info, url);
    else app.emit_to(info->window, "browser:window-blocked", json{{"tab", tab}, {"url", shown}});
    return host::WindowAnswer::Refuse;
  }
  // The windows a tab's page opens count with the web apps' own, under a key of the tab's;
  // one past the allowance is refused without a word.
  auto allow = webapp_hooks_now().allow_open;
  if (allow && !allow(app, "tab:" + tab)) return host::WindowAnswer::Refuse;
  if (mode == WindowMode::Popup) return host::WindowAnswer::Popup;
  if (mode == WindowMode::BlankPopup) return host::WindowAnswer::BlankPopup;
  // A tab asked for with a size, or for what is no web address, opens as a tab at once.
  if (sized || !web_address(url)) {
    on_window_open(app, tab, url);
    return host::WindowAnswer::Refuse;
  }
  return host::WindowAnswer::UnlessPlain;
}

// The new tab is placed after the opener; `front` asks to show it at once, which a tab an
// agent drives never does by itself.
void on_window_open(shell::App& app, const std::string& tab, const std::string& url, bool front) {
  if (external::app_scheme(url)) {
    (void)external::on_blocked(app, tab, url);
    return;
  }
  auto info = tab_info(app, tab);
  if (!info) return;
  // The user's click is known to the page's reports as any other (an agent's is not).
  bool gesture = recent_gesture(app, tab);
  bool in_scope = !info->scope || info->scope->contains(url);
  bool shown = front && !info->agent.active;
  runtime::spawn_blocking([&app, tab, url, opener = *info, gesture, in_scope, shown, job = state(app).job()] {
    if (!in_scope) {
      (void)open_link(app, url, "default", "page", std::nullopt, opener.window);
      return;
    }
    OpenRequest req;
    req.url = url;
    req.session = opener.session;
    req.window = opener.window;
    req.opened_by = "page";
    req.scope = opener.scope;
    req.chromeless = opener.chromeless;
    req.user_gesture = gesture;
    req.user_activated = gesture;
    auto opened = open_tab(app, req);
    if (!opened) return;
    // The new tab's first load counts as the user's when the user asked for it.
    if (gesture) update_tab(app, opened->id, [](TabRec& rec) { rec.user_load_at = rec.user_load_mark = now_ms(); });
    app.emit("browser:open", json{{"openerTab", tab}, {"reveal", false}, {"select", shown}, {"tab", opened->to_json()}});
  });
}

}  // namespace kivo::browser
