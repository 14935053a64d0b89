/*
 * Changes the title and description of a pull request without silently overwriting someone else's
 * edit. The request is checked locally, compared with a fresh read of the host's text and reduced
 * to a plan of the fields that really differ; the plan is sent once. Success is then judged by
 * reading the pull request back until it shows the planned text. Comparisons on both sides go
 * through the same normalisation, so line endings and trailing white space do not count as a
 * change.
 */
#include "forge/workflow/edit.hpp"

#include <thread>

#include <fmt/format.h>

#include "forge/dispatch/provider.hpp"
#include "forge/dispatch/workflow.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/state.hpp"
#include "forge/state_hosts/state_hosts.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"

namespace kivo::forge::edit {

namespace {

using Invocation = shell::Invocation;
using Json = nlohmann::json;
using model::ForgeKind;

constexpr std::size_t kTitleMax = 256;
constexpr std::size_t kBodyMax = 65'536;

// Drops a CR only when an LF follows: "a\\r\\nb\\rc" keeps the CR before "c".
std::string lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Takes the edit as an object, or as an array of exactly four values in the order of `names`. A
// null or absent object field stays unset, which later means "leave it alone", while an empty
// string is a real value.
Result<EditReq> read_req(const Invocation& call) {
  if (!call.args.is_object() || !call.args.contains("edit") || call.args["edit"].is_null())
    return fail(args::missing(call.name, "edit"));
  TRY_VOID(args::unrepeated(call, "edit"));
  const Json& v = call.args["edit"];
  auto bad = [&](const std::string& why) { return fail(args::invalid(call.name, "edit", why)); };
  EditReq r;
  // `slots` and `names` share their index, so the two lists must keep the same order.
  std::optional<std::string>* slots[] = {&r.title, &r.base_title, &r.body, &r.base_body};
  const char* names[] = {"title", "baseTitle", "body", "baseBody"};
  auto take = [&](std::size_t i, const Json& x) -> Status {
    if (x.is_null()) return {};
    if (!x.is_string()) return fail(args::invalid(call.name, "edit", args::invalid_type(x, "a string")));
    *slots[i] = x.get<std::string>();
    return {};
  };
  if (v.is_array()) {
    if (v.size() != 4) return bad(fmt::format("invalid length {}, expected struct EditReq with 4 elements", v.size()));
    for (std::size_t i = 0; i < 4; ++i) TRY(take(i, v[i]));
    return r;
  }
  if (!v.is_object()) return bad(args::invalid_type(v, "struct EditReq"));
  for (std::size_t i = 0; i < 4; ++i)
    if (auto it = v.find(names[i]); it != v.end()) TRY(take(i, *it));
  return r;
}

FResult<state_hosts::Write> edit_text(ForgeState& state, const Ctx& ctx, const Plan& p) {
  return dispatch::op::edit(state, ctx, p);
}

FResult<model::PrDetail> edit_flow(const Ctx& ctx, ForgeState& state, const EditReq& req) {
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  if (!model::StateCaps::for_kind(ctx.account.kind).edit_text)
    return fail_with(ForgeError::bad("not-supported: edit the description on the web for this code host"));
  TRY(validate(req));
  auto current = TRY(fetch_detail(state, ctx));
  auto p = TRY(plan(current, req));
  // Nothing differs, so the detail just read is the answer and no write is sent.
  if (p.empty()) return current;
  auto written = TRY(edit_text(state, ctx, p));
  // A confirmed write gets one immediate read. If that fails or still shows the old text, the
  // scheduled waits follow, as they do for an unconfirmed write.
  if (written.confirmed()) {
    auto now = fetch_detail(state, ctx);
    if (now && reached(*now, p)) return std::move(*now);
  }
  for (auto wait : state.guards.schedule.edit) {
    std::this_thread::sleep_for(wait);
    auto now = fetch_detail(state, ctx);
    if (now && reached(*now, p)) return std::move(*now);
  }
  return fail_with(ForgeError::network("state-unknown: The code host did not confirm the edit. Reload before trying again."));
}

}  // namespace

std::string norm(std::string_view text) {
  auto out = lf(text);
  // Only the end is trimmed: the trimmed view's end is where the kept text stops.
  auto kept = text::trim_unicode(out);
  // Returns before the pointer subtraction, which needs a view that points into `out`.
  if (kept.empty()) return {};
  // Leading white space is kept: for "  a \\n" the view starts at 2 and is 1 long, so the text is
  // cut to 3 bytes, "  a".
  out.resize(static_cast<std::size_t>(kept.data() - out.data()) + kept.size());
  return out;
}

// Runs before any request. An empty description is allowed, an empty title is not, and both limits
// count characters, not bytes.
FResult<void> validate(const EditReq& req) {
  if (req.title) {
    if (text::trim_unicode(*req.title).empty()) return fail_with(ForgeError::bad("The title cannot be empty"));
    if (text::char_count(*req.title) > kTitleMax || req.title->find('\n') != std::string::npos)
      return fail_with(ForgeError::bad(fmt::format("The title must be one line of at most {} characters", kTitleMax)));
  }
  if (req.body && text::char_count(*req.body) > kBodyMax)
    return fail_with(ForgeError::bad(fmt::format("The description is longer than {} characters", kBodyMax)));
  return {};
}

FResult<Plan> plan(const model::PrDetail& current, const EditReq& req) {
  auto title_now = norm(current.summary.title);
  auto body_now = norm(current.body);
  bool title = req.title && norm(*req.title) != title_now;
  bool body = req.body && norm(*req.body) != body_now;
  // Only a field that would be written can conflict. With base "A" and "B" now on the host, asking
  // for "C" is stale, but asking for "B" needs no write and passes. Without a base text this check
  // is skipped.
  if (title && req.base_title && norm(*req.base_title) != title_now)
    return fail_with(ForgeError::stale("The title was changed on the code host while you were editing. Reload to see it."));
  if (body && req.base_body && norm(*req.base_body) != body_now)
    return fail_with(ForgeError::stale(
        "The description was changed on the code host while you were editing. Your text is kept; reload to compare."));
  Plan p;
  // The title loses white space at both ends; the description is sent with its own spacing and
  // only its line endings changed.
  if (title) p.title = std::string(text::trim_unicode(*req.title));
  if (body) p.body = lf(*req.body);
  return p;
}

// Compares normalised text, so a host that stores CRLF or trims the end still counts as done.
// Fields outside the plan are ignored, even if someone changed them meanwhile.
bool reached(const model::PrDetail& detail, const Plan& p) {
  if (p.title && norm(*p.title) != norm(detail.summary.title)) return false;
  if (p.body && norm(*p.body) != norm(detail.body)) return false;
  return true;
}

Result<std::string> pr_edit(const Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto req = TRY(read_req(call));
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  auto ctx = pr_ctx_write(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  auto outcome = edit_flow(*ctx, *forge, req);
  note(*ctx, outcome ? nullptr : &outcome.error());
  if (!outcome) return fail(outcome.error().to_string());
  return model::text(*outcome);
}

}  // namespace kivo::forge::edit

namespace kivo::forge::dispatch {

// Refuses without sending anything; in edit_flow such an error ends the edit before any read-back.
FResult<state_hosts::Write> Refusals::edit(ForgeState&, const Ctx&, const edit::Plan&) {
  return fail_with(ForgeError::bad("not-supported: edit the description on the web here"));
}

}  // namespace kivo::forge::dispatch
