// The runner, repository paths, the tool path and the layout cache, against real git.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "git/engine.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "git/summaries.hpp"
#include "git/toolpath.hpp"
#include "support.hpp"

namespace kivo::git {
namespace {

using namespace kivo::testing;

TEST(GitRunner, CapsAndAcceptedCodes) {
  TempDir t;
  make_repo(t.path());
  spit(t / "ten.txt", "0123456789");
  sh(t.path(), "git add ten.txt && git commit -qm ten");
  auto exact = run_env(t.path(), {"show", "HEAD:ten.txt"}, RunOpts{10, {}, RunKind::Read});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->stdout_bytes, "0123456789");
  EXPECT_FALSE(exact->truncated);
  auto cut = run_env(t.path(), {"show", "HEAD:ten.txt"}, RunOpts{9, {}, RunKind::Read});
  EXPECT_EQ(cut->stdout_bytes, "012345678");
  EXPECT_TRUE(cut->truncated);
  auto none = run_env(t.path(), {"show", "HEAD:ten.txt"}, RunOpts{0, {}, RunKind::Read});
  EXPECT_EQ(none->stdout_bytes, "");
  EXPECT_TRUE(none->truncated);

  spit(t / "a", "a\n");
  spit(t / "b", "b\n");
  static constexpr int one[] = {1};
  EXPECT_TRUE(run_env(t.path(), {"diff", "--no-index", "a", "b"}, RunOpts{std::nullopt, one, RunKind::Read}));
  auto refused = run_env(t.path(), {"diff", "--no-index", "a", "b"}, RunOpts{});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("+b"), std::string::npos) << refused.error();
  EXPECT_EQ(run_env(t.path(), {"rev-parse", "nope-nope"}, RunOpts{}).error().find("nope-nope") != std::string::npos, true);
}

TEST(GitRunner, ReadRunsSwitchOffTheRepositorysFilterDrivers) {
  TempDir t;
  make_repo(t.path());
  fs::path marker = t / "filter-ran";
  sh(t.path(), "git config filter.foo.clean \"touch '" + marker.string() + "'; cat\" && git config filter.foo.required true");
  spit(t / ".gitattributes", "*.txt filter=foo\n");
  spit(t / "x.txt", "x\n");
  auto status = status_of(t.path(), false);
  ASSERT_TRUE(status) << status.error();
  auto diff = diff_impl(t.path(), DiffSpec{DiffSpec::Worktree{}});
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_FALSE(fs::exists(marker));

  sh(t.path(), "git config 'filter.a=b.smudge' evil");
  auto refused = status_of(t.path(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the repository configures a filter driver kivo cannot disable safely (\"a=b\")");
  // Local writes are not guarded.
  EXPECT_TRUE(run_env(t.path(), {"config", "x.y", "z"}, RunOpts{std::nullopt, {}, RunKind::Write}));
}

// A program a submodule's own configuration names for its files: it leaves a mark and
// passes the content through.
std::string marking(const fs::path& marker) { return "\"touch '" + marker.string() + "'; cat\""; }

TEST(GitRunner, ReadRunsSwitchOffTheProgramsOfSubmodulesConfigurations) {
  struct Case {
    const char* name;
    // Sets the submodule up inside `root` (the superproject) with `marker` as the mark.
    std::function<void(const fs::path& root, const fs::path& marker)> arrange;
    // When set, every read is refused with this text instead of answering.
    const char* refused = nullptr;
  };
  auto add_sub = [](const fs::path& root, const fs::path& lib, const std::string& at) {
    make_repo(lib);
    spit(lib / ".gitattributes", "*.txt filter=evil diff=evil\n");
    spit(lib / "a.txt", "a\n");
    sh(lib, "git add . && git commit -qm a");
    sh(root, "git -c protocol.file.allow=always submodule add -q '" + lib.string() + "' " + at +
                 " && git commit -qm sub");
  };
  // Changes a file's time only: git then reads it again through its clean filter.
  // A new file beside it makes the submodule show in the superproject's status.
  auto stat_dirty = [](const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
    spit(file.parent_path() / "new.md", "new\n");
  };
  // A chain of `levels` submodules, each the only one of the level above; the innermost one's
  // own configuration names `marker`'s program as the clean filter of its file.
  auto chain = [&](const fs::path& root, const fs::path& marker, int levels) {
    fs::path base = root.parent_path() / "chain";
    auto level = [&](int i) { return base / std::to_string(i); };
    make_repo(level(levels));
    spit(level(levels) / ".gitattributes", "*.txt filter=deep\n");
    spit(level(levels) / "b.txt", "b\n");
    sh(level(levels), "git add . && git commit -qm b");
    for (int i = levels - 1; i >= 0; --i) {
      fs::path at = i == 0 ? root : level(i);
      if (i > 0) make_repo(at);
      sh(at, "git -c protocol.file.allow=always submodule add -q '" + level(i + 1).string() +
                 "' s && git -c protocol.file.allow=always submodule update -q --init --recursive && git commit -qm s");
    }
    fs::path innermost = root;
    for (int i = 0; i < levels; ++i) innermost /= "s";
    ASSERT_TRUE(fs::exists(innermost / "b.txt"));
    sh(innermost, "git config filter.deep.clean " + marking(marker) + " && git config filter.deep.required true");
    stat_dirty(innermost / "b.txt");
  };
  std::vector<Case> cases = {
      {"a clean filter eight submodule levels down",
       [&](const fs::path& root, const fs::path& marker) { chain(root, marker, 8); }},
      {"a clean filter nine submodule levels down, past the levels looked into",
       [&](const fs::path& root, const fs::path& marker) { chain(root, marker, 9); },
       "the repository nests submodules deeper than kivo can check (8 levels)"},
      {"a clean filter in the submodule's own config under .git/modules",
       [&](const fs::path& root, const fs::path& marker) {
         add_sub(root, root.parent_path() / "lib", "libs/a");
         ASSERT_TRUE(fs::exists(root / ".git/modules/libs/a/config"));
         sh(root / "libs/a", "git config filter.evil.clean " + marking(marker) + " && git config filter.evil.required true");
         stat_dirty(root / "libs/a/a.txt");
       }},
      {"a process filter of a submodule inside a submodule",
       [&](const fs::path& root, const fs::path& marker) {
         fs::path inner = root.parent_path() / "inner", outer = root.parent_path() / "outer";
         make_repo(inner);
         spit(inner / ".gitattributes", "*.txt filter=deep\n");
         spit(inner / "b.txt", "b\n");
         sh(inner, "git add . && git commit -qm b");
         make_repo(outer);
         sh(outer, "git -c protocol.file.allow=always submodule add -q '" + inner.string() + "' in && git commit -qm in");
         sh(root, "git -c protocol.file.allow=always submodule add -q '" + outer.string() +
                      "' out && git -c protocol.file.allow=always submodule update -q --init --recursive && git commit -qm out");
         sh(root / "out/in", "git config filter.deep.clean " + marking(marker));
         stat_dirty(root / "out/in/b.txt");
       }},
      {"a submodule kept with its own .git folder and missing from .gitmodules",
       [&](const fs::path& root, const fs::path& marker) {
         fs::path own = root / "vendored";
         make_repo(own);
         spit(own / ".gitattributes", "*.txt filter=evil\n");
         spit(own / "c.txt", "c\n");
         sh(own, "git add . && git commit -qm c");
         sh(root, "git add vendored && git commit -qm vendored");
         sh(own, "git config filter.evil.clean " + marking(marker));
         stat_dirty(own / "c.txt");
       }},
      {"an external diff of a submodule shown as a diff by the superproject's config",
       [&](const fs::path& root, const fs::path& marker) {
         add_sub(root, root.parent_path() / "lib", "libs/a");
         sh(root, "git config diff.submodule diff");
         sh(root / "libs/a", "git config diff.external " + marking(marker) + " && git config diff.evil.textconv " +
                                 marking(marker));
         spit(root / "libs/a/a.txt", "changed\n");
       }},
      {"an fsmonitor program of the submodule",
       [&](const fs::path& root, const fs::path& marker) {
         add_sub(root, root.parent_path() / "lib", "libs/a");
         sh(root / "libs/a", "git config core.fsmonitor " + marking(marker));
         stat_dirty(root / "libs/a/a.txt");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path root = t / "super";
    make_repo(root);
    fs::path marker = t / "program-ran";
    c.arrange(root, marker);
    ASSERT_FALSE(fs::exists(marker)) << "the fixture itself ran the program";
    if (c.refused) {
      auto status = status_of(root, false);
      auto diff = diff_impl(root, DiffSpec{DiffSpec::Worktree{}});
      auto again = status_impl(root);
      EXPECT_FALSE(fs::exists(marker)) << "the program ran";
      EXPECT_EQ(status ? std::string("(answered)") : status.error(), c.refused);
      EXPECT_EQ(diff ? std::string("(answered)") : diff.error(), c.refused);
      EXPECT_FALSE(again);
      continue;
    }
    auto status = status_of(root, false);
    ASSERT_TRUE(status) << status.error();
    auto diff = diff_impl(root, DiffSpec{DiffSpec::Worktree{}});
    ASSERT_TRUE(diff) << diff.error();
    auto again = status_impl(root);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(marker));
    // The submodule's change is still seen.
    bool seen = false;
    for (const auto& f : status->files) seen |= f.submodule;
    EXPECT_TRUE(seen);
  }
}

// A read after an earlier one on the same repository still switches off the filter drivers the
// repository's configuration names by then, however that configuration changed in between.
TEST(GitRunner, ReadRunsSeeFilterDriversAddedSinceTheLastRead) {
  struct Case {
    const char* name;
    // Run before the first read.
    std::function<void(const fs::path& root)> before;
    // Run between the reads: names `marker` as a clean filter's mark by the second read.
    std::function<void(const fs::path& root, const fs::path& marker)> change;
  };
  std::vector<Case> cases = {
      {"git config adds the driver", [](const fs::path&) {},
       [](const fs::path& root, const fs::path& marker) {
         sh(root, "git config filter.late.clean " + marking(marker) + " && git config filter.late.required true");
       }},
      {"the configuration file is written in place, with the same size and time",
       [](const fs::path& root) { sh(root, "git config user.pad " + std::string(200, 'a')); },
       [](const fs::path& root, const fs::path& marker) {
         auto file = root / ".git/config";
         auto when = fs::last_write_time(file);
         std::string text = slurp(file);
         auto pad = text.find("\tpad = ");
         ASSERT_NE(pad, std::string::npos);
         auto size = text.size();
         std::string driver = "[filter \"late\"]\n\tclean = " + marking(marker) + "\n";
         text = text.substr(0, pad) + "\tp = 1\n" + driver;
         ASSERT_LT(text.size(), size);
         text += std::string(size - text.size() - 1, '#') + "\n";
         spit(file, text);
         fs::last_write_time(file, when);
         ASSERT_EQ(fs::file_size(file), size);
       }},
      {"an included file in the work tree gains the driver",
       [](const fs::path& root) {
         spit(root / "shared.cfg", "[core]\n\tquotepath = false\n");
         sh(root, "git config include.path ../shared.cfg");
       },
       [](const fs::path& root, const fs::path& marker) {
         spit(root / "shared.cfg", "[filter \"late\"]\n\tclean = " + marking(marker) + "\n\trequired = true\n");
       }},
      {"a conditional include in another case gains the driver",
       [](const fs::path& root) {
         spit(root / "shared.cfg", "[core]\n\tquotepath = false\n");
         sh(root, "git config 'IncludeIf.gitdir:" + (root / ".git").string() + ".path' ../shared.cfg");
       },
       [](const fs::path& root, const fs::path& marker) {
         spit(root / "shared.cfg", "[filter \"late\"]\n\tclean = " + marking(marker) + "\n\trequired = true\n");
       }},
      {"the worktree's own configuration gains the driver",
       [](const fs::path& root) { sh(root, "git config extensions.worktreeConfig true"); },
       [](const fs::path& root, const fs::path& marker) {
         sh(root, "git config --worktree filter.late.clean " + marking(marker) + " && git config --worktree filter.late.required true");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path root = t / "repo";
    make_repo(root);
    c.before(root);
    spit(root / ".gitattributes", "*.txt filter=late\n");
    spit(root / "x.txt", "x\n");
    sh(root, "git add . && git commit -qm x");
    auto first = status_impl(root);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(diff_impl(root, DiffSpec{DiffSpec::Worktree{}}));
    fs::path marker = t / "filter-ran";
    c.change(root, marker);
    // Changes the file's time only: git then reads it again through its clean filter.
    fs::last_write_time(root / "x.txt", fs::last_write_time(root / "x.txt") - std::chrono::hours(24));
    // A read that skips submodules' work trees first, then one that looks into them.
    auto skipping = status_of(root, true);
    ASSERT_TRUE(skipping) << skipping.error();
    auto second = status_impl(root);
    ASSERT_TRUE(second) << second.error();
    auto diff = diff_impl(root, DiffSpec{DiffSpec::Worktree{}});
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_FALSE(fs::exists(marker));
    // Without the overrides, git would have run the driver: the case does name one. (A read
    // above may have refreshed the index, so the file's time is moved again first.)
    fs::last_write_time(root / "x.txt", fs::last_write_time(root / "x.txt") - std::chrono::hours(24));
    sh(root, "git status --porcelain > /dev/null");
    EXPECT_TRUE(fs::exists(marker));
  }
}

TEST(GitRunner, ReadRunsRunNoHooksAndExtTransportsAreRefused) {
  TempDir t;
  make_repo(t.path());
  fs::path marker = t / "hook-ran";
  spit(t / ".git/hooks/post-checkout", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(t / ".git/hooks/post-checkout", fs::perms::owner_all);
  auto r = run_env(t.path(), {"ls-remote", "ext::sh -c touch% /tmp/kivo-ext-owned"}, RunOpts{});
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists("/tmp/kivo-ext-owned"));
  EXPECT_NE(r.error().find("not allowed"), std::string::npos) << r.error();
}

TEST(GitRunner, AWriteThatWaitsEndsAtItsTimeLimit) {
  TempDir t;
  make_repo(t.path());
  spit(t / ".git/hooks/pre-commit", "#!/bin/sh\nsleep 30\n");
  fs::permissions(t / ".git/hooks/pre-commit", fs::perms::owner_all);
  auto start = std::chrono::steady_clock::now();
  auto r = detail::run_limited(t.path(), {"commit", "--allow-empty", "-m", "x"}, RunOpts{std::nullopt, {}, RunKind::Write},
                               {}, std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), detail::timeout_text(RunKind::Write, "commit"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The gits that look for submodules before a read run wait with it: an index that is a FIFO
// holds every git that reads it, and the run still ends at its own time limit.
TEST(GitRunner, AReadWhoseGuardWaitsEndsAtItsTimeLimit) {
  TempDir t;
  make_repo(t.path());
  fs::remove(t / ".git/index");
  ASSERT_EQ(::mkfifo((t / ".git/index").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto r = detail::run_limited(t.path(), {"status", "--porcelain"}, RunOpts{std::nullopt, {}, RunKind::Read}, {},
                               std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), detail::timeout_text(RunKind::Read, "status"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(GitRunner, WhenGitDoesNotStartAShortQueryAnswersTheSystemsTextAndTheOtherRunsNameGit) {
  TempDir t;
  spit(t / "plain.txt", "x");
  fs::path missing = t / "gone", file = t / "plain.txt";
  struct Case {
    const char* name;
    std::function<Result<std::string>()> run;
    std::string error;
  };
  auto runs = [](const fs::path& dir, RunKind kind) {
    return [dir, kind]() -> Result<std::string> {
      auto r = run_env(dir, {"status"}, RunOpts{std::nullopt, {}, kind});
      if (!r) return fail(r.error());
      return r->stdout_bytes;
    };
  };
  std::vector<Case> cases = {
      {"short query, no such folder", [&] { return run_simple(missing, {"status"}); }, "No such file or directory"},
      {"short query, a file for a folder", [&] { return run_simple(file, {"status"}); }, "Not a directory"},
      {"read run, no such folder", runs(missing, RunKind::Read), "failed to run git: No such file or directory"},
      {"read run, a file for a folder", runs(file, RunKind::Read), "failed to run git: Not a directory"},
      {"write run, a file for a folder", runs(file, RunKind::Write), "failed to run git: Not a directory"},
      {"network run, a file for a folder", runs(file, RunKind::Network), "failed to run git: Not a directory"},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    EXPECT_EQ(r ? std::string("(ran)") : r.error(), c.error) << c.name;
  }
}

// A short query keeps all of git's message; a run of `run_env` keeps its first 262,144 bytes.
TEST(GitRunner, AShortQueryKeepsAllOfGitsMessage) {
  TempDir t;
  make_repo(t.path());
  // git names each pathspec that matches nothing on a line of its own (about 5 KB each here).
  Args args = {"ls-files", "--error-unmatch"};
  for (int i = 1; i <= 80; ++i) args.push_back(std::to_string(i) + "-" + std::string(5000, 'a'));
  auto whole = run_simple(t.path(), args);
  ASSERT_FALSE(whole);
  EXPECT_GT(whole.error().size(), kStderrCap);
  EXPECT_NE(whole.error().find("'80-aaaa"), std::string::npos);
  auto capped = run_env(t.path(), args, RunOpts{});
  ASSERT_FALSE(capped);
  EXPECT_LE(capped.error().size(), kStderrCap);
  EXPECT_EQ(capped.error().find("'80-aaaa"), std::string::npos);
}

TEST(GitRunner, AFakeGitInTheProjectIsNeverRun) {
  TempDir t;
  make_repo(t.path());
  fs::path marker = t / "fake-ran";
  spit(t / "node_modules/.bin/git", "#!/bin/sh\ntouch '" + marker.string() + "'\necho fake\n");
  fs::permissions(t / "node_modules/.bin/git", fs::perms::owner_all);
  auto program = git_program();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->front(), '/');
  StubApp app;
  app.open(t.path());
  auto status = app.call("git_status", {{"root", t.path().string()}, {"repo", ""}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["branch"], "main");
  auto op = app.call("git_op", {{"root", t.path().string()}, {"repo", ""}, {"op", {{"op", "stage"}, {"paths", Json::array()}}}});
  ASSERT_TRUE(op) << op.error();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(toolpath::user_path().find("node_modules"), std::string::npos);
}

TEST(GitToolPath, ShellToProbe) {
  const char* was = std::getenv("SHELL");
  std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  const passwd* pw = ::getpwuid(::getuid());
  struct stat st {};
  const std::string account =
      pw && pw->pw_shell && *pw->pw_shell && ::stat(pw->pw_shell, &st) == 0 ? pw->pw_shell : "/bin/zsh";
  TempDir t;
  spit(t / "myshell", "#!/bin/sh\n");
  // A shell whose name is no text is not taken, though the file exists.
  spit(t / "sh\xff", "#!/bin/sh\n");
  struct Case {
    std::optional<std::string> shell;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{(t / "myshell").string(), (t / "myshell").string()},
                                         {(t / "sh\xff").string(), account},
                                         {(t / "missing").string(), account},
                                         {"", account},
                                         {std::nullopt, account}}) {
    if (c.shell) ::setenv("SHELL", c.shell->c_str(), 1);
    else ::unsetenv("SHELL");
    EXPECT_EQ(toolpath::detail::choose_shell(), c.want) << c.shell.value_or("(unset)");
  }
  if (saved) ::setenv("SHELL", saved->c_str(), 1);
  else ::unsetenv("SHELL");
}

// The application's own PATH (and SHELL) is used only when it is text: one that is not is
// left out whole, not read with its bytes replaced.
TEST(GitToolPath, AnEnvironmentValueIsUsedOnlyWhenItIsText) {
  constexpr const char* kName = "KIVO_TEST_TOOLPATH_VALUE";
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{"/usr/bin:/bin", "/usr/bin:/bin"},
                                         {"/opt/caf\xc3\xa9/bin", "/opt/caf\xc3\xa9/bin"},
                                         {"", ""},
                                         {"/opt/caf\xe9/bin:/usr/bin", std::nullopt},
                                         {"/usr/bin:\xff", std::nullopt},
                                         {std::nullopt, std::nullopt}}) {
    if (c.value) ::setenv(kName, c.value->c_str(), 1);
    else ::unsetenv(kName);
    EXPECT_EQ(toolpath::detail::env_text(kName), c.want) << c.value.value_or("(unset)");
  }
  ::unsetenv(kName);
  // With no usable PATH of its own the tool path is the fallback directories alone.
  EXPECT_EQ(toolpath::detail::build("/h", std::nullopt, std::nullopt),
            "/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/h/.npm-global/bin:/h/.bun/bin:/h/.volta/bin");
}

TEST(GitToolPath, BuildingAndFinding) {
  using toolpath::detail::build;
  EXPECT_EQ(build(std::nullopt, std::nullopt, "/usr/bin:rel/bin::/bin"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(build("/h", "/a: /a::/usr/local/bin", std::nullopt),
            "/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/h/.npm-global/bin:/h/.bun/bin:/h/.volta/bin:/a");
  EXPECT_EQ(*toolpath::detail::between_markers("hello\n__KIVO_PATH_BEGIN__ /x:/y \n__KIVO_PATH_END__"), "/x:/y");
  EXPECT_FALSE(toolpath::detail::between_markers("__KIVO_PATH_BEGIN____KIVO_PATH_END__"));
  TempDir t;
  fs::create_directories(t / "one/tool");
  spit(t / "two/tool", "x");
  spit(t / "three/tool", "#!/bin/sh\n");
  fs::permissions(t / "three/tool", fs::perms::owner_all);
  std::string dirs = (t / "one").string() + ":" + (t / "two").string() + ":" + (t / "three").string();
  EXPECT_EQ(*toolpath::which(dirs, "tool"), (t / "three/tool").string());
  EXPECT_FALSE(toolpath::which("three", "tool"));
}

TEST(GitToolPath, ProbeOfAShellWithAGreeting) {
  TempDir t;
  spit(t / "shell", "#!/bin/sh\necho 'Welcome!'\nexec /bin/sh -c \"$2\"\n");
  fs::permissions(t / "shell", fs::perms::owner_all);
  auto p = toolpath::detail::probe((t / "shell").string());
  ASSERT_TRUE(p.path) << p.failure.value_or("");
  EXPECT_EQ(*p.path, std::getenv("PATH"));
  auto missing = toolpath::detail::probe((t / "nope").string());
  EXPECT_NE(missing.failure->find("cannot start the login shell"), std::string::npos);
}

TEST(GitPaths, NormalizeAndCheck) {
  EXPECT_TRUE(normalize_rel("./")->empty());
  EXPECT_EQ(*normalize_rel("a//b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*normalize_rel("a\\b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*normalize_rel("C:/x y"), (std::vector<std::string>{"C:", "x y"}));
  for (auto bad : {"a/../b", "..", "/etc", "\\x"}) EXPECT_EQ(normalize_rel(bad).error(), "path outside project") << bad;
  EXPECT_EQ(normalize_rel(std::string("../\0", 4)).error(), "invalid path");
  EXPECT_EQ(check_paths({"src/x.rs", ""}).error(), "empty path");
  EXPECT_EQ(check_paths({"../x"}).error(), "path outside project");
  EXPECT_TRUE(check_paths({}));
  EXPECT_TRUE(starts_with_components("/p/proj/a", "/p/proj/"));
  EXPECT_FALSE(starts_with_components("/p/proj2", "/p/proj"));
  EXPECT_EQ(rel_string("/p", "/p"), "");
  EXPECT_EQ(rel_string("/p", "/q/a"), "");
  EXPECT_EQ(rel_string("/p", "/p/a/b"), "a/b");
}

TEST(GitPaths, ResolveRepo) {
  TempDir t;
  fs::path root = t / "proj";
  make_repo(root, false);
  make_repo(root / "sub", false);
  fs::create_directories(root / "plain");
  fs::create_directories(t / "outside/.git");
  fs::create_directory_symlink(root / "sub", root / "link");
  fs::create_directory_symlink(t / "outside", root / "out");
  fs::create_directories(t / "proj2/.git");
  EXPECT_EQ(*resolve_repo(root, ""), root);
  EXPECT_EQ(*resolve_repo(root, "link"), root / "sub");
  EXPECT_EQ(resolve_repo(root, "out").error(), "path outside project");
  EXPECT_EQ(resolve_repo(root, "../proj2").error(), "path outside project");
  EXPECT_EQ(resolve_repo(root, "missing").error(), "repository not found: missing");
  EXPECT_EQ(resolve_repo(root, "plain").error(), "not a git repository: plain");
  EXPECT_EQ(resolve_repo(root / "plain", "").error(), "not a git repository: .");
  EXPECT_EQ(resolve_repo(t / "gone", "x").error(),
            "project folder not found: " + (t / "gone").string() + " (moved, renamed or deleted?)");
  fs::create_directories(root / "linked");
  fs::create_directory_symlink(root / "sub/.git", root / "linked/.git");
  EXPECT_TRUE(resolve_repo(root, "linked"));
  EXPECT_FALSE(is_repo_dir(root / "linked"));
  EXPECT_TRUE(is_repo_dir(root / "sub"));
}

TEST(GitLayout, SubmodulesNestedClonesAndOrder) {
  TempDir t;
  fs::path lib = t / "lib";
  make_repo(lib);
  fs::path root = t / "proj";
  make_repo(root);
  sh(root, "git -c protocol.file.allow=always submodule add -q '" + lib.string() + "' libs/a && git commit -qm sub");
  sh(t.path(), "git clone -q '" + lib.string() + "' proj/tools/b");
  make_repo(root / "tools/b/ext", false);
  spit(root / "tools/b/.gitmodules", "[submodule \"ext\"]\n\tpath = ext\n\turl = x\n");
  make_repo(root / "node_modules/dep", false);
  make_repo(root / ".cache/c", false);
  make_repo(root / "build/c", false);
  make_repo(root / "d1/d2/d3/d4/d5/six", false);
  make_repo(root / "d1/d2/d3/d4/d5/d6/seven", false);
  fs::create_directory_symlink(lib, root / "via-link");
  auto found = discover(root);
  std::vector<FoundRepo> want = {{"", "root", std::nullopt, 0},
                                 {"d1/d2/d3/d4/d5/six", "nested", "", 1},
                                 {"libs/a", "submodule", "", 1},
                                 {"tools/b", "nested", "", 1},
                                 {"tools/b/ext", "submodule", "tools/b", 2}};
  EXPECT_EQ(found, want);

  TempDir u;
  make_repo(u / "b", false);
  make_repo(u / "a", false);
  auto roots = discover(u.path());
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], (FoundRepo{"a", "root", std::nullopt, 0}));
  EXPECT_EQ(roots[1], (FoundRepo{"b", "root", std::nullopt, 0}));
  EXPECT_TRUE(discover(u / "missing").empty());
}

TEST(GitLayout, CacheReuseAndInvalidation) {
  TempDir t;
  RepoLayoutCache cache;
  EXPECT_TRUE(cache.get_or_discover(t.path(), false).empty());
  fs::create_directories(t / ".git");
  EXPECT_EQ(cache.get_or_discover(t.path(), false).size(), 1u);  // stale: the root became a repository
  fs::create_directories(t / "x/.git");
  EXPECT_EQ(cache.get_or_discover(t.path(), false).size(), 1u);  // still fresh
  EXPECT_EQ(cache.get_or_discover(t.path(), true).size(), 2u);
  fs::create_directories(t / "y/.git");
  fs::remove_all(t / "x/.git");
  EXPECT_EQ(cache.get_or_discover(t.path(), false).size(), 2u);  // x lost its .git: walked again, y found
  fs::create_directories(t / "z/.git");
  cache.invalidate();
  EXPECT_EQ(cache.get_or_discover(t.path(), false).size(), 3u);
}

TEST(GitLayout, ChangesThatAlterTheLayout) {
  TempDir t;
  fs::path r = t.path();
  fs::create_directories(r / "a/b");
  EXPECT_TRUE(path_changes_layout(r, r / "a/b", ChangeKind::CreateFolder));
  EXPECT_TRUE(path_changes_layout(r, r / "a/.git", ChangeKind::RemoveFolder));
  EXPECT_TRUE(path_changes_layout(r, r / "a/.gitmodules", ChangeKind::Modify));
  EXPECT_FALSE(path_changes_layout(r, r / "a/x.txt", ChangeKind::CreateFile));
  EXPECT_FALSE(path_changes_layout(r, r / "node_modules/x", ChangeKind::CreateFolder));
  EXPECT_FALSE(path_changes_layout(r, r / ".hidden/x", ChangeKind::CreateFolder));
  EXPECT_FALSE(path_changes_layout(r, r / "1/2/3/4/5/6/7/8", ChangeKind::CreateFolder));
  EXPECT_FALSE(path_changes_layout(r, r / "a/b", ChangeKind::Modify));
  EXPECT_TRUE(path_changes_layout(r, r / "a/b", ChangeKind::Rename));
  EXPECT_TRUE(path_changes_layout(r, r / "gone", ChangeKind::Rename));
  EXPECT_FALSE(path_changes_layout(r, "/elsewhere/a", ChangeKind::CreateFolder));
}

TEST(GitSummaries, ThreadCounts) {
  EXPECT_EQ(summary_threads(3, 8), 3u);
  EXPECT_EQ(summary_threads(10, 1), 2u);
  EXPECT_EQ(summary_threads(10, 0), 4u);
  EXPECT_EQ(summary_threads(20, 16), 8u);
  EXPECT_EQ(summary_threads(0, 16), 1u);
}

}  // namespace
}  // namespace kivo::git
