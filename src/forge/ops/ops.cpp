#include "forge/ops/ops.hpp"

#include <thread>

#include <fmt/format.h>

#include "forge/dispatch/workflow.hpp"
#include "forge/pr/context.hpp"
#include "forge/state.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/links.hpp"
#include "forge/local_diff.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "settings/settings.hpp"

namespace kivo::forge::ops {

namespace {

using Invocation = shell::Invocation;
using args::maybe;
using args::need;
using OJson = nlohmann::ordered_json;

Result<ForgeState*> forge_state(const Invocation& call) {
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  return forge.get();
}

Result<Ctx> context(const Invocation& call, std::string_view key, bool write = false) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = write ? pr_ctx_write(*call.app, key) : pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  return std::move(*ctx);
}

Result<std::string> refuse(ForgeError e) { return fail(e.to_string()); }

// Holds one pull request's change slot for as long as it lives.
class Slot {
 public:
  Slot(InFlight& set, std::string key) : set_(&set), key_(std::move(key)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { set_->release(key_); }

 private:
  InFlight* set_;
  std::string key_;
};

// The end of the hold while it lies in the future; `remove` deletes the entry instead.
std::optional<std::uint64_t> pending_until(ForgeState& state, const std::string& key, bool remove) {
  if (remove) {
    state.guards.pending.remove(key);
    return std::nullopt;
  }
  auto at = state.guards.pending.at(key);
  if (!at) return std::nullopt;
  auto until = *at + kMergeHoldMs;
  if (until <= http::now_millis()) return std::nullopt;
  return until;
}

bool merge_allowed(const std::filesystem::path& config) { return settings::read_flag(config, "pullsAllowMerge", false); }

bool valid_head(std::string_view sha) {
  if (sha.size() != 40 && sha.size() != 64) return false;
  for (char c : sha)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A text trimmed at both ends; nothing when empty afterwards.
std::optional<std::string> trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = text::trim_white(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

OJson merge_result(bool merged, const std::optional<std::string>& sha, bool already, bool recovered) {
  OJson o;
  o["merged"] = merged;
  if (sha) o["sha"] = *sha;
  o["already"] = already;
  o["recovered"] = recovered;
  return o;
}

}  // namespace

Result<std::string> pr_checks(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto result = dispatch::checks(ctx.forge(*state), ctx.key);
  note(ctx, result ? nullptr : &result.error());
  if (!result) return refuse(result.error());
  state->meta.drop_if_moved(ctx.key_text(), result->head_sha);
  return model::text(*result);
}

Result<std::string> pr_merge_info(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto info = dispatch::merge_info(ctx.forge(*state), ctx.key);
  note(ctx, info ? nullptr : &info.error());
  if (!info) return refuse(info.error());
  state->meta.drop_if_moved(ctx.key_text(), info->head_sha);
  info->pending_until = pending_until(*state, ctx.key_text(), info->state == "merged");
  return model::to_json(*info).dump();
}

Result<std::string> pr_merge(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto method = TRY(need<std::string>(call, "method"));
  auto head = TRY(need<std::string>(call, "headSha"));
  auto title_arg = TRY(maybe<std::string>(call, "title"));
  auto message_arg = TRY(maybe<std::string>(call, "message"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key, true));
  // Everything up to the guard is decided here, before any request to the host.
  if (!merge_allowed(ctx.config)) return refuse(ForgeError::bad("Merging from kivo is off (Settings \u203a Code hosting)"));
  if (ctx.account.read_only) return refuse(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  if (!valid_head(head)) return refuse(ForgeError::bad("invalid head commit"));
  if (method != "ff" && method != "merge" && method != "squash" && method != "rebase" && method != "rebaseMerge")
    return refuse(ForgeError::bad(fmt::format("unknown merge method {}", method)));
  auto title = trimmed(title_arg);
  auto message = trimmed(message_arg);
  if (title && (text::char_count(*title) > 256 || title->find('\n') != std::string::npos))
    return refuse(ForgeError::bad("the commit title is too long or has line breaks"));
  if (message && message->size() > 65'536) return refuse(ForgeError::bad("the commit message is too long"));
  const auto k = ctx.key_text();
  if (!state->guards.in_flight.take(k)) return refuse(ForgeError::bad("A merge of this pull request is already running"));
  Slot slot(state->guards.in_flight, k);
  if (pending_until(*state, k, false))
    return refuse(ForgeError::bad(
        "merge-pending: The last merge attempt is not confirmed yet. Reload in a moment before trying again."));
  bool was_pending = state->guards.pending.contains(k);
  auto forge = ctx.forge(*state);
  auto info = dispatch::merge_info(forge, ctx.key);
  if (!info) return refuse(info.error());
  if (info->state != "merged" && (info->merge_ongoing || (info->state == "checking" && was_pending))) {
    if (was_pending) state->guards.pending.put(k, http::now_millis());
    return refuse(ForgeError::bad("merge-pending: The code host is still merging or checking this pull request. Reload in a moment."));
  }
  state->guards.pending.remove(k);
  if (info->state == "merged") return merge_result(true, std::nullopt, true, false).dump();
  if (info->state == "closed") return refuse(ForgeError::bad("This pull request is closed"));
  // Hosts that offer no merging from here answer their own refusal, not a missing method.
  if (ctx.account.kind == model::ForgeKind::Bitbucket || ctx.account.kind == model::ForgeKind::Azure ||
      ctx.account.kind == model::ForgeKind::BitbucketDc)
    return refuse(dispatch::merge(forge, ctx.key, method, head, title, message).error());
  if (std::find(info->methods.begin(), info->methods.end(), method) == info->methods.end())
    return refuse(ForgeError::bad(fmt::format("The repository does not allow {} merges", method)));
  if (!info->viewer_can_merge) return refuse(ForgeError::scope("You don't have permission to merge"));
  if (head != info->head_sha) {
    state->meta.drop_if_moved(k, info->head_sha);
    return refuse(ForgeError::stale(fmt::format("head-moved: The pull request changed since you reviewed it (now {})",
                                                info->head_sha.substr(0, 7))));
  }
  auto sent = dispatch::merge(forge, ctx.key, method, head, title, message);
  if (!sent) {
    if (sent.error().kind == ForgeError::Kind::Stale) state->meta.drop(k);
    return refuse(sent.error());
  }
  if (!sent->unconfirmed) {
    state->meta.drop(k);
    return merge_result(sent->merged, sent->sha, false, false).dump();
  }
  // The host may or may not have merged: read it back on the schedule, never send again.
  bool read_once = false;
  for (auto wait : state->guards.schedule.merge) {
    std::this_thread::sleep_for(wait);
    auto again = dispatch::merge_info(forge, ctx.key);
    if (!again) continue;
    if (again->state == "merged") {
      state->meta.drop(k);
      return merge_result(true, std::nullopt, false, true).dump();
    }
    read_once = true;
  }
  state->guards.pending.put(k, http::now_millis());
  if (read_once)
    return refuse(ForgeError::network("merge-unknown: The code host did not confirm the merge. Not merged yet \u2014 wait a "
                                      "moment and reload before trying again."));
  return refuse(ForgeError::network(
      "merge-unknown: The code host did not confirm the merge and its state could not be read. Reload before trying again."));
}

}  // namespace kivo::forge::ops

namespace kivo::forge::ops {

namespace {


// The commit's diff from the clone, or nothing when the repository is not one of an open
// project linked to the pull request's project, or the commit is not there even after the
// pull request's head was fetched. A commit given abbreviated below 7 digits, or as other
// text, is not looked for before the fetch.
std::optional<model::PrDiff> local_commit_diff(const Invocation& call, ForgeState& state, const Ctx& ctx,
                                               const std::string& root, const std::string& repo, const std::string& sha) {
  auto style = local_diff::style_of(ctx.forge(state).capabilities());
  if (!style || !call.app) return std::nullopt;
  auto target = local_target(*call.app, root, repo, ctx.key, accounts::Accounts(ctx.config).list());
  if (!target) return std::nullopt;
  const auto& dir = target->dir;
  if (!local_diff::has_commit(dir, sha)) {
    // The head is fetched as a checkout fetches it. Only Bitbucket Cloud, whose heads are
    // fetched by branch name, needs the pull request's metadata for it; a failed lookup
    // fetches without.
    local_diff::HeadFacts facts;
    if (*style == local_diff::RefStyle::Bb)
      if (auto meta = meta_of(state, ctx))
        facts = local_diff::head_facts(*style, meta->head_sha, meta->head_ref, meta->head_repo, meta->cross_repo);
    (void)local_diff::fetch_head(dir, target->remote, *style, ctx.key.number, facts.expected, facts.source, facts.fork);
    state.local_refs.add(ctx.key_text(), LocalRefs{dir, ctx.key.number, *style});
  }
  auto local = local_diff::commit_diff(dir, sha);
  if (!local) return std::nullopt;
  return std::move(*local);
}

}  // namespace

Result<std::string> pr_timeline(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto list = dispatch::timeline(ctx.forge(*state), ctx.key);
  note(ctx, list ? nullptr : &list.error());
  if (!list) return refuse(list.error());
  OJson out = OJson::array();
  for (const auto& e : *list) out.push_back(model::to_json(e));
  return out.dump();
}

Result<std::string> pr_commits(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto list = dispatch::commits(ctx.forge(*state), ctx.key);
  note(ctx, list ? nullptr : &list.error());
  if (!list) return refuse(list.error());
  OJson out = OJson::array();
  for (const auto& c : *list) out.push_back(model::to_json(c));
  return out.dump();
}

Result<std::string> pr_commit_diff(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto sha = TRY(need<std::string>(call, "sha"));
  auto root = TRY(maybe<std::string>(call, "root"));
  auto repo = TRY(maybe<std::string>(call, "repo"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  // A commit id is 7 to 64 hexadecimal digits, checked after the key; nothing else reaches
  // git or the host's address.
  if (!local_diff::commit_id_ok(sha)) return refuse(ForgeError::bad("invalid commit id"));
  // The clone is asked only when the caller named both the project folder and the repository
  // in it; without either the host's patch is the answer.
  if (root && repo)
    if (auto local = local_commit_diff(call, *state, ctx, *root, *repo, sha)) return model::to_json(*local).dump();
  auto patch = dispatch::commit_diff_api(ctx.forge(*state), ctx.key, sha);
  note(ctx, patch ? nullptr : &patch.error());
  if (!patch) return refuse(patch.error());
  model::PrDiff d;
  d.source = "api";
  d.text = std::move(patch->first);
  d.head_sha = sha;
  d.truncated = patch->second;
  return model::to_json(d).dump();
}

}  // namespace kivo::forge::ops
