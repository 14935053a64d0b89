#pragma once
// The page side of installed web apps: the scripts their pages carry, and the messages those
// scripts post on the tab's channel (badges, notifications, theme colours, links, closing
// sign-in pop-ups, find keys), checked against the tab's nonce before anything reads them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "browser/model.hpp"
#include "platform/shell/shell.hpp"
#include "webapps/model.hpp"
#include "webapps/running.hpp"

namespace kivo::webapps {

// One message of a web app's page script, read strictly: a key given twice or a value of
// another type makes the whole text unreadable.
struct PageMsg {
  std::string t, n, op;
  std::optional<std::string> url;
  bool force = false;
  std::optional<std::uint32_t> count;
  bool flag = false;
  bool clear = false;
  std::optional<std::string> title, body, tag, color, href, k;
  static std::optional<PageMsg> read(std::string_view text);
};

// The page's own (application-world) script and the page-world part for a tab of the mode,
// with the tab's nonce filled in.
std::pair<std::string, std::string> app_script(const TabMode& mode, const std::string& nonce);

// Takes a text of a tab's channel: true when it was a web app's message (handled or
// dropped), false when the browser should handle it.
bool on_page_message(shell::App& app, const std::string& tab, std::string_view text);

// The app's allowance of windows and links it opens: six in a window of ten seconds per key
// (an app id); every attempt counts.
bool allow_open(shell::App& app, const std::string& key);
// The same at the time `now` (ms since the epoch): the window begins with an attempt and a
// new one begins with the first attempt more than 10,000 ms after it.
bool allow_open(shell::App& app, const std::string& key, std::uint64_t now);
// Hands an address out of the app: to another application, or as a link the browser's
// settings place (a browser tab in the opener's window, or the system browser).
void open_external(shell::App& app, const std::string& tab, const std::string& label, const std::string& address);

// The blocked window of an app tab, announced as "webapps:window-blocked".
void on_window_blocked(shell::App& app, const browser::model::TabInfo& tab, const std::string& url);

}  // namespace kivo::webapps
