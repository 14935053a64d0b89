/*
 * Marks a pull request ready or draft, closes it or reopens it, and reports success once a read
 * shows the wanted state. The command parses the change, and set_state_flow then takes the
 * in-flight slot, reads the detail and lets decide choose between doing nothing, writing and
 * refusing. After a write, reached tests the detail read back, at once if the host confirmed and
 * then after each wait of the merge schedule. The result tells whether nothing had to be done
 * (already) or the state showed only after waiting (recovered).
 */
#include "forge/workflow/state.hpp"

#include <thread>

#include <fmt/format.h>

#include "forge/dispatch/workflow.hpp"
#include "forge/model/pr.hpp"
#include "forge/pr/context.hpp"
#include "forge/state.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge::state {

namespace {

using Invocation = shell::Invocation;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

enum class Decision { Nothing, Write, Refuse };

// "ready", "draft", "close", "reopen": a string, or an object with that single key and null.
Result<std::string> read_change(const Invocation& call) {
  static constexpr std::string_view kNames[] = {"ready", "draft", "close", "reopen"};
  auto bad = [&](const std::string& why) { return fail(args::invalid(call.name, "change", why)); };
  if (!call.args.is_object() || !call.args.contains("change") || call.args["change"].is_null())
    return fail(args::missing(call.name, "change"));
  TRY_VOID(args::unrepeated(call, "change"));
  const Json& v = call.args["change"];
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return bad("expected one of `ready`, `draft`, `close`, `reopen`");
  }
  // The string and object forms meet here, so an unknown word gets the same error in both. Case
  // counts.
  for (auto n : kNames)
    if (n == name) return name;
  return bad(fmt::format("unknown variant `{}`, expected one of `ready`, `draft`, `close`, `reopen`", name));
}

// Merged is final and refuses every change. A closed pull request must be reopened before its
// draft flag can change. Any other state is handled as open: `ready` writes on a draft and does
// nothing otherwise. The text is set only for Refuse.
std::pair<Decision, std::string> decide(const model::PrDetail& d, std::string_view change) {
  const auto& s = d.summary.state;
  if (s == "merged") {
    if (change == "reopen") return {Decision::Refuse, "merged: A merged pull request can't be reopened"};
    return {Decision::Refuse, "merged: This pull request is already merged"};
  }
  if (s == "closed") {
    if (change == "ready" || change == "draft") return {Decision::Refuse, "closed: Reopen it first"};
    if (change == "close") return {Decision::Nothing, {}};
    return {Decision::Write, {}};
  }
  if (change == "ready") return {d.summary.draft ? Decision::Write : Decision::Nothing, {}};
  if (change == "draft") return {d.summary.draft ? Decision::Nothing : Decision::Write, {}};
  if (change == "close") return {Decision::Write, {}};
  // Only `reopen` is left, as read_change lets four words through, and an open pull request needs
  // no reopening.
  return {Decision::Nothing, {}};
}

// The draft flag alone would not do, since a pull request closed meanwhile can still carry the
// wanted flag. After `reopen` the flag is not looked at.
bool reached(const model::PrDetail& d, std::string_view change) {
  const auto& s = d.summary.state;
  if (change == "ready") return s == "open" && !d.summary.draft;
  if (change == "draft") return s == "open" && d.summary.draft;
  if (change == "close") return s == "closed";
  return s == "open";
}

bool allowed(const model::StateCaps& caps, std::string_view change) {
  if (change == "ready" || change == "draft") return caps.draft_toggle;
  if (change == "close") return caps.close_pr;
  return caps.reopen_pr;
}


// Frees the key on every way out of the flow. It must follow a successful take, or it would
// release another change's claim.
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

FResult<SetStateResult> set_state_flow(const Ctx& ctx, ForgeState& state, const std::string& change) {
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  auto forge = ctx.forge(state);
  if (!allowed(model::StateCaps::for_kind(ctx.account.kind), change))
    return fail_with(ForgeError::bad("not-supported: This change is not available on this code host"));
  const auto k = ctx.key_text();
  if (!state.guards.in_flight.take(k)) return fail_with(ForgeError::bad("busy: Another change to this pull request is running"));
  Slot slot(state.guards.in_flight, k);
  auto detail = TRY(fetch_detail(state, ctx));
  if (detail.merge_ongoing)
    return fail_with(ForgeError::bad("merge-pending: The code host is merging this pull request. Reload in a moment."));
  auto [decision, why] = decide(detail, change);
  if (decision == Decision::Refuse) return fail_with(ForgeError::bad(why));
  if (decision == Decision::Nothing) return SetStateResult{std::move(detail), true, false};
  std::optional<std::string> node;
  if (auto meta = state.meta.get(k)) node = meta->node;
  // A refusal ends the flow here. A write without a clear answer goes on, because the host may
  // have applied it.
  auto written = TRY(dispatch::set_state(forge, ctx.key, node, change));
  if (written.confirmed()) {
    auto now = fetch_detail(state, ctx);
    if (now && reached(*now, change)) return SetStateResult{std::move(*now), false, false};
  }
  // Also reached when the host confirmed but the first read failed or showed the old state. A
  // failed read just leads to the next wait. The slot stays held meanwhile, so other changes to
  // this pull request are answered with busy.
  for (auto wait : state.guards.schedule.merge) {
    std::this_thread::sleep_for(wait);
    auto now = fetch_detail(state, ctx);
    if (now && reached(*now, change)) return SetStateResult{std::move(*now), false, true};
  }
  return fail_with(ForgeError::network("state-unknown: The code host did not confirm the change. Reload before trying again."));
}

}  // namespace

OJson to_json(const SetStateResult& r) {
  OJson o;
  // model::text yields JSON text; parsing it again nests the detail as an object, not as a quoted
  // string, and the ordered type keeps its keys in order.
  o["detail"] = kivo::json::parse_text<nlohmann::ordered_json>(model::text(r.detail));
  o["already"] = r.already;
  o["recovered"] = r.recovered;
  return o;
}

Result<std::string> pr_set_state(const Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto change = TRY(read_change(call));
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  auto ctx = pr_ctx_write(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  auto outcome = set_state_flow(*ctx, *forge, change);
  note(*ctx, outcome ? nullptr : &outcome.error());
  if (!outcome) return fail(outcome.error().to_string());
  return to_json(*outcome).dump();
}

}  // namespace kivo::forge::state
