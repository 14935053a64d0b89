/*
 * Turns auto-merge on or off for one pull request and answers with a small JSON text of four
 * flags. Both directions check the account first, take a per-pull-request slot, read the current
 * state, send the change and then read back if needed. Turning on has more to check, since it can
 * end in a merge: the setting, the commit texts, a possibly unfinished earlier attempt, the
 * allowed methods and the reviewed head commit. The pending marks in the shared guards carry an
 * unsettled attempt over to the next call.
 */
#include "forge/workflow/auto_merge.hpp"

#include <thread>

#include <fmt/format.h>

#include "forge/dispatch/workflow.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/providers/gitlab/ops.hpp"
#include "forge/review/review.hpp"
#include "forge/state.hpp"
#include "forge/state_hosts/state_hosts.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace kivo::forge::state {

namespace {

using Invocation = shell::Invocation;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using model::ForgeKind;

// What the reply to a turn-on request proves. NotSet is an accepted request whose reply shows
// neither a merge nor auto-merge; Unconfirmed is one that may have taken effect. on_flow reads
// both back before it reports a failure.
enum class On { Set, Merged, NotSet, Unconfirmed };

// `already` means the state was there before this call sent anything; `recovered` means a later
// read showed it, not the reply or the first immediate read. The ordered JSON type keeps the
// fields in this order.
std::string answer(bool enabled, bool merged, bool already, bool recovered) {
  OJson o;
  o["enabled"] = enabled;
  o["merged"] = merged;
  o["already"] = already;
  o["recovered"] = recovered;
  return o.dump();
}

// Gives the in-flight key back on every way out of a flow, including the early returns hidden in
// TRY. Build it only after take has succeeded, because the destructor releases the key whoever
// took it. It cannot be copied, as a copy would release the key a second time.
class Slot {
 public:
  Slot(ops::InFlight& set, std::string key) : set_(&set), key_(std::move(key)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { set_->release(key_); }

 private:
  ops::InFlight* set_;
  std::string key_;
};

// Accepts full hashes only, 40 or 64 hex digits (the SHA-1 and SHA-256 lengths). A short form such
// as "1a2b3c4" is refused, since the head is later compared as a whole string.
bool valid_head(std::string_view sha) {
  if (sha.size() != 40 && sha.size() != 64) return false;
  for (char c : sha)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A text of nothing but white space counts as not given, so GitHub is sent no commitHeadline or
// commitBody for it.
std::optional<std::string> trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = text::trim_white(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// `method` and `head` are empty when the caller left them out. on_flow refuses both cases, and
// off_flow does not use them.
struct Ask {
  std::string method, head;
  std::optional<std::string> title, message;
};

// Sends the turn-on request once and classifies the reply, without repeating it or reading back.
// The caller must have done its checks and hold the slot for the pull request.
FResult<std::pair<On, std::string>> enable(ForgeState& state, const Ctx& ctx, const std::optional<std::string>& node,
                                           const Ask& ask) {
  auto& http = state.http;
  if (ctx.account.kind == ForgeKind::GitHub) {
    // The GraphQL mutation addresses the pull request by node id, which on_flow takes from the
    // cached metadata. Without a usable id there is nothing to send.
    if (!node || !review::valid_node_id(*node)) return fail_with(ForgeError::bad("pull request not loaded"));
    // gh_method knows no "ff", so that method ends here even though on_flow lets the word through.
    // expectedHeadOid has GitHub compare the head itself, which covers a push arriving between
    // on_flow's check and this request.
    Json input{{"pullRequestId", *node}, {"mergeMethod", TRY(state_hosts::gh_method(ask.method))}, {"expectedHeadOid", ask.head}};
    if (ask.title) input["commitHeadline"] = *ask.title;
    if (ask.message) input["commitBody"] = *ask.message;
    github::GitHub gh{&http, &ctx.auth, ctx.account.host, ctx.account.id};
    auto data = gh.mutate("enablePullRequestAutoMerge", "EnablePullRequestAutoMergeInput",
                          "pullRequest { state autoMergeRequest { enabledAt mergeMethod } }", std::move(input));
    if (!data) {
      // Has to run before the kind is tested: a refusal that arrives as Network would otherwise be
      // taken for an unconfirmed request and read back for nothing.
      auto e = state_hosts::gh_refusal(std::move(data).error());
      if (e.kind == ForgeError::Kind::Network) return std::pair{On::Unconfirmed, e.text};
      // The Stale kind tells on_flow to drop the cached metadata.
      if (e.kind == ForgeError::Kind::Bad && state_hosts::is_head_refusal(e.text))
        return fail_with(ForgeError::stale("head-moved: " + e.text));
      return fail_with(std::move(e));
    }
    auto p = Json::json_pointer("/pullRequest");
    Json pr = data->contains(p) ? data->at(p) : Json();
    // Merged is tested first, so a pull request that has already gone in is not reported as merely
    // waiting. The null default keeps a missing "state" from throwing.
    if (pr.is_object() && pr.value("state", Json()).is_string() && pr["state"] == "MERGED") return std::pair{On::Merged, std::string()};
    if (pr.is_object() && pr.contains("autoMergeRequest") && !pr["autoMergeRequest"].is_null()) return std::pair{On::Set, std::string()};
    return std::pair{On::NotSet, std::string()};
  }
  if (ctx.account.kind == ForgeKind::GitLab) {
    gitlab::GitLab gl{&http, &ctx.auth, ctx.account.host, ctx.account.id};
    // Only squash is passed on to GitLab; "merge", "rebase" and "ff" all send false here. The flag
    // also picks the field that carries the commit message.
    bool squash = ask.method == "squash";
    // auto_merge and merge_when_pipeline_succeeds are GitLab's newer and older names for the same
    // wish, so a server that knows either one understands the request. `sha` makes GitLab refuse
    // if the head is a different commit.
    Json body{{"auto_merge", true}, {"merge_when_pipeline_succeeds", true}, {"sha", ask.head}, {"squash", squash}};
    if (auto m = gitlab_ops::message_of(ask.title, ask.message)) body[squash ? "squash_commit_message" : "merge_commit_message"] = *m;
    auto r = http.send_with(std::chrono::seconds(90), "PUT", TRY(gl.mr_url(ctx.key)) + "/merge", &ctx.auth, {},
                            http::RequestBody::json(body));
    if (!r) {
      if (r.error().kind == ForgeError::Kind::Network) return std::pair{On::Unconfirmed, r.error().text};
      return fail_with(http::scrub_err(std::move(r).error(), ctx.auth.token));
    }
    if (r->status >= 200 && r->status < 300) {
      auto j = kivo::json::parse_or_discarded(r->text);
      // A missing field reads as null and matches neither test, so a 2xx reply without these
      // fields, or one that is not JSON, ends as NotSet.
      if (j.is_object() && j.value("state", Json()) == "merged") return std::pair{On::Merged, std::string()};
      if (j.is_object() && j.value("merge_when_pipeline_succeeds", Json()) == true) return std::pair{On::Set, std::string()};
      return std::pair{On::NotSet, std::string()};
    }
    if (auto at = http::rate_reset(r->status, r->headers)) return fail_with(ForgeError::rate(fmt::format("HTTP {}", r->status), *at));
    // A status that neither the rate limit nor merge_error accounts for is left Unconfirmed below,
    // so on_flow looks at the real state instead of reporting a failure.
    if (auto e = ci::merge_error(true, r->status, r->text)) return fail_with(http::scrub_err(std::move(*e), ctx.auth.token));
    return std::pair{On::Unconfirmed, fmt::format("HTTP {}", r->status)};
  }
  return fail_with(ForgeError::bad("not-supported: auto-merge is not available here"));
}

// Asks the host to cancel auto-merge. A confirmed result says only that the host took the request;
// off_flow still reads the pull request before it answers that auto-merge is off.
FResult<state_hosts::Write> disable(ForgeState& state, const Ctx& ctx, const std::optional<std::string>& node) {
  auto& http = state.http;
  if (ctx.account.kind == ForgeKind::GitHub) {
    if (!node || !review::valid_node_id(*node)) return fail_with(ForgeError::bad("pull request not loaded"));
    github::GitHub gh{&http, &ctx.auth, ctx.account.host, ctx.account.id};
    auto data = gh.mutate("disablePullRequestAutoMerge", "DisablePullRequestAutoMergeInput",
                          "pullRequest { autoMergeRequest { mergeMethod } }", Json{{"pullRequestId", *node}});
    if (data) return state_hosts::Write{};
    auto e = state_hosts::gh_refusal(std::move(data).error());
    if (e.kind == ForgeError::Kind::Network) return state_hosts::Write{e.text.empty() ? std::string("network") : e.text};
    return fail_with(std::move(e));
  }
  if (ctx.account.kind == ForgeKind::GitLab) {
    gitlab::GitLab gl{&http, &ctx.auth, ctx.account.host, ctx.account.id};
    auto base = TRY(gl.mr_url(ctx.key));
    // A 404 on the first endpoint leads to the second, older one. A 404 there is not retried and
    // goes through the status handling below, so the loop makes at most two requests.
    for (auto endpoint : {"cancel_auto_merge", "cancel_merge_when_pipeline_succeeds"}) {
      auto r = http.send("POST", base + "/" + endpoint, &ctx.auth, {});
      if (!r) {
        if (r.error().kind == ForgeError::Kind::Network) return state_hosts::Write{r.error().text};
        return fail_with(std::move(r).error());
      }
      if (r->status == 404 && std::string_view(endpoint) == "cancel_auto_merge") continue;
      // 406 and 409 are passed on as confirmed; off_flow's read-back then shows whether auto-merge
      // is still on.
      if ((r->status >= 200 && r->status < 300) || r->status == 406 || r->status == 409) return state_hosts::Write{};
      if (auto at = http::rate_reset(r->status, r->headers)) return fail_with(ForgeError::rate(fmt::format("HTTP {}", r->status), *at));
      if (r->status >= 500) return state_hosts::Write{fmt::format("HTTP {}", r->status)};
      auto checked = http::ok_or_auth_error(std::move(*r), ctx.auth);
      if (!checked) return fail_with(std::move(checked).error());
      return state_hosts::Write{};
    }
  }
  return fail_with(ForgeError::bad("not-supported: auto-merge is not available here"));
}

// Checks that need no request come first, so bad input costs no traffic and takes no slot.
// Everything from the slot onward runs with no other holder of the same key, up to the last
// read-back.
FResult<std::string> on_flow(ForgeState& state, const Ctx& ctx, const Ask& ask) {
  if (!settings::read_flag(ctx.config, "pullsAllowMerge", false))
    return fail_with(ForgeError::bad("Merging from kivo is off (Settings \u203a Code hosting)"));
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  if (!model::StateCaps::for_kind(ctx.account.kind).auto_merge)
    return fail_with(ForgeError::bad("not-supported: Auto-merge is not available on this code host"));
  if (!valid_head(ask.head)) return fail_with(ForgeError::bad("invalid head commit"));
  // A method left out arrives as an empty string and is refused here. Whether the repository
  // allows the method is checked later against the host's list.
  if (ask.method != "ff" && ask.method != "merge" && ask.method != "squash" && ask.method != "rebase")
    return fail_with(ForgeError::bad(fmt::format("unknown merge method {}", ask.method)));
  // The title is measured in characters, the message below in bytes, so a two-byte letter counts
  // once in a title and twice in a message.
  if (ask.title && (text::char_count(*ask.title) > 256 || ask.title->find('\n') != std::string::npos))
    return fail_with(ForgeError::bad("the commit title is too long or has line breaks"));
  if (ask.message && ask.message->size() > 65'536) return fail_with(ForgeError::bad("the commit message is too long"));
  const auto k = ctx.key_text();
  if (!state.guards.in_flight.take(k)) return fail_with(ForgeError::bad("busy: Another change to this pull request is running"));
  Slot slot(state.guards.in_flight, k);
  // A mark put at time t blocks new attempts while t + kMergeHoldMs is still ahead. The slot is
  // already held here, and its destructor gives it back on this return.
  if (auto at = state.guards.pending.at(k); at && *at + ops::kMergeHoldMs > http::now_millis())
    return fail_with(ForgeError::bad(
        "merge-pending: The last merge attempt is not confirmed yet. Reload in a moment before trying again."));
  // Has no time limit, unlike the test above: an expired mark still counts. It must be read before
  // the mark is removed below.
  bool was_pending = state.guards.pending.contains(k);
  auto detail = TRY(fetch_detail(state, ctx));
  auto info = TRY(dispatch::merge_info(ctx.forge(state), ctx.key));
  // The two answers come from separate requests and may differ for a moment, so either one is
  // enough to count as merged.
  bool merged = info.state == "merged" || detail.summary.state == "merged";
  // "checking" alone is an ordinary state and does not stop the call. Together with an earlier
  // unconfirmed attempt it is taken as a merge in progress, and the mark's time is renewed.
  if (!merged && (detail.merge_ongoing || info.merge_ongoing || (info.state == "checking" && was_pending))) {
    if (was_pending) state.guards.pending.put(k, http::now_millis());
    return fail_with(ForgeError::bad("merge-pending: The code host is merging this pull request. Reload in a moment."));
  }
  // Neither answer shows a merge still running, so the earlier attempt no longer blocks this one.
  state.guards.pending.remove(k);
  if (merged) return answer(false, true, true, false);
  if (detail.summary.state == "closed" || info.state == "closed") return fail_with(ForgeError::bad("This pull request is closed"));
  if (detail.summary.draft || info.state == "draft") return fail_with(ForgeError::bad("This pull request is still a draft"));
  if (detail.auto_merge) {
    auto m = detail.auto_merge->method;
    // The host may not name the method in use. A request for "merge" is then answered as already
    // on, while "squash" is refused with "another method" in the message.
    if (!m && ask.method != "squash") return answer(true, false, true, false);
    if (m && *m == ask.method) return answer(true, false, true, false);
    return fail_with(ForgeError::bad(
        fmt::format("auto-merge-on: Auto-merge is already on ({}). Turn it off first.", m.value_or("another method"))));
  }
  if (!info.can_auto_merge)
    return fail_with(ForgeError::bad(info.auto_merge_reason.value_or("Auto-merge is not available for this pull request")));
  if (std::find(info.auto_merge_methods.begin(), info.auto_merge_methods.end(), ask.method) == info.auto_merge_methods.end())
    return fail_with(ForgeError::bad(fmt::format("The repository does not allow {} merges", ask.method)));
  // The reviewed commit must equal the head in both answers, as a push between the two requests
  // would show in only one. On a mismatch the cache is told the differing head, and the message
  // shows its first seven characters.
  for (const auto* head : {&info.head_sha, &detail.head_sha})
    if (ask.head != *head) {
      state.meta.drop_if_moved(k, *head);
      return fail_with(ForgeError::stale(
          fmt::format("head-moved: The pull request changed since you reviewed it (now {})", head->substr(0, 7))));
    }
  std::optional<std::string> node;
  if (auto meta = state.meta.get(k)) node = meta->node;
  auto sent = enable(state, ctx, node, ask);
  if (!sent) {
    if (sent.error().kind == ForgeError::Kind::Stale) state.meta.drop(k);
    return fail_with(sent.error());
  }
  if (sent->first == On::Set) return answer(true, false, false, false);
  // The request can merge at once instead of waiting; the cached metadata then describes an open
  // pull request and is dropped.
  if (sent->first == On::Merged) {
    state.meta.drop(k);
    return answer(false, true, false, false);
  }
  // Reached for NotSet and Unconfirmed. A failed read uses up its wait and the loop goes on, since
  // one bad read says nothing about auto-merge.
  for (auto wait : state.guards.schedule.merge) {
    std::this_thread::sleep_for(wait);
    auto now = fetch_detail(state, ctx);
    if (!now) continue;
    if (now->summary.state == "merged") return answer(false, true, false, true);
    if (now->auto_merge) return answer(true, false, false, true);
  }
  // Left for the next turn-on call, which is refused until the hold time has passed or, after
  // that, looks at the host's state with this attempt in mind.
  state.guards.pending.put(k, http::now_millis());
  if (sent->first == On::NotSet)
    return fail_with(ForgeError::bad("auto-merge-not-set: The code host accepted the request but did not turn auto-merge on"));
  return fail_with(ForgeError::network("merge-unknown: The code host did not confirm auto-merge. Reload before trying again."));
}

// Needs neither the merge setting nor a reviewed head, and ignores pending marks, so auto-merge
// can still be turned off when turning it on is blocked.
FResult<std::string> off_flow(ForgeState& state, const Ctx& ctx) {
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  if (!model::StateCaps::for_kind(ctx.account.kind).auto_merge)
    return fail_with(ForgeError::bad("not-supported: Auto-merge is not available on this code host"));
  const auto k = ctx.key_text();
  if (!state.guards.in_flight.take(k)) return fail_with(ForgeError::bad("busy: Another change to this pull request is running"));
  Slot slot(state.guards.in_flight, k);
  auto detail = TRY(fetch_detail(state, ctx));
  if (!detail.auto_merge) return answer(false, false, true, false);
  std::optional<std::string> node;
  if (auto meta = state.meta.get(k)) node = meta->node;
  auto sent = TRY(disable(state, ctx, node));
  std::vector<std::chrono::milliseconds> waits;
  // A confirmed change is read back at once, an unconfirmed one only after the first wait. With
  // waits of 1 and 2 seconds, the reads come at 0, 1 and 3 seconds or at 1 and 3.
  if (sent.confirmed()) waits.emplace_back(0);
  for (auto w : state.guards.schedule.merge) waits.push_back(w);
  bool seen_on = false;
  for (std::size_t i = 0; i < waits.size(); ++i) {
    std::this_thread::sleep_for(waits[i]);
    auto now = fetch_detail(state, ctx);
    if (!now) continue;
    // `recovered` stays false only when a confirmed change shows on the first, immediate read.
    if (!now->auto_merge) return answer(false, false, false, !sent.confirmed() || i > 0);
    seen_on = true;
  }
  // Needs at least one successful read that showed auto-merge on. If every read failed, or the
  // request was never confirmed, the outcome is reported as unknown instead.
  if (sent.confirmed() && seen_on)
    return fail_with(ForgeError::bad("auto-merge-still-on: The code host did not turn auto-merge off"));
  return fail_with(ForgeError::network("state-unknown: The code host did not confirm the change. Reload before trying again."));
}

}  // namespace

// The optional fields are read in both directions, so a wrongly typed one fails the call even when
// turning off; their content is judged in on_flow only.
Result<std::string> pr_auto_merge(const Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto on = TRY(args::need<bool>(call, "enable"));
  Ask ask;
  ask.method = TRY(args::maybe<std::string>(call, "method")).value_or("");
  ask.head = TRY(args::maybe<std::string>(call, "headSha")).value_or("");
  ask.title = trimmed(TRY(args::maybe<std::string>(call, "title")));
  ask.message = trimmed(TRY(args::maybe<std::string>(call, "message")));
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  auto ctx = pr_ctx_write(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  if (on) {
    auto r = on_flow(*forge, *ctx, ask);
    if (!r) return fail(r.error().to_string());
    return std::move(*r);
  }
  auto r = off_flow(*forge, *ctx);
  note(*ctx, r ? nullptr : &r.error());
  if (!r) return fail(r.error().to_string());
  return std::move(*r);
}

}  // namespace kivo::forge::state
