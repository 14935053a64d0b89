#pragma once
// Working a tab's page: typed navigation, history moves, zoom, find, the inspector, the
// console, the page's document, the window keys that pages pass on, and the local
// development servers the start page lists.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser.hpp"
#include "browser/webkit/pages.hpp"

namespace kivo::browser {

void page_commands(shell::CommandTable& table);

// Sets a tab's page zoom (kept within 0.25 … 5.0; not a number counts as 1): in its view unless
// it sleeps, then in its record, announced. A tab with no record is only zoomed in its view.
Status zoom_tab(shell::App& app, const std::string& id, double factor);

// Main thread: the view's history or document changed.
void on_page_state(shell::App& app, const std::string& id, bool back, bool forward,
                   std::optional<std::string> content_type);
// Main thread: a key pressed while the tab's page has the keyboard. True when the key is
// the browser's or the window's and the page must not see it. `browser_tab`: false in a web
// app's tab, whose page keeps the tab keys.
bool on_page_key(shell::App& app, const std::string& id, const host::Chord& chord, bool browser_tab);

// Main thread: the tab's page took the keyboard; its window hears "browser:focus".
void on_page_focus(shell::App& app, const std::string& id);

namespace window_keys {

// The name of a fixed browser key that is taken before the page sees it ("new-tab",
// "reload" …), or none; the tab keys only in a browser tab, not in a web app's.
std::optional<std::string> browser_key(const host::Chord& chord, bool browser_tab);

// The browser state's book (`Inner::window_keys`), each under the state's lock. `store` keeps
// a window's list and, when it changed, hands the table to every open tab of that window;
// true when it changed.
bool store(shell::App& app, const std::string& window, std::vector<WinKey> keys);
// The window's hard key for a chord pressed in one of its pages, or none.
std::optional<std::string> hard_key(shell::App& app, const std::string& window, const host::Chord& chord);
// Main thread: a "winKey" report of the tab's page. Tells the tab's window, as
// "browser:window-key", when the name is one of that window's keys; anything else is dropped.
void on_key(shell::App& app, const std::string& tab, const std::string& k);
// The script that hands a page the table through its helper, under the tab's nonce and call
// id 0: the nonce written in as a JSON string, the table as its compact JSON text.
std::string push_script(const std::string& nonce, const nlohmann::ordered_json& table);
// Posts one main-thread closure that gives each (tab id, nonce) the table; nobody waits.
void push(std::vector<std::pair<std::string, std::string>> tabs, nlohmann::ordered_json table);
// Gives one tab its window's table: when its document starts or it moves to another window.
void push_tab(shell::App& app, const std::string& tab);

}  // namespace window_keys

// A started probe of one loopback port: a TCP connection attempt to 127.0.0.1 and one to ::1,
// begun together when the probe is made, each bounded by the limit from that moment. Waiting
// for it (alone, or with others so that the probes overlap in one poll) gives true when either
// attempt connected. Nothing is sent or read; a connection is closed the moment it stands, and
// every error of an attempt counts as "not listening".
class LocalProbe {
 public:
  LocalProbe(std::uint16_t port, std::chrono::milliseconds limit);
  LocalProbe(LocalProbe&& other) noexcept;
  LocalProbe& operator=(LocalProbe&&) = delete;
  LocalProbe(const LocalProbe&) = delete;
  ~LocalProbe();
  bool wait();
  // Waits for every probe at once; the answers in the probes' order.
  static std::vector<bool> wait_all(std::span<LocalProbe> probes);

 private:
  struct Attempt {
    int fd = -1;
    bool connected = false;
    std::chrono::steady_clock::time_point deadline;
  };
  // Takes in an attempt whose socket is ready (or past its limit) and closes it.
  static void settle(Attempt& a, bool ready);
  std::array<Attempt, 2> attempts_;
};

// The two probes, started; a `.wait()` (or `LocalProbe::wait_all`) gives the answer.
LocalProbe listens_on_localhost_within(std::uint16_t port, std::chrono::milliseconds limit);
// `listens_on_localhost_within` with a limit of 250 ms.
LocalProbe listens_on_localhost(std::uint16_t port);

// The ports common development tools listen on, and the ones that answer on loopback.
struct DevServer {
  std::string url;
  std::string title;
};
// Probes every candidate but the own port at once, one `listens_on_localhost` each, and
// answers the listening ones in table order.
std::vector<DevServer> dev_servers(int own_port);
// The explicit port of the interface's own development address (0 without one): the scan
// never lists the application's own server.
int own_dev_port(std::string_view dev_url);

}  // namespace kivo::browser
