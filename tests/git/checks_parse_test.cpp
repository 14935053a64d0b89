// Value checks, push rejection summaries and the pure parsers of git's output.
#include <gtest/gtest.h>

#include "git/checks.hpp"
#include "git/parse/parse.hpp"
#include "git/runner.hpp"

namespace kivo::git {
namespace {

using namespace std::string_literals;

// The length limit is 255 bytes: 255 pass and 256 fail. `HEAD` and `@` are refused only as the
// whole name in that exact form, so `HEADS`, `heads` and `@x` pass.
TEST(GitChecks, ReferenceNames) {
  for (const std::string& ok : std::vector<std::string>{"main", "feature/login", "release-1.2", "caf\xc3\xa9", "HEADS", "heads", "@x",
                         std::string(255, 'a')})
    EXPECT_TRUE(valid_ref_name(ok)) << ok;
  // `.lock` and a leading dot are refused in any component, not just at the ends of the name. The
  // no-break space (`\xc2\xa0`) counts as white space although other non-ASCII text passes; its
  // literal is split because a hex escape would otherwise take in the following `b`.
  for (const std::string& bad : std::vector<std::string>{"", std::string(256, 'a'), "HEAD", "@", "a@{1}", "-x", "/x", "x/", "x.", "x.lock",
                          "a.lock/b", "a/.b", ".a", "a..b", "a//b", "a b", "a~1", "a^", "a:b", "a?", "a*", "a[b",
                          "a\tb", "a\\b", "a\nb", "a\xc2\xa0" "b"})
    EXPECT_FALSE(valid_ref_name(bad)) << bad;
  // The name is not trimmed before the check, so the message shows its leading space after the one
  // that follows the colon.
  EXPECT_EQ(need_ref(" main").error(), "invalid name:  main");
}

TEST(GitChecks, RemoteNamesRevisionsAndUrls) {
  // Remote names are narrower than reference names: at most 100 bytes, no slash and no non-ASCII
  // letters.
  for (const std::string& ok : std::vector<std::string>{"origin", "up_stream-2.x", std::string(100, 'r')}) EXPECT_TRUE(valid_remote_name(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", std::string(101, 'r'), "-x", ".x", "a..b", "a/b", "a b", "caf\xc3\xa9"})
    EXPECT_FALSE(valid_remote_name(bad)) << bad;
  EXPECT_EQ(need_remote("a/b").error(), "invalid remote name: a/b");
  // Revisions allow the operators that reference names refuse (`~`, `^`, `..`) and run to 512
  // bytes. A leading dash stays refused, since git would read it as an option.
  for (const std::string& ok : std::vector<std::string>{"HEAD~1", "origin/main", "a..b", "0123abc^{commit}", std::string(512, 'a'), "caf\xc3\xa9"})
    EXPECT_TRUE(need_rev(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", "-x", "-n", "a b", "a\nb", "a\xc2\xa0" "b", std::string(513, 'a')})
    EXPECT_EQ(need_rev(bad).error(), "invalid revision: " + bad);
  // White space around a URL is accepted, and so is a space inside it, as a local path may hold
  // one; a line break inside is not.
  EXPECT_TRUE(need_url("  https://example.com/r.git  "));
  EXPECT_TRUE(need_url("file:///tmp/my repo"));
  for (const std::string& bad : std::vector<std::string>{"", "   ", "-x", "https://x\n/y"}) EXPECT_EQ(need_url(bad).error(), "invalid URL") << bad;
}

TEST(GitChecks, PushRejections) {
  // The input has the form of `git push --porcelain`: a flag, the reference pair and a summary,
  // parted by tabs. Only lines flagged `!` count, so `To` and `Done` add nothing.
  EXPECT_EQ(*push_rejections("To /r.git\n!\trefs/heads/main:refs/heads/main\t[rejected] (non-fast-forward)\nDone\n"),
            "Push of main rejected: the remote has commits you don't have. Pull, then push again.");
  EXPECT_EQ(*push_rejections("!\trefs/heads/main:refs/heads/main\t[rejected] (fetch first)\n"),
            "Push of main rejected: the remote has commits you don't have. Pull, then push again.");
  // The line ends in `\r\n`, and the carriage return must not reach the message.
  EXPECT_EQ(*push_rejections("!\trefs/heads/dev:refs/heads/dev\t[rejected] (stale info)\r\n"),
            "Push of dev rejected: the remote branch changed since your last fetch. Fetch and check it, then push "
            "again.");
  // A reason without a wording of its own is passed on as git wrote it, and `refs/tags/` is
  // dropped from the name just as `refs/heads/` is.
  EXPECT_EQ(*push_rejections("!\trefs/tags/v1:refs/tags/v1\t[remote rejected] (hook declined)\n"),
            "Push of v1 rejected: [remote rejected] (hook declined)");
  // Several rejections give one sentence each, joined by a newline with none at the end.
  EXPECT_EQ(*push_rejections("!\ta:refs/heads/a\t[rejected] (non-fast-forward)\n!\tb:refs/heads/b\t[rejected] x\n"),
            "Push of a rejected: the remote has commits you don't have. Pull, then push again.\nPush of b rejected: "
            "[rejected] x");
  // No rejected line means no value at all, rather than an empty text.
  EXPECT_FALSE(push_rejections("=\trefs/heads/main:refs/heads/main\t[up to date]\n"));
}

TEST(GitRunnerText, CleanStderrAndSubcommand) {
  // Hint lines and blank lines go, and so does white space at line ends, while the indentation of
  // a kept line stays.
  EXPECT_EQ(clean_stderr("error: bad  \r\n\nhint: do this\n  indented\n"), "error: bad\n  indented");
  EXPECT_EQ(clean_stderr("hint: a\n\n"), "");
  // `-c` takes the next argument with it; otherwise `a=b` would be reported as the subcommand.
  EXPECT_EQ(subcommand({"-c", "a=b", "status"}), "status");
  EXPECT_EQ(subcommand({"--no-pager", "log"}), "log");
  EXPECT_EQ(subcommand({"-c", "a=b"}), "");
  // These three cases fix the order of sources: a push's rejection summary followed by the cleaned
  // stderr, then stdout when stderr has nothing left, and the exit code only when both are blank.
  EXPECT_EQ(detail::failure_text({"-c", "x=y", "status"}, "  \n", "hint: x\n\n", 1), "git status failed (exit code 1)");
  EXPECT_EQ(detail::failure_text({"log"}, " out \n", "", -1), "out");
  EXPECT_EQ(detail::failure_text({"push"}, "!\tmain:refs/heads/main\t[rejected] (fetch first)\n", "error: failed\n", 1),
            "Push of main rejected: the remote has commits you don't have. Pull, then push again.\nerror: failed");
}

TEST(GitRunnerText, TimeoutTexts) {
  // The text depends on the kind of run and the subcommand: a read gets no advice, and only a
  // commit mentions signing.
  EXPECT_EQ(detail::timeout_text(RunKind::Read, "status"), "git status timed out");
  EXPECT_EQ(detail::timeout_text(RunKind::Write, "commit"),
            "git commit timed out waiting for input — a hook or commit signing (e.g. a GPG pinentry prompt) may need a "
            "terminal. Run `git commit` in the Terminal to see it.");
  EXPECT_EQ(detail::timeout_text(RunKind::Write, "add"),
            "git add timed out — a hook may be waiting for input. Run `git add` in the Terminal to see it.");
  EXPECT_EQ(detail::timeout_text(RunKind::Network, "fetch"),
            "git fetch timed out — the remote, a credential helper or a hook (e.g. pre-push) may be waiting for input. "
            "Run `git fetch` in the Terminal to see it.");
}

TEST(GitRunnerText, FilterOverrides) {
  // Each setting is a scope, a NUL, the key, a newline, the value and a NUL. The `s` suffix is
  // needed because a plain literal would end at its first NUL. The global filter gets no override;
  // the repository's own does.
  std::string q = "local\0filter.foo.clean\nrun-me\0"s + "global\0filter.bar.smudge\nx\0"s;
  auto o = detail::filter_overrides(q, false);
  ASSERT_TRUE(o);
  // One configured key is enough to override all four. `required` must be turned off as well,
  // because git treats a required filter that cannot run as an error.
  EXPECT_EQ(*o, (std::vector<std::string>{"filter.foo.clean=", "filter.foo.smudge=", "filter.foo.process=",
                                          "filter.foo.required=false"}));
  // With the flag set, the usual LFS command is left in force; without it, LFS is disabled like
  // any other driver.
  std::string lfs = "local\0filter.lfs.clean\ngit-lfs clean -- %f\0"s +
                    "local\0filter.lfs.required\ntrue\0"s;
  EXPECT_TRUE(detail::filter_overrides(lfs, true)->empty());
  EXPECT_EQ(detail::filter_overrides(lfs, false)->size(), 4u);
  // The name `lfs` alone does not earn the exception: another command under it is overridden even
  // with the flag set.
  std::string odd = "local\0filter.lfs.clean\nevil\0"s;
  EXPECT_EQ(detail::filter_overrides(odd, true)->size(), 4u);
  // Overrides are written as `key=value`, so a driver name holding `=` would blur where the key
  // ends; the answer is an error instead.
  std::string eq = "worktree\0filter.a=b.clean\nx\0"s;
  EXPECT_EQ(detail::filter_overrides(eq, false).error(),
            "the repository configures a filter driver kivo cannot disable safely (\"a=b\")");
}

TEST(GitParse, Status) {
  // A rename record is followed by its old path as a separate NUL-ended field, which must be
  // consumed with it and not read as a record. The truncated `1 M. N...` is dropped, so seven
  // records give six files.
  std::string out = "# branch.oid (initial)\0# branch.head main\0# branch.upstream origin/main\0"s +
                    "# branch.ab +2 -1\0# stash 3\0"s +
                    "1 M. N... 100644 100644 100644 a b my notes.txt\0"s +
                    "2 R. N... 100644 100644 100644 a b R100 new.txt\0old.txt\0"s +
                    "u UU N... 1 2 3 4 a b c both.txt\0"s + "1 M. N...\0"s +
                    "1 .M S.M. 160000 160000 160000 a b libs/a\0"s + "? new dir/\0! ign\0"s;
  auto s = parse_status(out);
  EXPECT_EQ(s.oid, std::nullopt);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.ahead, 2u);
  EXPECT_EQ(s.behind, 1u);
  EXPECT_EQ(s.stashes, 3u);
  ASSERT_EQ(s.files.size(), 6u);
  EXPECT_EQ(s.files[0].path, "my notes.txt");
  EXPECT_EQ(s.files[1].kind, "renamed");
  EXPECT_EQ(s.files[1].orig_path, "old.txt");
  EXPECT_EQ(s.files[1].x, "R");
  EXPECT_EQ(s.files[2].kind, "conflict");
  EXPECT_EQ(s.files[2].y, "U");
  // The third field decides this: it starts with `S` for a submodule and `N` for anything else.
  EXPECT_TRUE(s.files[3].submodule);
  EXPECT_EQ(s.files[4].kind, "untracked");
  EXPECT_EQ(s.files[4].path, "new dir/");
  EXPECT_EQ(s.files[5].kind, "ignored");
  EXPECT_EQ(s.files[5].x, "!");
  // An unreadable stash count becomes 0 without spoiling the rest, and `(detached)` sets the flag
  // instead of becoming a branch name.
  auto d = parse_status("# branch.oid abc\0# branch.head (detached)\0# stash x\0"s);
  EXPECT_TRUE(d.detached);
  EXPECT_EQ(d.branch, std::nullopt);
  EXPECT_EQ(d.stashes, 0u);
  // The comparison is on text, so it fixes the order of the members too, and that absent values
  // are written as null.
  EXPECT_EQ(to_json(d).dump(), R"({"branch":null,"detached":true,"oid":"abc","upstream":null,"ahead":0,"behind":0,"stashes":0,"state":null,"files":[]})");
}

TEST(GitParse, CommitFields) {
  // Nine fields are parted by `\x1f`. Everything after the eighth separator is the subject, so a
  // separator inside it survives. Leading newlines are skipped, and the unreadable commit date
  // becomes 0.
  auto c = parse_commit_fields("\n\n0123456789\x1f" "p1 p2\x1f" "Ann\x1f" "a@x\x1f" "12\x1f" "Cee\x1f" "x\x1f"
                               "HEAD -> main, origin/main, tag: 1.0\x1f" "sub\x1fject");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->short_sha, "0123456");
  EXPECT_EQ(c->parents, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(c->date, 12);
  EXPECT_EQ(c->commit_date, 0);
  EXPECT_EQ(c->refs.size(), 3u);
  EXPECT_EQ(c->subject, "sub\x1fject");
  // This has all nine fields but a hash of six characters, one short of the abbreviated form; the
  // next has a long enough hash but too few fields.
  EXPECT_FALSE(parse_commit_fields("012345\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f"));
  EXPECT_FALSE(parse_commit_fields("0123456\x1f\x1f"));
  EXPECT_EQ(commit_body("subject\n", "subject"), "");
  EXPECT_EQ(commit_body("subject\n\nmore text\n\n", "subject"), "more text");
  // The subject joins the two lines with a space, so the first line alone does not equal it and
  // nothing is removed as the subject.
  EXPECT_EQ(commit_body("line one\nline two\n", "line one line two"), "line one\nline two");
  // Values at the edge of the range parse, and one step past it gives no value rather than a
  // clamped one.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_u32("+4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
}

TEST(GitParse, Changes) {
  std::string ns = "M\0a.txt\0R087\0old\0new\0A\0bin\0D\0gone\0"s;
  // The counts are matched to the files by path. A rename has an empty path followed by the old
  // and new names. The literals are split so that a digit after `\0` is not read as part of the
  // octal escape.
  std::string num = "1\t2\ta.txt\0" "3\t0\t\0old\0new\0" "-\t-\tbin\0"s;
  auto files = parse_changes(ns, num);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[1].status, "R");
  EXPECT_EQ(files[1].orig_path, "old");
  EXPECT_EQ(files[1].additions, 3u);
  EXPECT_TRUE(files[2].binary);
  EXPECT_EQ(files[2].additions, std::nullopt);
  // `gone` has no counts line, so its counts are null as for a binary file, but only dashes in
  // place of counts mark a file as binary.
  EXPECT_FALSE(files[3].binary);
  EXPECT_EQ(to_json(files[3]).dump(),
            R"({"path":"gone","origPath":null,"status":"D","additions":null,"deletions":null,"binary":false})");
}

TEST(GitParse, References) {
  auto remotes = parse_remotes("origin\thttps://a (fetch)\norigin\thttps://a (push)\npush\tssh://p (push)\n"
                               "mirror\tfile:///x y (fetch)\nbad line\n");
  ASSERT_EQ(remotes.size(), 3u);
  // A remote with only a push line keeps an empty fetch URL, whereas one with only a fetch line
  // uses that URL for pushing too.
  EXPECT_EQ(remotes[1].fetch_url, "");
  EXPECT_EQ(remotes[1].push_url, "ssh://p");
  EXPECT_EQ(remotes[2].push_url, "file:///x y");
  // Of these six references four are listed: the remote's symbolic HEAD and the tag are left out.
  std::string refs = "refs/heads/main\0s1\0origin/main\0ahead 3, behind 2\0*\0" "100\0subj\n"s +
                     "refs/remotes/origin/HEAD\0s2\0\0\0 \0" "100\0x\n"s +
                     "refs/remotes/a/b/main\0s3\0\0\0 \0abc\0y\n"s +
                     "refs/remotes/old/x\0s4\0\0gone\0 \0\0z\n"s +
                     "refs/heads/x/HEAD\0s5\0\0\0 \0\0w\n"s + "refs/tags/v\0s\0\0\0\0\0\n"s;
  auto b = parse_branches(refs, {"a", "a/b", "origin"});
  ASSERT_EQ(b.size(), 4u);
  EXPECT_TRUE(b[0].current);
  EXPECT_EQ(b[0].ahead, 3u);
  EXPECT_EQ(b[0].behind, 2u);
  // Both `a` and `a/b` are remotes and prefix this name; the longer one wins. `old` below is not
  // in the list, so its first path segment serves as the remote.
  EXPECT_EQ(b[1].remote, "a/b");
  EXPECT_EQ(b[1].name, "a/b/main");
  EXPECT_EQ(b[1].date, 0);
  EXPECT_EQ(b[2].remote, "old");
  EXPECT_TRUE(b[2].gone);
  EXPECT_EQ(b[3].name, "x/HEAD");
  // The message is split at the first colon, so `fix: it` stays whole. The third entry has no
  // `stash@{n}` name and takes its position, 2, as index.
  auto s = parse_stashes("stash@{0}\x1fh\x1f" "5\x1fOn main: fix: it\nstash@{1}\x1fh\x1fx\x1fWIP on dev: abc sub\nodd\x1fh\x1f" "1\x1fplain\n");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].branch, "main");
  EXPECT_EQ(s[0].message, "fix: it");
  EXPECT_EQ(s[1].message, "abc sub");
  EXPECT_EQ(s[2].index, 2u);
  EXPECT_EQ(s[2].branch, std::nullopt);
  auto t = parse_tags("v2\0tag\0tagobj\0commit\0" "7\0msg\nv1\0commit\0c1\0\0" "5\0sub\nshort\0x\n"s);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(t[0].annotated);
  // For an annotated tag this is the commit it points to, not the tag object `tagobj`. The row
  // with too few fields is dropped.
  EXPECT_EQ(t[0].sha, "commit");
  EXPECT_EQ(t[1].sha, "c1");
  // Quotes and the trailing slash are removed from a path, and a commented line is not read as
  // one.
  auto m = parse_gitmodules("[submodule \"a\"]\n\tpath = \"libs/a/\"\n\turl = x\n# path\npath=b\n");
  EXPECT_EQ(m, (std::set<std::string>{"libs/a", "b"}));
}

// The listing leaves out a remote's symbolic HEAD and every other remote-tracking name that
// ends in "/HEAD"; a name merely ending in HEAD, and a local branch ending in "/HEAD", stay.
TEST(GitParse, RemoteHeadEntries) {
  struct Case {
    std::string ref;
    bool listed;
  };
  std::vector<Case> cases = {
      {"refs/remotes/origin/HEAD", false},
      {"refs/remotes/origin/feature/HEAD", false},
      {"refs/remotes/origin/a/b/HEAD", false},
      {"refs/remotes/a/b/HEAD", false},
      {"refs/remotes/a/HEAD", false},
      {"refs/remotes/unlisted/HEAD", false},
      {"refs/remotes/unlisted/x/HEAD", false},
      {"refs/remotes/origin/HEADS", true},
      {"refs/remotes/origin/xHEAD", true},
      {"refs/heads/loc/HEAD", true},
  };
  for (const auto& c : cases) {
    // `unlisted` is not among the remotes given, so its cases show that the HEAD rule does not
    // depend on that list.
    auto b = parse_branches(c.ref + "\0sha\0\0\0 \0" "100\0subject\n"s, {"a", "a/b", "origin"});
    EXPECT_EQ(b.size(), c.listed ? 1u : 0u) << c.ref;
    if (b.size() == 1) {
      EXPECT_EQ(b[0].full_name, c.ref);
    }
  }
}

}  // namespace
}  // namespace kivo::git

namespace kivo::git {
namespace {

// A repository's messages and paths are any bytes: a character cut short by the end of the
// text (or broken inside) is one byte standing alone, and trimming never reads past the text
// nor throws, whatever the last bytes are.
TEST(GitText, TrimsTextWithCutCharacters) {
  struct Case {
    std::string in, trim, trim_end;
  };
  // `\xe3` opens a three-byte character, yet the space after it must still be trimmed rather than
  // swallowed as its second byte. The complete `\xe2\x80\xa8` is a line separator and goes as
  // white space, while its first two bytes alone are text and stay.
  const std::vector<Case> cases = {
      {" \xe3", "\xe3", " \xe3"},
      {"\xe3 ", "\xe3", "\xe3"},
      {"\xf0\x9f ", "\xf0\x9f", "\xf0\x9f"},
      {"\xe2\x80\xa8x\xe2\x80\xa8", "x", "\xe2\x80\xa8x"},
      {"\xe2\x80 ab", "\xe2\x80 ab", "\xe2\x80 ab"},
      {"\x80\x80 ", "\x80\x80", "\x80\x80"},
      {"path=\xe3\xe3\xe3\xe3\xe3\xe3", "path=\xe3\xe3\xe3\xe3\xe3\xe3", "path=\xe3\xe3\xe3\xe3\xe3\xe3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trim) << c.in;
    EXPECT_EQ(trim_end(c.in), c.trim_end) << c.in;
  }
  // A section line made of a cut character does not stop the path after it from being read, and
  // the cut byte ending that path is kept.
  EXPECT_EQ(parse_gitmodules("\xe3\n\tpath = lib/\xe3\n"), std::set<std::string>{"lib/\xe3"});
  EXPECT_EQ(commit_body("Subject\n\nBody \xe2\x82", "Subject"), "Body \xe2\x82");
}

}  // namespace
}  // namespace kivo::git
