// The Gitea arms of a pull request's metadata: labels and milestone (through the issue of
// the same number), the choices offered for them, the issue search, reviewers and
// assignees and who may be chosen, creating a pull request, editing its text and the
// repository's default branch.
#include <fmt/format.h>

#include "forge/meta/issues.hpp"
#include "forge/meta/labels.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::gitea {

namespace {

using model::PrKey;
using OJson = nlohmann::ordered_json;

// Compares names ignoring case for ASCII letters only; all other bytes must match exactly. "Ann"
// equals "ann".
bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

// Gives nothing for a missing, negative or non-integer member, so labels_set can refuse a label
// without a usable id.
std::optional<std::uint64_t> unsigned_member(const Json& v, const char* name) {
  if (!v.is_object() || !v.contains(name)) return std::nullopt;
  const auto& x = v[name];
  if (x.is_number_unsigned()) return x.get<std::uint64_t>();
  if (x.is_number_integer() && x.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(x.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// An absent labels or milestone argument leaves that part alone. A present but empty label list is
// still sent, as an empty set, and a present milestone holding no value clears it by sending 0.
FResult<state_hosts::Write> Gitea::labels_set(const PrKey& key, const std::optional<std::vector<std::string>>& labels,
                                        const std::optional<std::optional<std::string>>& milestone) const {
  auto repo = TRY(repo_url(key));
  state_hosts::Write last;
  if (labels) {
    auto known = TRY(http->get_json(repo + "/labels?limit=100", *auth));
    // Labels are sent by id, so each name is looked up in the repository's labels by exact,
    // case-sensitive match. All names are resolved before the write, so one unknown name changes
    // nothing.
    Json ids = Json::array();
    for (const auto& name : *labels) {
      std::optional<std::uint64_t> id;
      bool matched = false;
      if (known.is_array())
        for (const auto& l : known)
          if (l.is_object() && l.contains("name") && l["name"].is_string() && l["name"].get<std::string>() == name) {
            id = unsigned_member(l, "id");
            matched = true;
            break;
          }
      if (!matched || !id) return fail_with(ForgeError::bad(fmt::format("unknown label {}", name)));
      ids.push_back(*id);
    }
    last = TRY(state_hosts::send_write(*http, *auth, "PUT", fmt::format("{}/issues/{}/labels", repo, key.number), Json{{"labels", ids}}));
    // An unconfirmed label write is returned as it is, and the milestone is not attempted after
    // it.
    if (!last.confirmed()) return last;
  }
  if (!milestone) return last;
  // The id is read once the labels are written: a bad one is refused with them in place.
  std::uint64_t to = 0;
  if (*milestone) to = TRY(meta::milestone_id(**milestone));
  return state_hosts::send_write(*http, *auth, "PATCH", fmt::format("{}/issues/{}", repo, key.number), Json{{"milestone", to}});
}

FResult<meta::LabelOptions> Gitea::label_options(const PrKey& key) const {
  auto repo = TRY(repo_url(key));
  // Failing to read the labels or the open milestones fails the whole call, because they are the
  // choices being offered.
  auto labels = TRY(http->get_json(repo + "/labels?limit=100", *auth));
  auto milestones = TRY(http->get_json(repo + "/milestones?state=open&limit=100", *auth));
  meta::LabelOptions out;
  if (labels.is_array())
    for (const auto& l : labels) out.labels.push_back(meta::label_of(l));
  out.milestones = meta::milestones(milestones, "id");
  // The pull request's own milestone is a nicety: when it cannot be read the menu still opens.
  if (auto issue = http->get_json(fmt::format("{}/issues/{}", repo, key.number), *auth)) out.current = meta::milestone_of(*issue, "id");
  return out;
}

FResult<std::vector<meta::IssueRef>> Gitea::issue_search(const PrKey& key, std::string_view query) const {
  auto repo = TRY(repo_url(key));
  auto address = repo + "/issues";
  // The address is checked before the query is added. Leading # signs are then stripped, so "#12"
  // searches for "12".
  if (!url::parse(address)) return fail_with(ForgeError::bad("invalid url"));
  while (query.starts_with("#")) query.remove_prefix(1);
  auto answer = TRY(http->get_json(
      fmt::format("{}?q={}&type=all&state=all&limit=10", address, url::form_urlencode(query)), *auth));
  std::vector<meta::IssueRef> out;
  // An answer that is not an array gives an empty result, and entries issue_ref_gitea does not
  // accept are skipped.
  if (answer.is_array())
    for (const auto& i : answer)
      if (auto r = meta::issue_ref_gitea(i)) out.push_back(std::move(*r));
  return out;
}

// Returns the outcome of adding and of removing as a pair. Reviewers take one request for each;
// assignees are replaced as a whole by a single request, so both halves carry the same outcome.
std::pair<FResult<state_hosts::Write>, FResult<state_hosts::Write>> Gitea::people_change(const PrKey& key, bool reviewers,
                                                                             const std::vector<std::string>& add,
                                                                             const std::vector<std::string>& remove,
                                                                             const model::PrDetail& current) const {
  auto base = pr_url(key);
  // Without an address nothing can be sent, so both halves report the same error.
  if (!base) return {fail_with(base.error()), fail_with(base.error())};
  if (!reviewers) {
    std::vector<std::string> list;
    auto in = [](const std::vector<std::string>& l, std::string_view x) {
      for (const auto& y : l)
        if (same_ascii(x, y)) return true;
      return false;
    };
    // Builds the full new list from the current assignees, ignoring case. With ann and bob
    // assigned, removing "Bob" and adding "Ann" and "cy" sends ann and cy. A login in both add and
    // remove ends up assigned, since additions come last.
    for (const auto& a : current.assignees)
      if (!in(remove, a.login)) list.push_back(a.login);
    for (const auto& a : add)
      if (!in(list, a)) list.push_back(a);
    auto outcome = state_hosts::send_write(*http, *auth, "PATCH", *base, Json{{"assignees", list}});
    return {outcome, outcome};
  }
  // Both start as empty writes, which is what an empty add or remove list returns. The removal is
  // sent even when the addition failed, so one half can succeed without the other.
  FResult<state_hosts::Write> added = state_hosts::Write{}, removed = state_hosts::Write{};
  if (!add.empty()) added = state_hosts::send_write(*http, *auth, "POST", *base + "/requested_reviewers", Json{{"reviewers", add}});
  if (!remove.empty()) removed = state_hosts::send_write(*http, *auth, "DELETE", *base + "/requested_reviewers", Json{{"reviewers", remove}});
  return {added, removed};
}

// Asks the repository who may be chosen, not the pull request, so the result can include people
// already chosen.
FResult<std::vector<model::User>> Gitea::people_candidates(const PrKey& key, bool reviewers) const {
  auto repo = TRY(repo_url(key));
  auto answer = TRY(http->get_json(fmt::format("{}/{}", repo, reviewers ? "reviewers" : "assignees"), *auth));
  std::vector<model::User> out;
  if (answer.is_array())
    for (const auto& u : answer) {
      model::User user{st(u, "/login"), std::nullopt};
      // An empty avatar address leaves the field unset instead of storing an empty string.
      if (auto a = st(u, "/avatar_url"); !a.empty()) user.avatar_url = a;
      out.push_back(std::move(user));
    }
  return out;
}

// Every failure, from a project name that does not parse to a missing branch name, gives no value,
// so the caller cannot tell the causes apart.
std::optional<std::string> Gitea::default_branch(std::string_view project) const {
  auto key = model::PrKey::parse(fmt::format("{}/{}#1", host, project));
  if (!key) return std::nullopt;
  auto repo = repo_url(*key);
  if (!repo) return std::nullopt;
  // Goes through the cached read, unlike the label and people requests above.
  auto answer = http->get_json_cached(*repo, *auth);
  if (!answer) return std::nullopt;
  auto branch = st(*answer, "/default_branch");
  if (branch.empty()) return std::nullopt;
  return branch;
}

}  // namespace kivo::forge::gitea
