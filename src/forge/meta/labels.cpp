#include "forge/meta/labels.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "forge/meta/issues.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/state_hosts/state_hosts.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge::meta {

namespace {

using Json = nlohmann::json;
using model::ForgeKind;

ForgeError unsupported() { return ForgeError::bad("not-supported: this code host does not support that here"); }

// True when the write was confirmed; false when its outcome is unknown (the rest is skipped).
FResult<bool> write(const Ctx& ctx, ForgeState& state, std::string_view method, const std::string& url, Json body) {
  auto w = TRY(state_hosts::send_write(state.http, ctx.auth, method, url, std::move(body)));
  return w.confirmed();
}

}  // namespace

FResult<std::uint64_t> milestone_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return fail_with(ForgeError::bad("invalid milestone"));
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail_with(ForgeError::bad("invalid milestone"));
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return fail_with(ForgeError::bad("invalid milestone"));
    v = v * 10 + d;
  }
  return v;
}

FResult<model::PrDetail> labels_set_flow(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                         const Milestone& milestone) {
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  auto forge = ctx.forge(state);
  if (!forge.capabilities().state.edit_labels) return fail_with(unsupported());
  if (labels) {
    if (labels->size() > 100) return fail_with(ForgeError::bad("invalid label"));
    for (const auto& l : *labels)
      if (!valid_text(l, 100)) return fail_with(ForgeError::bad("invalid label"));
  }
  // A bad milestone is refused before any label is written, on every host.
  std::optional<std::uint64_t> id;
  if (milestone.change == Milestone::Change::Set) id = TRY(milestone_id(milestone.id));
  const auto n = ctx.key.number;
  switch (ctx.account.kind) {
    case ForgeKind::GitHub: {
      github::GitHub gh{&state.http, &ctx.auth, ctx.account.host, ctx.account.id};
      auto base = TRY(gh.repo_api(ctx.key));
      bool go = true;
      if (labels) go = TRY(write(ctx, state, "PUT", fmt::format("{}/issues/{}/labels", base, n), Json{{"labels", *labels}}));
      if (go && milestone.change != Milestone::Change::Unchanged)
        TRY(write(ctx, state, "PATCH", fmt::format("{}/issues/{}", base, n), Json{{"milestone", id ? Json(*id) : Json(nullptr)}}));
      break;
    }
    case ForgeKind::GitLab: {
      gitlab::GitLab gl{&state.http, &ctx.auth, ctx.account.host, ctx.account.id};
      Json body = Json::object();
      if (labels) {
        std::string joined;
        for (const auto& l : *labels) joined += (joined.empty() ? "" : ",") + l;
        body["labels"] = joined;
      }
      if (milestone.change != Milestone::Change::Unchanged) body["milestone_id"] = id.value_or(0);
      TRY(write(ctx, state, "PUT", TRY(gl.mr_url(ctx.key)), std::move(body)));
      break;
    }
    case ForgeKind::Gitea: {
      gitea::Gitea client{&state.http, &ctx.auth, ctx.account.host, ctx.account.id, &ctx.account.features};
      auto base = TRY(client.repo_url(ctx.key));
      bool go = true;
      if (labels) {
        auto known = TRY(state.http.get_json(base + "/labels?limit=100", ctx.auth));
        Json ids = Json::array();
        for (const auto& name : *labels) {
          std::optional<std::uint64_t> found;
          if (known.is_array())
            for (const auto& l : known)
              if (l.is_object() && l.contains("name") && l["name"] == name) {
                if (l.contains("id") && l["id"].is_number_unsigned()) found = l["id"].get<std::uint64_t>();
                break;
              }
          if (!found) return fail_with(ForgeError::bad(fmt::format("unknown label {}", name)));
          ids.push_back(*found);
        }
        go = TRY(write(ctx, state, "PUT", fmt::format("{}/issues/{}/labels", base, n), Json{{"labels", ids}}));
      }
      if (go && milestone.change != Milestone::Change::Unchanged)
        TRY(write(ctx, state, "PATCH", fmt::format("{}/issues/{}", base, n), Json{{"milestone", id.value_or(0)}}));
      break;
    }
    default:
      return fail_with(unsupported());
  }
  auto detail = TRY(fetch_detail(state, ctx));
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
  auto labels = TRY(args::maybe<std::vector<std::string>>(call, "labels"));
  auto set = TRY(args::need<bool>(call, "setMilestone"));
  auto ms = TRY(args::maybe<std::string>(call, "milestone"));
  Milestone m;
  if (set) m = ms ? Milestone{Milestone::Change::Set, *ms} : Milestone{Milestone::Change::Cleared, {}};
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

}  // namespace kivo::forge::meta
