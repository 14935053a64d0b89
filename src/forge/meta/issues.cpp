/*
 * Turns the text typed after "#" into a JSON array of matching issues and pull requests.
 * pr_issue_search checks the arguments, builds the pull request's context and hands the trimmed
 * text to the dispatcher, which reaches the search of the host in question. The GitHub and GitLab
 * searches let number_query choose between a lookup by number and a title search, then pass what
 * comes back through an issue_ref function that brings it to one common shape. Items without a
 * usable number are dropped on the way.
 */
#include "forge/meta/issues.hpp"

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/inbox/inbox.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "git/runner.hpp"
#include "platform/shell/args.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::meta {

namespace {

using Json = nlohmann::json;
using model::ForgeKind;

// A missing path and a value that is not a string both give "". The contains test has to come
// first, because operator[] on a const value must not be used for a missing key.
std::string text_at(const Json& v, const char* pointer) {
  auto p = Json::json_pointer(pointer);
  return v.contains(p) && v[p].is_string() ? v[p].get<std::string>() : std::string();
}

bool present(const Json& v, const char* key) { return v.contains(key) && !v[key].is_null(); }

// Takes a non-negative integer; -3, 1.5 and the string "12" give nothing.
std::optional<std::uint64_t> number_of(const Json& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_number_unsigned()) return std::nullopt;
  return v[key].get<std::uint64_t>();
}

// Name=value pairs, each form-encoded, after "?".
std::string query(std::initializer_list<std::pair<std::string_view, std::string>> pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += fmt::format("{}{}={}", out.empty() ? "?" : "&", inbox::form_encode(k), inbox::form_encode(v));
  return out;
}

// The search address as sent; one the URL reader cannot read is refused before any request.
FResult<std::string> address(std::string text) {
  if (!url::parse(text)) return fail_with(ForgeError::bad("invalid url"));
  return text;
}

}  // namespace

FResult<std::vector<IssueRef>> github_issues(const github::GitHub& f, const model::PrKey& key, const std::string& trimmed) {
  std::vector<IssueRef> hits;
  auto number = number_query(trimmed);
  auto base = TRY(accounts::api_base(ForgeKind::GitHub, f.host));
  // "#12" is sent as "repo:owner/name 12", while "crash" becomes "repo:owner/name crash in:title".
  auto term = number ? *number : fmt::format("{} in:title", trimmed);
  auto answer = TRY(f.client->get_json(
      TRY(address(base + "/search/issues" +
                  query({{"q", fmt::format("repo:{} {}", key.project, term)}, {"per_page", "10"}, {"sort", "updated"}}))),
      *f.auth));
  // An answer without an items array counts as no hits, not as an error.
  if (answer.is_object() && answer.contains("items") && answer["items"].is_array())
    for (const auto& item : answer["items"])
      if (auto r = issue_ref_github(item)) hits.push_back(std::move(*r));
  return hits;
}

FResult<std::vector<IssueRef>> gitlab_issues(const gitlab::GitLab& gl, const model::PrKey& key, const std::string& trimmed) {
  std::vector<IssueRef> hits;
  auto number = number_query(trimmed);
  auto base = TRY(gl.project_url(key));
  // Issues and merge requests are separate lists in GitLab, so two requests are made and issues
  // come first in the result. If either request fails, the whole search fails.
  for (auto [kind, is_pr] : {std::pair{"issues", false}, std::pair{"merge_requests", true}}) {
    std::string q = number ? query({{"iids[]", *number}, {"per_page", "6"}, {"order_by", "updated_at"}})
                           : query({{"search", trimmed}, {"in", "title"}, {"per_page", "6"}, {"order_by", "updated_at"}});
    auto answer = TRY(gl.http->get_json(TRY(address(fmt::format("{}/{}{}", base, kind, q))), *gl.auth));
    if (answer.is_array())
      for (const auto& item : answer)
        if (auto r = issue_ref_gitlab(item, is_pr)) hits.push_back(std::move(*r));
  }
  return hits;
}

FResult<std::vector<IssueRef>> gitea_issues(const gitea::Gitea& gt, const model::PrKey& key, const std::string& trimmed) {
  return gt.issue_search(key, trimmed);
}


bool valid_text(std::string_view text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // The control characters U+0080 to U+009F are the byte pairs C2 80 to C2 9F in UTF-8. C2 A0,
    // the no-break space, passes.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return false;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "é" is C3 A9 and adds
    // one.
    chars += (c & 0xC0) != 0x80;
  }
  return chars <= max && !git::trim(text).empty();
}

// Leading "#" signs are dropped, so "##12" gives "12", while "#" alone and "12a" give nothing. The
// digits stay text, so a long number cannot overflow here.
std::optional<std::string> number_query(std::string_view trimmed) {
  while (trimmed.starts_with('#')) trimmed.remove_prefix(1);
  if (trimmed.empty()) return std::nullopt;
  for (char c : trimmed)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(trimmed);
}

std::optional<IssueRef> issue_ref_github(const Json& item) {
  auto n = number_of(item, "number");
  if (!n) return std::nullopt;
  // GitHub reports a merged pull request as closed, so merged_at is what tells the two apart.
  bool merged = item.contains(Json::json_pointer("/pull_request/merged_at")) && !item[Json::json_pointer("/pull_request/merged_at")].is_null();
  return IssueRef{*n, text_at(item, "/title"), merged ? "merged" : text_at(item, "/state"), present(item, "pull_request")};
}

std::optional<IssueRef> issue_ref_gitea(const Json& item) {
  auto n = number_of(item, "number");
  if (!n) return std::nullopt;
  return IssueRef{*n, text_at(item, "/title"), text_at(item, "/state"), present(item, "pull_request")};
}

// The item does not say which list it came from, so the caller passes is_pr. "opened" becomes
// "open" to match the other hosts' word.
std::optional<IssueRef> issue_ref_gitlab(const Json& item, bool is_pr) {
  auto n = number_of(item, "iid");
  if (!n) return std::nullopt;
  auto state = text_at(item, "/state");
  if (state == "opened") state = "open";
  return IssueRef{*n, text_at(item, "/title"), std::move(state), is_pr};
}

Result<std::string> pr_issue_search(const shell::Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto q = TRY(args::need<std::string>(call, "query"));
  // Unusable text, such as blanks, answers an empty list before any context is built.
  if (!valid_text(q, 100)) return std::string("[]");
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  auto forge = ctx->forge(*state);
  auto hits = dispatch::op::issues(forge, ctx->key, git::trim(q));
  // The outcome is noted on success and on failure alike, so this stays ahead of the early return.
  note(*ctx, hits ? nullptr : &hits.error());
  if (!hits) return fail(hits.error().to_string());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& h : *hits) out.push_back({{"number", h.number}, {"title", h.title}, {"state", h.state}, {"isPr", h.is_pr}});
  return out.dump();
}

}  // namespace kivo::forge::meta

namespace kivo::forge::dispatch {

// Hosts without an issue search offer no hits rather than a refusal: the menu stays empty.
FResult<std::vector<meta::IssueRef>> Refusals::no_issues() {
  return std::vector<meta::IssueRef>{};
}

}  // namespace kivo::forge::dispatch
