/*
 * Works on a pull request inside a local clone: it fetches missing commits into private refs and
 * has git produce diffs, changed-file lists and file contents. The RefStyle decides which server
 * ref or branch holds the head and how the fetched commit is checked against the expected id.
 * local_diff and ensure_head look in the clone first and go to the network only for what is
 * absent. Ids, names and paths from the request are validated before they join a git command line.
 * The fetched refs live in the clone, so a later fetch for the same pull request overwrites them.
 */
#include "forge/local_diff.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "git/checks.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "platform/text.hpp"

namespace kivo::forge::local_diff {

namespace {

// Paths reach git as file names only: ":!x" or "*" name files, never patterns.
const git::Env kLiteral = {{"GIT_LITERAL_PATHSPECS", "1"}};

// No colour codes, no external drivers or text conversions, renames found, full blob ids.
const std::vector<std::string> kDiffOptions = {"--no-color", "--no-ext-diff", "--no-textconv", "-M", "--full-index"};

// Names one private ref of a pull request. The leaves in use are "head", "base", "merge" and
// "source"; all sit under prefix(style, number), so they can be found together.
std::string leaf(RefStyle style, std::uint64_t number, std::string_view name) {
  return fmt::format("{}/{}", prefix(style, number), name);
}

// A hash match: equal, or an abbreviated expected id that the fetched one starts with.
bool matches(std::string_view fetched, std::string_view expected) {
  // An expected id of 40 or more digits has to be equal. A shorter one such as 1a2b3c4 matches any
  // fetched id that begins with it; letter case counts.
  return fetched == expected || (expected.size() < 40 && fetched.starts_with(expected));
}

// Best effort: the result is ignored because callers are already on their way to returning an
// error.
void drop_ref(const std::filesystem::path& repo, const std::string& ref) {
  (void)git::run_env(repo, {"update-ref", "-d", ref}, git::RunOpts{});
}

// Fetches the server's ref for the pull request and accepts it only at the expected commit. The id
// returned is the full one git resolved, even when the expected id was abbreviated.
FResult<std::string> fetch_expected(const std::filesystem::path& repo, std::string_view remote, std::uint64_t number,
                                    std::string_view expected) {
  auto dst = leaf(RefStyle::BbDc, number, "head");
  TRY(fetch(repo, remote, server_head(RefStyle::BbDc, number), dst));
  auto got = rev_parse(repo, dst);
  if (got && matches(*got, expected)) return *got;
  // The ref now names some other commit, so it is removed rather than left looking like this pull
  // request's head.
  drop_ref(repo, dst);
  return fail_with(ForgeError::git("fetch-failed: the pull request ref is not at the pull request head"));
}

// Tries two places for the expected commit: the server's merge ref, then the source branch if one
// is given. A failed fetch of the merge ref is not an error by itself, it just leads on to the
// branch. Both comparisons need the full id, as no abbreviation is accepted.
FResult<std::string> fetch_verified(const std::filesystem::path& repo, std::string_view remote, std::uint64_t number,
                                    std::string_view expected, const std::optional<std::string>& source_branch) {
  auto merge = leaf(RefStyle::Az, number, "merge");
  if (fetch(repo, remote, server_head(RefStyle::Az, number), merge)) {
    // The merge ref points at a trial merge whose first parent is the target branch and second
    // parent the pull request head, hence ^2.
    auto second = rev_parse(repo, merge + "^2");
    if (second && *second == expected) return std::string(expected);
  }
  if (source_branch) {
    auto source = leaf(RefStyle::Az, number, "source");
    if (fetch(repo, remote, "refs/heads/" + *source_branch, source)) {
      auto got = rev_parse(repo, source);
      if (got && *got == expected) return std::string(expected);
    }
  }
  return fail_with(ForgeError::git(
      "fetch-failed: the code host has not updated the pull request ref yet; try again in a moment"));
}

// Fetches the head through its source branch, from the named remote or, for a fork, straight from
// the fork's address. A branch can move on after the pull request was read, so the fetched tip
// must match the expected id.
FResult<std::string> fetch_bb(const std::filesystem::path& repo, std::string_view remote, std::uint64_t number,
                              const std::optional<std::string>& source_branch, const std::optional<std::string>& fork,
                              std::string_view expected) {
  if (!source_branch || !git::valid_ref_name(*source_branch)) return fail_with(ForgeError::bad("invalid source branch"));
  if (!commit_id_ok(expected)) return fail_with(ForgeError::bad("invalid commit id"));
  auto src = "refs/heads/" + *source_branch;
  auto dst = leaf(RefStyle::Bb, number, "head");
  if (!fork) {
    TRY(fetch(repo, remote, src, dst));
  } else {
    if (!valid_full_name(*fork)) return fail_with(ForgeError::bad("invalid fork repository"));
    // The clone need not have a remote for the fork, so the address is built from its name, which
    // valid_full_name has limited to two plain parts.
    auto address = fmt::format("https://bitbucket.org/{}.git", *fork);
    // Every transport is turned off and https alone turned back on. These -c options must precede
    // the subcommand; fetch_args begins with a -c of its own, so its list can simply follow.
    std::vector<std::string> args = {"-c", "protocol.allow=never", "-c", "protocol.https.allow=always",
                                     "-c", "credential.interactive=false"};
    for (auto& a : fetch_args(address, src, dst)) args.push_back(std::move(a));
    git::RunOpts opts;
    opts.kind = git::RunKind::Network;
    // No one is there to answer a prompt, so git's terminal prompt and the credential manager's
    // are both off and missing credentials fail the fetch.
    auto run = git::run_env(repo, args, opts, {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}});
    if (!run) return fail_with(ForgeError::git("fetch-failed: " + run.error()));
  }
  auto got = rev_parse(repo, dst);
  if (got && matches(*got, expected)) return *got;
  drop_ref(repo, dst);
  return fail_with(ForgeError::git("fetch-failed: the source branch is not at the pull request head"));
}

}  // namespace

// The ref on the server from which a pull request's head is found; for Az it is the merge commit
// and not the head itself. Bb has none, so its head comes from the source branch in fetch_bb.
std::string server_head(RefStyle style, std::uint64_t number) {
  switch (style) {
    case RefStyle::Pr: return fmt::format("refs/pull/{}/head", number);
    case RefStyle::Mr: return fmt::format("refs/merge-requests/{}/head", number);
    case RefStyle::Az: return fmt::format("refs/pull/{}/merge", number);
    case RefStyle::Bb: return "";
    case RefStyle::BbDc: return fmt::format("refs/pull-requests/{}/from", number);
  }
  return "";
}

std::optional<RefStyle> style_of(const model::Capabilities& caps) {
  if (!caps.local_head_ref) return std::nullopt;
  const auto& ns = *caps.local_head_ref;
  if (ns == "pull") return RefStyle::Pr;
  if (ns == "merge-requests") return RefStyle::Mr;
  if (ns == "pull-merge") return RefStyle::Az;
  if (ns == "bb-source") return RefStyle::Bb;
  if (ns == "bb-dc") return RefStyle::BbDc;
  // An unknown namespace gives nothing rather than a default, so no ref is guessed for it.
  return std::nullopt;
}

namespace {
bool hex_digits(std::string_view sha, std::size_t min) {
  if (sha.size() < min || sha.size() > 64) return false;
  for (char c : sha)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}
}  // namespace

// Seven digits is the shortest abbreviation accepted. Hexadecimal digits alone also mean the text
// cannot be taken for an option or a revision expression such as HEAD~1.
bool commit_id_ok(std::string_view sha) { return hex_digits(sha, 7); }

HeadFacts head_facts(RefStyle style, const std::string& head_sha, const std::string& head_ref,
                     const std::optional<std::string>& head_repo, bool cross_repo) {
  HeadFacts f;
  // A branch is recorded only where the fetch can use it: for Bb in each case, for Az only when it
  // lives in the target repository, because a fork's branch is not on that remote.
  if (style == RefStyle::Bb || (style == RefStyle::Az && !cross_repo)) f.source = head_ref;
  if (style == RefStyle::Bb && cross_repo) f.fork = head_repo;
  // An empty id stays unset. fetch_head then refuses Bb and BbDc, which need an expected commit,
  // while the other styles take what the ref holds.
  if (!head_sha.empty()) f.expected = head_sha;
  return f;
}

// Accepts exactly "owner/name". A second slash lands in the second part and fails the character
// test, so a/b/c is refused; a leading dot or dash is refused too, which excludes ".." and
// anything like an option.
bool valid_full_name(std::string_view name) {
  auto slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  for (auto part : {name.substr(0, slash), name.substr(slash + 1)}) {
    if (part.empty() || part.size() > 128 || part.front() == '-' || part.front() == '.') return false;
    for (char c : part)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
        return false;
  }
  return true;
}

// Builds a fetch that touches nothing but dst: no hooks, tags or submodules, and the user's
// FETCH_HEAD stays as it was. The "--" ends the options before the remote, and the "+" lets dst
// move to a commit that does not descend from its old one, as after a force push.
std::vector<std::string> fetch_args(std::string_view remote, std::string_view src, std::string_view dst) {
  return {"-c", "core.hooksPath=/dev/null", "fetch", "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules",
          "--quiet", "--", std::string(remote), fmt::format("+{}:{}", src, dst)};
}

FResult<void> fetch(const std::filesystem::path& repo, std::string_view remote, std::string_view src, std::string_view dst) {
  git::RunOpts opts;
  opts.kind = git::RunKind::Network;
  auto run = git::run_env(repo, fetch_args(remote, src, dst), opts);
  if (!run) return fail_with(ForgeError::git("fetch-failed: " + run.error()));
  return {};
}

// The ^{commit} suffix makes git follow tags and fail on anything that is not a commit. For a
// revision ending in ^2 the result is that parent's full id, or nothing if there is no such
// parent.
std::optional<std::string> rev_parse(const std::filesystem::path& repo, std::string_view rev) {
  auto out = git::read_str(repo, {"rev-parse", "--verify", "--quiet", fmt::format("{}^{{commit}}", rev)});
  if (!out) return std::nullopt;
  auto id = git::trim(*out);
  if (id.empty()) return std::nullopt;
  return id;
}

// Judges by git's exit status alone, so any failure to run git also reads as an absent commit.
bool has_commit(const std::filesystem::path& repo, std::string_view sha) {
  return git::run_env(repo, {"cat-file", "-e", fmt::format("{}^{{commit}}", sha)}, git::RunOpts{}).has_value();
}

// A commit counts as its own ancestor. If either commit is missing from the clone the answer is
// false, the same as for unrelated ones.
bool is_ancestor(const std::filesystem::path& repo, std::string_view ancestor, std::string_view descendant) {
  if (!commit_id_ok(ancestor) || !commit_id_ok(descendant) || !has_commit(repo, ancestor)) return false;
  return git::run_env(repo, {"merge-base", "--is-ancestor", std::string(ancestor), std::string(descendant)}, git::RunOpts{})
      .has_value();
}

// Fetches the head of a pull request and returns its commit id. Where the style requires or is
// given an expected id, Az, Bb and BbDc verify it; Pr and Mr return whatever the ref points at,
// and the caller compares.
FResult<std::string> fetch_head(const std::filesystem::path& repo, std::string_view remote, RefStyle style,
                                std::uint64_t number, const std::optional<std::string>& expected,
                                const std::optional<std::string>& source_branch, const std::optional<std::string>& fork) {
  if (!git::valid_remote_name(remote)) return fail_with(ForgeError::bad("invalid remote"));
  switch (style) {
    case RefStyle::Az: {
      if (source_branch && !git::valid_ref_name(*source_branch)) return fail_with(ForgeError::bad("invalid source branch"));
      if (expected) {
        if (!commit_id_ok(*expected)) return fail_with(ForgeError::bad("invalid commit id"));
        return fetch_verified(repo, remote, number, *expected, source_branch);
      }
      // Without an expected id there is nothing to verify, so the merge commit's second parent is
      // taken as the head.
      auto merge = leaf(style, number, "merge");
      TRY(fetch(repo, remote, server_head(style, number), merge));
      if (auto second = rev_parse(repo, merge + "^2")) return *second;
      return fail_with(ForgeError::git("fetch-failed: head not found"));
    }
    case RefStyle::Bb:
      if (!expected) return fail_with(ForgeError::bad("the pull request head is needed to fetch its branch"));
      return fetch_bb(repo, remote, number, source_branch, fork, *expected);
    case RefStyle::BbDc:
      if (!expected) return fail_with(ForgeError::bad("the pull request head is needed to fetch its ref"));
      if (!commit_id_ok(*expected)) return fail_with(ForgeError::bad("invalid commit id"));
      return fetch_expected(repo, remote, number, *expected);
    case RefStyle::Pr:
    case RefStyle::Mr: break;
  }
  auto dst = leaf(style, number, "head");
  TRY(fetch(repo, remote, server_head(style, number), dst));
  if (auto got = rev_parse(repo, dst)) return *got;
  return fail_with(ForgeError::git("fetch-failed: head not found"));
}

FResult<void> ensure_head(const std::filesystem::path& repo, std::string_view remote, RefStyle style, std::uint64_t number,
                          std::string_view head, const std::optional<std::string>& source_branch,
                          const std::optional<std::string>& fork) {
  if (!commit_id_ok(head)) return fail_with(ForgeError::bad("invalid commit id"));
  // A commit that is already present ends the call without any network access.
  if (has_commit(repo, head)) return {};
  TRY(fetch_head(repo, remote, style, number, std::string(head), source_branch, fork));
  // Checked again because for Pr and Mr the fetch succeeds even if the ref has moved to a commit
  // that does not contain the wanted one.
  if (!has_commit(repo, head)) return fail_with(ForgeError::git("fetch-failed: the pull request head is not available locally"));
  return {};
}

// Works in three steps, head, base and merge base, then diffs the merge base against the head, so
// that only the pull request's own changes show. The ids really used are returned in the result
// and can differ from those requested.
FResult<model::PrDiff> local_diff(const LocalDiffReq& req) {
  if (!git::valid_remote_name(req.remote)) return fail_with(ForgeError::bad("invalid remote"));
  if (!commit_id_ok(req.base) || !commit_id_ok(req.head) || (req.merge_base && !commit_id_ok(*req.merge_base)))
    return fail_with(ForgeError::bad("invalid commit id"));
  if (!git::valid_ref_name(req.base_branch)) return fail_with(ForgeError::bad("invalid base branch"));
  if (req.source_branch && !git::valid_ref_name(*req.source_branch)) return fail_with(ForgeError::bad("invalid source branch"));
  if (req.fork && !valid_full_name(*req.fork)) return fail_with(ForgeError::bad("invalid fork repository"));
  // An empty path is refused by itself; leaving the path unset is how the whole diff is asked for.
  if (req.path && (req.path->empty() || !git::normalize_rel(*req.path))) return fail_with(ForgeError::bad("invalid path"));

  // Each commit is looked for before anything is fetched for it, so a clone that has them all
  // fetches nothing and computes no merge base the host already named.
  std::string head = req.head;
  if (!has_commit(req.repo, head)) {
    switch (req.style) {
      case RefStyle::BbDc: head = TRY(fetch_expected(req.repo, req.remote, req.number, req.head)); break;
      case RefStyle::Bb: head = TRY(fetch_bb(req.repo, req.remote, req.number, req.source_branch, req.fork, req.head)); break;
      case RefStyle::Az: head = TRY(fetch_verified(req.repo, req.remote, req.number, req.head, req.source_branch)); break;
      case RefStyle::Pr:
      case RefStyle::Mr: {
        auto dst = leaf(req.style, req.number, "head");
        TRY(fetch(req.repo, req.remote, server_head(req.style, req.number), dst));
        auto got = rev_parse(req.repo, dst);
        if (!got) return fail_with(ForgeError::git("fetch-failed: head not found"));
        // The ref may have moved since the request was made. The diff then covers the newer head,
        // and head_sha tells the caller which one.
        head = *got;
        break;
      }
    }
  }
  std::string base = req.base;
  if (!has_commit(req.repo, base)) {
    auto dst = leaf(req.style, req.number, "base");
    // Fetching the base branch usually brings the wanted commit with it. If not, the tip of the
    // branch stands in for it, and base_sha reports that tip.
    TRY(fetch(req.repo, req.remote, "refs/heads/" + req.base_branch, dst));
    if (!has_commit(req.repo, base)) {
      auto tip = rev_parse(req.repo, dst);
      if (!tip) return fail_with(ForgeError::git("fetch-failed: base not found"));
      base = *tip;
    }
  }
  std::string merge_base;
  // The host's merge base is used only if the clone has that commit; otherwise git works it out,
  // which fails for histories with no common commit.
  if (req.merge_base && has_commit(req.repo, *req.merge_base)) {
    merge_base = *req.merge_base;
  } else {
    auto out = git::read_str(req.repo, {"merge-base", base, head});
    if (!out) return fail_with(ForgeError::git("merge-base: " + out.error()));
    merge_base = git::trim(*out);
  }
  std::vector<std::string> args = {"diff"};
  args.insert(args.end(), kDiffOptions.begin(), kDiffOptions.end());
  args.push_back(merge_base);
  args.push_back(head);
  if (req.path) {
    // Marks what follows as a path, so a file that shares its name with a branch is not read as a
    // revision.
    args.emplace_back("--");
    args.push_back(*req.path);
  }
  git::RunOpts opts;
  // Output beyond the cap is not kept; the truncated flag passes this on to the caller.
  opts.stdout_cap = kDiffCap;
  auto run = git::run_env(req.repo, args, opts, kLiteral);
  if (!run) return fail_with(ForgeError::git(run.error()));
  model::PrDiff d;
  d.source = "local";
  d.text = git::lossy(run->stdout_bytes);
  d.base_sha = base;
  d.merge_base = merge_base;
  d.head_sha = head;
  d.truncated = run->truncated;
  return d;
}

FResult<model::PrDiff> commit_diff(const std::filesystem::path& repo, std::string_view sha) {
  // A commit id is 7 to 64 hexadecimal digits; anything else never reaches git.
  if (!commit_id_ok(sha)) return fail_with(ForgeError::bad("invalid commit id"));
  auto full = rev_parse(repo, sha);
  if (!full) return fail_with(ForgeError::not_found("commit not available locally"));
  // A merge commit is compared with its first parent, so it shows what the merge brought into that
  // branch. A root commit has no parent and takes the other branch.
  auto parent = rev_parse(repo, *full + "^1");
  std::vector<std::string> args;
  if (parent) {
    args = {"diff"};
    args.insert(args.end(), kDiffOptions.begin(), kDiffOptions.end());
    args.push_back(*parent);
    args.push_back(*full);
  } else {
    // With --root the first commit is shown as adding all its files, and --no-commit-id drops the
    // id line that diff-tree would print ahead of the patch.
    args = {"diff-tree", "-p", "--root", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "--full-index",
            "--no-commit-id", *full};
  }
  git::RunOpts opts;
  opts.stdout_cap = kDiffCap;
  auto run = git::run_env(repo, args, opts);
  if (!run) return fail_with(ForgeError::git(run.error()));
  model::PrDiff d;
  d.source = "local";
  d.text = git::lossy(run->stdout_bytes);
  // Empty for a root commit.
  d.base_sha = parent.value_or("");
  d.head_sha = *full;
  d.truncated = run->truncated;
  return d;
}

// Confirms that a range runs forward along one history. The start must be a full id of at least 40
// digits, while the end may be abbreviated.
FResult<void> check_range(const std::filesystem::path& repo, std::string_view from, std::string_view to) {
  bool full = from.size() >= 40 && commit_id_ok(from);
  if (!full || !commit_id_ok(to)) return fail_with(ForgeError::bad("invalid commit id"));
  if (!is_ancestor(repo, from, to))
    return fail_with(ForgeError::bad("not-in-pr: Your reviewed commit is no longer in this pull request"));
  return {};
}

namespace {

// A count of numstat's: decimal, a leading "+" allowed; anything else counts no lines.
std::uint64_t line_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so a number too large for 64 bits gives 0 instead of
    // wrapping.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

// The next NUL-terminated token, or nothing when the output has none left.
std::optional<std::string> next_token(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  auto z = rest.find('\0');
  // Without a terminator the token is everything left, because substr accepts npos as a length.
  // Two NULs in a row give an empty token, which differs from having none left.
  std::string token(rest.substr(0, z));
  rest.remove_prefix(z == std::string_view::npos ? rest.size() : z + 1);
  return token;
}

}  // namespace

// Runs the same diff twice, once for the status of each file and once for its line counts, and
// joins the results by new path. The rename option must be the same in both runs, or the paths
// would not line up.
FResult<std::vector<model::PrFile>> range_files(const std::filesystem::path& repo, std::string_view from,
                                                std::string_view to) {
  TRY(check_range(repo, from, to));
  // No text conversion: a filter the repository names never runs to list a range's files.
  auto named = git::read_str(repo, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "-z", "--name-status",
                                    std::string(from), std::string(to)});
  if (!named) return fail_with(ForgeError::git(named.error()));
  auto counted = git::read_str(repo, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "-z", "--numstat",
                                      std::string(from), std::string(to)});
  if (!counted) return fail_with(ForgeError::git(counted.error()));

  // "{letter}[score]\0{path}\0", or for a rename or copy "{letter}{score}\0{old}\0{new}\0".
  std::vector<model::PrFile> files;
  std::string_view rest = *named;
  while (auto status = next_token(rest)) {
    model::PrFile f;
    char letter = status->empty() ? '\0' : (*status)[0];
    // The digits after the letter are a similarity score and are ignored: R087, a.cpp, b.cpp
    // becomes a renamed file with old path a.cpp and path b.cpp.
    if (letter == 'R' || letter == 'C') {
      auto old_path = next_token(rest);
      auto path = old_path ? next_token(rest) : std::nullopt;
      // A record cut short ends the parse, and the files read so far are kept.
      if (!path) break;
      f.old_path = std::move(*old_path);
      f.path = std::move(*path);
      f.status = letter == 'R' ? "renamed" : "copied";
    } else {
      auto path = next_token(rest);
      if (!path) break;
      f.path = std::move(*path);
      // Letters other than A and D, such as T for a type change, count as modified.
      f.status = letter == 'A' ? "added" : letter == 'D' ? "deleted" : "modified";
    }
    f.viewed = "unviewed";
    files.push_back(std::move(f));
  }

  // "{add}\t{del}\t{path}\0", or for a rename or copy "{add}\t{del}\t\0{old}\0{new}\0".
  std::string_view out = *counted;
  while (!out.empty()) {
    auto tab1 = out.find('\t');
    auto tab2 = tab1 == std::string_view::npos ? tab1 : out.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) break;
    auto adds = out.substr(0, tab1);
    auto dels = out.substr(tab1 + 1, tab2 - tab1 - 1);
    out.remove_prefix(tab2 + 1);
    std::optional<std::string> path;
    // A NUL straight after the second tab marks a rename or copy. In "3\t1\t\0a.cpp\0b.cpp\0" the
    // old name is read and dropped, and b.cpp is the path to look up.
    if (out.starts_with('\0')) {
      out.remove_prefix(1);
      if (next_token(out)) path = next_token(out);
    } else {
      path = next_token(out);
    }
    if (!path) break;
    auto file = std::find_if(files.begin(), files.end(), [&](const model::PrFile& f) { return f.path == *path; });
    if (file == files.end()) continue;
    // Git prints dashes in place of both counts for a binary file.
    if (adds == "-" && dels == "-") {
      file->binary = true;
      file->additions = file->deletions = 0;
    } else {
      file->additions = line_count(adds);
      file->deletions = line_count(dels);
    }
  }
  return files;
}

// A null text has two causes: binary is true for binary content, and false when the file is over
// the size limit.
model::OJson to_json(const PrBlob& b) {
  model::OJson o;
  o["text"] = b.text ? model::OJson(*b.text) : model::OJson(nullptr);
  o["binary"] = b.binary;
  o["size"] = b.size;
  return o;
}

PrBlob blob_of_bytes(std::string_view bytes) {
  PrBlob b;
  b.size = bytes.size();
  // A NUL byte near the start marks binary content. One that comes after the first kBinaryProbe
  // bytes goes unnoticed and the content is treated as text. Empty input gives an empty text and
  // size 0.
  if (bytes.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) {
    b.binary = true;
    return b;
  }
  b.text = git::lossy(bytes);
  return b;
}

FResult<std::optional<PrBlob>> blob(const std::filesystem::path& repo, std::string_view sha, std::string_view path) {
  if (!commit_id_ok(sha) || !git::normalize_rel(path)) return fail_with(ForgeError::bad("invalid blob request"));
  // Git's notation for the file at that path in that commit.
  auto object = fmt::format("{}:{}", sha, path);
  // The size is asked for first, so a file over the limit is reported without loading it. If git
  // cannot give a size, as for a path absent from the commit, the answer is an empty optional and
  // not an error.
  auto size_text = git::read_str(repo, {"cat-file", "-s", object});
  if (!size_text) return std::optional<PrBlob>{};
  auto trimmed = git::trim(*size_text);
  std::uint64_t size = 0;
  bool parsed = !trimmed.empty();
  for (char c : trimmed) {
    if (c < '0' || c > '9') parsed = false;
    else size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // A file of exactly kBlobLimit bytes is still read. A size that is not a plain number skips this
  // test and the content is read.
  if (parsed && size > kBlobLimit) return std::optional<PrBlob>(PrBlob{std::nullopt, false, size});
  auto run = git::run_env(repo, {"cat-file", "blob", object}, git::RunOpts{});
  if (!run) return fail_with(ForgeError::git(run.error()));
  return std::optional<PrBlob>(blob_of_bytes(run->stdout_bytes));
}

}  // namespace kivo::forge::local_diff
