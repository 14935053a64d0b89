// Control directory, socket path and its private fallback, the endpoint file and target
// resolution, on real folders.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "control/discovery/discovery.hpp"
#include "control/mcp/mcp.hpp"
#include "../support/env_guard.hpp"
#include "support.hpp"
#include "../support/files.hpp"

namespace kivo::control::test {
namespace {

using namespace discovery;
namespace fs = std::filesystem;
using kivo::testing::slurp;
using kivo::testing::spit;
using kivo::testing::EnvGuard;

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask 07777
// keeps the permission bits plus setuid, setgid and sticky, which lets the tests compare with
// plain values such as 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A process id that is certainly not running: a child that has exited and been reaped.
std::uint32_t dead_pid() {
  // The child leaves through _exit, so it neither runs the exit handlers of the test program nor
  // writes out buffered output it inherited from the parent.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The wait has to come before this return: a child that has exited but is not reaped still holds
  // its process id, and a signal check would find it.
  return static_cast<std::uint32_t>(child);
}

TEST(Discovery, ControlDirFromEnvironment) {
  EnvGuard env;
  env.set("XDG_DATA_HOME", "/data/home");
  {
    EnvGuard inner;
    inner.set("KIVO_CONTROL_DIR", "/somewhere/ctl");
    // A non-empty KIVO_CONTROL_DIR is the control directory itself; no application folder is
    // appended to it.
    EXPECT_EQ(control_dir(), fs::path("/somewhere/ctl"));
  }
  {
    EnvGuard inner;
    inner.set("KIVO_CONTROL_DIR", "");
    // An empty KIVO_CONTROL_DIR counts as not set, so the path is built from XDG_DATA_HOME.
    EXPECT_EQ(control_dir(), fs::path("/data/home/com.tarnwick.kivo/control"));
  }
  env.unset("KIVO_CONTROL_DIR");
  // The XDG rules allow absolute paths only, so a relative value is passed over and the folder
  // comes from HOME with .local/share.
  env.set("XDG_DATA_HOME", "relative/path");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(control_dir(), fs::path("/home/someone/.local/share/com.tarnwick.kivo/control"));
}

TEST(Discovery, SocketPathDirectUpToOneHundredBytes) {
  TempDir tmp;
  auto sock = std::string("kivo-12345.sock");
  // Length of the temporary path plus the slash after it.
  std::size_t base = tmp.path().native().size() + 1;
  // The filler makes the whole path exactly 100 bytes. With a temporary path of 20 bytes, base is
  // 21 and the socket name has 15, so the filler is 100 - 21 - 1 - 15 = 63, and 20 + 1 + 63 + 1 +
  // 15 = 100. The subtraction is unsigned, so the temporary path may have at most 82 bytes if one
  // filler character is to remain.
  auto dir100 = tmp.path() / std::string(100 - base - 1 - sock.size(), 'a');
  EXPECT_EQ(socket_path_with(dir100, 12345, tmp.path() / "fb").value(), dir100 / sock);
  EXPECT_EQ((dir100 / sock).native().size(), 100u);
  // One byte more than above, which is the first length that goes to the fallback.
  auto dir101 = tmp.path() / std::string(101 - base - 1 - sock.size(), 'a');
  auto moved = socket_path_with(dir101, 12345, tmp.path() / "fb").value();
  // The fallback keeps the socket's file name and puts it in a folder named after the effective
  // user id, so users who share a fallback root get different folders.
  EXPECT_EQ(moved, tmp.path() / "fb" / fmt::format("kivo-{}", ::geteuid()) / sock);
  EXPECT_EQ(mode_of(moved.parent_path()), 0700u);
}

TEST(Discovery, SocketFallbackFolderChecks) {
  TempDir tmp;
  // This name alone has more than 100 bytes, so each call below has to use the fallback, whatever
  // the temporary path is.
  const fs::path deep = tmp.path() / std::string(120, 'd');
  // The folder the fallback tries first. The steps below put different things at this one path, so
  // each must clear it before the next begins.
  const fs::path shared = tmp.path() / fmt::format("kivo-{}", ::geteuid());

  // An own folder with a loose mode is tightened and used.
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0755);
  EXPECT_EQ(socket_path_with(deep, 1, tmp.path()).value().parent_path(), shared);
  EXPECT_EQ(mode_of(shared), 0700u);
  fs::remove(shared);

  // A link to a folder is not used: a fresh private folder is made instead.
  fs::create_directory(tmp.path() / "elsewhere");
  // The link leads to a real folder of the same user. Only the link itself can therefore be the
  // reason for turning it down.
  fs::create_directory_symlink(tmp.path() / "elsewhere", shared);
  auto p = socket_path_with(deep, 1, tmp.path()).value();
  auto name = p.parent_path().filename().string();
  EXPECT_TRUE(name.starts_with(fmt::format("kivo-{}-", ::geteuid()))) << p;
  // Twelve characters follow the prefix. For user id 1000 the prefix "kivo-1000-" has 10
  // characters, so the name has 22.
  EXPECT_EQ(name.size(), fmt::format("kivo-{}-", ::geteuid()).size() + 12);
  EXPECT_EQ(mode_of(p.parent_path()), 0700u);
  // Removes the link and leaves its target, which frees the name for the next step.
  fs::remove(shared);

  // Giving a folder to another user needs root, so this part is skipped in ordinary runs.
  if (::geteuid() == 0) {
    // A folder of another user is neither used nor changed.
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    auto q = socket_path_with(deep, 1, tmp.path()).value();
    EXPECT_NE(q.parent_path(), shared);
    // Root could change this mode without an error, so the unchanged 0755 shows that ownership is
    // checked before any tightening.
    EXPECT_EQ(mode_of(shared), 0755u);
  }

  // When no private folder can be made at all, there is no socket path.
  spit(tmp.path() / "file", "x");
  // The fallback root is a regular file here. Making a folder below it fails for root as well, so
  // this step needs no condition on the user.
  auto none = socket_path_with(deep, 1, tmp.path() / "file");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("cannot make a private folder for the control socket")) << none.error();
}

TEST(Discovery, PrivateDirsNeverTakeOverForeignFolders) {
  TempDir tmp;
  // Neither level exists yet, so the call has to make the parent too.
  auto fresh = tmp.path() / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);
  ::chmod(fresh.c_str(), 0777);
  // A folder that exists and belongs to the user is accepted, but its mode is brought back to 0700
  // first.
  ASSERT_TRUE(ensure_private_dir(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);
  spit(tmp.path() / "plain", "");
  EXPECT_EQ(ensure_owned_private_dir(tmp.path() / "plain").error(), (tmp.path() / "plain").native() + " is not a plain directory");
  if (::geteuid() == 0) {
    auto foreign = tmp.path() / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ensure_private_dir(foreign).error(), foreign.native() + " belongs to another user");
    // The refusal must leave the folder as it was, even for root, who would be able to change it.
    EXPECT_EQ(mode_of(foreign), 0755u);
  }
}

TEST(Discovery, RandomTokens) {
  auto a = random_token(), b = random_token();
  // 32 hexadecimal digits carry 128 bits, so two equal tokens in the last check would point to a
  // broken source and not to chance.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(Discovery, EndpointParsing) {
  struct Case {
    std::string text;
    std::string result;  // text form, or the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/run/x.sock", "unix:/run/x.sock", true},
      {"unix:/a b/c.sock", "unix:/a b/c.sock", true},
      {"unix:", "unix:", true},
      {"tcp:127.0.0.5:9000", "tcp:127.0.0.5:9000", true},
      {"tcp:[::1]:9000", "tcp:[::1]:9000", true},
      {"tcp:192.168.1.2:9000", "control address must be loopback: 192.168.1.2:9000", false},
      {"tcp:[::ffff:127.0.0.1]:9000", "control address must be loopback: [::ffff:127.0.0.1]:9000", false},
      {"tcp:localhost:9000", "bad control address localhost:9000: invalid socket address syntax", false},
      {"tcp:127.0.0.1", "bad control address 127.0.0.1: invalid socket address syntax", false},
      {"tcp:127.0.0.1:70000", "bad control address 127.0.0.1:70000: invalid socket address syntax", false},
      {"", "unknown control endpoint: ", false},
      {"relative.sock", "unknown control endpoint: relative.sock", false},
  };
  for (const auto& tc : cases) {
    auto e = Endpoint::parse(tc.text);
    ASSERT_EQ(static_cast<bool>(e), tc.ok) << tc.text;
    // The row has one column for both outcomes; the assertion before this has already settled
    // which of them applies.
    EXPECT_EQ(e ? e->text() : e.error(), tc.result);
  }
}

TEST(Discovery, EndpointFileRoundTrip) {
  TempDir tmp;
  auto dir = tmp.path() / "ctl";
  EndpointFile f{"unix:/x/kivo-1.sock", 4242, "1.1.3", 1, true, "tok"};
  ASSERT_TRUE(write_endpoint_file(dir, f));
  // Compares the exact bytes: member order, two-space indent and no newline at the end.
  EXPECT_EQ(slurp(dir / "endpoint.json"),
            "{\n  \"endpoint\": \"unix:/x/kivo-1.sock\",\n  \"pid\": 4242,\n  \"version\": \"1.1.3\",\n"
            "  \"protocolVersion\": 1,\n  \"external\": true,\n  \"token\": \"tok\"\n}");
  // The file carries the token, so only its owner may read it. The folder did not exist before the
  // write and is made private along with it.
  EXPECT_EQ(mode_of(dir / "endpoint.json"), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(read_endpoint_file(dir).value(), f);

  f.external = false;
  f.token.reset();
  // Writes over the existing file, so nothing of the earlier token may remain.
  ASSERT_TRUE(write_endpoint_file(dir, f));
  // A missing token leaves the member out altogether; it is not written as null.
  EXPECT_EQ(slurp(dir / "endpoint.json").find("token"), std::string::npos);
  EXPECT_EQ(read_endpoint_file(dir).value(), f);
}

TEST(Discovery, EndpointFileReadingErrors) {
  TempDir tmp;
  const auto file = tmp.path() / "endpoint.json";
  // A missing file gets the message for the user that kivo is not running, not an input/output
  // error and not "corrupt".
  EXPECT_EQ(read_endpoint_file(tmp.path()).error(), "kivo is not running (no control endpoint). Open kivo, then try again.");
  struct Case {
    std::string content;
    std::string error_part;  // empty: readable
  };
  // The first six rows each break one rule: a missing member, a repeated one, a wrong outer type,
  // a negative number, a wrong member type and broken JSON. The last shows what is tolerated: a
  // null token reads as no token, and the unknown member "more" is ignored.
  const std::vector<Case> cases = {
      {R"({"endpoint":"unix:/s","pid":1,"version":"v","protocolVersion":1})", "missing field `external`"},
      {R"({"endpoint":"unix:/s","pid":1,"version":"v","protocolVersion":1,"external":false,"external":true})",
       "duplicate field `external`"},
      {"[1]", "expected struct EndpointFile"},
      {R"({"endpoint":"unix:/s","pid":-1,"version":"v","protocolVersion":1,"external":false})", "expected u32"},
      {R"({"endpoint":"unix:/s","pid":1,"version":"v","protocolVersion":1,"external":"yes"})", "expected a boolean"},
      {"{", "parse error"},
      {R"({"endpoint":"unix:/s","pid":1,"version":"v","protocolVersion":1,"external":false,"token":null,"more":[]})", ""},
  };
  for (const auto& tc : cases) {
    spit(file, tc.content);
    auto r = read_endpoint_file(tmp.path());
    if (tc.error_part.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(r->token);
      continue;
    }
    ASSERT_FALSE(r) << tc.content;
    // Each parse failure names the file first, so the user can tell which one to look at.
    EXPECT_TRUE(r.error().starts_with(file.native() + " is corrupt: ")) << r.error();
    EXPECT_NE(r.error().find(tc.error_part), std::string::npos) << r.error();
  }
}

TEST(Discovery, LivenessAndRemoval) {
  // Neither 0 nor the next value names a single process: kill takes 0 as the caller's own process
  // group. Such ids count as alive, so a file holding one is not treated as stale.
  EXPECT_TRUE(writer_alive(0));
  EXPECT_TRUE(writer_alive(0xFFFFFFFFu));  // -1 as a process id: no check is made
  EXPECT_TRUE(writer_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(writer_alive(1));            // exists, whoever owns it
  EXPECT_FALSE(writer_alive(dead_pid()));

  TempDir tmp;
  const auto file = tmp.path() / "endpoint.json";
  // A failed ASSERT inside the lambda leaves only the lambda, so the checks that follow still run.
  auto write = [&](std::uint32_t pid, const char* endpoint) {
    ASSERT_TRUE(write_endpoint_file(tmp.path(), {endpoint, pid, "1.1.3", 1, false, {}}));
  };
  write(static_cast<std::uint32_t>(::getpid()), "unix:/a");
  remove_stale_endpoint_file(tmp.path());
  EXPECT_TRUE(fs::exists(file));
  // Process id 0 counts as alive, so the file stays although no writer can be identified.
  write(0, "unix:/a");
  remove_stale_endpoint_file(tmp.path());
  EXPECT_TRUE(fs::exists(file));
  write(dead_pid(), "unix:/a");
  remove_stale_endpoint_file(tmp.path());
  EXPECT_FALSE(fs::exists(file));

  // Here the endpoint text decides, not the process id: the file names process 1 both times, yet
  // it stays for "unix:/a" and goes for "unix:/other".
  write(1, "unix:/other");
  remove_endpoint_file_if_ours(tmp.path(), "unix:/a");
  EXPECT_TRUE(fs::exists(file));
  remove_endpoint_file_if_ours(tmp.path(), "unix:/other");
  EXPECT_FALSE(fs::exists(file));
}

TEST(Discovery, ResolvingTargets) {
  TempDir tmp;
  const auto self = static_cast<std::uint32_t>(::getpid());
  const std::string refusal =
      "kivo is running but does not accept agents from outside kivo terminals. Only the user can allow them: "
      "Settings \u203a Connect agents \u203a \"Allow agents outside kivo\" (`kivo settings open agents` shows them "
      "that page). Or run the agent in a kivo terminal.";

  // From the terminal environment: the file is not consulted.
  auto t = resolve_target_with("/run/x.sock", "tok", tmp.path()).value();
  // No endpoint file exists at this point, so success can come only from the two values passed in.
  EXPECT_TRUE(t.from_terminal);
  EXPECT_EQ(t.token, "tok");
  EXPECT_EQ(t.control_dir, tmp.path());
  EXPECT_EQ(t.endpoint.text(), "unix:/run/x.sock");
  // A complete pair with a bad address is an error of its own; the resolver does not fall back to
  // the file.
  EXPECT_EQ(resolve_target_with("tcp:10.0.0.1:1", "tok", tmp.path()).error(), "control address must be loopback: 10.0.0.1:1");

  const std::string missing = "kivo is not running (no control endpoint). Open kivo, then try again.";
  // The pair counts only when both parts are present and not empty. Each of these four calls lacks
  // one, so resolution goes on to the file, which is absent.
  EXPECT_EQ(resolve_target_with(std::nullopt, "tok", tmp.path()).error(), missing);
  EXPECT_EQ(resolve_target_with("", "tok", tmp.path()).error(), missing);
  EXPECT_EQ(resolve_target_with("/run/x.sock", "", tmp.path()).error(), missing);
  EXPECT_EQ(resolve_target_with("/run/x.sock", std::nullopt, tmp.path()).error(), missing);

  struct Case {
    EndpointFile file;
    std::string result;  // endpoint text, or the error
  };
  // The third row has neither permission nor token and still gets the refusal, so the external
  // flag is checked before the token. An empty token counts as none.
  const std::vector<Case> cases = {
      {{"unix:/s.sock", self, "1.1.3", 1, true, "ext"}, "unix:/s.sock"},
      {{"unix:/s.sock", dead_pid(), "1.1.3", 1, true, "ext"},
       "kivo is not running (it quit without cleaning up). Open kivo, then try again."},
      {{"unix:/s.sock", self, "1.1.3", 1, false, {}}, refusal},
      {{"unix:/s.sock", self, "1.1.3", 1, true, {}}, "kivo's control endpoint has no token"},
      {{"unix:/s.sock", self, "1.1.3", 1, true, ""}, "kivo's control endpoint has no token"},
      {{"ftp:x", self, "1.1.3", 1, true, "ext"}, "unknown control endpoint: ftp:x"},
  };
  for (const auto& tc : cases) {
    // Each row replaces the file of the row before. The last one, with "ftp:x", stays on disk and
    // is needed by the check at the end of this test.
    ASSERT_TRUE(write_endpoint_file(tmp.path(), tc.file));
    auto r = resolve_file_target(tmp.path());
    EXPECT_EQ(r ? r->endpoint.text() : r.error(), tc.result);
    if (r) {
      EXPECT_EQ(r->token, "ext");
      EXPECT_FALSE(r->from_terminal);
      // A target read from the file carries no control directory, unlike one from the terminal
      // pair above.
      EXPECT_FALSE(r->control_dir);
    }
  }
  EnvGuard env;
  env.set("KIVO_CONTROL_DIR", tmp.path());
  env.set("KIVO_CONTROL_SOCKET", "unix:/t.sock");
  env.set("KIVO_CONTROL_TOKEN", "\xff\xfe");  // not UTF-8: counts as absent
  // The error comes from the file left by the last row. It shows that the unusable token made the
  // whole pair drop out, although the socket value was fine.
  EXPECT_EQ(resolve_target().error(), "unknown control endpoint: ftp:x");
}

// What `kivo mcp` resolves before each call: the environment and the endpoint file as they
// are at that moment, so a restart, a changed setting or another control directory is seen
// by the next call.
TEST(Discovery, ToolServerResolvesAfreshForEveryCall) {
  TempDir tmp, other;
  const auto self = static_cast<std::uint32_t>(::getpid());
  const std::string missing = "kivo is not running (no control endpoint). Open kivo, then try again.";
  EnvGuard env;
  env.set("KIVO_CONTROL_DIR", tmp.path());
  env.unset("KIVO_CONTROL_SOCKET");
  env.unset("KIVO_CONTROL_TOKEN");
  // The resolver is taken once, before any endpoint file exists. All later answers come from this
  // same object, so a value captured here would show up as a stale result.
  const auto resolve = mcp::McpConfig::from_env().resolver;
  // Folds a target into "endpoint token from_terminal", or gives the error text, so one string
  // comparison covers all three fields.
  auto text = [&] {
    auto r = resolve();
    return r ? fmt::format("{} {} {}", r->endpoint.text(), r->token, r->from_terminal) : r.error();
  };
  EXPECT_EQ(text(), missing);

  // Restarts and setting changes replace the file whole, one right after the other and with
  // the same length; each is seen at once.
  struct Row {
    EndpointFile file;
    // What text() must give; empty stands for the refusal of outside agents, which is matched by
    // its beginning only.
    std::string seen;
  };
  // The first two rows give files of equal size written in quick succession, so a cache that
  // relied on size and a coarse modification time could answer with the old token.
  const Row rows[] = {
      {{"unix:/a.sock", self, "1.1.3", 1, true, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, "unix:/a.sock aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa false"},
      {{"unix:/b.sock", self, "1.1.3", 1, true, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}, "unix:/b.sock bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb false"},
      {{"unix:/b.sock", self, "1.1.3", 1, false, {}}, ""},
      {{"unix:/c.sock", self, "1.1.3", 1, true, "cccccccccccccccccccccccccccccccc"}, "unix:/c.sock cccccccccccccccccccccccccccccccc false"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(write_endpoint_file(tmp.path(), row.file));
    // The second round reads an unchanged file and must give the same answer as the first.
    for (int twice = 0; twice < 2; ++twice) {
      if (row.seen.empty()) EXPECT_TRUE(text().starts_with("kivo is running but does not accept agents")) << text();
      else EXPECT_EQ(text(), row.seen);
    }
  }

  // Another control directory, then the terminal's pair, then back to the file: each as the
  // environment has it at the call.
  env.set("KIVO_CONTROL_DIR", other.path());
  // The other directory holds no endpoint file, and the one in the first directory must not be
  // used in its place.
  EXPECT_EQ(text(), missing);
  env.set("KIVO_CONTROL_DIR", tmp.path());
  env.set("KIVO_CONTROL_SOCKET", "/run/t.sock");
  env.set("KIVO_CONTROL_TOKEN", "tt");
  EXPECT_EQ(text(), "unix:/run/t.sock tt true");
  env.unset("KIVO_CONTROL_SOCKET");
  env.unset("KIVO_CONTROL_TOKEN");
  // The file still holds the last row of the table, since the steps between changed only the
  // environment.
  EXPECT_EQ(text(), "unix:/c.sock cccccccccccccccccccccccccccccccc false");

  // A corrupt replacement is reported, and so is the file's removal.
  spit(tmp.path() / "endpoint.json", "{");
  EXPECT_TRUE(text().starts_with((tmp.path() / "endpoint.json").native() + " is corrupt: ")) << text();
  ASSERT_TRUE(write_endpoint_file(tmp.path(), rows[0].file));
  // One bad read leaves nothing behind: as soon as the file is valid again, the resolver answers
  // from it.
  EXPECT_EQ(text(), rows[0].seen);
  fs::remove(tmp.path() / "endpoint.json");
  EXPECT_EQ(text(), missing);
}

TEST(Discovery, ResolutionChecksTheWriterOnEveryCall) {
  TempDir tmp;
  pid_t writer = ::fork();
  // The child waits for a signal and never returns into the test code, which would otherwise run
  // twice.
  if (writer == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto pid = static_cast<std::uint32_t>(writer);
  ASSERT_TRUE(write_endpoint_file(tmp.path(), {"unix:/s.sock", pid, "1.1.3", 1, true, "t"}));
  EnvGuard env;
  env.set("KIVO_CONTROL_DIR", tmp.path());
  env.unset("KIVO_CONTROL_SOCKET");
  env.unset("KIVO_CONTROL_TOKEN");
  auto first = resolve_target();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->endpoint.text(), "unix:/s.sock");
  EXPECT_EQ(first->token, "t");

  // The application died without removing its file: the unchanged file no longer admits.
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  // The child was reaped above. Without that its process id would still exist, and the writer
  // could still pass for alive.
  EXPECT_EQ(resolve_target().error(), "kivo is not running (it quit without cleaning up). Open kivo, then try again.");

  // The terminal environment still wins over the file.
  env.set("KIVO_CONTROL_SOCKET", "/run/t.sock");
  env.set("KIVO_CONTROL_TOKEN", "tt");
  // The file still names the dead writer, so this success also shows that the terminal pair does
  // not depend on the writer check.
  auto terminal = resolve_target();
  ASSERT_TRUE(terminal) << terminal.error();
  EXPECT_TRUE(terminal->from_terminal);
  EXPECT_EQ(terminal->endpoint.text(), "unix:/run/t.sock");
}

}  // namespace
}  // namespace kivo::control::test
