// Gitea pull-request lists: one repository's page (its open rows' check states read at
// once, each through the entity-tag cache) and the user's inbox across repositories.
#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/lists.hpp"
#include "forge/inbox/made.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::gitea {

namespace {

using model::PrKey;

// Both the limit sent with each list request and the row count that marks a page as full, so the
// two must stay equal for paging to work.
constexpr std::size_t kPageSize = 25;
// The highest page a cursor is given for. With 25 rows a page, a list reaches at most 500 rows.
constexpr std::uint32_t kLastPage = 20;
// Caps how many repositories the inbox asks for branch details. Rows from later repositories still
// appear, without head and base branches.
constexpr std::size_t kInboxRepos = 10;

// Reads an optional boolean by JSON pointer. A missing value, a value of another type or a pointer
// that throws all count as false.
bool flag(const Json& v, std::string_view pointer) {
  try {
    auto p = Json::json_pointer(std::string(pointer));
    return v.contains(p) && v.at(p).is_boolean() && v.at(p).get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

// Accepts both unsigned and signed integers as long as they are not negative. Strings, fractions
// and negative numbers give nothing, and summary_of then drops the row.
std::optional<std::uint64_t> number_of(const Json& v) {
  if (!v.is_object() || !v.contains("number")) return std::nullopt;
  const auto& n = v["number"];
  if (n.is_number_unsigned()) return n.get<std::uint64_t>();
  if (n.is_number_integer() && n.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(n.get<std::int64_t>());
  return std::nullopt;
}

// Shared by map_pull and map_issue, whose JSON keeps the project name and the merged and draft
// flags in different places; the callers pass those in. Head and base are left for map_pull to
// fill.
std::optional<model::PrSummary> summary_of(const Json& v, std::string_view project_ptr, std::string_view host,
                                           std::string_view account_id, bool merged, bool draft) {
  auto project = opt(v, project_ptr);
  auto number = number_of(v);
  if (!project || !number) return std::nullopt;
  model::PrSummary s;
  s.key = fmt::format("{}/{}#{}", host, *project, *number);
  // A row is opened again by its key: one the key reader refuses (a project name or
  // number no host gives) is no row.
  if (!model::PrKey::parse(s.key)) return std::nullopt;
  s.account_id = std::string(account_id);
  s.host = std::string(host);
  s.project = *project;
  s.number = *number;
  s.title = st(v, "/title");
  s.url = st(v, "/html_url");
  s.author = v.contains("user") ? user_of(v["user"]) : model::User{};
  s.draft = draft || wip_title(s.title);
  // Merged is tested first because a merged pull request also reports its state as closed. Any
  // state other than "closed" reads as "open".
  s.state = merged ? "merged" : st(v, "/state") == "closed" ? "closed" : "open";
  s.updated_at = st(v, "/updated_at");
  s.created_at = st(v, "/created_at");
  s.checks = "none";
  s.comments = num(v, "/comments");
  return s;
}

// The page number a cursor names, read as every list reads it.
FResult<std::uint32_t> page_of(const std::optional<std::string>& cursor) { return lists::page_of(cursor); }

std::string form(std::string_view s) { return url::form_urlencode(s); }

}  // namespace

// Adds the branches and head commit that a pull object carries. An empty sha leaves head_sha
// unset, which is how list knows there is no commit to read checks for.
std::optional<model::PrSummary> map_pull(const Json& v, std::string_view host, std::string_view account_id) {
  auto s = summary_of(v, "/base/repo/full_name", host, account_id, flag(v, "/merged"), flag(v, "/draft"));
  if (!s) return s;
  s->head_ref = head_branch(v);
  s->base_ref = st(v, "/base/ref");
  if (auto head = st(v, "/head/sha"); !head.empty()) s->head_sha = std::move(head);
  return s;
}

// An issue object gives no branches or head commit here, so these rows have no head_sha until
// inbox copies one in from a repository's pull list.
std::optional<model::PrSummary> map_issue(const Json& v, std::string_view host, std::string_view account_id) {
  return summary_of(v, "/repository/full_name", host, account_id, flag(v, "/pull_request/merged"),
                    flag(v, "/pull_request/draft"));
}

FResult<ListPage> Gitea::list(const ListRequest& request) const {
  auto page = TRY(page_of(request.cursor));
  // The number 1 only completes a key that the parser accepts; what is being checked is the
  // project name.
  auto parsed = model::PrKey::parse(fmt::format("{}/{}#1", host, request.project));
  if (!parsed) return fail_with(ForgeError::bad("invalid project"));
  auto repo = TRY(repo_url(*parsed));
  auto query = std::string(kivo::text::trim(request.query));
  // The pulls address is used for plain listing; a text query or an author switches to the issues
  // address, whose rows need map_issue instead of map_pull.
  bool search = !query.empty() || request.author.has_value();
  // Merged pull requests are asked for as closed ones, and the loop below keeps those whose mapped
  // state is "merged". Asking for "closed" likewise drops the merged rows.
  std::string word = request.state == "merged" ? "closed" : request.state;
  std::string address = repo + (search ? "/issues" : "/pulls");
  if (!url::parse(address)) return fail_with(ForgeError::bad("invalid project"));
  if (search) {
    address += fmt::format("?type=pulls&state={}&limit={}&page={}", form(word), kPageSize, page);
    if (!query.empty()) address += "&q=" + form(query);
    if (request.author) address += "&created_by=" + form(*request.author);
  } else {
    address += fmt::format("?state={}&limit={}&page={}", form(word), kPageSize, page);
  }
  auto answer = TRY(http->get_json(address, *auth));
  ListPage out;
  out.query_syntax = "text";
  out.author_filter = "login";
  // Counts rows before filtering, since paging depends on what the server returned and not on what
  // was kept.
  std::size_t rows = answer.is_array() ? answer.size() : 0;
  if (answer.is_array()) {
    for (const auto& item : answer) {
      auto s = search ? map_issue(item, host, account_id) : map_pull(item, host, account_id);
      if (!s) continue;
      if (request.state != "all" && s->state != request.state) continue;
      out.items.push_back(std::move(*s));
    }
  }
  if (!search) {
    // Every open row's check state at once; each read is conditional on its kept entity tag.
    std::vector<http::Call> calls;
    // calls, rows_of and kept grow together: index k in each one belongs to the same request.
    // rows_of leads back to the row in out.items, as rows that are not open or have no head commit
    // send no request.
    std::vector<std::size_t> rows_of;
    std::vector<std::optional<http::EtagCache::Entry>> kept;
    for (std::size_t i = 0; i < out.items.size(); ++i) {
      const auto& s = out.items[i];
      if (s.state != "open" || !s.head_sha) continue;
      http::Call c;
      c.url = fmt::format("{}/commits/{}/status?page=1&limit=50", repo, enc(*s.head_sha));
      c.auth = auth;
      // The cache key pairs the account's auth id with the address, so one account's kept answer
      // is not served to another.
      auto entry = http->with_etags([&](http::EtagCache& e) { return e.get({auth->id, c.url}); });
      if (entry) c.headers.emplace_back("if-none-match", entry->etag);
      kept.push_back(std::move(entry));
      calls.push_back(std::move(c));
      rows_of.push_back(i);
    }
    // A failed check read does not fail the list: its row keeps the "none" set by summary_of.
    auto answers = http->send_all(calls, std::max<std::size_t>(calls.size(), 1));
    for (std::size_t k = 0; k < answers.size(); ++k) {
      auto& s = out.items[rows_of[k]];
      auto& a = answers[k];
      if (!a) continue;
      std::string body;
      // A 304 has no body of its own, so the kept one is used. Any other answer in the 200 range
      // replaces the kept entry if it brings a non-empty entity tag.
      if (a->status == 304 && kept[k]) {
        body = kept[k]->body;
      } else if (a->status >= 200 && a->status < 300) {
        body = a->text;
        if (auto etag = a->header("etag"); etag && !etag->empty())
          http->with_etags([&](http::EtagCache& e) { e.put({auth->id, calls[k].url}, *etag, body); });
      } else {
        continue;
      }
      auto j = kivo::json::parse_or_discarded(body);
      if (!j.is_discarded()) s.checks = map_checks(host, *s.head_sha, j).rollup;
    }
  }
  // A full page suggests more rows. If page 3 returns 25 rows and the filter keeps 4, next is
  // still "4"; page 20 gives no next however full it is.
  if (rows >= kPageSize && page <= kLastPage - 1) out.next = std::to_string(page + 1);
  return out;
}

FResult<std::vector<InboxSection>> Gitea::inbox(const std::optional<std::vector<std::string>>& projects) const {
  auto base = TRY(accounts::api_base(model::ForgeKind::Gitea, host));
  auto review = TRY(http->get_json_kept(base + "/repos/issues/search?type=pulls&state=open&review_requested=true&limit=50", *auth));
  auto mine = TRY(http->get_json_kept(base + "/repos/issues/search?type=pulls&state=open&created=true&limit=50", *auth));
  // Searches answered unchanged give the sections and repositories sorted from them before,
  // so the repositories' lists are asked for at once; those unchanged too give the whole
  // answer as it was.
  using Placed = std::pair<std::vector<InboxSection>, std::vector<std::string>>;
  // Never destroyed, as the inbox's reader threads may still run while the process ends.
  static auto& placed_from = *new inbox::MadeFrom<Placed>;
  static auto& made_from = *new inbox::MadeFrom<std::vector<InboxSection>>;
  // The sources an inbox answer is made from. It holds the two searches when placed_from is
  // consulted and gains each repository's list before made_from is, so additions must stay between
  // the two lookups.
  std::vector<inbox::Source> from{review, mine};
  // Host and project filter are part of the key, because the same search answers give different
  // sections under another filter.
  auto extra = inbox::words_key({host, inbox::filter_key(projects)});
  auto placed = placed_from.find(account_id, from, extra);
  if (!placed) {
    placed.emplace();
    auto& sections = placed->first;
    // The order matters: place picks sections by index, 0 for review requests, 3 for the user's
    // own and 4 for the user's own drafts. "returned" and "approved" stay empty here.
    for (auto id : {"needsReview", "returned", "approved", "waiting", "drafts"}) sections.push_back({id, {}, 0});
    auto keep = [&](const model::PrSummary& s) {
      if (!projects) return true;
      return std::find(projects->begin(), projects->end(), s.project) != projects->end();
    };
    auto place = [&](const Json& answer, bool created) {
      if (!answer.is_array()) return;
      for (const auto& item : answer) {
        auto s = map_issue(item, host, account_id);
        if (!s || !keep(*s)) continue;
        auto& section = !created ? sections[0] : s->draft ? sections[4] : sections[3];
        section.items.push_back(std::move(*s));
        ++section.total;
      }
    };
    place(*review, false);
    place(*mine, true);
    auto& repos = placed->second;
    // Collects each project once, in section order, so repositories with review requests come
    // first under the kInboxRepos cap.
    for (const auto& sec : sections)
      for (const auto& s : sec.items)
        if (std::find(repos.begin(), repos.end(), s.project) == repos.end()) repos.push_back(s.project);
    placed_from.keep(account_id, from, extra, *placed);
  }
  auto& [sections, repos] = *placed;
  std::vector<std::shared_ptr<const Json>> lists;
  bool whole = true;  // every repository's list came
  for (std::size_t i = 0; i < repos.size() && i < kInboxRepos; ++i) {
    auto key = model::PrKey::parse(fmt::format("{}/{}#1", host, repos[i]));
    if (!key) continue;
    auto repo = repo_url(*key);
    if (!repo) continue;
    auto pulls = http->get_json_kept(*repo + "/pulls?state=open&limit=50", *auth);
    if (!pulls || !(*pulls)->is_array()) {
      // One failed list does not fail the inbox, but the result is then incomplete: it is neither
      // looked up in made_from nor kept there, and the next call builds it again.
      whole = false;
      continue;
    }
    lists.push_back(*pulls);
    from.emplace_back(*pulls);
  }
  if (whole)
    if (auto kept = made_from.find(account_id, from, extra)) return std::move(*kept);
  // Indexes the pull lists by key, so each inbox row finds its branches and head commit with one
  // lookup. Rows with no match keep what map_issue gave them.
  std::map<std::string, model::PrSummary> known;
  for (const auto& list : lists)
    for (const auto& p : *list)
      if (auto s = map_pull(p, host, account_id)) known.insert_or_assign(s->key, std::move(*s));
  for (auto& sec : sections)
    for (auto& s : sec.items)
      if (auto it = known.find(s.key); it != known.end()) {
        s.head_ref = it->second.head_ref;
        s.base_ref = it->second.base_ref;
        s.head_sha = it->second.head_sha;
      }
  if (whole) made_from.keep(account_id, from, std::move(extra), sections);
  return std::move(sections);
}

}  // namespace kivo::forge::gitea
