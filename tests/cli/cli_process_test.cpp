// The command line as agents run it: the real executable, under the name `kivo` and under
// its own name, against a stand-in application on a real control socket.
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "support.hpp"
#include "../support/files.hpp"
#include "control/mcp/mcp.hpp"

namespace kivo::cli_test {
namespace {

class Cli : public ::testing::Test {
 protected:
  // Both paths lie inside the test's own directory, so the child looks for a control endpoint
  // there and not at one belonging to a kivo already open on the machine.
  std::map<std::string, std::string> env() const {
    return {{"KIVO_CONTROL_DIR", (dir.path() / "control").string()}, {"HOME", dir.path().string()}};
  }
  // The child works in the temporary directory, so a relative name given to --out lands where
  // read() looks for it.
  RunResult kivo(const std::vector<std::string>& args, std::string_view input = {}) {
    return run_kivo(kivo_link(dir.path()), args, env(), input, dir.path());
  }
  void up() {
    std::filesystem::create_directories(dir.path() / "control");
    app = std::make_unique<StubApp>(dir.path() / "control");
  }
  std::string read(const std::string& name) { return kivo::testing::slurp(dir.path() / name); }

  TempDir dir;
  std::unique_ptr<StubApp> app;
};

TEST_F(Cli, VersionHelpAndUsage) {
  auto v = kivo({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "kivo 1.1.3\n");
  auto h = kivo({"--help"});
  EXPECT_EQ(h.code, 0);
  EXPECT_TRUE(h.out.starts_with("kivo \u2014 drive the running kivo app")) << h.out;
  auto none = kivo({});
  // A bare call prints the same help on standard output, yet counts as a usage error.
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, h.out);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // No application is up here, so code 2 shows that these arguments are refused before the missing
  // endpoint matters. An option's value may not look like another option: `-x` is no file name and
  // `--json` no window label. The unknown word `frobnicate` ends with 3, because without the
  // application the command reports that first; with one running it ends with 2.
  const std::vector<Case> cases = {
      {{"run", "x.y", "--timeout", "0"}, 2, "kivo: --timeout needs seconds\n"},
      {{"run", "x.y", "--timeout", "abc"}, 2, "kivo: --timeout needs seconds\n"},
      {{"run", "x.y", "--out", "-x"}, 2, "kivo: --out needs a file name\n"},
      {{"run", "x.y", "--args"}, 2, "kivo: --args needs a JSON object, or - to read it from stdin\n"},
      {{"run", "x.y", "--window", "--json"}, 2, "kivo: --window needs a window label (see `kivo status`)\n"},
      {{"setup", "emacs"}, 2, "kivo: setup <claude-code|codex|opencode|claude-desktop>\n"},
      {{"frobnicate"}, 3, "kivo: kivo is not running (no control endpoint). Open kivo, then try again.\n"},
  };
  for (const auto& k : cases) {
    auto r = kivo(k.args);
    EXPECT_EQ(r.code, k.code) << k.args[0];
    EXPECT_EQ(r.err, k.err) << k.args[0];
  }
}

// Runs the command line with its standard output on a pseudo-terminal `cols` columns wide and
// answers every byte it wrote there, untranslated.
std::string on_terminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, unsigned short cols) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = 24;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  termios mode{};
  ::tcgetattr(slave, &mode);
  // With output processing on, the terminal would turn each "\n" into "\r\n" and the byte
  // comparison with the piped text would fail.
  mode.c_oflag &= ~OPOST;
  ::tcsetattr(slave, TCSANOW, &mode);
  std::vector<std::string> envs;
  // Inherited variables are copied except those `env` sets: "HOME=/root" is cut to "HOME", found
  // in `env` and dropped. Otherwise the child would get the name twice, with no certainty which
  // value it reads.
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (!env.contains(kv.substr(0, kv.find('=')))) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into the strings of `envs`, so that vector must be complete by now; a later
  // push_back could move the strings and leave them dangling. The same holds for `argv_s` and
  // `argv` below.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = args;
  argv_s.insert(argv_s.begin(), program.string());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output goes to the terminal. Standard error stays the test's own, so messages
  // cannot mix into the returned text.
  posix_spawn_file_actions_adddup2(&fa, slave, 1);
  posix_spawn_file_actions_addclose(&fa, master);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  // Next the parent gives up its own slave end. While any copy of it is open, reading the master
  // does not report the end, and the loop would sit out its whole timeout after the child is gone.
  posix_spawn_file_actions_destroy(&fa);
  ::close(slave);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      // The 20 seconds apply to each wait for more bytes, not to the whole run; silence that long
      // ends the reading with what has arrived so far.
      if (::poll(&p, 1, 20'000) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has closed the terminal
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::waitpid(pid, nullptr, 0);
  }
  ::close(master);
  // posix_spawn returns its error instead of setting errno. The throw waits until both terminal
  // ends are closed, so a failed start leaks no descriptor.
  if (rc != 0) throw std::runtime_error("spawn failed");
  return out;
}

// The help is one constant text: the same bytes into a pipe, whatever COLUMNS says, and on a
// narrow terminal.
TEST_F(Cli, HelpIsTheSameTextWhereverItIsPrinted) {
  const std::string text = std::string(control::mcp::cli_help()) + "\n";
  EXPECT_EQ(kivo({"--help"}).out, text);
  for (const char* columns : {"40", "200"}) {
    auto env_with = env();
    env_with["COLUMNS"] = columns;
    auto r = run_kivo(kivo_link(dir.path()), {"--help"}, env_with, {}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, text) << "COLUMNS=" << columns;
  }
  EXPECT_EQ(on_terminal(kivo_link(dir.path()), {"--help"}, env(), 50), text);
  EXPECT_EQ(on_terminal(kivo_link(dir.path()), {"-h"}, env(), 50), text);
}

TEST_F(Cli, ApplicationDown) {
  auto r = kivo({"status"});
  EXPECT_EQ(r.code, 3);
  auto help = kivo({"help"});
  // The help text itself needs no application, so the code stays 0 and only the map of areas is
  // replaced by a note.
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.ends_with(
      "\n\n(The map of actions by area needs a running kivo: kivo is not running (no control endpoint). Open kivo, "
      "then try again.)\n"))
      << help.out;
  // Asked for JSON, the same situation is a failure: code 3, with the state still given as data on
  // standard output.
  auto help_json = kivo({"help", "--json"});
  EXPECT_EQ(help_json.code, 3);
  EXPECT_EQ(json::parse(help_json.out)["connected"], false);
  // The general guide is printed without the application; the guide to one area has to be fetched
  // from it and ends with 3.
  auto guide = kivo({"guide"});
  EXPECT_EQ(guide.code, 0);
  EXPECT_TRUE(guide.out.starts_with("# kivo for agents"));
  auto area = kivo({"guide", "git"});
  EXPECT_EQ(area.code, 3);
  EXPECT_TRUE(area.err.starts_with("kivo: `kivo guide git` needs a running kivo (")) << area.err;
  auto setup = kivo({"setup", "claude-code"});
  EXPECT_EQ(setup.code, 0);
  EXPECT_TRUE(setup.out.starts_with("# Claude Code \u2014 Run in a terminal")) << setup.out;
}

TEST_F(Cli, VerbsAndExitCodesAgainstTheApplication) {
  up();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // a prefix of standard output
    std::string err;  // a prefix of standard error
  };
  // Code 2 stands for a wrong or unknown request, 4 for a pause or refusal by the user. Both texts
  // are compared as prefixes, so an empty string checks nothing: the `paused` row tests its code
  // alone. The count of actions goes to standard error, which leaves only the list on standard
  // output.
  const std::vector<Case> cases = {
      {{"status"}, 0, "kivo 1.1.3 is running (protocol 1). You are: external \nWindows: main\n", ""},
      {{"frobnicate"}, 2, "", "kivo: unknown command `frobnicate`. Try `kivo --help`.\n"},
      {{"nope.action"}, 2, "", "kivo: unknown action nope.action\nkivo: next: `kivo actions <words>` lists the actions.\n"},
      {{"paused"}, 2, "", ""},  // no dot: an unknown command, never sent
      {{"run", "paused"}, 4, "", "kivo: paused by the user\n"},
      {{"run", "refused"}, 4, "", "kivo: the user said no\n"},
      {{"run", "str"}, 0, "plain text\n", ""},
      {{"run", "str", "--json"}, 0, "\"plain text\"\n", ""},
      {{"run", "nul"}, 0, "", ""},
      {{"run", "echo", "k"}, 2, "", "kivo: expected key=value, got `k`\n"},
      {{"run", "echo", "=v"}, 2, "", "kivo: empty key in `=v`\n"},
      // The automation flag the WebDriver launcher gives the desktop is an argument like any
      // other here.
      {{"run", "echo", "--automation"}, 2, "", "kivo: expected key=value, got `--automation`\n"},
      {{"run", "echo", "--args", "[1]"}, 2, "", "kivo: --args must be a JSON object\n"},
      {{"describe"}, 2, "", "kivo: describe <action>\n"},
      {{"describe", "x.y"}, 2, "", "kivo: no action x.y. `kivo actions x` lists similar ones.\n"},
      {{"describe", "git.status"}, 0, "{\n  \"confirm\": true,\n", ""},
      {{"actions", "GIT"}, 0, "git.status  Git status  [asks user]\ngit_status  Shadowed\n", "2 actions."},
      {{"actions", "split"}, 0, "view.split  Split the view  [not available now]\n", "1 actions."},
      {{"actions", "zzz"}, 0, "", "0 actions. `kivo describe <action>` shows arguments.\n"},
      {{"help", "nowhere"}, 2, "no area \"nowhere\". Areas: `git`, `app`\n", ""},
      {{"settings", "open", "a", "b"}, 2, "", "kivo: usage: kivo settings open [section]  (agents, general,"},
      {{"settings", "open", "nowhere"}, 2, "", "kivo: no Settings section `nowhere`: agents, general, defaultApps"},
  };
  for (const auto& k : cases) {
    auto r = kivo(k.args);
    std::string what = k.args[0] + (k.args.size() > 1 ? " " + k.args[1] : "");
    EXPECT_EQ(r.code, k.code) << what << "\n" << r.err;
    EXPECT_TRUE(r.out.starts_with(k.out)) << what << ": " << r.out;
    EXPECT_TRUE(r.err.starts_with(k.err)) << what << ": " << r.err;
  }
}

TEST_F(Cli, ArgumentsReachTheActionAsJson) {
  up();
  // The pairs are laid over the --args object: `a` goes from 1 to 2 and `s` from "x" to "abc". A
  // value that reads as JSON keeps its type, as 5, true and [1,2] do; other text, such as `npm
  // test`, becomes a string.
  auto r = kivo({"echo.it", "--args", R"({"a":1,"s":"x"})", "a=2", "n=5", "b=true", "s=abc", "l=[1,2]",
                 "command=npm test"});
  ASSERT_EQ(r.code, 2);  // "echo.it" is unknown to the stand-in...
  auto calls = app->backend->seen_calls();
  // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
  // recorded.
  ASSERT_FALSE(calls.empty());
  // ...but the arguments it received show how the pairs were read.
  EXPECT_EQ(calls.back()["args"],
            json::parse(R"({"a":2,"b":true,"command":"npm test","l":[1,2],"n":5,"s":"abc"})"));
  // A lone `-` takes the object from standard input. The window label travels beside the
  // arguments, not among them, so the echoed object holds only `from`.
  auto piped = kivo({"run", "echo", "--args", "-", "--window", "main"}, R"({"from":"stdin"})");
  EXPECT_EQ(piped.code, 0);
  EXPECT_EQ(json::parse(piped.out), json::parse(R"({"from":"stdin"})"));
  EXPECT_EQ(app->backend->seen_calls().back()["window"], "main");
}

TEST_F(Cli, VerbsThatActSayHelloWithTheRoleAndTheGuideAndSettingsWithout) {
  up();
  struct Case {
    std::vector<std::string> args;
    std::string action;  // the call the verb makes
    bool with_role;
  };
  const Case cases[] = {
      {{"guide"}, "app.help", false},
      {{"guide", "git"}, "app.help", false},
      {{"settings", "open", "agents"}, "settings.open", false},
      {{"run", "echo"}, "echo", true},
      {{"status"}, "app.info", true},
  };
  for (const char* role : {"reviewer", ""}) {
    for (const auto& k : cases) {
      // The record grows across all rounds, so its size before the run is the index of the first
      // call this run makes. The ASSERT_GT below keeps that index in range.
      auto before = app->backend->seen_roles().size();
      auto e = env();
      e["KIVO_ROLE"] = role;
      auto r = run_kivo(kivo_link(dir.path()), k.args, e, {}, dir.path());
      auto roles = app->backend->seen_roles();
      ASSERT_GT(roles.size(), before) << k.args[0] << ": " << r.err;
      // An empty variable counts as no role.
      EXPECT_EQ(roles[before], (json{{"action", k.action}, {"role", *role && k.with_role ? json(role) : json()}}))
          << k.args[0] << (k.args.size() > 1 ? " " + k.args[1] : "");
    }
  }
}

TEST_F(Cli, UnreadableStandardInputIsReportedWithTheSystemsWords) {
  up();
  // The shell opens a directory as standard input; reading it fails with EISDIR.
  std::filesystem::create_directories(dir.path() / "folder");
  // After `-c`, sh takes the next two arguments as $0 and $1, so the paths need no quoting inside
  // the script. With exec the shell is replaced, and the exit code is that of kivo itself.
  Child c("/bin/sh", {"-c", "exec \"$0\" run echo --args - < \"$1\"", kivo_link(dir.path()).string(),
                      (dir.path() / "folder").string()},
          env(), dir.path());
  int code = c.finish();
  EXPECT_EQ(code, 2) << c.err();
  EXPECT_EQ(c.err(), fmt::format("kivo: cannot read stdin: {} (os error {})\n", std::strerror(EISDIR), EISDIR));
}

TEST_F(Cli, OutSavesEachKindOfResult) {
  up();
  auto shot = kivo({"run", "shot", "--out", "shot.png"});
  ASSERT_EQ(shot.code, 0) << shot.err;
  EXPECT_EQ(read("shot.png"), kImageBytes);
  auto printed = json::parse(shot.out);
  // The whole object is compared: the image bytes are in the file only, and the printed result
  // names that file under `saved`.
  EXPECT_EQ(printed["image"], json::parse(R"({"mimeType":"image/png","saved":"shot.png","width":2})"));

  auto pdf = kivo({"browser.pdf", "-o", "page.pdf"});  // the id is also claimed by name
  ASSERT_EQ(pdf.code, 0) << pdf.err;
  EXPECT_EQ(read("page.pdf"), "%PDF-1.4 x");
  EXPECT_EQ(json::parse(pdf.out)["result"]["saved"], "page.pdf");

  // The log itself goes to the file, while the printed summary gives just the number of its
  // entries, 2 for [1,2].
  auto har = kivo({"run", "har", "--out", "net.har"});
  ASSERT_EQ(har.code, 0) << har.err;
  EXPECT_EQ(kivo::testing::read_json(dir.path() / "net.har"), json::parse(R"({"log":{"entries":[1,2],"version":"1.2"}})"));
  EXPECT_EQ(json::parse(har.out), json::parse(R"({"entries":2,"saved":"net.har"})"));

  // For --out a lone `-` is an ordinary file name, unlike for --args. `chars` counts characters,
  // not bytes: the saved text has 5 characters but takes 6 bytes in UTF-8.
  auto snap = kivo({"run", "page.snap", "--out", "-"});
  ASSERT_EQ(snap.code, 0) << snap.err;
  EXPECT_EQ(read("-"), "h\u00e9llo");
  EXPECT_EQ(json::parse(snap.out), json::parse(R"({"chars":5,"saved":"-","text":"other"})"));

  // Code 1, not 2: the command was well formed and the action ran, but its result holds nothing
  // that can be saved.
  auto none = kivo({"run", "str", "--out", "x.txt"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "kivo: --out: this result has no image or page text to save\n");
  // A folder that is not there is not made; an existing file is replaced with the
  // permissions of a new one.
  auto nodir = kivo({"run", "shot", "--out", "missing/shot.png"});
  EXPECT_EQ(nodir.code, 1);
  EXPECT_EQ(nodir.err, fmt::format("kivo: --out: cannot write missing/shot.png: {} (os error {})\n", std::strerror(ENOENT), ENOENT));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  // The odd mode has execute bits that a new file would not get, so permissions kept from the old
  // file would show up below.
  ASSERT_EQ(::chmod((dir.path() / "shot.png").c_str(), 0751), 0);
  // The mask can only be read by setting another, so it is set to 0 and put back at once, before
  // the child inherits it.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(kivo({"run", "shot", "--out", "shot.png"}).code, 0);
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "shot.png").c_str(), &st), 0);
  // The file type bits are cut off before comparing. With a mask of 022, for example, 0666 becomes
  // 0644.
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST_F(Cli, DispatchUnderTheApplicationsOwnName) {
  // `cli` and `ctl` both lead to the command line, and the version flags are answered without
  // either word.
  for (std::vector<std::string> args : {std::vector<std::string>{"cli", "--version"}, {"ctl", "--version"},
                                         {"--version"}, {"-V"}}) {
    auto r = run_kivo(KIVO_DESKTOP_BIN, args, env(), {}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "kivo 1.1.3\n");
  }
  auto cli_alone = run_kivo(KIVO_DESKTOP_BIN, {"cli"}, env(), {}, dir.path());
  EXPECT_EQ(cli_alone.code, 2);
  EXPECT_TRUE(cli_alone.out.starts_with("kivo \u2014"));
  // Action ids under the application's name reach the command line (here: not running).
  for (std::string id : {"git.log", "browser.pdf", "terminal.list"}) {
    auto r = run_kivo(KIVO_DESKTOP_BIN, {id}, env(), {}, dir.path());
    EXPECT_EQ(r.code, 3) << id;
  }
}

}  // namespace
}  // namespace kivo::cli_test
