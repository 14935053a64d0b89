#pragma once
// Browser tab views in a real window under Xvfb: the shell fixture's window, and a small
// HTTP server on 127.0.0.1 whose pages the tabs load, with a log of the paths it served.
#include <libsoup/soup.h>

#include <mutex>
#include <string>
#include <vector>

#include "shell_fixture.hpp"

namespace kivo::test {

class PageServer {
 public:
  // Serves `pages` (path → HTML) on 127.0.0.1 at a free port.
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &PageServer::serve, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PageServer() { g_object_unref(server_); }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<PageServer*>(self_ptr);
    {
      std::lock_guard lock(self->mutex_);
      self->log_.push_back(path);
    }
    auto it = self->pages_.find(path);
    if (it == self->pages_.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, it->second.data(),
                                     it->second.size());
  }

  std::map<std::string, std::string> pages_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace kivo::test
