// Windows asked for by the pages of a web app's tab: sign-in windows open beside the app as
// pop-ups that keep their opener, pages of the app may do so too, other addresses leave the
// app for the browser, and windows opened without the user's gesture are blocked unless they
// are one of the first two.
#include <chrono>

#include "browser/external.hpp"
#include "browser/windows.hpp"
#include "platform/shell/main_thread.hpp"
#include "webapps/bridge.hpp"
#include "webapps/model.hpp"
#include "webapps/running.hpp"

namespace kivo::webapps {
namespace {

using browser::host::WindowAnswer;

std::uint64_t now_ms() {
  auto t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return t.count() < 0 ? 0 : static_cast<std::uint64_t>(t.count());
}

}  // namespace

bool in_scopes(const std::string& url, const std::vector<std::string>& scopes) {
  if (scopes.empty()) return false;
  if (model::in_scope(url, scopes.front())) return true;
  for (std::size_t i = 1; i < scopes.size(); i++)
    if (model::pattern_match(url, scopes[i])) return true;
  return false;
}

void close_popups_of(const std::string& tab) {
  shell::post([tab] { browser::host::close_popups_of(tab); });
}

WindowAnswer route_window_open(shell::App& app, const std::string& tab, const TabMode& mode, const std::string& url) {
  if (browser::external::app_scheme(url)) {
    (void)browser::external::on_blocked(app, tab, url);
    return WindowAnswer::Refuse;
  }
  bool blank = url.empty() || url == "about:blank";
  bool scoped = in_scopes(url, mode.scopes);
  bool identity = model::is_identity_url(url);
  bool trusted = browser::recent_gesture(app, tab) || (model::web_url(url) && (scoped || identity));
  if (!trusted) {
    // A blank window filled by script is how sign-in libraries open theirs.
    if (blank) return allow_open(app, mode.app) ? WindowAnswer::BlankPopup : WindowAnswer::Refuse;
    {
      auto& st = browser::state(app);
      auto lock = st.lock();
      browser::note_blocked_window(st.inner(), tab, url, now_ms());
    }
    app.emit("webapps:window-blocked",
             nlohmann::json{{"app", mode.app}, {"name", mode.label}, {"tab", tab}, {"url", url}});
    return WindowAnswer::Refuse;
  }
  if (!allow_open(app, mode.app)) return WindowAnswer::Refuse;
  if (blank || identity) return WindowAnswer::Popup;
  if (!scoped) {
    open_external(app, tab, mode.label, url);
    return WindowAnswer::Refuse;
  }
  // A page of the app: a pop-up when it asked for a window of its own, else the app's tab
  // goes there itself.
  return WindowAnswer::UnlessPlain;
}

}  // namespace kivo::webapps
