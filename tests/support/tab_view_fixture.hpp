#pragma once
// Browser tab views in a real window under Xvfb: the shell fixture's window, a small HTTP
// server on 127.0.0.1 and 127.0.0.2 (one port, two origins) whose pages the tabs load, with
// a log of the paths it served, and a host of tab views with their page scripts.
#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/pages.hpp"
#include "browser/webkit/views.hpp"
#include "shell_fixture.hpp"

namespace kivo::test {

class PageServer {
 public:
  // Serves `pages` (path → HTML, or JSON for a path ending in .json) on 127.0.0.1 at a free port, and on 127.0.0.2 at the same.
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &PageServer::serve, this, nullptr);
    listen("127.0.0.1", 0);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    listen("127.0.0.2", port_);
  }
  ~PageServer() { g_object_unref(server_); }

  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Adds or replaces a page (one that names the server's own port, say).
  void set(const std::string& path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(html);
  }
  // Every request as "{host} {path}".
  std::vector<std::string> host_log() {
    std::lock_guard lock(mutex_);
    return hosts_;
  }

 private:
  void listen(const char* host, int port) {
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_from_string(host);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<PageServer*>(self_ptr);
    {
      std::lock_guard lock(self->mutex_);
      self->log_.push_back(path);
      const char* host = soup_server_message_get_uri(msg) ? g_uri_get_host(soup_server_message_get_uri(msg)) : nullptr;
      self->hosts_.push_back(std::string(host ? host : "") + " " + path);
    }
    std::string page;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->pages_.find(path);
      if (it == self->pages_.end()) {
        soup_server_message_set_status(msg, 404, nullptr);
        return;
      }
      page = it->second;
    }
    soup_server_message_set_status(msg, 200, nullptr);
    const bool json = std::string_view(path).ends_with(".json");
    soup_server_message_set_response(msg, json ? "application/json" : "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                     page.data(), page.size());
  }

  std::map<std::string, std::string> pages_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::string> hosts_;
};

// Tab views as the browser builds them, in an ephemeral context: the helper and frame
// scripts in the application's own script world with its channel "ipc", the page-world
// scripts and (unless clean) the password guard. Every post on the channel is kept.
class TabHostFixture : public ShellFixture {
 protected:
  static constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/index.html"] = "<html><body>interface</body></html>";
    start();
    open("main", "/index.html", false);
  }

  // Opens a tab on `url` and, unless told not to, waits for its first load to end; the flag
  // `loaded_[id]` says when it has.
  void open_tab(const std::string& id, const std::string& url, bool clean = false, bool wait = true) {
    // The view outlives this call and loads again later: the flag lives as long as it does.
    auto loaded = std::make_shared<bool>(false);
    loaded_[id] = loaded;
    browser::host::NewTab tab;
    tab.id = id;
    tab.window = "main";
    tab.url = url;
    tab.nonce = kNonce;
    tab.container = {clean ? "clean:1" : "profile-test", {}, true, true};
    tab.events.load = [this, loaded](bool finished, const std::string& address) {
      loads_.emplace_back(finished, address);
      if (finished) *loaded = true;
    };
    tab.events.message = [this](const std::string& address, const std::string& body) {
      bodies_.push_back(body);
      addresses_.push_back(address);
    };
    auto s = browser::page_scripts(kNonce, "", true, clean);
    tab.scripts = {s.helper, s.frames, s.pageworld, s.pwguard};
    ASSERT_TRUE(browser::host::create(*app_, std::move(tab)).has_value());
    if (wait) ASSERT_TRUE(pump_until([&] { return *loaded; }, 20s)) << url;
  }

  // Calls `body` with `args` in the tab's page (the helper's world or the page's own) and
  // answers the JSON text of its value or its failure.
  Result<std::string> call(const std::string& id, bool helper, const std::string& body, const Json& args) {
    struct Outcome {
      bool done = false;
      Result<std::string> value = fail("none");
    };
    auto out = std::make_shared<Outcome>();
    auto handed = browser::host::call_function(id, helper, body, args, [out](Result<std::string> r) {
      out->value = std::move(r);
      out->done = true;
    });
    if (!handed) return fail(handed.error());
    EXPECT_TRUE(pump_until([&] { return out->done; }, 10s)) << body;
    return out->value;
  }

  // Starts a host call in the tab's helper world as the back end starts it (`n`, `id`, `op`
  // and the JSON text `args`) and answers the helper's word.
  Result<std::string> helper_call(const std::string& id, const Json& call_args) {
    struct Outcome {
      bool done = false;
      Result<std::string> value = fail("none");
    };
    auto out = std::make_shared<Outcome>();
    auto handed = browser::start_helper_call(id, call_args, [out](Result<std::string> r) {
      out->value = std::move(r);
      out->done = true;
    });
    if (!handed) return fail(handed.error());
    EXPECT_TRUE(pump_until([&] { return out->done; }, 10s)) << call_args.dump();
    return out->value;
  }

  bool saw(const std::string& part) const {
    return std::any_of(bodies_.begin(), bodies_.end(), [&](const auto& b) { return b.find(part) != std::string::npos; });
  }

  std::vector<std::string> bodies_, addresses_;
  std::map<std::string, std::shared_ptr<bool>> loaded_;
  // Each load event of the tabs' views: whether it is the end, and the address it came with.
  std::vector<std::pair<bool, std::string>> loads_;
};

}  // namespace kivo::test
