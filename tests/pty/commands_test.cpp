// The pty_ command group through the real page bridge: real windows, real per-call
// channels, real login shells in real pseudo-terminals.
#include <signal.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "app_harness.hpp"
#include "support.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

class PtyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.ok()) << h.error();
    env.set("SHELL", "/bin/bash");
    env.set("HOME", home.path().string());
    env.set("PS1", "READY$ ");
    h.open_project(project.path().string(), "main");
    h.open_project(project.path().string(), "w2");
    h.clear();
  }
  void TearDown() override { pty::hang_up_all(h.app()); }

  // Spawns a terminal from `label` and waits for its prompt; answers {tag, id, answer}.
  struct Term {
    std::string tag, id;
    Json answer;
  };
  Term spawn(const std::string& label = "main", Json extra = Json::object()) {
    Json args{{"root", project.path().string()}, {"cwd", nullptr}, {"cols", 80}, {"rows", 24}, {"workspace", nullptr}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    Term t;
    t.tag = h.open_stream(label, "pty_spawn", args);
    t.answer = h.answer(t.tag, "pty_spawn");
    EXPECT_TRUE(t.answer.value("ok", false)) << t.answer.dump();
    if (t.answer.value("ok", false)) t.id = t.answer["value"]["id"];
    return t;
  }
  // Waits until the shell reads its input: typed text may be dropped while it starts.
  bool ready(const Term& t, const std::string& label = "main") {
    for (int attempt = 0; attempt < 10; ++attempt) {
      type(t, "echo RE''ADY\n", label);
      if (h.wait_text(t.tag, "READY\r\n", 2)) return true;
    }
    return false;
  }
  Json call(const std::string& label, const std::string& name, const Json& args) { return h.call(label, name, args); }
  void type(const Term& t, const std::string& text, const std::string& label = "main") {
    auto r = call(label, "pty_write", {{"id", t.id}, {"data", text}});
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
  }
  Json list() { return call("main", "pty_list", Json::object())["value"]; }
  Json row(const std::string& id) {
    for (auto& r : list())
      if (r["id"] == id) return r;
    return nullptr;
  }
  pid_t member_running(const Term& t, const std::string& command) {
    pid_t found = 0;
    pid_t shell = t.answer["value"]["pid"].get<pid_t>();
    h.pump_until([&] {
      for (auto [p, g] : procgroup::members(shell))
        if (procgroup::kept(p).command == command) found = p;
      return found != 0;
    });
    return found;
  }

  PtyApp& h = PtyApp::get();
  EnvGuard env;
  TempDir home;
  TempDir project;
};

TEST_F(PtyCommands, SpawnWriteAndExit) {
  auto t = spawn();
  auto& v = t.answer["value"];
  EXPECT_EQ(v["shell"], "/bin/bash");
  EXPECT_EQ(v["cwd"], project.path().string());
  EXPECT_TRUE(v["pid"].is_number());
  ASSERT_TRUE(ready(t));
  type(t, "printf 'hel''lo'; exit 3\n");
  ASSERT_TRUE(h.pump_until([&] { return h.exit_event(t.tag).has_value(); })) << Json(h.stream(t.tag)).dump();
  EXPECT_NE(h.text(t.tag).find("hello"), std::string::npos);
  EXPECT_EQ(h.exit_event(t.tag)->value("code", -1), 3);
  // The session stays listed, not alive, until its window ends it.
  auto r = row(t.id);
  EXPECT_EQ(r["alive"], false);
  EXPECT_EQ(r["busy"], false);
  // The control token of the terminal was bound to its session and withdrawn at the exit.
  auto issued = h.link().copy(h.link().issued);
  ASSERT_FALSE(issued.empty());
  ASSERT_TRUE(issued.back().starts_with("main:token-"));
  std::string token = issued.back().substr(5);
  EXPECT_EQ(h.link().copy(h.link().bound).back(), token + ":" + t.id);
  EXPECT_EQ(h.link().copy(h.link().revoked).back(), token);
}

TEST_F(PtyCommands, BackToBackWritesReachTheProgramInTheOrderSent) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  auto file = project.path() / "typed.txt";
  type(t, "stty -echo; cat > " + file.string() + "\n");
  ASSERT_NE(member_running(t, "cat"), 0) << h.text(t.tag);
  // The page fires every write before the first answer comes back, as a paste or a fast
  // typist whose calls overlap would; each line carries its number.
  constexpr int kWrites = 2000;
  std::string tag = "burst";
  std::string script = "(function () { var K = window.__KIVO_INTERNALS__, n = 0, errors = [];"
                       "  function done() { if (++n === " + std::to_string(kWrites) + ")"
                       "    K.invoke('test_report', { call: " + Json(tag).dump() + ", ok: errors.length === 0,"
                       "      error: errors[0] }); }"
                       "  for (var i = 0; i < " + std::to_string(kWrites) + "; i++)"
                       "    K.invoke('pty_write', { id: " + Json(t.id).dump() + ", data: 'line ' + i + '\\n' })"
                       "      .then(done, function (e) { errors.push(String(e)); done(); });"
                       "})()";
  h.app().window("main")->eval(script);
  auto answered = h.answer(tag, "pty_write");
  ASSERT_TRUE(answered.value("ok", false)) << answered.dump();
  std::string expected;
  for (int i = 0; i < kWrites; ++i) expected += "line " + std::to_string(i) + "\n";
  auto contents = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  h.pump_until([&] { return contents().size() >= expected.size(); });
  auto got = contents();
  // The first place where the order broke says more than the whole file.
  auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes; first difference at byte "
                               << at << ": " << got.substr(at > 20 ? at - 20 : 0, 60);
}

TEST_F(PtyCommands, ControlEnvironmentReachesTheShell) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  type(t, "echo \"[$KIVO_TERMINAL:$KIVO_CONTROL_TOKEN:$TERM_PROGRAM]\"\n");
  std::string token = h.link().copy(h.link().issued).back().substr(5);
  EXPECT_TRUE(h.wait_text(t.tag, "[1:" + token + ":kivo]"));
}

TEST_F(PtyCommands, AnInheritedRoleDoesNotReachTheShell) {
  // kivo itself may have been started from an orchestrator terminal; its terminals do not
  // inherit that, and a role asked for in the call is no argument of the spawn: the agent a
  // terminal starts is given its role on its own command line.
  env.set("KIVO_ROLE", "orchestrator");
  auto plain = spawn();
  auto asked = spawn("main", {{"role", "orchestrator"}});
  ASSERT_TRUE(ready(plain));
  ASSERT_TRUE(ready(asked));
  type(plain, "echo \"[role:${KIVO_ROLE-unset}]\"\n");
  type(asked, "echo \"[role:${KIVO_ROLE-unset}]\"\n");
  EXPECT_TRUE(h.wait_text(plain.tag, "[role:unset]"));
  EXPECT_TRUE(h.wait_text(asked.tag, "[role:unset]"));
}

TEST_F(PtyCommands, MarkKeyReachesTheShellOnlyWhenGivenAndWellFormed) {
  // A key inherited from a terminal kivo was started in belongs to another window's session.
  env.set("KIVO_MARK", "00000000000000000000000000000000");
  auto plain = spawn();
  auto given = spawn("main", {{"mark", "0123456789abcdef0123456789abcdef"}});
  ASSERT_TRUE(ready(plain));
  ASSERT_TRUE(ready(given));
  type(plain, "echo \"[mark:${KIVO_MARK-unset}]\"\n");
  type(given, "echo \"[mark:${KIVO_MARK-unset}]\"\n");
  EXPECT_TRUE(h.wait_text(plain.tag, "[mark:unset]")) << h.text(plain.tag);
  EXPECT_TRUE(h.wait_text(given.tag, "[mark:0123456789abcdef0123456789abcdef]")) << h.text(given.tag);
  // The key is a word of hexadecimal digits: anything else could say more to the shell.
  for (const std::string& bad : std::vector<std::string>{"", "0123456789abcde", "0123456789ABCDEF0123",
                                                        "0123456789abcdef0123456789abcde$",
                                                        "0123456789abcdef\n0123456789abcdef", std::string(129, 'a')}) {
    Json args{{"root", project.path().string()}, {"cwd", nullptr}, {"cols", 80}, {"rows", 24}, {"workspace", nullptr}, {"mark", bad}};
    auto tag = h.open_stream("main", "pty_spawn", args);
    auto answer = h.answer(tag, "pty_spawn");
    EXPECT_FALSE(answer.value("ok", true)) << bad << ": " << answer.dump();
    EXPECT_NE(answer.dump().find("mark"), std::string::npos) << answer.dump();
  }
}

// The spawn types nothing of its own (the window types a first line once the shell runs) and
// answers exactly the new session's id, shell, folder and process id, in that order.
TEST_F(PtyCommands, TheSpawnTypesNothingAndAnswersFourMembersInOrder) {
  Json args{{"root", project.path().string()}, {"cwd", nullptr}, {"cols", 80}, {"rows", 24}, {"workspace", nullptr},
            {"input", "echo FI''RST-LINE\n"}, {"inputShell", "/bin/bash"}};
  auto tag = h.open_stream("main", "pty_spawn", args, true);
  auto answer = h.answer(tag, "pty_spawn");
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  auto value = nlohmann::ordered_json::parse(answer.value("text", "null"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "shell", "cwd", "pid"}));
  Term t;
  t.tag = tag;
  t.id = value["id"].get<std::string>();
  ASSERT_TRUE(ready(t));
  h.pump_for(300);
  EXPECT_EQ(h.text(tag).find("FIRST-LINE"), std::string::npos) << h.text(tag);
  EXPECT_EQ(h.text(tag).find("FI''RST"), std::string::npos) << h.text(tag);
}

TEST_F(PtyCommands, ListInNumericOrderWithOwnerAndWorkspace) {
  auto a = spawn("main", {{"workspace", "ws-a"}});
  auto b = spawn("w2", {{"workspace", ""}});
  EXPECT_EQ(pty::id_number(b.id), pty::id_number(a.id) + 1);
  auto rows = list();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], a.id);
  EXPECT_EQ(rows[0]["windowLabel"], "main");
  EXPECT_EQ(rows[0]["workspace"], "ws-a");
  EXPECT_EQ(rows[0]["root"], project.path().string());
  EXPECT_EQ(rows[1]["windowLabel"], "w2");
  EXPECT_TRUE(rows[1]["workspace"].is_null());
  // Idle at the prompt once the foreground was probed; busy with its program while one runs.
  ASSERT_TRUE(ready(a));
  ASSERT_TRUE(h.pump_until([&] { return row(a.id)["busy"] == false; }));
  EXPECT_TRUE(row(a.id)["program"].is_null());
  type(a, "sleep 3\n");
  ASSERT_TRUE(h.pump_until([&] { return row(a.id)["program"] == "sleep"; }));
  EXPECT_EQ(row(a.id)["busy"], true);
  EXPECT_EQ(h.state()->busy_programs(), std::vector<std::string>{"sleep"});
  bool fg_sleep = false;
  for (auto& e : h.stream(a.tag))
    if (e["type"] == "fg" && e["name"] == "sleep" && e["shell"] == false) fg_sleep = true;
  EXPECT_TRUE(fg_sleep);
  EXPECT_EQ(pty::id_number("pty-10"), 10u);
  EXPECT_EQ(pty::id_number("pty-pty-+7"), 7u);
  EXPECT_EQ(pty::id_number("pty-x"), 0u);
}

TEST_F(PtyCommands, AForegroundEventNamesTheProgramAndWhetherTheShellIsInFront) {
  std::filesystem::create_directories(project.path() / "server");
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  auto fg_events = [&] {
    std::vector<Json> out;
    for (auto& e : h.stream(t.tag))
      if (e["type"] == "fg") out.push_back(e);
    return out;
  };
  type(t, "sleep 2\n");
  ASSERT_TRUE(h.pump_until([&] {
    for (auto& e : fg_events())
      if (e["name"] == "sleep") return true;
    return false;
  })) << Json(fg_events()).dump();
  ASSERT_TRUE(h.pump_until([&] { return fg_events().back()["shell"] == true; })) << Json(fg_events()).dump();
  const auto before = fg_events().size();
  // A `cd` at the prompt leaves the shell in front: nothing changed in front, so nothing is told.
  type(t, "cd server\n");
  type(t, "cd ..\n");
  type(t, "echo D''ONE\n");
  ASSERT_TRUE(h.wait_text(t.tag, "DONE"));
  h.pump_until([] { return false; }, 3);  // the idle terminal is probed once a second
  EXPECT_EQ(fg_events().size(), before) << Json(fg_events()).dump();
  // Each event holds the type, the program's name and the shell flag, and nothing else.
  for (auto& e : fg_events()) {
    EXPECT_EQ(e["keys"], "type,name,shell") << e.dump();
    if (e["shell"] == true) EXPECT_TRUE(e["name"].is_null()) << e.dump();
  }
}

TEST_F(PtyCommands, CommandsActOnlyOnTheCallersSessions) {
  auto t = spawn();
  for (const char* name : {"pty_write", "pty_resize", "pty_ack", "pty_handoff", "pty_kill"}) {
    Json args{{"id", t.id}, {"data", "x"}, {"cols", 10}, {"rows", 10}, {"bytes", 1}};
    auto r = call("w2", name, args);
    EXPECT_FALSE(r.value("ok", true)) << name;
    EXPECT_EQ(r.value("error", ""), "no terminal session " + t.id) << name;
  }
  auto unknown = call("main", "pty_write", {{"id", "pty-99"}, {"data", "x"}});
  EXPECT_EQ(unknown.value("error", ""), "no terminal session pty-99");
  EXPECT_TRUE(row(t.id)["alive"] == true);
}

TEST_F(PtyCommands, ArgumentErrors) {
  auto t = spawn();
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"pty_resize", {{"id", t.id}, {"cols", 70000}, {"rows", 1}},
       "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16"},
      {"pty_resize", {{"id", t.id}, {"cols", 1}},
       "invalid args `rows` for command `pty_resize`: command pty_resize missing required key rows"},
      {"pty_write", {{"id", t.id}}, "invalid args `data` for command `pty_write`: command pty_write missing required key data"},
      {"pty_ack", {{"id", t.id}, {"bytes", -1}}, "invalid args `bytes` for command `pty_ack`: invalid value: integer `-1`, expected u64"},
      {"pty_ack", {{"id", t.id}, {"bytes", "1"}}, "invalid args `bytes` for command `pty_ack`: invalid type: string `\"1\"`, expected u64"},
      {"pty_kill", Json::object(), "invalid args `id` for command `pty_kill`: command pty_kill missing required key id"},
      {"pty_spawn", {{"root", project.path().string()}, {"cols", 1}, {"rows", 1}},
       "invalid args `onData` for command `pty_spawn`: command pty_spawn missing required key onData"},
  };
  for (const auto& c : cases) {
    auto r = call("main", c.name, c.args);
    EXPECT_FALSE(r.value("ok", true)) << c.name;
    EXPECT_EQ(r.value("error", ""), c.error) << c.name;
  }
  // An empty text is accepted.
  EXPECT_TRUE(call("main", "pty_write", {{"id", t.id}, {"data", ""}}).value("ok", false));
  // A name the group does not know is not handled.
  EXPECT_EQ(call("main", "pty_nothing", Json::object()).value("error", ""), "Command pty_nothing not found");
}

TEST_F(PtyCommands, ResizeToZeroGivesOneByOne) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  auto r = call("main", "pty_resize", {{"id", t.id}, {"cols", 0}, {"rows", 0}});
  EXPECT_TRUE(r.value("ok", false)) << r.dump();
  auto big = call("main", "pty_resize", {{"id", t.id}, {"cols", 132}, {"rows", 43}});
  EXPECT_TRUE(big.value("ok", false)) << big.dump();
  type(t, "stty size\n");
  EXPECT_TRUE(h.wait_text(t.tag, "43 132"));
}

TEST_F(PtyCommands, FoldersOfANewTerminal) {
  auto root = project.path();
  std::filesystem::create_directory(root / "src");
  std::ofstream(root / "file.txt") << "x";
  std::filesystem::create_directory_symlink("/etc", root / "out");
  struct Case {
    std::optional<std::string> cwd;
    std::string expected;  // a folder, or an error
  };
  const std::vector<Case> cases = {
      {std::nullopt, root.string()},
      {"", root.string()},
      {"   ", root.string()},
      {".", root.string()},
      {"src", (root / "src").string()},
      {" src ", (root / "src").string()},
      {(root / "src").string(), (root / "src").string()},
      {"/etc", "folder is outside the project: /etc"},
      {"out", "folder is outside the project: out"},
      {"src/../..", "folder is outside the project: src/../.."},
      {"file.txt", "not a folder: file.txt"},
      {"nope", "folder not found: nope (No such file or directory)"},
  };
  for (const auto& c : cases) {
    auto got = pty::resolve_cwd(root.string(), c.cwd);
    EXPECT_EQ(got ? *got : got.error(), c.expected) << c.cwd.value_or("(none)");
  }
  EXPECT_EQ(pty::resolve_cwd((root / "missing").string(), std::nullopt).error(),
            "project root unavailable: No such file or directory");
  // Through the command: refused before anything starts.
  auto tag = h.open_stream("main", "pty_spawn", {{"root", root.string()}, {"cwd", "/etc"}, {"cols", 80}, {"rows", 24}});
  auto r = h.answer(tag, "pty_spawn");
  EXPECT_EQ(r.value("error", ""), "folder is outside the project: /etc");
  auto closed = h.open_stream("main", "pty_spawn", {{"root", "/not/open"}, {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(h.answer(closed, "pty_spawn").value("error", ""), "project not open: /not/open");
  EXPECT_TRUE(list().empty());
  // A terminal in a subfolder starts there.
  auto t = spawn("main", {{"cwd", "src"}});
  ASSERT_TRUE(ready(t));
  type(t, "pwd\n");
  EXPECT_TRUE(h.wait_text(t.tag, (root / "src").string() + "\r\n"));
}

TEST_F(PtyCommands, OutputWaitsForAcknowledgements) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  type(t, "head -c 3000000 /dev/zero | tr '\\000' a; echo; echo DO''NE\n");
  // The page shows everything but acknowledges nothing: output stops near the mark.
  ASSERT_TRUE(h.pump_until([&] { return h.units(t.tag) >= pty::kHighWater; }));
  h.pump_for(600);
  auto stalled = h.units(t.tag);
  h.pump_for(600);
  EXPECT_EQ(h.units(t.tag), stalled);
  // At most what was in flight when the mark was passed: one flush, the reader's queue and
  // the chunk it was filling. A loaded machine fills the queue; an idle one stops sooner.
  EXPECT_LE(stalled, pty::kHighWater + pty::kFlushBytes + (pty::kMsgCapacity + 1) * pty::kReadChunk);
  EXPECT_EQ(h.text(t.tag).find("DONE"), std::string::npos);
  // Acknowledging what arrived, as the terminal view does, lets it all through.
  std::uint64_t acked = 0;
  ASSERT_TRUE(h.pump_until([&] {
    auto now = h.units(t.tag);
    if (now > acked) {
      call("main", "pty_ack", {{"id", t.id}, {"bytes", now - acked}});
      acked = now;
    }
    return h.text(t.tag).find("DONE") != std::string::npos;
  }));
  EXPECT_GE(h.units(t.tag), 3'000'000u);
}

TEST_F(PtyCommands, KillEndsTheProcessGroupAfterTheGrace) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  type(t, "trap '' HUP; sleep 300\n");
  pid_t sleeper = member_running(t, "sleep 300");
  ASSERT_GT(sleeper, 0);
  auto begun = std::chrono::steady_clock::now();
  auto r = call("main", "pty_kill", {{"id", t.id}});
  EXPECT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["value"].dump(), R"({"keptRunning":[]})");
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1400ms);
  EXPECT_FALSE(running(sleeper));
  EXPECT_TRUE(row(t.id).is_null());
  ASSERT_TRUE(h.pump_until([&] { return h.exit_event(t.tag).has_value(); }));
  // Ending it again is no error.
  EXPECT_EQ(call("main", "pty_kill", {{"id", t.id}})["value"].dump(), R"({"keptRunning":[]})");
}

TEST_F(PtyCommands, KeptProcessIsReportedWatchedAndStopped) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  type(t, "nohup sleep 300 >/dev/null 2>&1 &\n");
  pid_t job = member_running(t, "sleep 300");
  ASSERT_GT(job, 0);
  auto r = call("main", "pty_kill", {{"id", t.id}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  auto kept = r["value"]["keptRunning"];
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["pid"], job);
  EXPECT_EQ(kept[0]["command"], "sleep 300");
  EXPECT_TRUE(running(job));
  // Another window cannot stop them, and the record stays.
  auto other = call("w2", "pty_stop_kept", {{"id", t.id}});
  EXPECT_EQ(other["value"].dump(), R"({"keptRunning":[],"stopped":[]})");
  EXPECT_TRUE(running(job));
  h.pump_for(700);
  EXPECT_TRUE(h.events("main", pty::kKeptGoneEvent).empty());
  auto stop = call("main", "pty_stop_kept", {{"id", t.id}});
  ASSERT_TRUE(stop.value("ok", false)) << stop.dump();
  EXPECT_EQ(stop["value"]["stopped"].size(), 1u);
  EXPECT_TRUE(stop["value"]["keptRunning"].empty());
  EXPECT_FALSE(running(job));
  // The watcher announces the end once, to the window that closed the terminal.
  ASSERT_TRUE(h.pump_until([&] { return !h.events("main", pty::kKeptGoneEvent).empty(); }));
  EXPECT_EQ(h.events("main", pty::kKeptGoneEvent)[0].dump(), Json({{"id", t.id}}).dump());
  h.pump_for(700);
  EXPECT_EQ(h.events("main", pty::kKeptGoneEvent).size(), 1u);
  EXPECT_TRUE(h.events("w2", pty::kKeptGoneEvent).empty());
}

TEST_F(PtyCommands, KeptProcessEndingByItselfIsAnnounced) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  type(t, "nohup sleep 300 >/dev/null 2>&1 &\n");
  pid_t job = member_running(t, "sleep 300");
  ASSERT_GT(job, 0);
  auto r = call("main", "pty_kill", {{"id", t.id}});
  ASSERT_EQ(r["value"]["keptRunning"].size(), 1u);
  ::kill(job, SIGKILL);
  ASSERT_TRUE(h.pump_until([&] { return !h.events("main", pty::kKeptGoneEvent).empty(); }));
  EXPECT_EQ(call("main", "pty_stop_kept", {{"id", t.id}})["value"].dump(), R"({"keptRunning":[],"stopped":[]})");
}

TEST_F(PtyCommands, HandOffAndAdoptReplaysInOrder) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  type(t, "echo one\n");
  ASSERT_TRUE(h.wait_text(t.tag, "one\r\n"));
  h.pump_for(300);
  auto n = call("main", "pty_handoff", {{"id", t.id}});
  ASSERT_TRUE(n.value("ok", false)) << n.dump();
  EXPECT_EQ(n["value"].get<std::uint64_t>(), h.units(t.tag));
  auto before = h.stream(t.tag).size();
  // Output made while nobody takes it is held.
  type(t, "echo tw''o; echo thr''ee\n");
  h.pump_for(500);
  EXPECT_EQ(h.stream(t.tag).size(), before);
  // A second hand-off reports the same count.
  EXPECT_EQ(call("main", "pty_handoff", {{"id", t.id}})["value"], n["value"]);
  auto adopt_tag = h.open_stream("w2", "pty_adopt", {{"id", t.id}, {"workspace", "ws-2"}});
  auto adopted = h.answer(adopt_tag, "pty_adopt");
  ASSERT_TRUE(adopted.value("ok", false)) << adopted.dump();
  auto& v = adopted["value"];
  EXPECT_EQ(v["id"], t.id);
  EXPECT_EQ(v["alive"], true);
  EXPECT_EQ(v["workspace"], "ws-2");
  EXPECT_EQ(v["cwd"], project.path().string());
  ASSERT_TRUE(h.wait_text(adopt_tag, "three\r\n"));
  std::string replay = h.text(adopt_tag);
  EXPECT_LT(replay.find("two\r\n"), replay.find("three\r\n"));
  // From now on the new window owns it.
  type(t, "echo four\n", "w2");
  ASSERT_TRUE(h.wait_text(adopt_tag, "four\r\n"));
  EXPECT_EQ(h.stream(t.tag).size(), before);
  EXPECT_EQ(row(t.id)["windowLabel"], "w2");
  EXPECT_EQ(call("main", "pty_write", {{"id", t.id}, {"data", "x"}}).value("error", ""), "no terminal session " + t.id);
  EXPECT_EQ(h.link().copy(h.link().rebound).back(), t.id + ":w2");
  // An attached session cannot be taken by another window.
  auto steal = h.open_stream("main", "pty_adopt", {{"id", t.id}});
  EXPECT_EQ(h.answer(steal, "pty_adopt").value("error", ""), "terminal session " + t.id + " was not handed over");
  // Its own window may adopt it again, with a new channel.
  auto again = h.open_stream("w2", "pty_adopt", {{"id", t.id}, {"workspace", "other"}});
  auto a2 = h.answer(again, "pty_adopt");
  EXPECT_EQ(a2["value"]["workspace"], "ws-2") << "a workspace changes only with retag";
  auto retag = h.open_stream("w2", "pty_adopt", {{"id", t.id}, {"workspace", "other"}, {"retag", true}});
  EXPECT_EQ(h.answer(retag, "pty_adopt")["value"]["workspace"], "other");
  type(t, "echo five\n", "w2");
  ASSERT_TRUE(h.wait_text(retag, "five\r\n"));
  EXPECT_EQ(h.text(adopt_tag).find("five"), std::string::npos);
}

// The adopting window reads the answer as JSON text: its members come in the record's order,
// and so do those of every event the new channel replays.
TEST_F(PtyCommands, AdoptionAnswersItsMembersInOrder) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  ASSERT_TRUE(call("main", "pty_handoff", {{"id", t.id}}).value("ok", false));
  type(t, "echo hel''d\n");
  h.pump_for(300);
  auto tag = h.open_stream("w2", "pty_adopt", {{"id", t.id}, {"workspace", "ws-9"}}, true);
  auto adopted = h.answer(tag, "pty_adopt");
  ASSERT_TRUE(adopted.value("ok", false)) << adopted.dump();
  auto answer = nlohmann::ordered_json::parse(adopted.value("text", "null"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "root", "cwd", "title", "alive", "workspace"}));
  EXPECT_EQ(answer["id"], t.id);
  EXPECT_EQ(answer["workspace"], "ws-9");
  EXPECT_EQ(answer["alive"], true);
  ASSERT_TRUE(h.wait_text(tag, "held\r\n"));
  type(t, "exit 4\n", "w2");
  ASSERT_TRUE(h.pump_until([&] { return h.exit_event(tag).has_value(); }));
  for (const auto& keys : h.stream_keys(tag)) {
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "type");
  }
  EXPECT_EQ(h.stream_keys(tag).back(), (std::vector<std::string>{"type", "code"}));
}

TEST_F(PtyCommands, UnadoptedSessionIsReaped) {
  auto t = spawn();
  ASSERT_TRUE(ready(t));
  pid_t shell = t.answer["value"]["pid"].get<pid_t>();
  ASSERT_TRUE(call("main", "pty_handoff", {{"id", t.id}}).value("ok", false));
  EXPECT_EQ(h.state()->owner_of(t.id)->open, true);
  h.pump_for(500);
  EXPECT_FALSE(row(t.id).is_null());
  ASSERT_TRUE(h.pump_until([&] { return row(t.id).is_null(); }));
  ASSERT_TRUE(h.pump_until([&] { return !running(shell) || ::getsid(shell) != shell; }));
}

TEST_F(PtyCommands, ClosedWindowEndsItsAttachedSessionsOnly) {
  auto attached = spawn();
  auto handed = spawn();
  pid_t shell = attached.answer["value"]["pid"].get<pid_t>();
  ASSERT_TRUE(ready(attached));
  ASSERT_TRUE(call("main", "pty_handoff", {{"id", handed.id}}).value("ok", false));
  pty::release_window(h.app(), "main");
  EXPECT_TRUE(row(attached.id).is_null());
  EXPECT_FALSE(row(handed.id).is_null());
  ASSERT_TRUE(h.pump_until([&] { return h.exit_event(attached.tag).has_value(); }));
  EXPECT_FALSE(running(shell));
}

TEST_F(PtyCommands, ExitHangsUpEverySessionWithinTheLimit) {
  auto a = spawn();
  auto b = spawn("w2");
  ASSERT_TRUE(ready(a));
  ASSERT_TRUE(ready(b, "w2"));
  type(a, "trap '' HUP; sleep 300\n");
  type(b, "trap '' HUP; sleep 300\n", "w2");
  pid_t sa = member_running(a, "sleep 300"), sb = member_running(b, "sleep 300");
  ASSERT_GT(sa, 0);
  ASSERT_GT(sb, 0);
  pty::hang_up_all(h.app());
  // The hang-up must not wait: it is back while the grace still holds the SIGKILL of both.
  EXPECT_TRUE(running(sa) && running(sb)) << "the hang-up waited for the grace";
  EXPECT_TRUE(list().empty());
  {
    std::unique_lock lock(procgroup::PENDING.mutex);
    EXPECT_GE(procgroup::PENDING.count, 2);
    EXPECT_TRUE(procgroup::PENDING.changed.wait_for(lock, 60s, [] { return procgroup::PENDING.count == 0; }));
  }
  // SIGKILL was sent when the count reached zero; a loaded machine may take a moment to end them.
  auto gone = [](pid_t pid) {
    for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms))
      if (!running(pid)) return true;
    return false;
  };
  EXPECT_TRUE(gone(sa));
  EXPECT_TRUE(gone(sb));
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::testing {
namespace {

TEST(PtyRegistry, SessionNumbersStartAtOneAndSortNumerically) {
  pty::PtyState state;
  EXPECT_EQ(state.next_session_id(), "pty-1");
  EXPECT_EQ(state.next_session_id(), "pty-2");
  std::vector<std::string> ids{"pty-10", "pty-2", "pty-1"};
  std::sort(ids.begin(), ids.end(), [](auto& a, auto& b) { return pty::id_number(a) < pty::id_number(b); });
  EXPECT_EQ(ids, (std::vector<std::string>{"pty-1", "pty-2", "pty-10"}));
  EXPECT_FALSE(state.owner_of("pty-1").has_value());
  EXPECT_TRUE(state.list().empty());
  EXPECT_TRUE(state.busy_programs().empty());
}

TEST(PtyRegistry, KeepIgnoresEmptyListsAndTakeChecksTheWindow) {
  pty::PtyState state;
  // A process in a session of its own stands for a kept job; the test's own session can be
  // invisible inside a container.
  pid_t job = spawn_plain({"/bin/sleep", "30"}, true);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(eventually([&] { return procgroup::start_time(job) > 0; }));
  procgroup::KeptProcess self = procgroup::kept(job);
  auto sid = static_cast<std::uint32_t>(job);
  state.keep("pty-1", "main", false, sid, {self});
  EXPECT_FALSE(state.kept_copy("pty-1"));
  state.keep("pty-1", "main", true, sid, {});
  EXPECT_FALSE(state.kept_copy("pty-1"));
  state.keep("pty-1", "main", true, sid, {self});
  ASSERT_TRUE(state.kept_copy("pty-1"));
  EXPECT_FALSE(state.take_kept("pty-1", "w2"));
  EXPECT_TRUE(state.kept_copy("pty-1"));
  // A later keep drops records with nothing alive in their session.
  auto gone = self;
  gone.start += 1;
  state.keep("pty-2", "main", true, sid, {gone});
  state.keep("pty-3", "main", true, sid, {self});
  EXPECT_FALSE(state.kept_copy("pty-2"));
  EXPECT_TRUE(state.kept_copy("pty-1"));
  auto taken = state.take_kept("pty-1", "main");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->sid, sid);
  EXPECT_FALSE(state.kept_copy("pty-1"));
  end_plain(job);
}

}  // namespace
}  // namespace kivo::testing
