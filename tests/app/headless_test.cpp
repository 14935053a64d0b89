/*
 * Exercises headless mode through what its calls leave behind: environment variables, window
 * settings, files on disk and text on stderr. Much of that state belongs to the whole process and
 * the on/off decision sticks once made, so such cases run inside in_child. There the callback
 * returns a failure count or a code, and the parent then compares the exit code, the captured
 * stderr and the files in a TempDir. Within a child the order is fixed: variables are set first,
 * prepare() then settles the home and exports it, and record_windows() writes headless.json into
 * that home. Pure parsing and window adjustments are tested in the test process itself.
 */
#include "base/headless.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "child_process.hpp"
#include "../support/env_guard.hpp"
#include "platform/shell/shell.hpp"
#include "../support/temp_dir.hpp"
#include "../support/files.hpp"
#include "../support/windowless_app.hpp"

namespace fs = std::filesystem;
using kivo::testing::slurp;
using kivo::testing::ChildChecks;
using kivo::testing::EnvGuard;
using kivo::testing::in_child;
using kivo::testing::TempDir;
namespace headless = kivo::headless;

namespace {

// An absent variable reads as a visible marker, which keeps it apart from one set to the empty
// string and avoids building a std::string from null.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

// Only an absent, empty, "0" or undecodable value leaves headless off; there is no list of "no"
// words, so "false" and a single space turn it on. The bytes ff fe and c0 80 are not valid UTF-8
// and count as off, while c3 a9 is valid and counts as on.
TEST(Headless, DecisionFromTheVariable) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {
      {nullptr, false}, {"", false},  {"0", false},   {"\xff\xfe", false}, {"\xc0\x80", false},
      {"1", true},      {"false", true}, {"no", true}, {" ", true},        {"00", true},
      {"true", true},   {"\xc3\xa9", true},
  };
  // A null char pointer must not be streamed, so the unset case gets a text of its own.
  for (const auto& c : cases) EXPECT_EQ(headless::enabled_by(c.value), c.on) << (c.value ? c.value : "(unset)");
}

// Needs a child: the first call to on() fixes the answer for the life of a process, and other
// tests must not inherit it.
TEST(Headless, DecidedOnceForTheProcess) {
  auto out = in_child([] {
    ChildChecks t;
    ::setenv("KIVO_HEADLESS", "false", 1);
    t.expect(headless::on(), "the word false turns headless on");
    ::setenv("KIVO_HEADLESS", "0", 1);
    // "0" read afresh would mean off, as the table above shows, so a true answer here can only be
    // the remembered one.
    t.expect(headless::on(), "a later change of the variable changes nothing");
    return t.failures;
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

// The separator is a lowercase x and blanks around either number are skipped. "0x800" therefore
// splits into 0 and 800 instead of being read as hexadecimal. Both sides must be finite numbers
// with nothing left over: 1e400 overflows a double and gives no size, just like "inf", and the
// second x in "1280x800x2" spoils the whole text.
TEST(Headless, SizeParsing) {
  struct Case {
    const char* text;
    std::optional<std::pair<double, double>> size;
  } cases[] = {
      {"1280x800", std::pair{1280.0, 800.0}},
      {" 1280 x\t800 ", std::pair{1280.0, 800.0}},
      {"1280.5x800", std::pair{1280.5, 800.0}},
      {"+1x16384", std::pair{1.0, 16384.0}},
      {"1280X800", std::nullopt},
      {"1280", std::nullopt},
      {"wide x800", std::nullopt},
      {"1280x", std::nullopt},
      {"x800", std::nullopt},
      {"1280x800x2", std::nullopt},
      {"infx800", std::nullopt},
      {"nanx800", std::nullopt},
      {"1280x-inf", std::nullopt},
      {"1e400x800", std::nullopt},
      // Numbers are used as read: no range is imposed on them.
      {"0x800", std::pair{0.0, 800.0}},
      {"-5x800", std::pair{-5.0, 800.0}},
      {"1280x16385", std::pair{1280.0, 16385.0}},
      {"0.5x.25", std::pair{0.5, 0.25}},
      {"1e4x800", std::pair{10000.0, 800.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(headless::parse_size(c.text), c.size) << c.text;
}

// The size variable is read on each call, not remembered like the on/off decision, which is why
// one process can run through all the cases. A readable size replaces that of every window; an
// unreadable one leaves each window its own.
TEST(Headless, WindowAdjustments) {
  EnvGuard guard;
  // adjust_windows changes the settings in place, so each case starts from a fresh pair. The first
  // window keeps the default size of 800 by 600 and turns on flags that must be cleared; the
  // second has a size of its own, to show whether it is overwritten.
  auto configured = [] {
    std::vector<kivo::shell::WindowSettings> w(2);
    w[0].center = true;
    w[0].fullscreen = true;
    w[0].maximized = true;
    w[1].label = "other";
    w[1].width = 300;
    w[1].height = 200;
    return w;
  };
  struct Case {
    std::optional<std::string> size;
    double w0, h0, w1, h1;
  } cases[] = {
      {std::nullopt, 800, 600, 300, 200},
      {"1280x800", 1280, 800, 1280, 800},
      {"1280X800", 800, 600, 300, 200},
      {"99999x800", 99999, 800, 99999, 800},
      {"0x0", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A case without a size has to remove the variable, or a value from the surroundings would
    // decide the result.
    if (c.size)
      guard.set("KIVO_HEADLESS_SIZE", *c.size);
    else
      guard.unset("KIVO_HEADLESS_SIZE");
    auto windows = configured();
    headless::adjust_windows(windows);
    for (const auto& w : windows) {
      EXPECT_EQ(w.x, -30000);
      EXPECT_EQ(w.y, -30000);
      // The flags are joined with "or", so a single one left on fails the check; the label tells
      // which window it was.
      EXPECT_FALSE(w.center || w.fullscreen || w.focus || w.maximized || w.visible) << w.label;
      EXPECT_TRUE(w.keep_off_screen) << w.label;
    }
    EXPECT_EQ(windows[0].width, c.w0);
    EXPECT_EQ(windows[0].height, c.h0);
    EXPECT_EQ(windows[1].width, c.w1);
    EXPECT_EQ(windows[1].height, c.h1);
  }
}

// Runs in a child so that stderr can be compared with nothing at all: falling back to the default
// width of 800 must not print a warning.
TEST(Headless, UnreadableSizeLeavesTheConfiguredOneSilently) {
  auto out = in_child([] {
    ::setenv("KIVO_HEADLESS_SIZE", "1280X800", 1);
    std::vector<kivo::shell::WindowSettings> w(1);
    headless::adjust_windows(w);
    return w[0].width == 800 ? 0 : 1;
  });
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.err, "");
}

// With no home given, the home is a folder under TMPDIR named after the process id. The whole
// chain is checked here: folder, exported variables, the line on stderr and the record.
TEST(Headless, PreparationWithDefaultHome) {
  TempDir tmp;
  auto out = in_child([&] {
    ChildChecks t;
    ::setenv("KIVO_HEADLESS", "1", 1);
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::setenv("HOME", "/home/someone", 1);
    ::unsetenv("KIVO_HEADLESS_HOME");
    ::unsetenv("KIVO_REAL_HOME");
    ::unsetenv("KIVO_CONTROL_DIR");
    ::umask(027);
    t.expect(headless::on(), "headless is on");
    t.expect(headless::prepare().has_value(), "prepare succeeds");
    // The id is that of the child, so the parent has to rebuild the same path from out.pid further
    // down.
    fs::path home = tmp.path() / fmt::format("kivo-headless-{}", ::getpid());
    t.expect(headless::home() == home, "home() is the default home");
    struct stat st;
    // lstat does not follow links, so the mode is that of the entry itself. A folder made with
    // 0777 under umask 027 ends up as 0750; the mask 07777 also catches stray setuid, setgid or
    // sticky bits.
    t.expect(::lstat(home.c_str(), &st) == 0 && (st.st_mode & 07777) == 0750,
             "the home's mode is the umask's");
    t.expect(env("HOME") == home.string(), "HOME is the headless home");
    t.expect(env("KIVO_REAL_HOME") == "/home/someone", "KIVO_REAL_HOME keeps the old HOME");
    t.expect(env("CFFIXED_USER_HOME") == home.string(), "CFFIXED_USER_HOME");
    t.expect(env("KIVO_SECRETS_BACKEND") == "file", "KIVO_SECRETS_BACKEND");
    t.expect(env("KIVO_CONTROL_DIR") == (home / "control").string(), "KIVO_CONTROL_DIR");
    t.expect(!fs::exists(home / "control"), "the control folder is not created here");
    headless::record_windows();
    // Looked for after record_windows() has returned: only the final headless.json may remain.
    t.expect(!fs::exists(home / "headless.json.tmp"), "no temporary record is left");
    return t.failures;
  });
  ASSERT_EQ(out.exit_code, 0) << out.err;
  fs::path home = tmp.path() / fmt::format("kivo-headless-{}", out.pid);
  EXPECT_EQ(out.err, fmt::format("kivo headless: home {}\n", home.string()));
  // Doubled braces are literal ones to fmt, so the text ends in an empty "windows" object: no
  // window was opened in the child. The comparison is exact, key order and lack of spaces
  // included.
  EXPECT_EQ(slurp(home / "headless.json"),
            fmt::format(R"({{"controlDir":"{}","home":"{}","pid":{},"windows":{{}}}})", (home / "control").string(),
                        home.string(), out.pid));
}

// Values set beforehand win over the ones prepare() would choose, except HOME, which becomes the
// headless home with the links in its path resolved.
TEST(Headless, GivenValuesAreKept) {
  TempDir tmp;
  fs::create_directories(tmp / "given");
  fs::create_symlink(tmp / "given", tmp / "parent-link");
  auto out = in_child([&] {
    ChildChecks t;
    ::setenv("KIVO_HEADLESS", "yes", 1);
    // A link higher up resolves to the canonical home; only the home itself may not be one.
    ::setenv("KIVO_HEADLESS_HOME", (tmp.path() / "parent-link" / "h").c_str(), 1);
    ::setenv("HOME", "/home/second", 1);
    ::setenv("KIVO_REAL_HOME", "/home/first", 1);
    ::setenv("KIVO_CONTROL_DIR", "/run/ctl \"quoted\"", 1);
    t.expect(headless::prepare().has_value(), "prepare succeeds");
    t.expect(env("KIVO_REAL_HOME") == "/home/first", "an existing KIVO_REAL_HOME is kept");
    t.expect(env("KIVO_CONTROL_DIR") == "/run/ctl \"quoted\"", "a given control dir is kept");
    t.expect(env("HOME") == (tmp.path() / "given" / "h").string(), "HOME is the canonical home");
    headless::record_windows();
    // A second record must replace the first. Appending would leave two objects in the file and
    // break the exact comparison below.
    headless::record_windows();
    return t.failures;
  });
  ASSERT_EQ(out.exit_code, 0) << out.err;
  fs::path home = tmp.path() / "given" / "h";
  // The raw string keeps its backslashes, so the quotes inside the control path are expected in
  // escaped form, as JSON requires.
  EXPECT_EQ(slurp(home / "headless.json"),
            fmt::format(R"({{"controlDir":"/run/ctl \"quoted\"","home":"{}","pid":{},"windows":{{}}}})",
                        home.string(), out.pid));
}

// A home of our own that is a link is followed: the canonical home is the link's target.
// One that cannot be made or resolved is used as it stands.
TEST(Headless, OwnLinksAreFollowedAndUnmadeHomesUsed) {
  TempDir tmp;
  fs::create_directories(tmp / "elsewhere");
  auto linked = in_child([&] {
    ChildChecks t;
    ::setenv("KIVO_HEADLESS", "1", 1);
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::unsetenv("KIVO_HEADLESS_HOME");
    ::unsetenv("KIVO_CONTROL_DIR");
    // The default name contains the child's own process id, so the link can only be made in here,
    // and it must exist before prepare() looks for the home.
    fs::create_symlink(tmp / "elsewhere", tmp / fmt::format("kivo-headless-{}", ::getpid()));
    t.expect(headless::prepare().has_value(), "prepare succeeds");
    t.expect(headless::home() == tmp.path() / "elsewhere", "the home is the link's target");
    t.expect(env("HOME") == (tmp.path() / "elsewhere").string(), "HOME is the link's target");
    return t.failures;
  });
  EXPECT_EQ(linked.exit_code, 0) << linked.err;

  // A dangling link: nothing is made at its target, and the path is used unchanged.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  auto dangling = in_child([&] {
    ChildChecks t;
    ::setenv("KIVO_HEADLESS_HOME", (tmp.path() / "dangling").c_str(), 1);
    t.expect(headless::prepare().has_value(), "prepare succeeds");
    t.expect(headless::home() == tmp.path() / "dangling", "the path as given");
    return t.failures;
  });
  EXPECT_EQ(dangling.exit_code, 0) << dangling.err;
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));

  // Under a file no home can be made: ignored, the path is still the home.
  kivo::testing::spit(tmp / "plain", "x");
  auto unmade = in_child([&] {
    ChildChecks t;
    ::setenv("KIVO_HEADLESS_HOME", (tmp.path() / "plain" / "h").c_str(), 1);
    t.expect(headless::prepare().has_value(), "prepare succeeds");
    t.expect(env("HOME") == (tmp.path() / "plain" / "h").string(), "HOME is the path as given");
    return t.failures;
  });
  EXPECT_EQ(unmade.exit_code, 0) << unmade.err;
  // The failure to make the folder leaves no trace on stderr: the usual line with the home is all
  // there is.
  EXPECT_EQ(unmade.err, fmt::format("kivo headless: home {}\n", (tmp.path() / "plain" / "h").string()));
}

// A refusal has to come before anything is changed. The children return 1 if prepare() succeeded
// and 2 if it refused but had already touched the environment or set a home; the refusal text goes
// to stderr for the parent to search.
TEST(Headless, RefusesAnEmptyOrForeignHome) {
  TempDir tmp;
  // An empty value is refused rather than left to fall back to the real home.
  auto empty = in_child([&] {
    ::setenv("KIVO_HEADLESS_HOME", "", 1);
    ::setenv("HOME", "/home/someone", 1);
    ::unsetenv("KIVO_CONTROL_DIR");
    auto prepared = headless::prepare();
    if (prepared) return 1;
    ::write(STDERR_FILENO, prepared.error().data(), prepared.error().size());
    return env("HOME") == "/home/someone" && env("KIVO_CONTROL_DIR") == "<unset>" && !headless::home() ? 0 : 2;
  });
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_NE(empty.err.find("KIVO_HEADLESS_HOME is empty"), std::string::npos) << empty.err;

  // Placed after the empty-value check so that this part still runs for ordinary users; only root
  // may give files away with chown.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  constexpr uid_t kOther = 65534;
  fs::create_directories(tmp / "theirs");
  ASSERT_EQ(::chown((tmp / "theirs").c_str(), kOther, kOther), 0);
  fs::create_directories(tmp / "mine");
  // A link planted by another user at the default name, into a folder of ours.
  fs::create_symlink(tmp / "mine", tmp / "planted");
  // lchown changes the owner of the link itself. chown would follow it and hand over "mine", and
  // the case would no longer be about a foreign link to a folder of ours.
  ASSERT_EQ(::lchown((tmp / "planted").c_str(), kOther, kOther), 0);
  // A link of ours into their folder.
  fs::create_symlink(tmp / "theirs", tmp / "to-theirs");
  struct Case {
    const char* name;
    fs::path home;
  } cases[] = {
      {"their folder", tmp / "theirs"},
      {"their link", tmp / "planted"},
      {"our link to their folder", tmp / "to-theirs"},
  };
  for (const auto& c : cases) {
    auto out = in_child([&] {
      ::setenv("KIVO_HEADLESS_HOME", c.home.c_str(), 1);
      ::setenv("HOME", "/home/someone", 1);
      auto prepared = headless::prepare();
      if (prepared) return 1;
      ::write(STDERR_FILENO, prepared.error().data(), prepared.error().size());
      return env("HOME") == "/home/someone" && !headless::home() ? 0 : 2;
    });
    EXPECT_EQ(out.exit_code, 0) << c.name << ": " << out.err;
    EXPECT_NE(out.err.find("belongs to another user"), std::string::npos) << c.name << ": " << out.err;
  }
  // Both folders are still empty, so the refusals came before any file was written through the
  // links.
  EXPECT_TRUE(fs::is_empty(tmp / "mine"));
  EXPECT_TRUE(fs::is_empty(tmp / "theirs"));
}

// The home exists and could be written to, so the missing KIVO_HEADLESS is the one thing that
// keeps the record from appearing.
TEST(Headless, RecordNeedsHeadlessAndAHome) {
  TempDir tmp;
  auto out = in_child([&] {
    ::unsetenv("KIVO_HEADLESS");
    ::setenv("KIVO_HEADLESS_HOME", tmp.path().c_str(), 1);
    headless::record_windows();  // off: nothing
    return 0;
  });
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_FALSE(fs::exists(tmp / "headless.json"));
}

// A window with no screen behind it that logs calls in order. Besides show and move it logs
// resize, center, focus and hide, so an unwanted one of these shows up in the comparison; the
// remaining actions are ignored and the queries return fixed values.
struct RecordingWindow : kivo::shell::Window {
  std::vector<std::string> calls;
  std::string label_ = "main";
  const std::string& label() const override { return label_; }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void set_title(const std::string&) override {}
  void move_to(int x, int y) override { calls.push_back(fmt::format("move {} {}", x, y)); }
  void resize(int, int) override { calls.push_back("resize"); }
  void center() override { calls.push_back("center"); }
  void unminimize() override {}
  void focus() override { calls.push_back("focus"); }
  void set_fullscreen(bool) override {}
  std::pair<int, int> outer_position() const override { return {0, 0}; }
  std::pair<int, int> outer_size() const override { return {0, 0}; }
  bool is_visible() const override { return false; }
  bool is_minimized() const override { return false; }
  void close() override {}
  void destroy() override {}
  void eval(const std::string&) override {}
  std::string url() const override { return {}; }
};

// The list must match in full, so focusing, centring or resizing would fail. The first move puts
// the window off screen before it can appear, and the second repeats the position once it is
// shown.
TEST(Headless, ShowOffscreenMovesShowsAndMovesAgain) {
  RecordingWindow w;
  headless::show_offscreen(w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"move -30000 -30000", "show", "move -30000 -30000"}));
}

TEST(Headless, CaptureSkipAndMarker) {
  // The refusal comes whatever part of the window is asked for, and at any scale.
  for (auto shot : {headless::capture("main"), headless::capture("w2", headless::Rect{0, 0, 10, 10}, 200.0)}) {
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), "kivo UI screenshots are not available on Linux in this version");
  }

  auto plugin = headless::marker_plugin();
  EXPECT_EQ(plugin->name(), "kivo-headless");
  EXPECT_EQ(plugin->init_script(), "Object.defineProperty(window,'__KIVO_HEADLESS__',{value:true});");
  // Windows the windows area opens later are built from settings of its own: the plugin marks
  // each as it is built, whatever it was given.
  kivo::shell::WindowSettings later;
  later.label = "w2";
  // The flag has to start out false, or the check after the hook would pass without the plugin
  // doing anything.
  ASSERT_FALSE(later.keep_off_screen);
  kivo::testing::WindowlessApp app;
  plugin->on_window_building(app, later);
  EXPECT_TRUE(later.keep_off_screen);

  auto out = in_child([] {
    headless::skip("opening the file manager");
    return 0;
  });
  EXPECT_EQ(out.err, "kivo headless: not doing opening the file manager\n");
}

}  // namespace
