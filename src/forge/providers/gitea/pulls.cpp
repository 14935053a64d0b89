// Gitea pull requests in the provider-neutral model: the detail, the change probe and the
// reviews that give its reviewers and review decision.
#include <fmt/format.h>

#include "forge/model/caps.hpp"
#include "forge/pr/since.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "platform/json/view.hpp"

namespace kivo::forge::gitea {

namespace {

using model::PrKey;

// A missing member, a null or the string "true" all read as false. The contains test has to come
// before the lookup, because operator[] on a const Json must not be given an absent key.
bool is_true(const Json& v, const char* name) {
  return v.is_object() && v.contains(name) && v[name].is_boolean() && v[name].get<bool>();
}

model::User member_user(const Json& v, const char* name) {
  if (v.is_object() && v.contains(name)) return user_of(v[name]);
  return model::User{};
}

}  // namespace

// A cut-off list is an error, not a partial result: the newest review decides a reviewer's state,
// so reviewers_of could take an old verdict for the current one.
FResult<std::vector<Json>> Gitea::reviews(const PrKey& key) const {
  auto base = TRY(pr_url(key));
  auto paged = TRY(http->get_paged(base + "/reviews?limit=50", *auth));
  if (paged.truncated) return fail_with(ForgeError::network("this pull request has too many reviews to read completely"));
  return std::move(paged.items);
}

std::pair<std::vector<model::Reviewer>, std::optional<std::string>> reviewers_of(const Json& pull,
                                                                                 const std::vector<Json>& reviews) {
  struct Latest {
    std::uint64_t id;
    std::string state;
    model::User user;
  };
  // Keyed by login, so a user has one entry and the reviewers come out in login order, whatever
  // order the reviews arrived in.
  std::map<std::string, Latest> latest;
  for (const auto& r : reviews) {
    auto state = st(r, "/state");
    if (state == "REQUEST_REVIEW" || state == "PENDING") continue;
    if (is_true(r, "dismissed")) continue;
    auto user = member_user(r, "user");
    auto id = num(r, "/id");
    auto it = latest.find(user.login);
    // The highest id wins whatever the list's order: with APPROVED as id 7 and REQUEST_CHANGES as
    // id 9, the entry ends as REQUEST_CHANGES even when 9 comes first, since 9 >= 7 skips the
    // older one.
    if (it != latest.end() && it->second.id >= id) continue;
    // A copy, because the key and the user are both moved into the same call; taking the key from
    // user.login there could read a string already moved away.
    auto login = user.login;
    latest.insert_or_assign(std::move(login), Latest{id, std::move(state), std::move(user)});
  }
  std::vector<model::Reviewer> out;
  for (auto& [login, l] : latest) {
    std::string word = l.state == "REQUEST_CHANGES" ? "changesRequested" : l.state == "APPROVED" ? "approved" : "commented";
    out.push_back({std::move(l.user), std::move(word)});
  }
  if (pull.is_object() && pull.contains("requested_reviewers") && pull["requested_reviewers"].is_array()) {
    for (const auto& r : pull["requested_reviewers"]) {
      auto u = user_of(r);
      bool known = false;
      // Someone who has already reviewed keeps the word from that review; asking again adds no
      // second entry.
      for (const auto& x : out) known = known || x.user.login == u.login;
      if (!known) out.push_back({std::move(u), "pending"});
    }
  }
  auto any = [&](std::string_view s) {
    for (const auto& x : out)
      if (x.state == s) return true;
    return false;
  };
  // One request for changes outweighs approvals, and an approval outweighs a pending request:
  // approved plus pending gives approved. With comments alone, or nobody listed, the decision
  // stays empty. It has to be worked out before out is moved into the result, because the lambda
  // reads out by reference.
  std::optional<std::string> decision;
  if (any("changesRequested")) decision = "changesRequested";
  else if (any("approved")) decision = "approved";
  else if (any("pending")) decision = "reviewRequired";
  return {std::move(out), std::move(decision)};
}

// The pull request and its repository are required, and a failure of either ends the call; reviews
// and checks are optional and fall back to an empty list and "none".
FResult<model::PrDetail> Gitea::detail(const PrKey& key, std::string_view me) const {
  auto url = TRY(pr_url(key));
  auto pull = TRY(http->get_json_cached(url, *auth));
  auto repo_address = TRY(repo_url(key));
  auto repo = TRY(http->get_json_cached(repo_address, *auth));
  // The pull request still opens when its reviews cannot be read, over the review cap too:
  // it then shows only the reviewers still asked for.
  auto list = reviews(key);
  std::vector<Json> found;
  if (list) found = std::move(*list);
  auto [reviewers, decision] = reviewers_of(pull, found);

  model::PrDetail d;
  auto& s = d.summary;
  s.key = fmt::format("{}/{}#{}", key.host, key.project, key.number);
  s.account_id = std::string(account_id);
  s.host = std::string(host);
  s.project = key.project;
  s.number = key.number;
  s.title = st(pull, "/title");
  s.url = st(pull, "/html_url");
  s.author = member_user(pull, "user");
  s.draft = is_true(pull, "draft") || wip_title(s.title);
  // Merged is tested before closed, so a pull request that carries both still reads as merged.
  if (is_true(pull, "merged")) s.state = "merged";
  else if (st(pull, "/state") == "closed") s.state = "closed";
  else s.state = "open";
  s.updated_at = st(pull, "/updated_at");
  s.created_at = st(pull, "/created_at");
  s.review_decision = decision;
  s.checks = "none";
  if (s.state == "open")
    if (auto c = checks(key)) s.checks = c->rollup;
  s.comments = num(pull, "/comments");
  s.head_ref = head_branch(pull);
  s.base_ref = st(pull, "/base/ref");
  s.head_sha = opt(pull, "/head/sha");

  d.body = st(pull, "/body");
  auto merge_base = st(pull, "/merge_base");
  d.base_sha = merge_base.empty() ? st(pull, "/base/sha") : merge_base;
  d.head_sha = st(pull, "/head/sha");
  d.head_repo = opt(pull, "/head/repo/full_name");
  d.reviewers = std::move(reviewers);
  if (pull.is_object() && pull.contains("assignees") && pull["assignees"].is_array())
    for (const auto& a : pull["assignees"]) d.assignees.push_back(user_of(a));
  if (pull.is_object() && pull.contains("labels") && pull["labels"].is_array()) {
    for (const auto& l : pull["labels"]) {
      model::PrLabel label{st(l, "/name"), std::nullopt};
      if (auto c = opt(l, "/color")) {
        // Leading hash signs are dropped: "#ff0000" becomes "ff0000", and a value of hash signs
        // alone becomes an empty colour.
        auto first = c->find_first_not_of('#');
        label.color = first == std::string::npos ? std::string() : c->substr(first);
      }
      d.labels.push_back(std::move(label));
    }
  }
  // The mergeable flag is looked at first, so a draft whose flag is true is clean; blocked is for
  // a draft whose flag is false or absent.
  if (s.state == "open") d.mergeable = is_true(pull, "mergeable") ? "clean" : s.draft ? "blocked" : "conflicts";
  else d.mergeable = "unknown";
  bool mine = s.author.login == me;
  bool push = repo.is_object() && repo.contains(Json::json_pointer("/permissions/push")) &&
              repo.at(Json::json_pointer("/permissions/push")).is_boolean() &&
              repo.at(Json::json_pointer("/permissions/push")).get<bool>();
  d.viewer.can_comment = true;
  d.viewer.is_author = mine;
  d.viewer.can_approve = !mine;
  d.viewer.can_merge = push;
  d.viewer.can_update = mine || push;
  d.capabilities = model::Capabilities::for_account(model::ForgeKind::Gitea, features ? *features : std::vector<std::string>{});
  auto head_repo = opt(pull, "/head/repo/full_name");
  auto base_repo = opt(pull, "/base/repo/full_name");
  // Unknown counts as cross-repo: both names must be present and equal, so a head without a
  // repository name gives true.
  d.cross_repo = !(head_repo && base_repo && *head_repo == *base_repo);
  return d;
}

// Without a marker the question is whether the conditional request brought a new answer. With one,
// the body is compared with the caller's values even when it came from the cache, since an
// unchanged answer says nothing about how old the marker is.
FResult<bool> Gitea::changed(const PrKey& key, const std::optional<std::pair<std::string, std::string>>& since) const {
  auto url = TRY(pr_url(key));
  auto answer = TRY(http->get_cond(url, *auth));
  if (!since) return answer.kind == http::ConditionalKind::Fresh;
  std::string text = answer.kind == http::ConditionalKind::Fresh ? std::move(answer.response.text)
                                                                 : std::move(answer.cached_body);
  auto body = kivo::json::Doc::parse(std::move(text));
  if (!body) return fail_with(ForgeError::network(fmt::format("unexpected response: {}", body.error())));
  ci::Since marker{since->first, since->second};
  return marker.differs(body->root(), "/updated_at", "/head/sha");
}

FResult<state_hosts::Write> Gitea::rerequest(const PrKey& key, std::string_view login) const {
  auto url = TRY(pr_url(key));
  return state_hosts::send_write(*http, *auth, "POST", url + "/requested_reviewers", Json{{"reviewers", Json::array({login})}});
}

}  // namespace kivo::forge::gitea
