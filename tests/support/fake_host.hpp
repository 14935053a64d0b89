#pragma once
// Starts a fake code host of tests/fakes/ as a child of the test (Node, on 127.0.0.1) and
// talks to its control port: script routes, read the journal of requests it received. The
// child ends when the object goes (its standard input closes). The certificates for TLS
// fakes come from the kit's one maker, made once per test program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/http.hpp"

extern char** environ;

namespace kivo::testing {

struct FakeCerts {
  std::filesystem::path dir;
  std::string ca;  // the authority's PEM file
};

namespace detail {
inline std::filesystem::path& certs_dir() {
  static std::filesystem::path dir;
  return dir;
}
}  // namespace detail

// The test certificate authority and server certificate, made by openssl at test time and
// removed when the test program ends.
inline const FakeCerts& fake_certs() {
  static FakeCerts certs = [] {
    auto pattern = (std::filesystem::temp_directory_path() / "kivo-fake-certs-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    FakeCerts c{pattern, pattern + "/ca.pem"};
    detail::certs_dir() = c.dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(detail::certs_dir(), ec);
    });
    std::string cmd = std::string("node '") + KIVO_SOURCE_DIR + "/tests/fakes/certs.mjs' '" + c.dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not make the test certificates");
    return c;
  }();
  return certs;
}

class FakeHost {
 public:
  // `name`: the fake's file in tests/fakes/ without ".mjs" ("scripted", or a host's).
  explicit FakeHost(const std::string& name = "scripted", bool tls = false) : tls_(tls) {
    std::vector<std::string> args = {"node", std::string(KIVO_SOURCE_DIR) + "/tests/fakes/" + name + ".mjs"};
    if (tls) {
      args.push_back("--tls");
      args.push_back(fake_certs().dir.string());
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn node");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) throw std::runtime_error("the fake code host did not start: " + line);
    port_ = j["port"].get<std::uint16_t>();
    control_ = j["control"].get<std::uint16_t>();
  }
  ~FakeHost() {
    ::close(stdin_);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" (or https).
  std::string base() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

  // Replaces the scripted routes.
  void script(const nlohmann::json& routes) { control("PUT", "/routes", routes.dump()); }
  void add(const nlohmann::json& routes) { control("POST", "/routes", routes.dump()); }
  nlohmann::json journal() { return nlohmann::json::parse(control("GET", "/journal")); }
  // The journal with each request's header lines in the order they arrived (names as the fake
  // keeps them, in lower case).
  nlohmann::ordered_json journal_in_order() { return nlohmann::ordered_json::parse(control("GET", "/journal")); }
  nlohmann::json stored() { return nlohmann::json::parse(control("GET", "/stored")); }
  void reset() { control("POST", "/reset", "{}"); }
  // Bytes the fake wrote to its clients so far (headers and bodies).
  std::uint64_t bytes_out() { return nlohmann::json::parse(control("GET", "/stats"))["bytesOut"].get<std::uint64_t>(); }
  // Connections the fake accepted so far.
  std::uint64_t connections() { return nlohmann::json::parse(control("GET", "/stats"))["connections"].get<std::uint64_t>(); }
  void stop_journal() { control("POST", "/journal/off", "{}"); }
  // A host's own control request (a host fake's state, for one).
  nlohmann::json post(const std::string& path, const nlohmann::json& body) {
    return nlohmann::json::parse(control("POST", path, body.dump()));
  }
  nlohmann::json get(const std::string& path) { return nlohmann::json::parse(control("GET", path)); }

 private:
  std::string control(const std::string& method, const std::string& path, std::string body = {}) {
    static std::mutex m;
    static kivo::http::Client client;
    std::lock_guard lock(m);
    kivo::http::Exchange ex;
    ex.method = method;
    ex.url = "http://127.0.0.1:" + std::to_string(control_) + path;
    if (method != "GET") ex.body = std::move(body);
    ex.headers.push_back({"content-type", "application/json"});
    auto r = client.send(ex);
    if (!r || r->status != 200) throw std::runtime_error("the fake code host's control port failed");
    return r->body;
  }

  bool tls_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0, control_ = 0;
};

}  // namespace kivo::testing
