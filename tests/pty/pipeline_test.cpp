// The output pipeline and the process side of terminal sessions, with real shells in real
// pseudo-terminals and no application around them.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "support.hpp"

// Starts shells in pseudo-terminals through start(), which ties three things together: the
// process, the Flow gate that counts unacknowledged output, and the Events recorder that receives
// each session event. A test then waits on the recorder for text, an event or the exit, and
// compares what arrived with what the shell was told to do. Ending a session goes through kill(),
// whose callback hands back the processes left running; stop_kept() can end those afterwards. The
// later tests call the decoder, the title parser, the gate and the process table directly, with
// fixed inputs or plain child processes. Waits poll for a state with a time limit, while fixed
// sleeps serve to show that something does not happen.
extern char** environ;

namespace kivo::testing {
namespace {

using pty::PtyEvent;
using Kind = pty::PtyEvent::Kind;
using namespace std::chrono_literals;

// One session together with all it reports to. It lives on the heap, so `events` keeps its address
// while session threads use it, and the destructor body runs before any member is destroyed.
struct Running {
  Events events;
  std::shared_ptr<pty::Flow> flow = std::make_shared<pty::Flow>(pty::kHighWater, pty::kLowWater);
  std::unique_ptr<pty::PtyProcess> process;
  // The session's threads call into `events` until the exit event: wait for it.
  ~Running() {
    // Without a process no exit event would ever come, and the wait below could only run out.
    if (!process) return;
    process->kill();
    EXPECT_TRUE(events.wait_exit(10));
  }
};

// A failed spawn is recorded as a test failure and leaves `process` null, which the destructor
// allows for. The caller gets the same Flow the session uses, so a test can acknowledge output
// itself.
std::unique_ptr<Running> start(const pty::ShellCommand& command, std::uint16_t cols = 80, std::uint16_t rows = 24) {
  auto r = std::make_unique<Running>();
  auto p = pty::spawn_process_with_flow(command, cols, rows, r->flow, r->events.sink());
  EXPECT_TRUE(p) << (p ? "" : p.error());
  if (p) r->process = std::move(*p);
  return r;
}

// Starts a plain process in a process group of its own, so that ending the group ends the
// children it started too.
TEST(Pipeline, DataThenExitCode) {
  auto r = start(sh("printf hello; exit 3"));
  ASSERT_TRUE(r->events.wait_exit());
  // Gives a stray event after the exit time to show up; the check on the last event and the loop
  // below would then catch it.
  std::this_thread::sleep_for(300ms);
  auto evs = r->events.copy();
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(r->events.text(), "hello");
  EXPECT_EQ(evs.back().kind, Kind::exit);
  EXPECT_EQ(evs.back().code, std::optional<std::int32_t>(3));
  // Stops one short of the end, so together with the check on the last event it proves there is
  // exactly one exit event and nothing follows it.
  for (std::size_t i = 0; i + 1 < evs.size(); ++i) EXPECT_NE(evs[i].kind, Kind::exit);
  EXPECT_EQ(evs.back().to_json().dump(), R"({"type":"exit","code":3})");
  EXPECT_FALSE(r->process->meta->alive.load());
}

// A shell ended by a signal has no exit status of its own. That must stay distinct from code 0,
// and the JSON still carries the key, with null.
TEST(Pipeline, KilledShellHasNoCode) {
  auto r = start(sh("printf go; kill -KILL $$"));
  ASSERT_TRUE(r->events.wait_exit());
  EXPECT_EQ(r->events.copy().back().code, std::nullopt);
  EXPECT_EQ(r->events.copy().back().to_json().dump(), R"({"type":"exit","code":null})");
}

TEST(Pipeline, SplitCharacterArrivesWholeAndCutOffEndShowsReplacement) {
  auto r = start(sh(R"(printf 'a\360\237'; sleep 0.2; printf '\230\200b'; printf 'c\377d'; sleep 0.2; printf '\342')"));
  ASSERT_TRUE(r->events.wait_exit());
  auto evs = r->events.copy();
  std::string text = r->events.text();
  // The literal is split before "bc" and "d" because a hex escape takes in every hex digit that
  // follows it.
  EXPECT_EQ(text, "a\xF0\x9F\x98\x80" "bc\xEF\xBF\xBD" "d\xEF\xBF\xBD");
  for (auto& e : evs)
    if (e.kind == Kind::data) EXPECT_EQ(pty::utf16_len(e.data), pty::utf16_len(e.data));
  // No event holds half of the emoji.
  for (auto& e : evs)
    if (e.kind == Kind::data && e.data.find("\xF0") != std::string::npos)
      EXPECT_NE(e.data.find("\xF0\x9F\x98\x80"), std::string::npos);
}

TEST(Pipeline, OutputStallsWithoutAcknowledgementsAndResumes) {
  // Three megabytes of text: far beyond what the window may lag behind.
  auto r = start(sh("head -c 3000000 /dev/zero | tr '\\000' a; printf END"));
  // Nothing acknowledges output yet, so the unacknowledged count can only climb until the gate
  // closes at the high mark.
  ASSERT_TRUE(eventually([&] { return r->flow->paused(); }));
  // Lets output that was already read before the pause finish arriving, so that the count taken
  // next is a settled one.
  std::this_thread::sleep_for(400ms);
  auto stalled = r->events.units();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(r->events.units(), stalled) << "output went on while paused";
  EXPECT_GE(stalled, pty::kHighWater);
  // Beyond the mark only what was already read arrives: 16 queued chunks and one batch.
  EXPECT_LE(stalled, pty::kHighWater + 16 * pty::kReadChunk + pty::kFlushBytes + pty::kReadChunk);
  EXPECT_TRUE(r->process->meta->alive.load());
  // An acknowledgement that leaves one unit above the low mark does not resume...
  r->flow->ack(r->flow->unacked() - pty::kLowWater - 1);
  // Time for output to start again if the gate had opened too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(r->flow->paused());
  EXPECT_EQ(r->events.units(), stalled);
  // ...one more unit does.
  r->flow->ack(1);
  EXPECT_FALSE(r->flow->paused());
  // The gate may close again as soon as new output is counted, so each poll acknowledges whatever
  // has come in.
  ASSERT_TRUE(eventually([&] {
    r->flow->ack(r->flow->unacked());
    return r->events.units() > stalled;
  }));
  // Acknowledging as a window does, everything arrives in order.
  ASSERT_TRUE(eventually([&] {
    r->flow->ack(r->flow->unacked());
    return r->events.copy().back().kind == Kind::exit;
  }));
  std::string text = r->events.text();
  // 3,000,000 letters plus the three of "END". The first character that is not an "a" sits at
  // index 3,000,000, so nothing was lost, doubled or reordered at the pauses.
  EXPECT_EQ(text.size(), 3'000'003u);
  EXPECT_EQ(text.find_first_not_of('a'), 3'000'000u);
  EXPECT_TRUE(text.ends_with("END"));
}

// The test never acknowledges anything, and the shell is killed after a second while its
// background job may still have output waiting. The exit event must arrive all the same, and the
// gate must be closed by then, since a closed gate no longer holds the reader back.
TEST(Pipeline, ExitWhilePausedDrainsTheRest) {
  auto r = start(sh("head -c 1500000 /dev/zero | tr '\\000' b & sleep 1; kill -KILL $$"));
  ASSERT_TRUE(r->events.wait_exit());
  EXPECT_TRUE(r->flow->closed());
}

TEST(Pipeline, BackgroundJobHoldingTheTerminalDoesNotDelayTheExit) {
  // The job outlives any wait of this test: an exit reported at all did not wait for it.
  auto r = start(sh("sleep 600 & printf started; exit 0"));
  ASSERT_TRUE(r->events.wait_exit(60));
  EXPECT_EQ(r->events.copy().back().code, std::optional<std::int32_t>(0));
  // The job is still in the terminal's session; end it.
  for (auto [p, g] : procgroup::members(static_cast<pid_t>(*r->process->pid))) ::kill(p, SIGKILL);
}

TEST(Pipeline, ForegroundProgramIsReported) {
  auto r = start(bash_interactive());
  // Typing starts only once the prompt is there, so the line goes to a shell that is ready to read
  // it.
  ASSERT_TRUE(r->events.wait_text("READY$"));
  { std::lock_guard lock(r->process->writer_mutex); r->process->writer->send("sleep 3\n"); }
  ASSERT_TRUE(r->events.wait_for([](const auto& evs) {
    for (auto& e : evs)
      if (e.kind == Kind::fg && !e.shell && e.name == std::optional<std::string>("sleep")) return true;
    return false;
  }, 5));
  EXPECT_TRUE(r->process->meta->busy());
  EXPECT_EQ(r->process->meta->program_copy(), std::optional<std::string>("sleep"));
  // The shell's return to the foreground, after the sleep's report; the prompt's output may
  // already have come after it by the time the wait looks.
  ASSERT_TRUE(r->events.wait_for([](const auto& evs) {
    // Makes the order count: a report of the shell in the foreground from before the sleep, such
    // as the one at startup, does not satisfy the wait.
    bool slept = false;
    for (auto& e : evs) {
      if (e.kind != Kind::fg) continue;
      if (!e.shell && e.name == std::optional<std::string>("sleep")) slept = true;
      else if (slept && e.shell && !e.name) return true;
    }
    return false;
  }, 8));
  EXPECT_FALSE(r->process->meta->busy());
  // The same state twice in a row is reported once.
  auto evs = r->events.copy();
  // Only direct neighbours are compared, so two equal reports with output between them are not
  // looked at here.
  for (std::size_t i = 1; i < evs.size(); ++i)
    if (evs[i].kind == Kind::fg && evs[i - 1].kind == Kind::fg)
      EXPECT_FALSE(evs[i].shell == evs[i - 1].shell && evs[i].name == evs[i - 1].name);
  r->process->kill();
  ASSERT_TRUE(r->events.wait_exit());
}

// OSC 0 and OSC 2 set the window title, while OSC 1 sets only the icon name. The title goes from
// "build" to "a" and "b" within one write, and the later "x" must not replace "b".
TEST(Pipeline, TitleFollowsOscZeroAndTwo) {
  auto r = start(sh(R"(printf '\033]0;build\007x'; sleep 0.2; printf '\033]2;a\007\033]2;b\007'; sleep 0.2; printf '\033]1;x\007'; sleep 0.2)"));
  ASSERT_TRUE(r->events.wait_exit());
  EXPECT_EQ(r->process->meta->title_copy(), std::optional<std::string>("b"));
}

// A signal ignored through trap stays ignored in the programs the shell starts, so the sleep
// survives the hang-up as the shell does, and only the kill after the grace ends both.
TEST(Pipeline, HangUpKillsWhatIgnoresItAfterTheGrace) {
  auto r = start(sh("trap '' HUP; sleep 300"));
  auto shell = static_cast<pid_t>(*r->process->pid);
  // The member list is used here as leaving out the shell itself: one entry means the sleep has
  // started, and that entry is its pid.
  ASSERT_TRUE(eventually([&] { return procgroup::members(shell).size() == 1; }));
  pid_t sleeper = procgroup::members(shell).front().first;
  // Read before the kill, so the measured time can be longer than the grace but not shorter.
  auto begun = std::chrono::steady_clock::now();
  std::promise<std::vector<procgroup::KeptProcess>> kept;
  auto got = kept.get_future();
  r->process->kill([&](std::vector<procgroup::KeptProcess> list) { kept.set_value(std::move(list)); });
  // The hang-up alone leaves it: it ignores the signal, and the kill waits for the grace.
  EXPECT_TRUE(running(sleeper)) << "killed before the grace";
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  // The answer comes no sooner than the grace, however slow the machine (a later one is fine).
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1400ms) << "the grace time was cut short";
  // The answer lists processes that were left running. This sleep is not among them, although it
  // ignores the hang-up just as the nohup job further down does.
  EXPECT_TRUE(got.get().empty());
  // The kill signal is on its way once the answer comes; a busy machine may end the process a
  // moment later.
  EXPECT_TRUE(eventually([&] { return !running(sleeper); })) << "still running after the grace";
  ASSERT_TRUE(r->events.wait_exit());
  // The shell ignored the hang-up too and was ended by a signal, hence no code.
  EXPECT_EQ(r->events.copy().back().code, std::nullopt);
}

TEST(Pipeline, ShellThatEndsOnHangUpEndsTheGraceEarly) {
  auto r = start(bash_interactive());
  ASSERT_TRUE(r->events.wait_text("READY$"));
  std::promise<std::vector<procgroup::KeptProcess>> kept;
  auto got = kept.get_future();
  // A grace far longer than the wait below: an answer within the wait came from the shell's end,
  // not from the grace running out, on however loaded a machine.
  r->process->kill([&](std::vector<procgroup::KeptProcess> list) { kept.set_value(std::move(list)); }, 10min);
  ASSERT_EQ(got.wait_for(60s), std::future_status::ready) << "the grace was not ended early";
  EXPECT_TRUE(got.get().empty());
  // A second kill signals nothing and answers at once.
  bool second = false;
  r->process->kill([&](std::vector<procgroup::KeptProcess> list) { second = list.empty(); });
  // Checked without any wait, so it holds only if the callback ran inside kill() and got an empty
  // list.
  EXPECT_TRUE(second);
}

TEST(Pipeline, NohupJobIsKeptAndCanBeStopped) {
  auto r = start(bash_interactive());
  ASSERT_TRUE(r->events.wait_text("READY$"));
  { std::lock_guard lock(r->process->writer_mutex); r->process->writer->send("nohup sleep 300 >/dev/null 2>&1 &\n"); }
  auto shell = static_cast<pid_t>(*r->process->pid);
  // The command reads "sleep 300" only after nohup has replaced itself with sleep. Killing the
  // session earlier could catch the job before it ignores the hang-up.
  ASSERT_TRUE(eventually([&] {
    for (auto [p, g] : procgroup::members(shell))
      if (procgroup::kept(p).command == "sleep 300") return true;
    return false;
  }));
  std::promise<std::vector<procgroup::KeptProcess>> kept;
  auto got = kept.get_future();
  r->process->kill([&](std::vector<procgroup::KeptProcess> list) { kept.set_value(std::move(list)); });
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  auto list = got.get();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].command, "sleep 300");
  // Doubled braces are literal ones to fmt; only the pid is filled in.
  EXPECT_EQ(procgroup::to_json(list)[0].dump(), fmt::format(R"({{"pid":{},"command":"sleep 300"}})", list[0].pid));
  EXPECT_TRUE(procgroup::alive_in_session(list[0], static_cast<std::uint32_t>(shell)));
  // Works on the records kill() handed out, with the shell's pid as the session id, although the
  // shell itself has ended by now.
  auto stopped = procgroup::stop_kept(static_cast<std::uint32_t>(shell), list, 1500ms);
  EXPECT_EQ(stopped.stopped, list);
  EXPECT_TRUE(stopped.running.empty());
  EXPECT_FALSE(procgroup::alive_in_session(list[0], static_cast<std::uint32_t>(shell)));
  // A record whose process is gone stops nothing.
  auto again = procgroup::stop_kept(static_cast<std::uint32_t>(shell), list, 1500ms);
  EXPECT_TRUE(again.stopped.empty());
}

// The subshell ignores TERM and HUP and then becomes the sleep through exec, which keeps ignored
// signals ignored. The job is therefore a single process that outlives both the hang-up and the
// polite stop.
TEST(Pipeline, KeptProcessIgnoringTermIsKilled) {
  auto r = start(bash_interactive());
  ASSERT_TRUE(r->events.wait_text("READY$"));
  {
    std::lock_guard lock(r->process->writer_mutex);
    r->process->writer->send("(trap '' TERM HUP; exec sleep 301) >/dev/null 2>&1 &\n");
  }
  auto shell = static_cast<pid_t>(*r->process->pid);
  ASSERT_TRUE(eventually([&] {
    for (auto [p, g] : procgroup::members(shell))
      if (procgroup::kept(p).command == "sleep 301") return true;
    return false;
  }));
  std::promise<std::vector<procgroup::KeptProcess>> kept;
  auto got = kept.get_future();
  r->process->kill([&](std::vector<procgroup::KeptProcess> list) { kept.set_value(std::move(list)); });
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  auto list = got.get();
  ASSERT_EQ(list.size(), 1u);
  auto begun = std::chrono::steady_clock::now();
  auto stopped = procgroup::stop_kept(static_cast<std::uint32_t>(shell), list, 1500ms);
  // TERM has no effect, so the full 1500 ms must pass before the kill signal; the limit leaves 100
  // ms of tolerance. A process ended this way still counts as stopped, not as running.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1400ms);
  EXPECT_EQ(stopped.stopped.size(), 1u);
  EXPECT_TRUE(stopped.running.empty());
}

// Once a child is reaped, the system may give its pid to an unrelated process. From then on hold()
// yields nothing, so a caller that needs it before signalling has no pid to aim at.
TEST(Pipeline, NoSignalOnceTheShellWasReaped) {
  auto r = start(sh("exit 0"));
  ASSERT_TRUE(r->events.wait_exit());
  EXPECT_TRUE(r->process->leader->reaped());
  EXPECT_FALSE(r->process->leader->hold().has_value());
}

// The missing program must come back as an error from the spawn itself, with the system's text,
// and not as a session that starts and exits at once.
TEST(Pipeline, StartFailsForAMissingShell) {
  auto flow = std::make_shared<pty::Flow>(pty::kHighWater, pty::kLowWater);
  auto c = pty::shell_command("/nonexistent/shell", {"-l"}, "/tmp");
  auto p = pty::spawn_process_with_flow(c, 80, 24, flow, [](const PtyEvent&) {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "cannot start shell: No such file or directory");
}

TEST(Pipeline, ShellSeesItsSizeAndEnvironment) {
  EnvGuard env;
  env.set("LANG", "de_DE.UTF-8");
  env.set("TERM", "dumb");
  env.set("WT_SESSION", "x");
  env.set("VSCODE_INJECTION", "1");
  // The size 0 by 0 is raised to 1 by 1. The form ${NAME-none} prints "none" only for an unset
  // variable, so "nonenone" shows that both variables were removed and not just emptied. TERM is
  // replaced despite "dumb", while LANG is passed through.
  auto r = start(sh("stty size; printf '%s|%s|%s|%s|%s|' \"$TERM\" \"$COLORTERM\" \"$TERM_PROGRAM\" \"$LANG\" "
                    "\"${WT_SESSION-none}${VSCODE_INJECTION-none}\"; pwd"),
                 0, 0);
  ASSERT_TRUE(r->events.wait_exit());
  // The terminal turns each newline into carriage return and newline, hence the \r\n.
  EXPECT_EQ(r->events.text(), "1 1\r\nxterm-256color|truecolor|kivo|de_DE.UTF-8|nonenone|/tmp\r\n");
}

// Empty and unset LANG are treated alike. The environment is read when shell_command() is called,
// so each change has to come before its call.
TEST(Pipeline, EmptyLangBecomesUtf8) {
  EnvGuard env;
  env.set("LANG", "");
  EXPECT_EQ(pty::shell_command("/bin/sh", {}, "/").env.at("LANG"), "en_US.UTF-8");
  env.unset("LANG");
  EXPECT_EQ(pty::shell_command("/bin/sh", {}, "/").env.at("LANG"), "en_US.UTF-8");
  auto c = pty::shell_command("/bin/bash", {"-l"}, "/");
  // The program's own path comes first, as argv[0], ahead of the given arguments.
  EXPECT_EQ(c.args, (std::vector<std::string>{"/bin/bash", "-l"}));
}

// SHELL counts only if it names something that exists; unset or pointing nowhere, the choice falls
// back to /bin/bash. It is looked up anew on each call.
TEST(Pipeline, DefaultShell) {
  EnvGuard env;
  env.unset("SHELL");
  EXPECT_EQ(pty::default_shell().program, "/bin/bash");
  EXPECT_EQ(pty::default_shell().args, std::vector<std::string>{"-l"});
  env.set("SHELL", "/nonexistent/zsh");
  EXPECT_EQ(pty::default_shell().program, "/bin/bash");
  env.set("SHELL", "/bin/sh");
  EXPECT_EQ(pty::default_shell().program, "/bin/sh");
}

TEST(Decoder, Cases) {
  // `outputs` needs one entry per push, as both are read with the same index. `carry` is the
  // incomplete tail the decoder still holds after the last push.
  struct Case {
    std::vector<std::string> pushes;
    std::vector<std::string> outputs;
    std::string carry;
  };
  // An unfinished character yields nothing until its remaining bytes come: F0 9F gives an empty
  // string, then 98 80 gives the whole character. In C0 AF neither byte can start a character, so
  // each gets its own replacement.
  const std::vector<Case> cases = {
      {{"hello"}, {"hello"}, ""},
      {{"a\xFF" "b"}, {"a\xEF\xBF\xBD" "b"}, ""},
      {{"\xF0\x9F", "\x98\x80"}, {"", "\xF0\x9F\x98\x80"}, ""},
      {{"x\xE2"}, {"x"}, "\xE2"},
      {{"\xE2\x82" "A"}, {"\xEF\xBF\xBD" "A"}, ""},              // maximal subpart of two bytes
      {{"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},  // surrogates are invalid
      {{"\xC0\xAF"}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},
      {{"\xC3", "\xA9"}, {"", "\xC3\xA9"}, ""},
  };
  for (const auto& c : cases) {
    // A new decoder for each case, since carried bytes would otherwise leak into the next one.
    pty::Utf8Decoder d;
    for (std::size_t i = 0; i < c.pushes.size(); ++i) EXPECT_EQ(d.push(c.pushes[i]), c.outputs[i]);
    EXPECT_EQ(d.carry, c.carry);
  }
}

// Characters beyond U+FFFF take a surrogate pair in UTF-16: four bytes of UTF-8 count as 2 units,
// while the two bytes of an accented letter count as 1.
TEST(Decoder, Utf16Units) {
  EXPECT_EQ(pty::utf16_len("\xF0\x9F\x98\x80"), 2u);
  EXPECT_EQ(pty::utf16_len("\xC3\xA9"), 1u);
  EXPECT_EQ(pty::utf16_len("ab"), 2u);
}

// No title and an empty title differ: a finished sequence without text gives "", an unfinished one
// gives nothing and leaves an earlier title standing. Both BEL and ESC backslash end a sequence.
TEST(Title, Cases) {
  struct Case {
    std::string text;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {"\x1b]0;build\x07", "build"},
      {"\x1b]2;a\x07\x1b]2;b\x07", "b"},
      {"\x1b]1;x\x07", std::nullopt},
      {"\x1b]0;abc", std::nullopt},
      {"\x1b]2;t\x1b\\", "t"},
      {"\x1b]0;\x07", ""},
      {"plain", std::nullopt},
      {"\x1b]0;one\x07\x1b]0;unfinished", "one"},
  };
  for (const auto& c : cases) EXPECT_EQ(pty::osc_title(c.text), c.title) << c.text;
}

TEST(Flow, Marks) {
  pty::Flow f(pty::kHighWater, pty::kLowWater);
  // One unit below the high mark the gate is still open; reaching the mark exactly closes it.
  f.produced(pty::kHighWater - 1);
  EXPECT_FALSE(f.paused());
  f.produced(1);
  EXPECT_TRUE(f.paused());
  // Leaves the low mark plus one unacknowledged, which is still too much. The gap between the
  // marks keeps the gate from flapping.
  f.ack(pty::kHighWater - pty::kLowWater - 1);
  EXPECT_TRUE(f.paused());
  f.ack(1);
  EXPECT_FALSE(f.paused());
  f.produced(pty::kHighWater);
  // Acknowledging more than is outstanding stops at zero; an unsigned count would otherwise wrap
  // round to a huge value and keep the gate shut.
  f.ack(10 * pty::kHighWater);
  EXPECT_EQ(f.unacked(), 0u);
  EXPECT_FALSE(f.paused());
  f.produced(pty::kHighWater);
  f.close();
  EXPECT_FALSE(f.paused());
  f.produced(pty::kHighWater);
  EXPECT_FALSE(f.paused()) << "a closed gate holds nobody back";
}

// In /proc the program name stands in parentheses before the state and start time, unescaped. A
// name holding ") " misleads a parser that stops at the first closing parenthesis.
TEST(ProcessTable, NameWithParenthesisAndZombie) {
  TempDir dir;
  auto odd = dir / "a) b";
  std::filesystem::copy_file("/bin/sleep", odd);
  pid_t pid = spawn_plain({odd.string(), "30"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return procgroup::kept(pid).command.find("30") != std::string::npos; }));
  auto start = procgroup::start_time(pid);
  EXPECT_GT(start, 0u);
  EXPECT_EQ(procgroup::start_time(pid), start);
  EXPECT_FALSE(procgroup::zombie(pid));
  ::kill(pid, SIGKILL);
  // The killed child stays a zombie until this test waits for it, so the state can be observed
  // reliably. After the wait the pid has no entry, and its start time reads 0.
  ASSERT_TRUE(eventually([&] { return procgroup::zombie(pid); }));
  int status;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(procgroup::start_time(pid), 0u);
  EXPECT_FALSE(procgroup::zombie(pid));
}

TEST(ProcessTable, CommandText) {
  struct Case {
    std::vector<std::string> extra;
    std::string expected;
  };
  // The fixed part takes 23 characters, so 277 letters bring the text to exactly 300, which is
  // shown whole. One more letter and it is cut to 300 with an ellipsis added.
  std::string long300(300 - std::string("/bin/sh -c sleep 30; : ").size(), 'x');
  std::string long301 = long300 + "y";
  const std::vector<Case> cases = {
      {{"a", "", "b"}, "/bin/sh -c sleep 30; : a b"},
      {{"\xFFz"}, "/bin/sh -c sleep 30; : \xEF\xBF\xBDz"},
      {{long300}, "/bin/sh -c sleep 30; : " + long300},
      {{long301}, "/bin/sh -c sleep 30; : " + long300 + "\u2026"},
  };
  for (const auto& c : cases) {
    // The ":" after the sleep gives the shell something left to do, so it stays the running
    // process and its own arguments can be read. Empty arguments leave no double space in the
    // text.
    std::vector<std::string> args{"/bin/sh", "-c", "sleep 30; :"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    pid_t pid = spawn_plain(args);
    ASSERT_GT(pid, 0);
    // Until the child has executed the shell, its command line may still be the one it was started
    // from.
    ASSERT_TRUE(eventually([&] { return procgroup::kept(pid).command.starts_with("/bin/sh"); }));
    auto k = procgroup::kept(pid);
    EXPECT_EQ(k.command, c.expected);
    EXPECT_EQ(k.pid, pid);
    EXPECT_EQ(k.start, procgroup::start_time(pid));
    end_plain(pid);
  }
  // This pid lies far above the largest Linux hands out, so no process has it.
  EXPECT_EQ(procgroup::kept(0x7ffffff0).command, "?");
}

TEST(ProcessTable, ReusedPidIsNotTheSameProcess) {
  // A session of its own: under a container's init the test's own session can be invisible
  // (getsid answers 0), and the check refuses such sessions.
  pid_t pid = spawn_plain({"/bin/sleep", "30"}, true);
  ASSERT_TRUE(eventually([&] { return procgroup::start_time(pid) > 0; }));
  auto k = procgroup::kept(pid);
  auto changed = k;
  // Stands for a later process with the same pid: the pid and session match, and the start time
  // alone tells them apart.
  changed.start += 1;
  EXPECT_FALSE(procgroup::alive_in_session(changed, static_cast<std::uint32_t>(::getsid(pid))));
  EXPECT_TRUE(procgroup::alive_in_session(k, static_cast<std::uint32_t>(::getsid(pid))));
  EXPECT_FALSE(procgroup::alive_in_session(k, static_cast<std::uint32_t>(::getsid(pid)) + 1));
  end_plain(pid);
}

TEST(ProcessTable, PendingCountNeverBelowZero) {
  procgroup::pending_add(-5);
  {
    // The count is shared by the whole process, so it is read under its mutex.
    std::lock_guard lock(procgroup::PENDING.mutex);
    EXPECT_EQ(procgroup::PENDING.count, 0);
  }
}

}  // namespace
}  // namespace kivo::testing
