/*
 * Answers how far the pull request has moved on since the user's last review, and produces the
 * diff and the file list for that gap. pr_range_info picks the reviewed commit, and classify
 * places it against the head. The diff and files commands are handed their starting commit by the
 * caller and do not look it up. All three use local_repo to find the clone and fetch the head if
 * it is absent, so it runs before git compares commits. Where no clone can be used, pr_range_info
 * answers with a state, while the other two fail.
 */
#include "forge/outbox/ranges.hpp"

#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/links.hpp"
#include "forge/local_diff.hpp"
#include "forge/outbox/reviewed.hpp"
#include "forge/outbox/store.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/review/review.hpp"
#include "git/runner.hpp"
#include "git/paths.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"

namespace kivo::forge::range {

namespace {

using Invocation = shell::Invocation;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using args::maybe;
using args::need;

// These make the output independent of the user's git settings: no colour codes, external diff
// program or text conversion. Renames are detected, and blob ids are printed in full.
const std::vector<std::string> kDiffOptions = {"--no-color", "--no-ext-diff", "--no-textconv", "-M", "--full-index"};
// Makes git take a path as a plain name, so a file called "a[1].txt" is matched as itself and not
// as a pattern.
const git::Env kLiteral = {{"GIT_LITERAL_PATHSPECS", "1"}};

bool hex_id(std::string_view s, std::size_t min) {
  if (s.size() < min || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

Result<Ctx> context(const Invocation& call, std::string_view key) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  return std::move(*ctx);
}

// The pointer handed back does not own the state, so it may be used only while the application
// keeps that state.
Result<ForgeState*> forge_state(const Invocation& call) {
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  return forge.get();
}

// The host's record of the commit of the user's latest submitted review: nothing when it
// keeps none, the empty text when that review's commit is gone.
FResult<std::optional<std::string>> reviewed_commit(ForgeState& state, const Ctx& ctx) {
  using Out = std::optional<std::string>;
  if (ctx.account.kind == model::ForgeKind::GitHub) {
    github::GitHub gh{&state.http, &ctx.auth, ctx.account.host, ctx.account.id};
    auto [owner, name] = TRY(github::owner_name(ctx.key));
    auto q = std::string("query($owner: String!, $name: String!, $number: Int!, $login: String!) {\n") +
             "  repository(owner: $owner, name: $name) { pullRequest(number: $number) {\n" +
             "    reviews(author: $login, last: 20) { nodes { state submittedAt commit { oid } } } } } }";
    // The login filter is applied by the host, so the 20 reviews asked for are the user's own and
    // not the last 20 of everybody.
    auto answer = TRY(gh.gql(q, Json{{"owner", owner}, {"name", name}, {"number", ctx.key.number}, {"login", ctx.account.login}}));
    auto ptr = Json::json_pointer("/repository/pullRequest/reviews/nodes");
    const Json* nodes = answer.contains(ptr) ? &answer[ptr] : nullptr;
    // The nodes are accepted both at the top of the answer and under "data". Each path is tested
    // with contains before it is indexed.
    if (!nodes && answer.contains("data") && answer["data"].contains(ptr)) nodes = &answer["data"][ptr];
    if (!nodes || !nodes->is_array()) return Out{};
    // The list runs from oldest to newest, so walking it backwards meets the latest review first.
    // A pending review is passed over because it has not been submitted.
    for (auto it = nodes->rbegin(); it != nodes->rend(); ++it) {
      if (it->value("state", Json()).is_string() && (*it)["state"] == "PENDING") continue;
      auto oid = Json::json_pointer("/commit/oid");
      if (it->contains(oid) && (*it)[oid].is_string()) return Out((*it)[oid].get<std::string>());
      // The newest submitted review decides even without a commit: falling back to an older one
      // would present a stale starting point as the latest.
      return Out(std::string());
    }
    return Out{};
  }
  if (ctx.account.kind == model::ForgeKind::Gitea) {
    gitea::Gitea g{&state.http, &ctx.auth, ctx.account.host, ctx.account.id, &ctx.account.features};
    auto all = TRY(g.reviews(ctx.key));
    const Json* kept = nullptr;
    std::uint64_t kept_at = 0;
    for (const auto& r : all) {
      auto login = gitea::st(r, "/user/login");
      if (kivo::text::ascii_lower(login) != kivo::text::ascii_lower(ctx.account.login)) continue;
      if (gitea::st(r, "/state") == "PENDING") continue;
      auto at = review::rfc3339_ms(gitea::st(r, "/submitted_at"));
      if (!at) continue;
      // Picks the latest submission time whatever order the reviews come in. Times 100, 300, 200
      // keep the second, and on a tie the first one met stays. The pointer refers into all, which
      // must outlive it.
      if (!kept || *at > kept_at) kept = &r, kept_at = *at;
    }
    if (!kept) return Out{};
    if (kept->contains("commit_id") && (*kept)["commit_id"].is_string()) return Out((*kept)["commit_id"].get<std::string>());
    return Out(std::string());
  }
  return Out{};
}

// The clone with the pull request's head present in it, or nothing.
FResult<std::optional<std::filesystem::path>> local_repo(const Invocation& call, ForgeState& state, const Ctx& ctx,
                                                         const std::optional<std::string>& root,
                                                         const std::optional<std::string>& repo) {
  using Out = std::optional<std::filesystem::path>;
  // Tested before the first host request, so a call without an open project costs no network
  // traffic.
  auto style = local_diff::style_of(ctx.forge(state).capabilities());
  if (!root || !repo || !style) return Out{};
  auto meta = TRY(meta_of(state, ctx));
  auto target = local_target(*call.app, *root, *repo, ctx.key, accounts::Accounts(ctx.config).list());
  if (!target) return Out{};
  std::optional<std::string> source;
  std::optional<std::string> fork;
  if ((*style == local_diff::RefStyle::Az && !meta.cross_repo) || *style == local_diff::RefStyle::Bb) source = meta.head_ref;
  if (*style == local_diff::RefStyle::Bb && meta.cross_repo) fork = meta.head_repo;
  // A head the clone already has needs no fetch.
  if (local_diff::has_commit(target->dir, meta.head_sha)) return Out(target->dir);
  auto fetched = local_diff::ensure_head(target->dir, target->remote, *style, ctx.key.number, meta.head_sha, source, fork);
  // A fetch that ran but left the reviewed head missing still wrote private refs to clean up.
  if (fetched || fetched.error().kind != ForgeError::Kind::Bad)
    state.local_refs.add(ctx.key_text(), LocalRefs{target->dir, ctx.key.number, *style});
  if (!fetched) {
    auto e = fetched.error();
    if (e.kind != ForgeError::Kind::Bad) {
      // Strips the prefix, 14 characters long, as often as it is repeated: "fetch-failed:
      // fetch-failed: timeout" becomes "timeout".
      std::string_view t = e.text;
      while (t.starts_with("fetch-failed: ")) t.remove_prefix(14);
      // The view points into e.text, so the text is copied into a string of its own before e is
      // replaced.
      e = ForgeError::git(std::string(t));
    }
    return fail_with(std::move(e));
  }
  return Out(target->dir);
}

using local_diff::check_range;

}  // namespace

// Equality is tested first because it needs no git run. A reviewed commit that is no ancestor of
// the head, as after a rebase and force push, gives "notInPr", since there is no run of later
// commits to show.
std::pair<std::string, std::optional<std::uint64_t>> classify(const std::string& repo, const std::string& since,
                                                              const std::string& head) {
  if (since == head) return {"current", std::nullopt};
  if (!local_diff::is_ancestor(repo, since, head)) return {"notInPr", std::nullopt};
  // Counts the commits reachable from head but not from since: with A, B, C, D in a row, since B
  // and head D give 2.
  auto out = git::read_str(repo, {"rev-list", "--count", fmt::format("{}..{}", since, head)});
  // The count is an extra. When git fails or its output does not parse, the range is still
  // "available", just without a number.
  if (!out) return {"available", std::nullopt};
  auto t = git::trim(*out);
  // from_chars does not accept a leading plus sign.
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text must be one number that fits: "12" gives 12, while "12x", an empty text or an
  // overflow gives no count.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return {"available", std::nullopt};
  return {"available", n};
}

Result<std::string> pr_range_info(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto root = TRY(maybe<std::string>(call, "root"));
  auto repo = TRY(maybe<std::string>(call, "repo"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto data = TRY(data_dir(*call.app));
  auto meta = meta_of(*state, ctx);
  if (!meta) return fail(meta.error().to_string());
  OJson o;
  // Both keys are set to null first, so every answer carries them and they lead the ordered
  // object. "at" and "commits" appear only when known.
  o["since"] = nullptr;
  o["source"] = nullptr;
  auto answer = [&](std::string st, std::optional<std::uint64_t> at = {}, std::optional<std::uint64_t> count = {}) {
    if (at) o["at"] = *at;
    o["state"] = std::move(st);
    if (count) o["commits"] = *count;
    return o.dump();
  };
  std::optional<std::string> since;
  std::optional<std::uint64_t> at;
  if (ctx.forge(*state).capabilities().state.reviewed_head_source == "server") {
    auto got = reviewed_commit(*state, ctx);
    // The outcome is noted for the account, but a failed host request does not end the command:
    // the local ledger is asked next.
    note(ctx, got ? nullptr : &got.error());
    // An empty text means that the host knows of a review whose commit is gone. That settles the
    // answer, and the ledger is not consulted.
    if (got && *got && (*got)->empty()) {
      o["source"] = "server";
      return answer("notInPr");
    }
    // A host id that is not 7 to 64 hexadecimal digits is passed over in favour of the ledger.
    if (got && *got && hex_id(**got, 7)) {
      since = **got;
      o["source"] = "server";
    }
  }
  if (!since) {
    auto hit = reviewed::get(data, ctx.account.id, ctx.key_text(), outbox::wall_ms());
    if (!hit) return answer("none");
    since = hit->sha;
    at = hit->at;
    o["source"] = "local";
  }
  o["since"] = *since;
  // Answered before the clone is looked for, so an up-to-date review needs neither an open project
  // nor a fetch.
  if (*since == meta->head_sha) return answer("current", at);
  auto dir = local_repo(call, *state, ctx, root, repo);
  // A failed fetch and an absent clone both end here, and the error text is dropped.
  if (!dir || !*dir) return answer("needsLocal", at);
  auto [st, count] = classify(dir->value().string(), *since, meta->head_sha);
  return answer(st, at, count);
}

Result<std::string> pr_range_diff(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto from = TRY(need<std::string>(call, "from"));
  auto path = TRY(maybe<std::string>(call, "path"));
  auto root = TRY(need<std::string>(call, "root"));
  auto repo = TRY(need<std::string>(call, "repo"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  // The path is checked ahead of local_repo, so a bad one fails before anything is fetched.
  if (path) {
    auto checked = git::normalize_rel(*path);
    if (!checked) return fail("bad:" + checked.error());
  }
  auto dir = local_repo(call, *state, ctx, root, repo);
  if (!dir) return fail(dir.error().to_string());
  if (!*dir) return fail("bad:needs-local: Needs the repository in an open project");
  auto meta = meta_of(*state, ctx);
  if (!meta) return fail(meta.error().to_string());
  if (auto ok = check_range(**dir, from, meta->head_sha); !ok) return fail(ok.error().to_string());
  std::vector<std::string> args = {"diff"};
  args.insert(args.end(), kDiffOptions.begin(), kDiffOptions.end());
  args.push_back(from);
  args.push_back(meta->head_sha);
  if (path) {
    // Ends the revisions, so that git cannot take the path for a commit or an option.
    args.emplace_back("--");
    args.push_back(*path);
  }
  git::RunOpts opts;
  // Limits how much diff text is kept. The truncated flag is passed on below so that the reader
  // can tell a cut diff from a complete one.
  opts.stdout_cap = local_diff::kDiffCap;
  auto run = git::run_env(**dir, args, opts, kLiteral);
  if (!run) return fail(ForgeError::git(run.error()).to_string());
  model::PrDiff d;
  d.source = "local";
  d.text = git::lossy(run->stdout_bytes);
  // The two commits are compared directly, so the reviewed commit stands as both base and merge
  // base.
  d.base_sha = from;
  d.merge_base = from;
  d.head_sha = meta->head_sha;
  d.truncated = run->truncated;
  return model::to_json(d).dump();
}

Result<std::string> pr_range_files(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto from = TRY(need<std::string>(call, "from"));
  auto root = TRY(need<std::string>(call, "root"));
  auto repo = TRY(need<std::string>(call, "repo"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto dir = local_repo(call, *state, ctx, root, repo);
  if (!dir) return fail(dir.error().to_string());
  if (!*dir) return fail("bad:needs-local: Needs the repository in an open project");
  auto meta = meta_of(*state, ctx);
  if (!meta) return fail(meta.error().to_string());
  auto listed = local_diff::range_files(**dir, from, meta->head_sha);
  if (!listed) return fail(listed.error().to_string());
  // Starts as an array, so a range without changed files gives "[]" and not null.
  OJson files = OJson::array();
  for (const auto& f : *listed) files.push_back(model::to_json(f));
  return files.dump();
}

}  // namespace kivo::forge::range
