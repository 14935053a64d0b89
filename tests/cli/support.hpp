/*
 * Lets a test drive a spawned program over pipes and check both what it prints and what reached
 * the scripted backend. StubApp starts a server on a socket in the control directory and then
 * writes the endpoint file there. Requests the server passes on land in StubBackend, which records
 * them under its mutex and answers through the completion it is given; the test reads the records
 * back as copies. Child buffers the program's output: line() and message() take lines off standard
 * output one at a time, while finish() closes input, drains both streams and reaps the process, so
 * it comes last. run_kivo() does such a run in one call.
 */
#pragma once
// Shared pieces of the command-line and tool-protocol tests: a stand-in application (the
// real control server on a Unix socket with a scripted action back end and an endpoint file
// that admits outside agents), and a child process of the real executable with pipes that
// fail on a timer instead of hanging.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "control/discovery/discovery.hpp"
#include "control/server/backend.hpp"
#include "control/server/server.hpp"
#include "control/server/tokens.hpp"
#include "platform/runtime/runtime.hpp"
#include "../support/temp_dir.hpp"

extern char** environ;

namespace kivo::cli_test {

using nlohmann::json;
using namespace std::chrono_literals;
namespace control = kivo::control;

using kivo::testing::TempDir;

// Standard base64 with padding. Whole groups of three bytes become four characters; one or two
// bytes left over are handled after the loop, and empty input gives an empty string.
inline std::string b64(std::string_view bytes) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed: a byte such as 0x89 would
    // otherwise widen to a negative value and set bits outside its own eight.
    unsigned n = (unsigned(std::uint8_t(bytes[i])) << 16) | (unsigned(std::uint8_t(bytes[i + 1])) << 8) |
                 std::uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(k[(n >> s) & 63]);
  }
  // One byte left: "M" is 0x4D, so n is 0x4D0000, the two 6-bit groups are 19 and 16, and the
  // result is "TQ==".
  if (i + 1 == bytes.size()) {
    unsigned n = unsigned(std::uint8_t(bytes[i])) << 16;
    out += {k[(n >> 18) & 63], k[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (unsigned(std::uint8_t(bytes[i])) << 16) | (unsigned(std::uint8_t(bytes[i + 1])) << 8);
    out += {k[(n >> 18) & 63], k[(n >> 12) & 63], k[(n >> 6) & 63], '='};
  }
  return out;
}

// Bytes of a tiny PNG-like payload; only the round trip through base64 matters.
inline const std::string kImageBytes = std::string("\x89PNG\r\n\x1a\n\0\x01\x02", 11);

// The scripted application: answers the actions the command line and the server use.
class StubBackend : public control::server::Backend {
 public:
  // The counters and refusal switches are atomic, so a test can use them without the mutex while
  // the server is running.
  std::atomic<int> calls{0};
  std::atomic<int> cancelled{0};
  // Guards version and the three record vectors. A test that changes version while the server runs
  // must hold it, since actions_version() reads it under this lock.
  std::mutex mutex;
  std::string version = "v1";
  std::vector<json> seen;  // every call's {action, args, window}
  std::vector<json> roles;  // every call's {action, role}: the role its connection said hello with
  std::vector<control::protocol::ListParams> listings;  // every listing's parameters
  // The test's look at each call as it arrives, on the connection's thread; set before any call.
  std::function<void(const std::string& action)> on_call;
  std::atomic<bool> refuse_listings{false};  // every listing then fails
  std::atomic<bool> refuse_version{false};   // every "actions.version" then fails

  // The entries are deliberately uneven: some lack a description or "tool", one has the string
  // "yes" for readOnly, and git.status and git_status differ only in the separator. The table is
  // separate from what call() answers: git.status is listed but gets the unknown-action error when
  // called, while echo works without being listed.
  static json descriptors() {
    return json::array({
        json{{"id", "app.info"}, {"title", "App info"}, {"description", "What runs"}, {"tool", false}},
        json{{"id", "terminal.read"}, {"title", "Read a terminal"}, {"tool", true}, {"readOnly", true},
             {"params", {{"type", "object"}, {"properties", {{"id", {{"type", "string"}}}}}}}},
        json{{"id", "git.status"}, {"title", "Git status"}, {"description", "Working tree state"}, {"tool", true},
             {"confirm", true}, {"readOnly", "yes"}, {"group", "Source control"}},
        json{{"id", "git_status"}, {"title", "Shadowed"}, {"tool", true}},
        json{{"id", "view.split"}, {"title", "Split the view"}, {"available", false}},
        json{{"id", "slow"}, {"title", "Slow"}, {"tool", true}, {"destructive", true}},
    });
  }

  void list(const control::protocol::Caller&, const control::protocol::ListParams& params, control::server::Cancel,
            control::server::Completion done) override {
    {
      // The lock covers only the append and is released before done runs, so a completion that
      // leads back into this object cannot deadlock on it.
      std::lock_guard lock(mutex);
      listings.push_back(params);
    }
    if (refuse_listings)
      return done(std::unexpected(control::protocol::RpcError::make(-32006, "the window did not list its actions")));
    json actions = json::array();
    // Without a prefix everything is listed. The match is plain text on the id, so the prefix
    // "git" keeps both git.status and git_status, while "git." keeps only the first.
    for (auto& d : descriptors())
      if (!params.prefix || d["id"].get<std::string>().starts_with(*params.prefix))
        actions.push_back(d);
    done(json{{"actions", actions}});
  }

  void call(const control::protocol::Caller& caller, const control::protocol::CallParams& p,
            std::chrono::milliseconds, control::server::Cancel cancel, control::server::Completion done) override {
    // Counting and the hook come before the call is recorded, so on_call sees calls already raised
    // but does not yet find this call in seen. The hook runs without the mutex and may therefore
    // use seen_calls() and its siblings.
    ++calls;
    if (on_call) on_call(p.action);
    {
      std::lock_guard lock(mutex);
      // A call without a window is stored with a null "window", and a missing role likewise, so
      // the keys are present in every record.
      seen.push_back(json{{"action", p.action}, {"args", p.args}, {"window", p.window ? json(*p.window) : json()}});
      roles.push_back(json{{"action", p.action}, {"role", caller.role ? json(*caller.role) : json()}});
    }
    using control::protocol::RpcError;
    // The reply is chosen by exact action name, and each branch completes the call once, either
    // with a value or with an RpcError. Actions not named here end in the unknown-action error at
    // the bottom.
    const auto& a = p.action;
    if (a == "app.info") {
      done(json{{"version", "1.1.3"}, {"caller", caller.to_json()},
                {"windows", json::array({json{{"label", "main"}, {"kind", "workspace"}, {"focused", true}}})}});
    } else if (a == "app.help") {
      if (p.args.contains("area") && p.args["area"] == "nowhere")
        done(json{{"error", "no area \"nowhere\""}, {"areas", {"git", "app"}}});
      else if (p.args.contains("area"))
        done(json{{"area", p.args["area"]}, {"title", "Git"}, {"summary", "Repos."}, {"actions",
                  json::array({json{{"id", "git.status"}, {"args", "root?"}, {"summary", "a|b"}, {"tool", true}}})}});
      else
        done(json{{"areas", json::array({json{{"area", "git"}, {"title", "Git"}, {"summary", "s"}, {"actions", 3},
                                              {"start", {"git.status"}}, {"typedTools", json::array()}}})},
                  {"next", "Pick one."}});
    } else if (a == "state.snapshot") {
      done(std::unexpected(RpcError::make(-32006, "no window has the interface loaded yet")));
    } else if (a == "browser.tabs") {
      // The second tab has an id with path characters and no url, so code that consumes the list
      // meets an irregular entry next to a complete one. The terminal list below does the same
      // with "pty-2" and "a/b".
      done(json{{"tabs", json::array({json{{"id", "t1"}, {"url", "http://localhost:3000"}, {"title", ""}},
                                      json{{"id", "../x"}, {"title", "bad"}}})}});
    } else if (a == "terminal.list") {
      done(json{{"terminals", json::array({json{{"id", "pty-1"}, {"title", "zsh"}, {"state", "running"}},
                                           json{{"id", "pty-2"}}, json{{"id", "a/b"}}})}});
    } else if (a == "terminal.read") {
      // value() needs args to be a JSON object and throws on other types, unlike contains(), which
      // just returns false. The same holds for the slow and browser.pdf branches.
      if (p.args.value("id", "") == "pty-9")
        done(std::unexpected(RpcError::make(-32602, "no terminal pty-9")));
      else
        done(json{{"status", "running"}, {"program", "vim"}, {"text", "hello"}});
    } else if (a == "slow") {
      // Answers from the timer callback instead of here, after args.ms milliseconds or 3000 if
      // absent. The callback holds its own copy of done because this function has returned by
      // then.
      auto ms = std::chrono::milliseconds(p.args.value("ms", 3000));
      auto timer = runtime::after(ms, [done, ms] { done(json{{"slept", ms.count()}}); });
      // Cancelling stops the timer and raises the cancelled counter, which is how a test can tell
      // that a cancellation got as far as the backend. The handler keeps a plain pointer to this
      // object, so the backend has to outlive it.
      cancel.on_cancel([this, timer]() mutable {
        timer.cancel();
        ++cancelled;
      });
    } else if (a == "paused") {
      done(std::unexpected(RpcError::make(-32009, "paused by the user")));
    } else if (a == "refused") {
      done(std::unexpected(RpcError::make(-32003, "the user said no")));
    } else if (a == "shot") {
      done(json{{"image", {{"mimeType", "image/png"}, {"data", b64(kImageBytes)}, {"width", 2}}}});
    } else if (a == "browser.pdf") {
      if (p.args.value("data", false))
        done(json{{"result", {{"mimeType", "application/pdf"}, {"data", b64("%PDF-1.4 x")}}}});
      else
        done(json{{"result", {{"mimeType", "application/pdf"}, {"pages", 1}}}});
    } else if (a == "har") {
      done(json{{"log", {{"version", "1.2"}, {"entries", {1, 2}}}}});
    } else if (a == "page.snap") {
      done(json{{"snapshot", "h\u00e9llo"}, {"text", "other"}});
    } else if (a == "str") {
      done(json("plain text"));
    } else if (a == "nul") {
      done(json(nullptr));
    } else if (a == "browser.clik") {
      done(std::unexpected(RpcError::make(-32002, "unknown action browser.clik. Did you mean `browser.click`? See "
                                                  "`kivo help` (MCP: kivo_actions) for actions by area.")));
    } else if (a == "echo") {
      // Returns the arguments unchanged, so a test can see exactly how they arrived.
      done(p.args);
    } else {
      done(std::unexpected(RpcError::make(-32002, "unknown action " + a)));
    }
  }

  std::string actions_version() override {
    // Fails by throwing, unlike list() and call(), which report errors through their completion.
    if (refuse_version) throw std::runtime_error("the actions version is being rebuilt");
    std::lock_guard lock(mutex);
    return version;
  }

  // Returns a copy made under the lock, so the caller can walk it while connection threads keep
  // appending.
  std::vector<json> seen_calls() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::vector<json> seen_roles() {
    std::lock_guard lock(mutex);
    return roles;
  }
  std::vector<control::protocol::ListParams> seen_listings() {
    std::lock_guard lock(mutex);
    return listings;
  }
};

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A control directory with a live server and an endpoint file admitting outside agents.
class StubApp {
 public:
  explicit StubApp(const std::filesystem::path& control_dir, std::string token = kToken)
      : dir_(control_dir), token_(std::move(token)) {
    // The grant goes in before the server starts, so the token is already known when the first
    // client connects.
    tokens_->insert(token_,
                    control::server::Grant{std::nullopt, std::nullopt, control::protocol::CallerKind::external});
    start();
  }

  // Can be called again after stop(). The backend and tokens are reused, so recorded calls and the
  // grant carry over to the new server.
  void start() {
    auto ep = control::discovery::Endpoint::unix_socket(dir_ / "kivo-test.sock");
    auto started = control::server::start(ep, backend, tokens_);
    if (!started) throw std::runtime_error(started.error());
    server_.emplace(std::move(*started));
    // Written only once the server has started, so a client that finds the file has a server to
    // connect to. It carries the same token that was granted above and the id of this process.
    control::discovery::EndpointFile file{ep.text(), static_cast<std::uint32_t>(::getpid()), "1.1.3", 1, true, token_};
    auto written = control::discovery::write_endpoint_file(dir_, file);
    if (!written) throw std::runtime_error(written.error());
  }

  // May be called repeatedly: resetting an empty optional does nothing, and a missing file is not
  // an error for remove(), whose other errors are dropped into ec.
  void stop() {
    server_.reset();
    std::error_code ec;
    std::filesystem::remove(dir_ / control::discovery::kEndpointFileName, ec);
  }

  std::shared_ptr<StubBackend> backend = std::make_shared<StubBackend>();

 private:
  std::filesystem::path dir_;
  std::string token_;
  std::shared_ptr<control::server::Tokens> tokens_ = std::make_shared<control::server::Tokens>();
  std::optional<control::server::Server> server_;
};

// The real executable started as `kivo` (through a link of that name) or under its own name.
inline std::filesystem::path kivo_link(const std::filesystem::path& dir) {
  auto link = dir / "kivo";
  std::error_code ec;
  // A second call with the same directory reuses the link. exists() follows links, so one with a
  // missing target counts as absent, and create_symlink() then throws because the name is taken.
  if (!std::filesystem::exists(link, ec)) std::filesystem::create_symlink(KIVO_DESKTOP_BIN, link);
  return link;
}

// A child process with piped standard streams.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, std::map<std::string, std::string> env_set,
        const std::filesystem::path& cwd = {}) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original descriptors out of the child; the dup2 copies on 0, 1 and 2
    // do not inherit the flag. Otherwise the child would hold the write end of its own input and
    // not see it end.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto key = kv.substr(0, kv.find('='));
      // The four KIVO variables are dropped so that the surrounding environment cannot steer the
      // child. Names in env_set are dropped too, which avoids duplicates when they are appended
      // below; a test can set any of the four that way.
      if (key == "KIVO_CONTROL_SOCKET" || key == "KIVO_CONTROL_TOKEN" || key == "KIVO_ROLE" ||
          key == "KIVO_MCP_TOOLS" || env_set.contains(key))
        continue;
      envs.push_back(kv);
    }
    for (auto& [k, v] : env_set) envs.push_back(k + "=" + v);
    // Pointers are taken only after envs is complete, because a growing vector could move its
    // strings and leave them dangling. The argument list below follows the same order, with the
    // program path as argv[0].
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = args;
    argv_s.insert(argv_s.begin(), program);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    // After the spawn the parent gives up the child's ends of the pipes. If it kept the write ends
    // of output and error, reading them would not reach an end when the child exits.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) throw std::runtime_error("spawn failed");
  }
  ~Child() {
    // Covers a test that throws or returns before finish() has reaped the child: it is killed and
    // waited for, leaving neither a running process nor a zombie.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      // A pipe may accept only part of the data, so the loop continues with the remainder.
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("write to child failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // dump() without indentation escapes line breaks inside strings, so each message is exactly one
  // line.
  void send(const json& message) { write(message.dump() + "\n"); }
  void close_input() {
    ::close(in_);
    // Marks the descriptor as closed, so finish() and the destructor do not close a number that
    // may since have been reused.
    in_ = -1;
  }

  // The next line of standard output, or nothing at its end; throws after `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The buffer is searched before the end flag and the deadline are checked, because one read
      // can bring several lines. Text after the last line break is not returned at the end of
      // output; it stays in obuf_.
      if (auto lf = obuf_.find('\n'); lf != std::string::npos) {
        std::string l = obuf_.substr(0, lf);
        obuf_.erase(0, lf + 1);
        return l;
      }
      if (out_eof_) return std::nullopt;
      // The deadline is fixed at entry and the wait shrinks: with a limit of 10 s and half a line
      // arriving after 4 s, the next poll waits at most 6 s.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("timed out waiting for a line; have: " + obuf_);
      pump(out_, obuf_, out_eof_, left);
    }
  }
  // Treats the end of output as a failure, unlike line(). A line that is not JSON throws from the
  // parser.
  json message(std::chrono::milliseconds limit = 10s) {
    auto l = line(limit);
    if (!l) throw std::runtime_error("output ended; stderr: " + ebuf_);
    return json::parse(*l);
  }
  // True when no line arrives within `quiet`.
  bool silent_for(std::chrono::milliseconds quiet) {
    try {
      auto l = line(quiet);
      // The line goes back to the front of the buffer, so the next line() still returns it and
      // order is kept.
      if (l) obuf_ = *l + "\n" + obuf_;
      // Output that has ended counts as silent at once, without waiting out the time. A timeout
      // arrives as the exception below, even if part of a line has come in.
      return !l;
    } catch (const std::runtime_error&) {
      return true;
    }
  }

  // Reads both streams to their end and waits for the exit code; throws after `limit`.
  int finish(std::chrono::milliseconds limit = 20s) {
    // Lets a child that reads until its input ends come to its own end.
    if (in_ >= 0) close_input();
    auto until = std::chrono::steady_clock::now() + limit;
    while (!out_eof_ || !err_eof_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("child did not finish; stdout: " + obuf_ + " stderr: " + ebuf_);
      // Both streams are watched together, so a child that fills one pipe is not left blocked
      // while the other is being read. poll() ignores an entry with descriptor -1, which is how a
      // finished stream is left out.
      pollfd p[2] = {{out_eof_ ? -1 : out_, POLLIN, 0}, {err_eof_ ? -1 : err_, POLLIN, 0}};
      ::poll(p, 2, static_cast<int>(left.count()));
      if (p[0].revents) read_into(out_, obuf_, out_eof_);
      if (p[1].revents) read_into(err_, ebuf_, err_eof_);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a process id that has been reaped and may belong to
    // another process.
    exited_ = true;
    // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Holds only what line() and message() have not already taken, so it is the full output only if
  // neither was used.
  const std::string& out() const { return obuf_; }
  // Empty until finish(), which alone reads standard error.
  const std::string& err() const { return ebuf_; }
  pid_t pid() const { return pid_; }

 private:
  // Makes a single read of at most 65536 bytes, so after poll() has reported the descriptor it
  // does not block waiting for more. A read error is treated like the end of the stream.
  static void read_into(int fd, std::string& buf, bool& eof) {
    char tmp[65536];
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) eof = true;
    else buf.append(tmp, static_cast<std::size_t>(n));
  }
  void pump(int fd, std::string& buf, bool& eof, std::chrono::milliseconds left) {
    pollfd p{fd, POLLIN, 0};
    // On a timeout or an interrupted poll() nothing is read, and line() checks its deadline again.
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) read_into(fd, buf, eof);
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool out_eof_ = false, err_eof_ = false, exited_ = false;
  std::string obuf_, ebuf_;
};

// Runs the command line to its end.
struct RunResult {
  int code;
  std::string out, err;
};
// Input is written in full before finish() closes the pipe, and empty input means the child sees
// an immediate end. The code follows finish(), so a signal shows as 128 plus its number; a run
// that exceeds the default limit of finish() throws.
inline RunResult run_kivo(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, std::string_view input = {},
                    const std::filesystem::path& cwd = {}) {
  Child c(program, args, env, cwd);
  if (!input.empty()) c.write(input);
  int code = c.finish();
  return {code, c.out(), c.err()};
}

}  // namespace kivo::cli_test
