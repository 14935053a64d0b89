/*
 * Gives control tests both ends of a conversation: a scripted back end that answers by action
 * name, and a blocking client that trades newline-ended JSON with a server. The back end records
 * what reaches it before it answers, so a test can drive requests through the client and then
 * compare the records. Records and the cancel count share one mutex, since requests and
 * cancellations may arrive on other threads than the test's. The client keeps unread bytes between
 * reads, so its reads belong to one thread at a time.
 */
#pragma once
// Shared pieces of the control tests: a stand-in action back end with slow and failing
// actions, a line-oriented raw socket client that fails on a timer, and temporary folders.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/agent_actions.hpp"
#include "control/control.hpp"
#include "control/server/backend.hpp"
#include "platform/runtime/runtime.hpp"
#include "../support/temp_dir.hpp"

namespace kivo::control::test {

using nlohmann::json;
using namespace std::chrono_literals;

using kivo::testing::TempDir;

// Stands in for the control core: "echo" answers what reached it, "slow" answers after
// args.ms unless cancelled first, "fail" answers an error with data, "throw" throws.
class StubBackend : public server::Backend {
 public:
  struct Seen {
    protocol::Caller caller;
    std::string action;
    json args;
    std::optional<std::string> window;
    std::chrono::milliseconds timeout{0};
  };

  void list(const protocol::Caller& caller, const protocol::ListParams& params, server::Cancel,
            server::Completion done) override {
    {
      // Held only for the record: `done` runs after the release, so a completion may call lists()
      // or calls() without deadlock.
      std::lock_guard lock(mutex_);
      lists_.push_back(params);
    }
    control::register_agent_actions();
    json actions = json::array();
    // A prefix of "files." keeps "files.save"; with no prefix every descriptor is listed.
    for (auto& d : agent_actions::descriptors())
      if (!params.prefix || d["id"].get<std::string>().starts_with(*params.prefix)) actions.push_back(d);
    done(json{{"actions", actions}, {"caller", caller.to_json()}});
  }

  void call(const protocol::Caller& caller, const protocol::CallParams& params, std::chrono::milliseconds timeout,
            server::Cancel cancel, server::Completion done) override {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the action is looked at, so failing, throwing and unknown actions show up
      // in calls() too.
      calls_.push_back({caller, params.action, params.args, params.window, timeout});
    }
    if (params.action == "echo") {
      done(json{{"action", params.action}, {"args", params.args}, {"caller", caller.to_json()},
                {"timeoutMs", timeout.count()}});
    } else if (params.action == "slow") {
      auto ms = std::chrono::milliseconds(params.args.value("ms", 1000));
      // `done` and `ms` are captured by value because the timer fires after this call has
      // returned.
      auto timer = runtime::after(ms, [done, ms] { done(json{{"slept", ms.count()}}); });
      // Cancelling stops the timer and counts, but does not call `done`. The handler keeps `this`,
      // so the backend must outlive it.
      cancel.on_cancel([this, timer]() mutable {
        timer.cancel();
        {
          std::lock_guard lock(mutex_);
          ++cancelled_;
        }
        cv_.notify_all();
      });
    } else if (params.action == "fail") {
      done(std::unexpected(protocol::RpcError{protocol::kUnknownAction, "no such action", json{{"hint", 1}}}));
    } else if (params.action == "throw") {
      // Leaves without calling `done`, so the caller has to turn the exception into an answer.
      throw std::runtime_error("boom");
    } else {
      done(std::unexpected(protocol::RpcError::make(protocol::kUnknownAction, "unknown action " + params.action)));
    }
  }

  std::string actions_version() override { return "v-42"; }


  // `count` is a total since construction, not a number of new cancellations: after one earlier
  // cancel, waiting for the next takes 2. False means the limit passed first.
  bool wait_cancelled(int count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return cancelled_ >= count; });
  }
  int cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  std::vector<Seen> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<protocol::ListParams> lists() {
    std::lock_guard lock(mutex_);
    return lists_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> calls_;
  std::vector<protocol::ListParams> lists_;
  int cancelled_ = 0;
};

// A raw client speaking lines over a Unix or TCP socket; every read fails after `timeout`.
class LineClient {
 public:
  explicit LineClient(int fd, std::chrono::milliseconds timeout = 5s) : fd_(fd) { set_timeout(timeout); }
  // The source is left with -1, which its destructor skips, so the descriptor is closed once.
  LineClient(LineClient&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)) {}
  ~LineClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  static LineClient unix_socket(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
    }
    return LineClient(fd);
  }

  void set_timeout(std::chrono::milliseconds t) {
    // Splits into seconds and microseconds: 1500 ms gives 1 and 500000. Zero turns the timer off.
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // Writes all bytes; false when the peer is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that would end the
      // test process. A partial send goes round the loop with the rest.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send_line(std::string_view line) { return send(std::string(line) + "\n"); }
  bool send_json(const json& v) { return send_line(v.dump()); }

  // The next line; nothing at end of stream. Throws when the timer runs out.
  std::optional<std::string> read_line() {
    for (;;) {
      // The buffer is searched before receiving, as one recv may bring several lines: "a\nb\nc"
      // yields "a", then "b", while "c" waits for its newline.
      if (auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return line;
      }
      char tmp[65536];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      // The timer covers a single recv, so a peer that trickles bytes restarts it.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw std::runtime_error("timed out waiting for a line");
      if (n <= 0) return std::nullopt;  // end of stream or reset
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  json read_json() {
    auto line = read_line();
    if (!line) throw std::runtime_error("connection ended");
    return json::parse(*line);
  }
  // True when the server closes without sending anything more.
  bool at_eof() { return !read_line().has_value(); }

  // Ends only the sending half; replies can still be read.
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buf_;
};

inline json req(json id, std::string method, json params = nullptr) {
  json r = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", std::move(method)}};
  // Null params leave the key out altogether, while a null id is still written.
  if (!params.is_null()) r["params"] = std::move(params);
  return r;
}

}  // namespace kivo::control::test
