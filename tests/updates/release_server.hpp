/*
 * Runs a one-thread HTTP server over raw sockets, so that a test decides each answer the updater
 * gets and can read back what it asked. The constructor binds a free loopback port and starts the
 * thread, which accepts one connection at a time, parses its request head, picks a route and
 * closes the connection after the reply. Tests add routes and read the recorded requests from
 * their own threads while it runs, so the routes and the record share one mutex. A route may be
 * replaced between requests, and the next request sees the new one.
 */
#pragma once
// A release host on loopback for the updater's tests: answers the update endpoint with a
// release description (or 204, or an error status) and serves package files, recording
// every request's path and headers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace kivo::testing {

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  // When false, no Content-Length header is sent and the client finds the end of the body by the
  // connection closing.
  bool content_length = true;
  std::string content_type = "application/json";
};

struct SeenRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
};

class ReleaseServer {
 public:
  ReleaseServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one; getsockname below reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last: by now the port is known and the members the thread uses are built.
    thread_ = std::thread([this] { serve(); });
  }
  ~ReleaseServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The shutdown above makes a blocked accept fail, which ends serve(); without that this join
    // would not return.
    thread_.join();
  }

  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // The endpoint template the updater is given.
  std::string endpoint() const {
    // The doubled braces stay as they are, since only base() goes through fmt; the updater fills
    // them in.
    return base() + "/kivo/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}";
  }

  // Routes by path prefix; the longest matching prefix answers.
  void route(const std::string& prefix, std::function<Reply(const SeenRequest&)> fn) {
    std::lock_guard lock(mutex_);
    routes_[prefix] = std::move(fn);
  }
  void route(const std::string& prefix, Reply reply) {
    route(prefix, [reply](const SeenRequest&) { return reply; });
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, n);
    }
    SeenRequest req;
    auto line_end = data.find("\r\n");
    auto first = data.substr(0, line_end);
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    // For "GET /pkg/1.0.1 HTTP/1.1" the spaces are at 3 and 14, so the ten characters from 4 are
    // the path, query included.
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (true) {
      auto end = data.find("\r\n", pos);
      if (end == pos || end == std::string::npos) break;
      auto line = data.substr(pos, end - pos);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : "";
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[name] = value;
      pos = end + 2;
    }
    // The handler is copied out and called after the lock is released, so a slow one does not
    // block route() or seen().
    std::function<Reply(const SeenRequest&)> fn;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
      std::size_t best = 0;
      for (const auto& [prefix, f] : routes_)
        if (req.path.starts_with(prefix) && prefix.size() >= best) {
          best = prefix.size();
          fn = f;
        }
    }
    Reply r = fn ? fn(req) : Reply{404, "Not Found", "", true, "text/plain"};
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nConnection: close\r\n", r.status, r.reason,
                                   r.content_type);
    if (r.content_length) head += fmt::format("Content-Length: {}\r\n", r.body.size());
    head += "\r\n";
    std::string out = head + r.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL turns a client that hung up into an error here instead of a SIGPIPE that
      // would end the test program.
      ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += n;
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::function<Reply(const SeenRequest&)>> routes_;
  std::vector<SeenRequest> seen_;
};

}  // namespace kivo::testing
