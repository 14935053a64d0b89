/*
 * Offers the labels and milestones a pull request can take, and writes the chosen ones back. Both
 * commands, pr_labels_options and pr_labels_set, build a context from the key and go through the
 * dispatcher to a function for the host. A write passes through labels_set_flow, which checks
 * permission, capability and label text first, then reads the pull request again and compares its
 * labels with those asked for. That second read matters because a write whose outcome is unknown
 * comes back from the host functions without an error.
 */
#include "forge/meta/labels.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "forge/dispatch/provider.hpp"
#include "forge/meta/issues.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/state_hosts/state_hosts.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge::meta {

// One refusal shared by the capability check in labels_set_flow and the dispatcher's fallbacks, so
// both report the same text.
ForgeError no_labels() { return ForgeError::bad("not-supported: this code host does not support that here"); }

namespace {

using Json = nlohmann::json;
using model::ForgeKind;

// True when the write was confirmed; false when its outcome is unknown (the rest is skipped).
FResult<bool> write(const Ctx& ctx, ForgeState& state, std::string_view method, const std::string& url, Json body) {
  auto w = TRY(state_hosts::send_write(state.http, ctx.auth, method, url, std::move(body)));
  return w.confirmed();
}

}  // namespace

// Reads a decimal id with at most one leading "+": "+7" gives 7, while "", "++7" and "7a" are
// refused.
FResult<std::uint64_t> milestone_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The largest 64-bit value has 20 digits, so longer text is refused outright, even if it is
  // padded with zeros.
  if (text.empty() || text.size() > 20) return fail_with(ForgeError::bad("invalid milestone"));
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail_with(ForgeError::bad("invalid milestone"));
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161, a next digit of 5 just
    // fits as 18446744073709551615, while a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return fail_with(ForgeError::bad("invalid milestone"));
    v = v * 10 + d;
  }
  return v;
}

// Labels and milestone go in two requests, labels first. If the label write is unconfirmed, the
// milestone is left alone and the function still returns without an error; the caller finds out by
// reading the pull request again.
FResult<void> github_set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                const Milestone& milestone) {
  const auto n = ctx.key.number;
  github::GitHub gh{&state.http, &ctx.auth, ctx.account.host, ctx.account.id};
  auto base = TRY(gh.repo_api(ctx.key));
  bool go = true;
  // PUT replaces the whole set, so an empty list removes every label. With no list given, go stays
  // true and the milestone is still handled.
  if (labels) go = TRY(write(ctx, state, "PUT", fmt::format("{}/issues/{}/labels", base, n), Json{{"labels", *labels}}));
  if (!go || milestone.change == Milestone::Change::Unchanged) return {};
  // A null milestone in the body is how GitHub is told to remove it, so this start value serves
  // the cleared case.
  Json to = nullptr;
  if (milestone.change == Milestone::Change::Set) to = TRY(milestone_id(milestone.id));
  TRY(write(ctx, state, "PATCH", fmt::format("{}/issues/{}", base, n), Json{{"milestone", std::move(to)}}));
  return {};
}

// Unlike GitHub, one request carries both changes, and a field left out of the body stays as it
// is.
FResult<void> gitlab_set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                const Milestone& milestone) {
  gitlab::GitLab gl{&state.http, &ctx.auth, ctx.account.host, ctx.account.id};
  Json body = Json::object();
  if (labels) {
    std::string joined;
    for (const auto& l : *labels) joined += (joined.empty() ? "" : ",") + l;
    // GitLab takes the names as one comma-separated string: "bug" and "ui" become "bug,ui". The
    // key is set for an empty list too, since an empty string removes all labels whereas a missing
    // key changes nothing.
    body["labels"] = joined;
  }
  // GitLab unassigns the milestone when the id is 0.
  if (milestone.change == Milestone::Change::Cleared) body["milestone_id"] = 0;
  if (milestone.change == Milestone::Change::Set) body["milestone_id"] = TRY(milestone_id(milestone.id));
  TRY(write(ctx, state, "PUT", TRY(gl.mr_url(ctx.key)), std::move(body)));
  return {};
}

FResult<void> gitea_set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                               const Milestone& milestone) {
  gitea::Gitea client{&state.http, &ctx.auth, ctx.account.host, ctx.account.id, &ctx.account.features};
  // The milestone as the client takes it: an id to set, nothing to clear.
  std::optional<std::optional<std::string>> to;
  // An empty outer optional means unchanged, and an empty inner one means clear. The inner type
  // must be spelled out below, because assigning std::nullopt would empty the outer optional and
  // turn a clear into no change.
  if (milestone.change == Milestone::Change::Set) to = std::optional<std::string>(milestone.id);
  else if (milestone.change == Milestone::Change::Cleared) to = std::optional<std::string>();
  TRY(client.labels_set(ctx.key, labels, to));
  return {};
}

// The checks run before the write so that a refused request changes nothing at the host. An absent
// label list means the labels are not to be touched, so both their validation and the later
// comparison are skipped.
FResult<model::PrDetail> labels_set_flow(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                         const Milestone& milestone) {
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  auto forge = ctx.forge(state);
  if (!forge.capabilities().state.edit_labels) return fail_with(no_labels());
  if (labels) {
    if (labels->size() > 100) return fail_with(ForgeError::bad("invalid label"));
    for (const auto& l : *labels)
      if (!valid_text(l, 100)) return fail_with(ForgeError::bad("invalid label"));
  }
  TRY(dispatch::op::set_labels(state, ctx, labels, milestone));
  auto detail = TRY(fetch_detail(state, ctx));
  // An unconfirmed write surfaces here. Both lists are sorted because the host may return labels
  // in another order; the comparison is otherwise exact, so letter case and repeated names count.
  if (labels) {
    std::vector<std::string> got, want = *labels;
    for (const auto& l : detail.labels) got.push_back(l.name);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want)
      return fail_with(ForgeError::network("state-unknown: The code host did not confirm the labels. Reload before trying again."));
  }
  return detail;
}

Result<std::string> pr_labels_set(const shell::Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  // No "labels" argument leaves the labels alone, while an empty list asks for all of them to be
  // removed.
  auto labels = TRY(args::maybe<std::vector<std::string>>(call, "labels"));
  auto set = TRY(args::maybe<bool>(call, "setMilestone")).value_or(false);
  Milestone m;
  // The milestone is read only when it is to be changed; otherwise whatever came is ignored.
  if (set) {
    auto ms = TRY(args::maybe<std::string>(call, "milestone"));
    // With setMilestone true, leaving out the milestone is the request to clear it.
    m = ms ? Milestone{Milestone::Change::Set, *ms} : Milestone{Milestone::Change::Cleared, {}};
  }
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx_write(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  auto detail = labels_set_flow(*state, *ctx, labels, m);
  note(*ctx, detail ? nullptr : &detail.error());
  if (!detail) return fail(detail.error().to_string());
  return model::to_json(*detail).dump();
}

namespace {

// Unlike text_at in the issue search, this keeps a missing value apart from an empty string, so
// callers can choose their own fallback.
std::optional<std::string> text(const Json& item, const char* pointer) {
  auto p = Json::json_pointer(pointer);
  if (!item.is_object() || !item.contains(p) || !item[p].is_string()) return std::nullopt;
  return item[p].get<std::string>();
}

// Gives ids as text whichever integer form the JSON value holds; negative numbers and fractions
// give nothing. With text_too a string is passed on as it stands, without a check that it is
// digits.
std::optional<std::string> decimal_id(const Json& v, bool text_too) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::to_string(v.get<std::int64_t>());
  if (text_too && v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

}  // namespace

LabelOption label_of(const Json& item) {
  LabelOption o;
  o.name = text(item, "/name").value_or("");
  if (auto c = text(item, "/color")) {
    // Drops leading "#" signs so that hosts agree: "#ff0000" and "ff0000" both give "ff0000". An
    // empty value, or one of "#" alone, leaves the colour unset.
    auto rest = c->find_first_not_of('#');
    if (rest != std::string::npos) o.color = c->substr(rest);
  }
  if (auto d = text(item, "/description"); d && !d->empty()) o.description = *d;
  return o;
}

// id_key names the field that later writes need as the id. Entries without a usable numeric id are
// skipped, since they could not be chosen, and an answer that is not an array gives an empty list.
std::vector<MilestoneRef> milestones(const Json& answer, const char* id_key) {
  std::vector<MilestoneRef> out;
  if (!answer.is_array()) return out;
  for (const auto& m : answer) {
    if (!m.is_object() || !m.contains(id_key)) continue;
    if (auto id = decimal_id(m[id_key], false)) out.push_back({*id, text(m, "/title").value_or("")});
  }
  return out;
}

// A null or missing milestone means the pull request has none. String ids are accepted here,
// unlike in the list above.
std::optional<MilestoneRef> milestone_of(const Json& item, const char* id_key) {
  if (!item.is_object() || !item.contains("milestone") || !item["milestone"].is_object()) return std::nullopt;
  const auto& m = item["milestone"];
  if (!m.contains(id_key)) return std::nullopt;
  auto id = decimal_id(m[id_key], true);
  if (!id) return std::nullopt;
  return MilestoneRef{*id, text(m, "/title").value_or("")};
}

std::string to_json(const LabelOptions& o) {
  using OJson = nlohmann::ordered_json;
  // Missing values are written as null rather than left out, so the reader finds the same keys in
  // each entry.
  auto opt = [](const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); };
  auto ms = [](const MilestoneRef& m) { return OJson{{"id", m.id}, {"title", m.title}}; };
  OJson out = OJson::object();
  out["labels"] = OJson::array();
  for (const auto& l : o.labels) out["labels"].push_back(OJson{{"name", l.name}, {"color", opt(l.color)}, {"description", opt(l.description)}});
  out["milestones"] = OJson::array();
  for (const auto& m : o.milestones) out["milestones"].push_back(ms(m));
  out["current"] = o.current ? ms(*o.current) : OJson(nullptr);
  return out.dump();
}

namespace {

void add_labels(LabelOptions& o, const std::vector<Json>& items) {
  for (const auto& item : items) o.labels.push_back(label_of(item));
}

// The pull request's own milestone is a nicety: when it cannot be read the menu still opens.
void read_current(LabelOptions& o, ForgeState& state, const Ctx& ctx, const std::string& url, const char* id_key) {
  auto got = state.http.get_json(url, ctx.auth);
  if (got) o.current = milestone_of(*got, id_key);
}

// The reads of the hosts that page their labels: the labels under `base`, its milestones in
// the state `open_state`, and the pull request's own at `current_url`.
FResult<LabelOptions> paged_options(ForgeState& state, const Ctx& ctx, const std::string& base, std::string_view open_state,
                                    const char* id_key, const std::string& current_url) {
  LabelOptions o;
  // A failure to read the labels or the milestones fails the whole call; the labels are followed
  // across pages, the milestones are asked for in a single request of up to 100.
  add_labels(o, TRY(state.http.get_paged(base + "/labels?per_page=100", ctx.auth)).items);
  o.milestones = milestones(
      TRY(state.http.get_json(fmt::format("{}/milestones?state={}&per_page=100", base, open_state), ctx.auth)), id_key);
  read_current(o, state, ctx, current_url, id_key);
  return o;
}

}  // namespace

FResult<LabelOptions> github_label_options(ForgeState& state, const Ctx& ctx) {
  github::GitHub gh{&state.http, &ctx.auth, ctx.account.host, ctx.account.id};
  auto base = TRY(gh.repo_api(ctx.key));
  // GitHub's issue update takes a milestone's "number", not its "id". The issues address works for
  // a pull request because GitHub treats each one as an issue too.
  return paged_options(state, ctx, base, "open", "number", fmt::format("{}/issues/{}", base, ctx.key.number));
}

FResult<LabelOptions> gitlab_label_options(ForgeState& state, const Ctx& ctx) {
  gitlab::GitLab gl{&state.http, &ctx.auth, ctx.account.host, ctx.account.id};
  auto base = TRY(gl.project_url(ctx.key));
  // GitLab calls open milestones "active", and its milestone_id field expects "id" rather than the
  // per-project "iid".
  return paged_options(state, ctx, base, "active", "id", TRY(gl.mr_url(ctx.key)));
}

FResult<LabelOptions> gitea_label_options(ForgeState& state, const Ctx& ctx) {
  gitea::Gitea client{&state.http, &ctx.auth, ctx.account.host, ctx.account.id, &ctx.account.features};
  return client.label_options(ctx.key);
}

FResult<LabelOptions> label_options(ForgeState& state, const Ctx& ctx) {
  return dispatch::op::label_options(state, ctx);
}

Result<std::string> pr_labels_options(const shell::Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  auto got = label_options(*state, *ctx);
  note(*ctx, got ? nullptr : &got.error());
  if (!got) return fail(got.error().to_string());
  return to_json(*got);
}

}  // namespace kivo::forge::meta

namespace kivo::forge::dispatch {

// Labels are refused with an error, where the issue search fallback answers an empty list, so a
// change that was not made is not taken for done.
FResult<void> Refusals::set_labels(ForgeState&, const Ctx&, const std::optional<std::vector<std::string>>&,
                                   const meta::Milestone&) {
  return fail_with(meta::no_labels());
}

FResult<meta::LabelOptions> Refusals::label_options(ForgeState&, const Ctx&) {
  return fail_with(meta::no_labels());
}

}  // namespace kivo::forge::dispatch
