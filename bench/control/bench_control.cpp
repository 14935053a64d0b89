// Control-channel benchmarks, each against a bare Unix-socket echo server in the same run,
// on the same request lines and the same number of round trips:
//   ping      one client, one request at a time: median round trip (goal: at most 2x)
//   calls     64 clients at once calling a cheap action through the whole dispatch path:
//             calls per second, median of three alternated runs (goal: at least 0.5x)
// Options: --pings N, --calls N (per client), --clients C, --only ping|calls.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/server/backend.hpp"
#include "control/server/server.hpp"
#include "control/server/tokens.hpp"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace ctl = kivo::control;

// Registered with the server in main and sent in kHello; the two uses must match.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// The cheapest action: answered at once with its arguments.
class EchoBackend : public ctl::server::Backend {
 public:
  // Present because the interface requires it; the benchmark's requests do not list actions.
  void list(const ctl::protocol::Caller&, const ctl::protocol::ListParams&, ctl::server::Cancel,
            ctl::server::Completion done) override {
    done(json{{"actions", json::array()}});
  }
  void call(const ctl::protocol::Caller&, const ctl::protocol::CallParams& p, std::chrono::milliseconds,
            ctl::server::Cancel, ctl::server::Completion done) override {
    // Completes on the calling thread before returning, so the time measured is that of the
    // channel and the dispatch, not of an action.
    done(p.args);
  }
  std::string actions_version() override { return "bench"; }
};

// Returns a connected descriptor that the caller must close; a failed connection throws with the
// system's reason.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and one byte is left over, so the path always ends in a null.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect " + path.string() + ": " + std::strerror(errno));
  return fd;
}

// A blocking line client.
class Client {
 public:
  explicit Client(const fs::path& path) : fd_(connect_to(path)) {}
  ~Client() { ::close(fd_); }
  // A stream socket may take only part of the data, hence the loop over the rest. MSG_NOSIGNAL
  // makes a closed peer an error here instead of a signal that ends the process.
  void send(const std::string& line) {
    std::string_view rest(line);
    while (!rest.empty()) {
      ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Returns the next line without its newline and keeps whatever arrived after it. With "ab\ncd\n"
  // buffered, the first call returns ab and moves pos_ to 3; the second returns cd without
  // touching the socket.
  std::string line() {
    for (;;) {
      if (auto lf = buf_.find('\n', pos_); lf != std::string::npos) {
        std::string l = buf_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        // Once everything is consumed the buffer starts afresh, so it does not grow over thousands
        // of round trips.
        if (pos_ == buf_.size()) buf_.clear(), pos_ = 0;
        return l;
      }
      char tmp[65536];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) throw std::runtime_error("connection ended");
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  // The line must bring its own newline, or the server would go on waiting for the end of the
  // request.
  std::string round_trip(const std::string& line) {
    send(line);
    return this->line();
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// The baseline: reads lines and writes each straight back, one thread per connection.
class EchoServer {
 public:
  // The path must not exist yet, or the bind fails. Listening begins before the constructor
  // returns, so clients may connect at once.
  explicit EchoServer(fs::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 256) != 0)
      throw std::runtime_error("echo server cannot listen");
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Also the way out at the end: the destructor shuts the socket down, which makes the
        // waiting accept fail.
        if (c < 0) return;
        std::thread([c] {
          std::string buf;
          char tmp[65536];
          for (;;) {
            ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
            if (n <= 0) break;
            buf.append(tmp, static_cast<std::size_t>(n));
            // Sends back everything up to the last newline in one go and keeps an unfinished line:
            // from "a\nb" it returns "a\n" and holds b until more arrives.
            auto last = buf.rfind('\n');
            if (last == std::string::npos) continue;
            std::string_view out(buf.data(), last + 1);
            while (!out.empty()) {
              ssize_t w = ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
              if (w <= 0) break;
              out.remove_prefix(static_cast<std::size_t>(w));
            }
            // Only now, because out is a view into this buffer.
            buf.erase(0, last + 1);
          }
          ::close(c);
        }).detach();
      }
    });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Must follow the shutdown, since the acceptor would otherwise still be waiting for a
    // connection.
    acceptor_.join();
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::thread acceptor_;
};

struct Options {
  int pings = 20000;
  int calls = 2000;
  int clients = 64;
  // Left empty, both benchmarks run.
  std::optional<std::string> only;
};

// The newline stands in an ordinary literal beside the raw one, because a raw string would hold a
// backslash and an n.
const std::string kPing = R"({"id":1,"jsonrpc":"2.0","method":"ping"})" "\n";
const std::string kCall =
    R"({"id":2,"jsonrpc":"2.0","method":"actions.call","params":{"action":"bench.echo","args":{"n":1}}})" "\n";
const std::string kHello =
    std::string(R"({"id":0,"jsonrpc":"2.0","method":"hello","params":{"client":"bench","token":")") + kToken +
    "\"}}\n";

// Median round trip in microseconds over one connection; n must be at least 1. With 20,000 pings,
// 2,000 go first unmeasured, and the result is the element at index 10,000.
double median_us(const fs::path& path, int n, bool hello) {
  Client c(path);
  if (hello) c.round_trip(kHello);
  for (int i = 0; i < n / 10; ++i) c.round_trip(kPing);  // warm-up
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    c.round_trip(kPing);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // Puts only the middle element in its place, which is all a median needs, without sorting the
  // rest.
  std::nth_element(us.begin(), us.begin() + n / 2, us.end());
  return us[static_cast<std::size_t>(n / 2)];
}

// Connecting, the hello and ten warm-up calls per client happen before the clock starts. 64
// clients with 2,000 calls each, done in 4 seconds, make 32,000 calls per second.
double calls_per_second(const fs::path& path, int clients, int calls, bool hello) {
  std::vector<std::unique_ptr<Client>> cs;
  for (int i = 0; i < clients; ++i) {
    cs.push_back(std::make_unique<Client>(path));
    if (hello) cs.back()->round_trip(kHello);
    for (int k = 0; k < 10; ++k) cs.back()->round_trip(kCall);  // warm-up
  }
  // The starting gate: each thread reports ready and spins until go, so creating the threads is
  // not timed and all clients begin together.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Each thread gets a client of its own, since a client's buffer and read position belong to one
  // conversation.
  for (auto& c : cs)
    threads.emplace_back([&, c = c.get()] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int k = 0; k < calls; ++k) {
        auto reply = c->round_trip(kCall);
        // The echo server sends the request back; the control server must answer it.
        if (hello && reply.find("\"result\"") == std::string::npos) throw std::runtime_error("call failed: " + reply);
      }
    });
  while (ready.load() < clients) std::this_thread::yield();
  auto t0 = Clock::now();
  go = true;
  // The clock stops when the slowest client has finished.
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(clients) * calls / secs;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i on to the value, so the loop does not read it as an option; a missing value throws.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--pings") o.pings = std::stoi(next());
    else if (a == "--calls") o.calls = std::stoi(next());
    else if (a == "--clients") o.clients = std::stoi(next());
    else if (a == "--only") o.only = next();
    else {
      std::fprintf(stderr, "usage: bench/control/run [--pings N] [--calls N] [--clients C] [--only ping|calls]\n");
      return 2;
    }
  }
  // A writable array, because mkdtemp fills in the X characters in place.
  char tmpl[] = "/tmp/kivo-bench-control-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  auto tokens = std::make_shared<ctl::server::Tokens>();
  // Done before the server starts, so the first hello already finds its token.
  tokens->insert(kToken, ctl::server::Grant{std::nullopt, std::nullopt, ctl::protocol::CallerKind::external});
  auto started = ctl::server::start(ctl::discovery::Endpoint::unix_socket(dir / "kivo-1.sock"),
                                    std::make_shared<EchoBackend>(), tokens);
  if (!started) {
    std::fprintf(stderr, "bench: %s\n", started.error().c_str());
    return 1;
  }
  const fs::path kivo = dir / "kivo-1.sock";
  const fs::path echo = dir / "echo.sock";
  EchoServer baseline(echo);

  int status = 0;
  if (!o.only || *o.only == "ping") {
    // Alternate the two so that machine noise falls on both alike.
    double k = 0, e = 0;
    for (int r = 0; r < 3; ++r) {
      // Neither side gets a hello here: the pings go out on a connection that has not introduced
      // itself.
      e += median_us(echo, o.pings, false);
      k += median_us(kivo, o.pings, false);
    }
    // The figure printed is the mean of the three medians.
    k /= 3, e /= 3;
    double ratio = k / e;
    std::printf("control ping: kivo %.1f us, echo server %.1f us (median round trip, %d pings x 3)\n", k, e, o.pings);
    std::printf("control ping ratio: %.2fx (goal: at most 2x: %s)\n", ratio, ratio <= 2.0 ? "met" : "missed");
    // Only recorded, so the calls benchmark still runs. The exit code is 3 for a missed goal, 2
    // for wrong usage and 1 for a failed set-up.
    if (ratio > 2.0) status = 3;
  }
  if (!o.only || *o.only == "calls") {
    // Alternated three times, medians compared, as for the pings.
    std::vector<double> ks, es;
    for (int r = 0; r < 3; ++r) {
      // The echo server would only send a hello back, so it gets none; the flag also turns on the
      // check for a result in each reply.
      es.push_back(calls_per_second(echo, o.clients, o.calls, false));
      ks.push_back(calls_per_second(kivo, o.clients, o.calls, true));
    }
    std::sort(ks.begin(), ks.end());
    std::sort(es.begin(), es.end());
    // The middle of three sorted values.
    double k = ks[1], e = es[1];
    double ratio = k / e;
    std::printf("control calls: kivo %.0f/s, echo server %.0f/s (median of 3 runs, %d clients x %d calls)\n", k, e,
                o.clients, o.calls);
    std::printf("control calls ratio: %.2fx (goal: at least 0.5x: %s)\n", ratio, ratio >= 0.5 ? "met" : "missed");
    if (ratio < 0.5) status = 3;
  }
  // The echo server's threads are detached and blocked in reads: leave without unwinding.
  std::error_code ec;
  // With an error code the removal cannot throw, so a leftover file does not change the exit
  // status.
  fs::remove_all(dir, ec);
  // _Exit does not flush the standard streams, so the results would be lost in a pipe without
  // this.
  std::fflush(stdout);
  std::_Exit(status);
}
