/*
 * Implements the Data Center pull request operations: lists and inbox, details, diffs, comments,
 * reviews and state changes. Summaries are read by one template over two kinds of JSON reader, and
 * conversations are built from activity pages while those are being fetched. Writes depend on
 * fresh reads: comment edits send the version just read, and a verdict is checked against the head
 * commit before and after it is set. SubmitProgress carries what a retry must know, namely the
 * posted summary and, when an approval could not be settled, a marker that reconcile can act on.
 */
#include "forge/providers/bitbucket_dc/pulls.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "forge/diff/readers.hpp"
#include "forge/http/page_chain.hpp"
#include "forge/linediff/linediff.hpp"
#include "forge/model/caps.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/review/review.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

// The inbox keeps what it sorted of an unchanged dashboard page.
#include "forge/inbox/made.hpp"

namespace kivo::forge::bitbucket_dc {

namespace {

// member returns a reference to this when there is nothing to find, so it has to outlive every
// call.
const Json kNull;

// Lookups can be chained without checks, since a non-object or a missing key gives null. The
// reference is valid only as long as `v`.
const Json& member(const Json& v, std::string_view key) {
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

bool is_true(const Json& v, std::string_view key) {
  const auto& m = member(v, key);
  return m.is_boolean() && m.get<bool>();
}

// None for a missing value, a fraction or a negative number; callers choose their own default.
std::optional<std::uint64_t> unsigned_at(const Json& v, std::string_view key) {
  const auto& m = member(v, key);
  if (!m.is_number_unsigned()) return std::nullopt;
  return m.get<std::uint64_t>();
}

using review::norm_body;

// The placeholder takes the error of the failed withdrawal, in submit_review and in reconcile.
constexpr std::string_view kOffHead =
    "Your approval is on a head you didn't review — Withdraw it (submit again or on the code host). ({})";

}  // namespace

namespace {

// The few ways a pull request is read, over the JSON library's values and over a read
// document's alike, so that both readers follow the same rules: a list page read as a table
// costs no tree of values, and the dashboard pages of the inbox are read that way.
struct JsonRead {
  // Null stands for a missing value, so at() can be called on a missing parent and the readers
  // below answer with none, false or an empty text.
  const Json* v = nullptr;
  JsonRead at(std::string_view pointer) const { return {v ? bitbucket_dc::at(*v, pointer) : nullptr}; }
  bool exists() const { return v != nullptr; }
  std::optional<std::string> text() const {
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  // A whole number of zero or more.
  std::optional<std::uint64_t> count() const {
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    auto n = v->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  // A number the library read as unsigned, as an id is.
  std::optional<std::uint64_t> id() const {
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<std::uint64_t>();
  }
  bool is_true() const { return v && v->is_boolean() && v->get<bool>(); }
  // An empty JSON pointer names the value itself.
  std::string time() const { return v ? ms_time(*v, "") : std::string(); }
  template <typename F>
  void each(F&& f) const {
    if (v && v->is_array())
      for (const auto& e : *v) f(JsonRead{&e});
  }
};

struct DocRead {
  // Refers into a parsed document, which has to stay alive while this is used.
  kivo::json::Value v;
  DocRead at(std::string_view pointer) const { return {v.pointer(pointer)}; }
  bool exists() const { return v.exists(); }
  std::optional<std::string> text() const { return v.string(); }
  std::optional<std::uint64_t> count() const { return v.count(); }
  std::optional<std::uint64_t> id() const { return v.count(); }
  bool is_true() const { return v.is_true(); }
  std::string time() const { return ms_time(v); }
  template <typename F>
  void each(F&& f) const {
    for (auto e : v.elements()) f(DocRead{e});
  }
};

template <typename R>
std::string text_or_empty(const R& r) {
  return r.text().value_or("");
}

template <typename R>
model::User user_in(const R& user) {
  model::User u;
  if (auto slug = user.at("/slug").text()) u.login = *slug;
  else if (auto name = user.at("/name").text()) u.login = *name;
  else u.login = "ghost";
  return u;
}

template <typename R>
bool is_me_in(const R& user, std::string_view login) {
  // Without this an empty login would match a user that has neither slug nor name, as both read as
  // "".
  if (login.empty()) return false;
  auto low = kivo::text::ascii_lower(std::string(login));
  if (kivo::text::ascii_lower(text_or_empty(user.at("/slug"))) == low) return true;
  return kivo::text::ascii_lower(text_or_empty(user.at("/name"))) == low;
}

// Both map_summary overloads end here, so tree values and table values follow the same rules.
// There is no summary without a target repository, a valid project and an unsigned id; other
// missing fields fall back to a default or stay unset.
template <typename R>
std::optional<model::PrSummary> summary_of(const R& pr, std::string_view host, std::string_view account_id) {
  auto repo = pr.at("/toRef/repository");
  if (!repo.exists()) return std::nullopt;
  auto project = canonical_project(text_or_empty(repo.at("/project/key")), text_or_empty(repo.at("/slug")));
  if (!project) return std::nullopt;
  auto number = pr.at("/id").id();
  if (!number) return std::nullopt;
  model::PrSummary s;
  // Built from the canonical project, for example "host/PROJ/repo#12", so the same pull request
  // gets the same key wherever it is read.
  s.key = fmt::format("{}/{}#{}", host, *project, *number);
  // A row is opened again by its key: one the key reader refuses (a project name or
  // number no host gives) is no row.
  if (!model::PrKey::parse(s.key)) return std::nullopt;
  s.account_id = std::string(account_id);
  s.host = std::string(host);
  s.project = *project;
  s.number = *number;
  s.title = text_or_empty(pr.at("/title"));
  s.url = text_or_empty(pr.at("/links/self/0/href"));
  if (auto author = pr.at("/author/user"); author.exists()) s.author = user_in(author);
  s.draft = pr.at("/draft").is_true();
  auto state = text_or_empty(pr.at("/state"));
  // A state other than MERGED or DECLINED, a missing one included, counts as open.
  s.state = state == "MERGED" ? "merged" : state == "DECLINED" ? "closed" : "open";
  s.updated_at = pr.at("/updatedDate").time();
  s.created_at = pr.at("/createdDate").time();
  // One NEEDS_WORK outweighs any number of approvals: APPROVED with NEEDS_WORK gives
  // "changesRequested", while APPROVED with UNAPPROVED gives "approved". With no reviewers the
  // decision stays unset, which differs from "reviewRequired".
  bool any = false, work = false, approved = false;
  pr.at("/reviewers").each([&](const R& r) {
    any = true;
    auto st = text_or_empty(r.at("/status"));
    work = work || st == "NEEDS_WORK";
    approved = approved || st == "APPROVED";
  });
  if (any) s.review_decision = work ? "changesRequested" : approved ? "approved" : "reviewRequired";
  // A fixed value, as no build status is read for a summary.
  s.checks = "none";
  s.comments = pr.at("/properties/commentCount").count().value_or(0);
  s.head_ref = text_or_empty(pr.at("/fromRef/displayId"));
  s.base_ref = text_or_empty(pr.at("/toRef/displayId"));
  s.head_sha = pr.at("/fromRef/latestCommit").text();
  return s;
}

}  // namespace

std::optional<model::PrSummary> map_summary(const Json& pr, std::string_view host, std::string_view account_id) {
  return summary_of(JsonRead{&pr}, host, account_id);
}

std::optional<model::PrSummary> map_summary(kivo::json::Value pr, std::string_view host, std::string_view account_id) {
  return summary_of(DocRead{pr}, host, account_id);
}

// Reads one dashboard page for each role and sorts its rows into five sections. REVIEWER comes
// first, so a pull request found there is not listed again under AUTHOR.
FResult<bitbucket::Sections> inbox(const BitbucketDc& dc, const std::optional<std::vector<std::string>>& projects,
                                   std::string_view login) {
  auto api = TRY(dc.api());
  // The dashboard carries no entity tag; a page whose text is the one sorted before (after the
  // same pages before it) gives what it gave then, unread.
  struct Sorted {
    bitbucket::Sections sections;
    std::set<std::string> seen;
  };
  // Never destroyed, as the inbox's reader threads may still run while the process ends.
  static auto& made = *new std::array<inbox::MadeFrom<Sorted>, 2>;
  // The sorted result depends on the host, the login and the project filter as well as on the page
  // text, so all three are part of what a kept result is looked up by.
  auto extra = inbox::words_key({dc.host, login, inbox::filter_key(projects)});
  std::vector<inbox::Source> from;
  Sorted now;
  auto& [sections, seen] = now;
  // The order matters, because sections are addressed by index below: 0 for reviews to give, then
  // 1 to 4 for the user's own pull requests.
  for (auto id : {"needsReview", "returned", "approved", "waiting", "drafts"}) sections.push_back({id, {}, 0, false});
  for (std::string_view role : {"REVIEWER", "AUTHOR"}) {
    auto url = fmt::format("{}/dashboard/pull-requests?role={}&state=OPEN&limit=50", api, role);
    auto answer = TRY(dc.client->get(url, *dc.auth));
    // Has to come before `answer` is moved into pages_from.
    from.emplace_back(answer.text);
    // One slot per role: 0 for REVIEWER, 1 for AUTHOR. By the second round `from` holds both
    // pages, so the author result is reused only if the reviewer page is unchanged too.
    auto& kept = made[from.size() - 1];
    if (auto sorted = kept.find(dc.account_id, from, extra)) {
      // Replaces sections and seen keys together, the rows of earlier rounds included. The two
      // bindings name members of `now`, so they see the new content.
      now = std::move(*sorted);
      continue;
    }
    // A cap of one page limits each role to its first 50 rows; what lies beyond shows only as
    // `more`.
    auto page = TRY(dc.pages_from(std::move(answer), url, 1));
    for (auto v : page.values) {
      auto s = map_summary(v, dc.host, dc.account_id);
      if (!s) continue;
      if (projects) {
        auto low = kivo::text::ascii_lower(s->project);
        bool kept = std::any_of(projects->begin(), projects->end(),
                                [&](const std::string& p) { return kivo::text::ascii_lower(p) == low; });
        if (!kept) continue;
      }
      // Keys are recorded only for rows that were placed. One skipped below because of a verdict
      // can therefore still appear through the author page.
      if (seen.contains(s->key)) continue;
      std::size_t section = 0;
      if (role == "REVIEWER") {
        // The first reviewer entry that matches the login decides, even if a later one matches as
        // well.
        std::optional<DocRead> own;
        DocRead{v}.at("/reviewers").each([&](const DocRead& r) {
          if (!own && r.v.is_object() && r.at("/user").exists() && is_me_in(r.at("/user"), login)) own = r;
        });
        // A verdict already given leaves the pull request out.
        if (own && own->at("/status").text() != "UNAPPROVED") continue;
      } else {
        // Draft is tested first, so an approved draft is listed under drafts.
        section = s->draft                                   ? 4
                  : s->review_decision == "approved"         ? 2
                  : s->review_decision == "changesRequested" ? 1
                                                             : 3;
      }
      seen.insert(s->key);
      auto& into = sections[section];
      into.items.push_back(std::move(*s));
      into.total += 1;
      into.truncated = into.truncated || page.more;
    }
    // Keeps a copy of everything sorted so far, which is what a later hit in this slot restores.
    kept.keep(dc.account_id, from, extra, now);
  }
  return std::move(sections);
}

// Turns the login into the name that list sends as its author filter. An unknown user, or an
// answer without a name, falls back to the login itself, while other errors are passed on.
FResult<std::string> username(const BitbucketDc& dc, std::string_view login) {
  auto api = TRY(dc.api());
  auto answer = dc.client->get_json_cached(fmt::format("{}/users/{}", api, enc(login)), *dc.auth);
  if (!answer) {
    if (answer.error().kind == ForgeError::Kind::NotFound) return std::string(login);
    return fail_with(answer.error());
  }
  return opt_str(*answer, "/name").value_or(std::string(login));
}

FResult<std::vector<model::User>> people_candidates(const BitbucketDc& dc, bool reviewers, std::string_view query) {
  if (!reviewers) return fail_with(ForgeError::bad("not-supported: assignees are not available here"));
  auto api = TRY(dc.api());
  auto found = TRY(dc.paged(fmt::format("{}/users?filter={}&limit=25", api, enc(kivo::text::trim(query))), 1));
  std::vector<model::User> out;
  // A user without a type is kept: only an explicit "SERVICE" is filtered out.
  for (const auto& v : found.values)
    if (opt_str(v, "/type") != "SERVICE") out.push_back(user_of(v));
  return out;
}

FResult<bitbucket::ListPage> list(const BitbucketDc& dc, const bitbucket::ListRequest& request, std::string_view login) {
  auto page = TRY(bitbucket::page_of(request.cursor));
  // The "#1" only completes the key so that it can be parsed; repo_url uses the project and
  // ignores the number.
  auto parsed = model::PrKey::parse(fmt::format("{}/{}#1", dc.host, request.project));
  if (!parsed) return fail_with(ForgeError::bad("invalid project"));
  std::optional<std::string> name;
  if (request.author && request.author->me) name = TRY(username(dc, login));
  auto repo = TRY(dc.repo_url(*parsed));
  auto address = repo + "/pull-requests";
  if (!http::Origin::of(address)) return fail_with(ForgeError::bad("invalid project"));
  http::FormPairs query;
  const auto& state = request.state;
  query.emplace_back("state", state == "closed" ? "DECLINED" : state == "merged" ? "MERGED" : state == "all" ? "ALL" : "OPEN");
  query.emplace_back("order", "NEWEST");
  if (auto text = kivo::text::trim(request.query); !text.empty()) query.emplace_back("filterText", std::string(text));
  if (name) {
    query.emplace_back("role.1", "AUTHOR");
    query.emplace_back("username.1", *name);
  }
  query.emplace_back("limit", "25");
  // Page 1 starts at row 0 and page 3 at row 50. The factor must equal the limit above, or rows
  // would be skipped or repeated.
  query.emplace_back("start", std::to_string((page - 1) * 25));
  auto answer = TRY(dc.client->get_json(address + "?" + http::form_encode(query), *dc.auth));
  bitbucket::ListPage out;
  if (const auto& values = member(answer, "values"); values.is_array())
    for (const auto& v : values)
      if (auto s = map_summary(v, dc.host, dc.account_id)) out.items.push_back(std::move(*s));
  const auto& last = member(answer, "isLastPage");
  // The last cursor handed out is "20", so paging ends after 500 rows even if the server has more.
  if (last.is_boolean() && !last.get<bool>() && page <= 19) out.next = std::to_string(page + 1);
  return out;
}

FResult<model::PrDetail> detail(const BitbucketDc& dc, const model::PrKey& key, std::string_view login) {
  auto url = TRY(dc.pr_url(key));
  auto pr = TRY(dc.client->get_json_cached(url, *dc.auth));
  auto summary = map_summary(pr, dc.host, dc.account_id);
  if (!summary) return fail_with(ForgeError::network("unexpected pull request shape"));
  auto head = str(pr, "/fromRef/latestCommit");
  auto tip = str(pr, "/toRef/latestCommit");
  // The diff base is the merge base. The target branch's tip stands in when the server answers
  // "not found" or gives no id; any other failure ends the call, so a passing error does not
  // silently change the base.
  std::string base = tip;
  auto mb = dc.client->get_json(url + "/merge-base", *dc.auth);
  if (!mb && mb.error().kind != ForgeError::Kind::NotFound) return fail_with(mb.error());
  if (mb)
    if (auto id = opt_str(*mb, "/id")) base = *id;

  model::PrDetail d;
  d.summary = std::move(*summary);
  d.body = str(pr, "/description");
  d.base_sha = base;
  d.head_sha = head;
  const auto& reviewers = member(pr, "reviewers");
  if (reviewers.is_array())
    for (const auto& r : reviewers) {
      model::User u;
      if (r.is_object() && r.contains("user")) u = user_of(r["user"]);
      auto st = str(r, "/status");
      // The user's place in the list is kept even when the entry has no user; its status is still
      // mapped, with "pending" for anything but the two verdicts.
      d.reviewers.push_back({std::move(u), st == "APPROVED" ? "approved" : st == "NEEDS_WORK" ? "changesRequested" : "pending"});
    }
  auto author = at(pr, "/author/user");
  bool is_author = author && is_me(*author, login);
  auto from = at(pr, "/fromRef/repository");
  auto to = at(pr, "/toRef/repository");
  // A missing repository on either side counts as another repository. Two repositories that both
  // lack an id compare as 0 and 0, and so as the same one.
  d.cross_repo = !from || !to || opt_num(*from, "/id").value_or(0) != opt_num(*to, "/id").value_or(0);
  if (from) d.head_repo = repo_project(*from);
  d.mergeable = "unknown";
  bool service = dc.has_feature("service-account");
  d.viewer.can_comment = true;
  // Neither the author nor a service token may approve. Only the service token gets a reason text.
  d.viewer.can_approve = !is_author && !service;
  d.viewer.can_merge = false;
  d.viewer.is_author = is_author;
  d.viewer.can_update = true;
  if (service) d.viewer.approve_reason = "Not available for service tokens on this server";
  d.capabilities = model::Capabilities::for_kind(model::ForgeKind::BitbucketDc);
  return d;
}

// Without `since`, a fresh answer to the conditional request means changed. With it, the body is
// compared even if the server reports no change, because the cached body can be newer than the
// state the caller holds.
FResult<bool> changed(const BitbucketDc& dc, const model::PrKey& key, const std::optional<ci::Since>& since) {
  auto url = TRY(dc.pr_url(key));
  auto answer = TRY(dc.client->get_cond(url, *dc.auth));
  if (!since) return answer.kind == http::ConditionalKind::Fresh;
  const std::string& text = answer.kind == http::ConditionalKind::Fresh ? answer.response.text : answer.cached_body;
  auto read = kivo::json::parse_outside(text);
  if (!read) return fail_with(ForgeError::network(fmt::format("unexpected response: {}", read.error())));
  const auto& body = *read;
  // Either a different update time or a different head commit is enough.
  if (!ci::same_time(ms_time(body, "/updatedDate"), since->updated_at)) return true;
  return str(body, "/fromRef/latestCommit") != since->head_sha;
}

// Compares each changed file with the caller's marks, which map a path to the content key stored
// when the file was viewed.
FResult<std::vector<model::PrFile>> files(const BitbucketDc& dc, const model::PrKey& key,
                                          const std::map<std::string, std::string>& marks) {
  auto url = TRY(dc.pr_url(key));
  std::string head;
  // A failed read is tolerated: the list is still returned, with keys made from an empty head.
  if (auto pr = dc.client->get_json_cached(url, *dc.auth)) head = str(*pr, "/fromRef/latestCommit");
  // At most 20 pages of 500, so 10,000 files.
  auto changes = TRY(dc.paged(url + "/changes?limit=500", 20));
  std::vector<model::PrFile> out;
  out.reserve(changes.values.size());
  for (const auto& c : changes.values) {
    model::PrFile f;
    auto type = str(c, "/type");
    // COPY counts as added and gets no old path, since only "renamed" fills it in. Unknown types
    // become "modified".
    f.status = (type == "ADD" || type == "COPY") ? "added" : type == "MOVE" ? "renamed" : type == "DELETE" ? "deleted" : "modified";
    f.path = str(c, "/path/toString");
    if (f.status == "renamed") f.old_path = str(c, "/srcPath/toString");
    // The key covers path, status and head commit. A new head therefore changes the key of every
    // file, and those marked before turn into "changedSinceViewed", also where their own content
    // stayed the same.
    auto blob = gitlab::content_key(f.path, fmt::format("{}:{}", f.status, head));
    auto mark = marks.find(f.path);
    f.viewed = mark == marks.end() ? "unviewed" : mark->second == blob ? "viewed" : "changedSinceViewed";
    f.blob_sha = std::move(blob);
    out.push_back(std::move(f));
  }
  return out;
}

FResult<std::uint64_t> comment_id(std::string_view text) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 unsigned bits, so
  // the loop below cannot overflow.
  if (text.empty() || text.size() > 19) return fail_with(ForgeError::bad("invalid id"));
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail_with(ForgeError::bad("invalid id"));
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

namespace {

using View = kivo::json::Value;

std::string view_str(View v) { return v.string().value_or(""); }

// Folds ASCII letters only and makes no copies, which counts here because it runs for each comment
// read.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The members a comment is read for, taken in one pass over it.
constexpr std::array<std::string_view, 9> kComment = {"id", "author", "text", "createdDate", "updatedDate",
                                                      "comments", "threadResolved", "state", "anchor"};
// Positions in kComment. The two lists must keep the same order, since pick fills the array by
// position.
enum { CId, CAuthor, CText, CCreated, CUpdated, CReplies, CResolved, CState, CAnchor };
using CommentMembers = std::array<View, kComment.size()>;

// Builds one comment from members already picked. Missing parts get defaults: id "0", an empty
// body, an empty time.
model::Comment comment_of(const CommentMembers& c, std::string_view login) {
  model::Comment m;
  m.id = std::to_string(c[CId].count().value_or(0));
  auto author = c[CAuthor];
  bool own = false;
  if (author.exists()) {
    std::array<View, 2> who;
    static constexpr std::array<std::string_view, 2> kWho = {"slug", "name"};
    author.pick(kWho, who);
    auto slug = who[0].string(), name = who[1].string();
    if (slug) m.author.login = *slug;
    else if (name) m.author.login = *name;
    else m.author.login = "ghost";
    own = !login.empty() && (iequal(slug.value_or(""), login) || iequal(name.value_or(""), login));
    // Uses the account's own spelling of the login, so later comparisons see one form whether slug
    // or name matched.
    if (own) m.author.login = std::string(login);
  }
  m.body = view_str(c[CText]);
  m.created_at = ms_time(c[CCreated]);
  // The same number written twice is the same time: only a different one is formatted.
  if (c[CUpdated].raw() != c[CCreated].raw() || !c[CCreated].is_number())
    if (auto edited = ms_time(c[CUpdated]); !edited.empty() && edited != m.created_at) m.edited_at = edited;
  m.can_edit = m.can_delete = own;
  return m;
}

bool own_author(View author, std::string_view login) {
  if (login.empty() || !author.exists()) return false;
  std::array<View, 2> who;
  static constexpr std::array<std::string_view, 2> kWho = {"slug", "name"};
  author.pick(kWho, who);
  return iequal(who[0].string().value_or(""), login) || iequal(who[1].string().value_or(""), login);
}

// Whether the comment or any reply below it (as deep as the replies are flattened) is the account's.
bool holds_own(const CommentMembers& c, std::string_view login, int depth) {
  if (own_author(c[CAuthor], login)) return true;
  // The same limit as in flatten_replies. With a deeper one here, a conversation could be kept for
  // a reply that the result does not contain.
  if (depth > 50) return false;
  for (auto r : c[CReplies].elements()) {
    CommentMembers rm;
    r.pick(kComment, rm);
    if (own_author(rm[CAuthor], login) || holds_own(rm, login, depth + 1)) return true;
  }
  return false;
}

// Appends each reply before its own replies, so a tree becomes one flat list. The depth limit
// bounds the recursion for deeply nested answers.
void flatten_replies(const CommentMembers& c, std::string_view login, std::vector<model::Comment>& out, int depth) {
  if (depth > 50) return;
  for (auto r : c[CReplies].elements()) {
    CommentMembers rm;
    r.pick(kComment, rm);
    out.push_back(comment_of(rm, login));
    flatten_replies(rm, login, out, depth + 1);
  }
}

std::uint64_t id_number(const std::string& id) {
  auto n = comment_id(id);
  return n ? *n : 0;
}

}  // namespace

// Turns one activity into a conversation. Only added comments count; other actions are ignored,
// because the comment given here already carries its present text and replies.
void ThreadBuilder::add(kivo::json::Value a) {
  static constexpr std::array<std::string_view, 4> kActivity = {"action", "commentAction", "comment", "commentAnchor"};
  std::array<View, kActivity.size()> am;
  a.pick(kActivity, am);
  if (!am[0].string_is("COMMENTED") || !am[1].string_is("ADDED")) return;
  CommentMembers c;
  am[2].pick(kComment, c);
  auto id = c[CId].count();
  // Several activities can carry the same comment; the first one read stays. A missing or zero id
  // cannot name a conversation.
  if (!id || *id == 0 || threads_.contains(*id)) return;
  // Tested on the picked members, before any text is copied into a thread that would be thrown
  // away.
  if (only_own_ && !holds_own(c, login_, 0)) return;
  // The activity's own anchor goes first, and the comment's is used when that is absent or null.
  // With neither, the thread is a general one without a path.
  auto anchor = am[3];
  if (anchor.is_none_or_null()) anchor = c[CAnchor];
  model::Thread t;
  t.id = std::to_string(*id);
  if (!anchor.is_none_or_null()) {
    t.path = anchor["path"].string();
    // An anchor without a line leaves a thread with a path but neither line nor side.
    if (auto line = anchor["line"].count()) {
      // An unchanged line can be commented on from either side, so the line type alone is not
      // enough: CONTEXT with FROM is "left", CONTEXT with TO is "right".
      t.line = line;
      t.side = (anchor["lineType"].string_is("REMOVED") || anchor["fileType"].string_is("FROM")) ? "left" : "right";
    }
    t.outdated = anchor["orphaned"].is_true();
  }
  t.resolved = c[CResolved].is_true() || c[CState].string_is("RESOLVED");
  t.comments.push_back(comment_of(c, login_));
  flatten_replies(c, login_, t.comments, 0);
  // Sorted by number and not as text, so "9" comes before "10". post_summary later looks at the
  // first comment.
  if (t.comments.size() > 1)
    std::stable_sort(t.comments.begin(), t.comments.end(),
                     [](const model::Comment& x, const model::Comment& y) { return id_number(x.id) < id_number(y.id); });
  threads_.emplace(*id, std::move(t));
}

// Empties the builder, so it is callable only on an rvalue; callers write
// std::move(builder).take().
std::vector<model::Thread> ThreadBuilder::take() && {
  std::vector<model::Thread> out;
  out.reserve(threads_.size());
  for (auto& [id, t] : threads_) out.push_back(std::move(t));
  return out;
}

std::vector<model::Thread> build_threads(const std::vector<kivo::json::Value>& activities, std::string_view login,
                                         bool only_own) {
  ThreadBuilder threads(login, only_own);
  for (auto a : activities) threads.add(a);
  return std::move(threads).take();
}

namespace {

// The value after the first `"name":` of a raw page (white space allowed around the colon),
// up to the next comma, brace or white space; none when the name is missing.
std::optional<std::string_view> raw_member(std::string_view text, std::string_view quoted, bool near_end = false) {
  // A member written after the values is looked for in the page's last bytes first, which
  // spares a pass over the whole page.
  std::size_t found = std::string_view::npos;
  // The last match in the final 256 bytes is preferred, since comment text earlier in the page
  // could contain the same name. Only if the tail has none is the whole page searched from the
  // front.
  if (near_end) {
    constexpr std::size_t kTail = 256;
    auto from = text.size() > kTail ? text.size() - kTail : 0;
    if (auto in_tail = text.substr(from).rfind(quoted); in_tail != std::string_view::npos) found = from + in_tail;
  }
  if (found == std::string_view::npos) {
    const void* at = memmem(text.data(), text.size(), quoted.data(), quoted.size());
    if (!at) return std::nullopt;
    found = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
  }
  auto i = found + quoted.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size() && blank(text[i])) ++i;
  // Only the match found is examined: if no colon follows it, the answer is none and no further
  // match is tried.
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  ++i;
  while (i < text.size() && blank(text[i])) ++i;
  auto from = i;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && !blank(text[i])) ++i;
  return text.substr(from, i - from);
}

}  // namespace

// Works out the next address from raw text, so that it can be requested before the page is parsed.
// With isLastPage false and nextPageStart 100 it gives `url` plus "&start=100". Anything doubtful,
// such as a null start, gives none.
std::optional<std::string> guess_next_page(std::string_view text, std::string_view url) {
  auto last = raw_member(text, "\"isLastPage\"");
  if (!last || *last != "false") return std::nullopt;
  auto start = raw_member(text, "\"nextPageStart\"", true);
  if (!start || start->empty() || start->size() > 19) return std::nullopt;
  for (char c : *start)
    if (c < '0' || c > '9') return std::nullopt;
  return fmt::format("{}&start={}", url, *start);
}

FResult<std::vector<model::Thread>> threads(const BitbucketDc& dc, const model::PrKey& key, std::string_view login,
                                            bool only_own) {
  auto url = TRY(dc.pr_url(key)) + "/activities?limit=100";
  // Each page is read into a flat table and its conversations built from it while the next
  // page is on its way; no value of the pages is built, and each table goes once read.
  ThreadBuilder built(login, only_own);
  // The callbacks hold `url` and `built` by reference, so both have to outlive the walk.
  http::PageChain chain;
  chain.guess = [&](std::string_view text) { return guess_next_page(text, url); };
  // Returns the real next address, or none to end the walk. It must be formatted as in
  // guess_next_page, so that the same start gives the same address.
  chain.read = [&](http::Response answer) -> FResult<std::optional<std::string>> {
    auto doc = TRY(std::move(answer).doc());
    auto page = doc.root();
    if (!page.is_object()) return std::nullopt;
    // The table is destroyed when this callback returns. The builder may therefore keep no views
    // into it, and it copies what it needs into strings.
    for (auto v : page["values"].elements()) built.add(v);
    auto last = page["isLastPage"];
    if (!last.is_bool() || last.is_true()) return std::nullopt;
    auto start = page["nextPageStart"].count();
    if (!start) return std::nullopt;
    return fmt::format("{}&start={}", url, *start);
  };
  TRY(http::walk_pages(*dc.client, *dc.auth, url, http::kMaxPages, chain));
  return std::move(built).take();
}

// Writes the server's JSON diff as git-style unified text. A missing source means a new file and a
// missing destination a deleted one; an entry with neither is skipped.
std::string json_diff_to_unified(const Json& answer) {
  std::string out;
  const auto& diffs = member(answer, "diffs");
  if (!diffs.is_array()) return out;
  for (const auto& d : diffs) {
    auto source = opt_str(d, "/source/toString");
    auto dest = opt_str(d, "/destination/toString");
    if (!source && !dest) continue;
    // The "diff --git" line names two paths even for an added or deleted file, so the one that
    // exists is used for both.
    const std::string& a = source ? *source : *dest;
    const std::string& b = dest ? *dest : *source;
    // Names are quoted as git quotes them: a name with a line break starts no line of its own.
    out += "diff --git " + linediff::git_path("a/", a) + " " + linediff::git_path("b/", b) + "\n";
    if (!source) out += "new file mode 100644\n";
    else if (!dest) out += "deleted file mode 100644\n";
    else if (a != b) out += "rename from " + linediff::git_path("", a) + "\nrename to " + linediff::git_path("", b) + "\n";
    std::string old_label = source ? linediff::git_path("a/", *source) : "/dev/null";
    std::string new_label = dest ? linediff::git_path("b/", *dest) : "/dev/null";
    if (is_true(d, "binary")) {
      out += "Binary files " + old_label + " and " + new_label + " differ\n";
      continue;
    }
    const auto& hunks = member(d, "hunks");
    // A pure rename ends here: its header lines stay, with no "---" and "+++" lines.
    if (!hunks.is_array() || hunks.empty()) continue;
    out += "--- " + old_label + "\n+++ " + new_label + "\n";
    for (const auto& h : hunks) {
      out += fmt::format("@@ -{},{} +{},{} @@\n", unsigned_at(h, "sourceLine").value_or(0),
                         unsigned_at(h, "sourceSpan").value_or(0), unsigned_at(h, "destinationLine").value_or(0),
                         unsigned_at(h, "destinationSpan").value_or(0));
      const auto& segments = member(h, "segments");
      if (!segments.is_array()) continue;
      for (const auto& s : segments) {
        const auto& type = member(s, "type");
        // Unknown or missing segment types are written as context.
        char prefix = ' ';
        if (type.is_string()) {
          const auto& t = type.get_ref<const std::string&>();
          prefix = t == "ADDED" ? '+' : t == "REMOVED" ? '-' : ' ';
        }
        const auto& lines = member(s, "lines");
        if (!lines.is_array()) continue;
        for (const auto& l : lines) {
          out += prefix;
          const auto& text = member(l, "line");
          if (text.is_string()) {
            // A line break inside a line's text would start a line the server never sent
            // (a file header, a hunk): each piece is a line of the same kind.
            std::string_view rest = text.get_ref<const std::string&>();
            // An added text "a", line break, "b" comes out as two lines, "+a" and "+b".
            for (auto lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
              out += rest.substr(0, lf);
              out += '\n';
              out += prefix;
              rest.remove_prefix(lf + 1);
            }
            out += rest;
          }
          // Also runs for a line without text, which leaves the prefix alone on its line.
          out += '\n';
        }
      }
    }
  }
  return out;
}

// The server can cut a diff at four levels: the answer, a file, a hunk or a segment. One flag at
// any of them marks the result as incomplete.
bool diff_truncated(const Json& answer) {
  if (is_true(answer, "truncated")) return true;
  const auto& diffs = member(answer, "diffs");
  if (!diffs.is_array()) return false;
  for (const auto& d : diffs) {
    if (is_true(d, "truncated")) return true;
    const auto& hunks = member(d, "hunks");
    if (!hunks.is_array()) continue;
    for (const auto& h : hunks) {
      if (is_true(h, "truncated")) return true;
      const auto& segments = member(h, "segments");
      if (!segments.is_array()) continue;
      for (const auto& s : segments)
        if (is_true(s, "truncated")) return true;
    }
  }
  return false;
}

FResult<std::optional<std::string>> src_path(const BitbucketDc& dc, const model::PrKey& key, std::string_view path) {
  auto url = TRY(dc.pr_url(key));
  // Only the first 500 changes are searched, and a move listed beyond them is not found. The
  // cached read spares a new transfer when several files of one pull request are opened.
  auto list = TRY(dc.client->get_json_cached(url + "/changes?limit=500", *dc.auth));
  const auto& values = member(list, "values");
  if (values.is_array())
    for (const auto& c : values)
      if (str(c, "/path/toString") == path && str(c, "/type") == "MOVE") return opt_str(c, "/srcPath/toString");
  return std::optional<std::string>();
}

// The whole diff is taken as the server's own unified text and reported as not truncated. A single
// file is asked for as JSON, converted, and checked for the truncation flags.
FResult<DiffText> api_diff(const BitbucketDc& dc, const model::PrKey& key, const std::optional<std::string>& path) {
  auto url = TRY(dc.pr_url(key));
  if (!path) {
    auto r = TRY(dc.client->get(url + ".diff?contextLines=3", *dc.auth, {{"accept", "text/plain"}}));
    return DiffText{std::move(r.text), false};
  }
  auto address = fmt::format("{}/diff/{}?contextLines=3", url, github::enc_path(*path));
  // For a moved file the old path has to be sent too, so that it is compared with its former
  // content.
  if (auto from = TRY(src_path(dc, key, *path))) address += "&srcPath=" + enc(*from);
  auto answer = TRY(dc.client->get_json(address, *dc.auth));
  return DiffText{gitea::filter_diff(json_diff_to_unified(answer), path), diff_truncated(answer)};
}

FResult<DiffText> commit_diff(const BitbucketDc& dc, const model::PrKey& key, std::string_view sha) {
  // The id goes into the address unescaped, so it must be 7 to 64 hex digits before any request is
  // made.
  bool hex = sha.size() >= 7 && sha.size() <= 64;
  for (char c : sha) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!hex) return fail_with(ForgeError::bad("invalid commit id"));
  auto repo = TRY(dc.repo_url(key));
  auto answer = TRY(dc.client->get_json(fmt::format("{}/commits/{}/diff?contextLines=3", repo, sha), *dc.auth));
  return DiffText{json_diff_to_unified(answer), diff_truncated(answer)};
}

FResult<Blob> blob(const BitbucketDc& dc, const model::PrKey& key, std::string_view path, std::string_view ref) {
  // Two MiB, the most that is read of a file.
  constexpr std::size_t kCap = 2'097'152;
  auto repo = TRY(dc.repo_url(key));
  auto r = dc.client->get_bytes(fmt::format("{}/raw/{}?at={}", repo, github::enc_path(path), enc(ref)), *dc.auth, {}, kCap);
  if (!r) {
    // Too large is an answer and not a failure: the blob carries the cap as its size, and no text.
    // The case is recognised by the error's wording, so this depends on the client keeping the
    // phrase "too large".
    if (r.error().kind == ForgeError::Kind::Bad && r.error().text.find("too large") != std::string::npos)
      return Blob{kCap, false, std::nullopt};
    return fail_with(r.error());
  }
  // The error text is scrubbed with the account's token before it leaves. A status outside 200 to
  // 299 that ok_or_error lets through is still reported as an error.
  if (r->status < 200 || r->status > 299) {
    auto e = http::ok_or_error(std::move(*r), dc.auth->token);
    return fail_with(http::scrub_err(e ? ForgeError::network("unexpected answer") : e.error(), dc.auth->token));
  }
  std::string bytes = r->bytes ? std::move(*r->bytes) : std::move(r->text);
  Blob b;
  // Taken before the text is repaired, so it counts the file's real bytes.
  b.size = bytes.size();
  // A zero byte within the first 8,000 bytes marks the file as binary, and its text is then left
  // out. A later zero byte does not count.
  b.binary = std::string_view(bytes).substr(0, 8000).find('\0') != std::string_view::npos;
  if (!b.binary) b.text = kivo::utf8::lossy(bytes);
  return b;
}

FResult<Json> set_status(const BitbucketDc& dc, const model::PrKey& key, std::string_view user, std::string_view status) {
  auto url = TRY(dc.pr_url(key));
  return dc.write("PUT", fmt::format("{}/participants/{}", url, enc(user)), Json{{"status", status}});
}

// Edits and deletions must name the version they act on, and the server refuses an outdated one.
// This read is therefore not the cached kind, and it happens directly before the write.
FResult<std::uint64_t> comment_version(const BitbucketDc& dc, const model::PrKey& key, std::uint64_t id) {
  auto url = TRY(dc.pr_url(key));
  auto current = TRY(dc.client->get_json(fmt::format("{}/comments/{}", url, id), *dc.auth));
  auto version = unsigned_at(current, "version");
  if (!current.is_object() || !version) return fail_with(ForgeError::network("unexpected comment shape"));
  return *version;
}

FResult<void> edit_comment(const BitbucketDc& dc, const model::PrKey& key, std::string_view id_text, std::string_view body) {
  // The id is checked before any request, so a malformed one costs no traffic.
  auto id = TRY(comment_id(id_text));
  auto url = TRY(dc.pr_url(key));
  auto version = TRY(comment_version(dc, key, id));
  TRY(dc.write("PUT", fmt::format("{}/comments/{}", url, id), Json{{"text", body}, {"version", version}}));
  return {};
}

FResult<void> delete_comment(const BitbucketDc& dc, const model::PrKey& key, std::string_view id_text) {
  auto id = TRY(comment_id(id_text));
  auto url = TRY(dc.pr_url(key));
  auto version = TRY(comment_version(dc, key, id));
  // The version travels in the query here, as the request has no body.
  TRY(dc.write("DELETE", fmt::format("{}/comments/{}?version={}", url, id, version), std::nullopt));
  return {};
}

FResult<model::CommentAdded> add_comment(const BitbucketDc& dc, const model::PrKey& key, std::string_view body,
                                         model::CommentMode mode, const std::optional<model::Anchor>& anchor,
                                         const std::optional<std::string>& reply_to, std::string_view base,
                                         std::string_view head) {
  if (mode == model::CommentMode::Review)
    return fail_with(ForgeError::bad("this code host cannot batch review comments; add a single comment"));
  if (mode == model::CommentMode::Summary) return fail_with(ForgeError::bad("the review summary is sent with Submit review"));
  Json request{{"text", body}};
  std::optional<std::uint64_t> parent;
  // A reply takes precedence: with both given, the anchor is ignored, because the parent already
  // has a place.
  if (reply_to) {
    parent = TRY(comment_id(*reply_to));
    request["parent"] = {{"id", *parent}};
  } else if (anchor) {
    const auto* line = std::get_if<model::LineAnchor>(&*anchor);
    if (!line) return fail_with(ForgeError::bad("this code host has no file comments"));
    if (line->start && (line->start->line != line->end.line || line->start->side != line->end.side))
      return fail_with(ForgeError::bad("this code host comments on single lines"));
    // The line number only has meaning for one pair of commits, so base and head are sent along
    // with it.
    Json a{{"path", line->path},
           {"line", line->end.line},
           {"lineType", line->end.type == model::LineType::Add   ? "ADDED"
                        : line->end.type == model::LineType::Del ? "REMOVED"
                                                                 : "CONTEXT"},
           {"fileType", line->end.side == model::Side::Left ? "FROM" : "TO"},
           {"diffType", "EFFECTIVE"},
           {"fromHash", base},
           {"toHash", head}};
    // Sent only for a moved file, where the old side has another path.
    if (line->old_path && *line->old_path != line->path) a["srcPath"] = *line->old_path;
    request["anchor"] = std::move(a);
  }
  auto url = TRY(dc.pr_url(key));
  auto posted = TRY(dc.write("POST", url + "/comments", request));
  model::CommentAdded added;
  added.comment_id = std::to_string(unsigned_at(posted, "id").value_or(0));
  // A new comment opens its own conversation, so the two ids are equal; a reply stays in the
  // conversation it was given.
  added.thread_id = reply_to ? *reply_to : added.comment_id;
  return added;
}

// Brings the summary to the wanted text and can be repeated with the same `progress`. It first
// looks for a comment that an uncertain attempt may have left, then edits what is known, and posts
// only if there is none.
FResult<void> post_summary(const BitbucketDc& dc, const model::PrKey& key, std::string_view login,
                           std::string_view body, SubmitProgress& progress) {
  auto norm = norm_body(body);
  if (!progress.summary && progress.may_have_posted && !progress.attempted.empty() && progress.first_attempt_ms) {
    auto t = *progress.first_attempt_ms;
    // Allows two minutes for a host clock that runs behind: a first attempt at 300,000 ms accepts
    // comments from 180,000 ms on. Below two minutes the limit is 0, so it does not go under zero.
    auto since = t < 120'000 ? 0 : t - 120'000;
    auto list = TRY(threads(dc, key, login));
    auto low = kivo::text::ascii_lower(std::string(login));
    for (const auto& th : list) {
      // The summary is a general comment, so conversations tied to a file are passed over.
      if (th.comments.empty() || th.path) continue;
      const auto& c = th.comments.front();
      if (kivo::text::ascii_lower(c.author.login) != low) continue;
      auto text = norm_body(c.body);
      // Compared with all texts tried so far, since the user may have changed the summary between
      // attempts.
      if (std::find(progress.attempted.begin(), progress.attempted.end(), text) == progress.attempted.end()) continue;
      auto at_ms = review::rfc3339_ms(c.created_at);
      if (!at_ms || *at_ms < since) continue;
      // From here on the retry follows the path for a known comment and does not post a second
      // one.
      progress.summary = "c:" + c.id;
      break;
    }
  }
  auto url = TRY(dc.pr_url(key));
  if (progress.summary) {
    std::string_view ref = *progress.summary;
    while (ref.starts_with("c:")) ref.remove_prefix(2);
    auto id = TRY(comment_id(ref));
    auto current = dc.client->get_json(fmt::format("{}/comments/{}", url, id), *dc.auth);
    if (!current) {
      if (current.error().kind != ForgeError::Kind::NotFound) return fail_with(current.error());
      // The comment was deleted on the host. It is not posted again, and the flag tells the caller
      // that the text was not written.
      progress.summary_untouched = true;
      return {};
    }
    if (norm_body(str(*current, "/text")) == norm) return {};
    // An emptied summary leaves the posted comment as it is instead of clearing it.
    if (norm.empty()) {
      progress.summary_untouched = true;
      return {};
    }
    return edit_comment(dc, key, std::to_string(id), body);
  }
  if (norm.empty()) return {};
  auto posted = TRY(dc.write("POST", url + "/comments", Json{{"text", body}}));
  // Recorded at once: if the verdict that follows fails, the next attempt finds this comment and
  // does not repeat it.
  progress.summary = fmt::format("c:{}", unsigned_at(posted, "id").value_or(0));
  return {};
}

// Asked before approving, because an approval could set off a merge. False needs a clear answer,
// namely 404, an empty body or a flag that is not true; a failed request or unreadable body is an
// error, so the caller stops.
FResult<bool> auto_merge_pending(const BitbucketDc& dc, const model::PrKey& key) {
  auto url = TRY(dc.pr_url(key));
  auto r = dc.client->send("GET", url + "/auto-merge", dc.auth, {});
  auto refused = [](const std::string& why) {
    return fail_with(ForgeError::bad(fmt::format("could not check for a pending auto-merge, so nothing was approved ({})", why)));
  };
  if (!r) return refused(r.error().to_string());
  if (r->status == 404) return false;
  if (r->status >= 200 && r->status <= 299) {
    if (kivo::text::trim(r->text).empty()) return false;
    auto body = kivo::json::parse_or_discarded(r->text);
    if (body.is_discarded()) return fail_with(ForgeError::bad("could not read the auto-merge state, so nothing was approved"));
    // Only the flag set to true says the host will merge on the approval by itself.
    const auto& enabled = member(body, "autoMergeEnabled");
    return enabled.is_boolean() && enabled.get<bool>();
  }
  auto status = r->status;
  auto err = http::ok_or_error(std::move(*r), dc.auth->token);
  ForgeError e = err ? ForgeError::network("unexpected auto-merge answer") : http::scrub_err(err.error(), dc.auth->token);
  (void)status;
  return refused(e.to_string());
}

// Order matters here: check the head, check auto-merge, write the summary, set the verdict, then
// confirm the approval. Everything that can refuse without writing comes first, so a refusal
// leaves the host as it was.
FResult<void> submit_review(const BitbucketDc& dc, const model::PrKey& key, std::string_view login,
                            model::ReviewEvent event, std::string_view body, std::string_view head,
                            SubmitProgress& progress) {
  if (event == model::ReviewEvent::Comment) {
    // An empty body is accepted when a summary is already recorded, as post_summary then settles
    // that one.
    if (norm_body(body).empty() && !progress.summary) return fail_with(ForgeError::bad("write a summary or add comments"));
    return post_summary(dc, key, login, body, progress);
  }
  if (event != model::ReviewEvent::Approve && event != model::ReviewEvent::RequestChanges)
    return fail_with(ForgeError::bad("this verdict is only available on Azure DevOps"));
  bool approve = event == model::ReviewEvent::Approve;
  std::string wanted = approve ? "APPROVED" : "NEEDS_WORK";
  if (dc.has_feature("service-account"))
    return fail_with(ForgeError::bad("Verdicts need a personal access token; this token acts as a service user"));
  auto url = TRY(dc.pr_url(key));
  // Not the cached read, since the head comparison needs the present state.
  auto pr = TRY(dc.client->get_json(url, *dc.auth));
  if (str(pr, "/fromRef/latestCommit") != head)
    return fail_with(ForgeError::stale("the pull request has new commits; reload and review again"));
  auto entry = mine(pr, login);
  std::string previous = entry ? str(*entry, "/status") : "UNAPPROVED";
  // The status to return to if the approval has to be taken back. An earlier request for changes
  // is restored; an earlier approval is not, and becomes UNAPPROVED.
  std::string fallback = previous == "NEEDS_WORK" ? "NEEDS_WORK" : "UNAPPROVED";
  if (approve && TRY(auto_merge_pending(dc, key)))
    return fail_with(ForgeError::bad("Auto-merge is pending on this pull request — approve on the code host"));
  // If the summary fails, the verdict is not sent.
  TRY(post_summary(dc, key, login, body, progress));
  auto set = set_status(dc, key, login, wanted);
  std::optional<ForgeError> lost;
  if (!set) {
    // A network error leaves open whether the approval arrived, so it is remembered and checked
    // below. Requesting changes needs no such check and fails at once.
    if (!approve || set.error().kind != ForgeError::Kind::Network) return fail_with(set.error());
    lost = set.error();
  }
  if (!approve) return {};

  // Reads like "NEEDS_WORK:" followed by the head, the form parse_marker takes apart.
  auto marker = fallback + ":" + std::string(head);
  // Setting the status names no commit, so a push between the first read and the approval would
  // put it on unseen changes. This second read shows where it landed.
  auto again = dc.client->get_json(url, *dc.auth);
  const Json* now_entry = again ? mine(*again, login) : nullptr;
  if (lost) {
    // The approval is not visible, or the second read failed too. The marker is kept in
    // `progress`, and the first error is returned.
    if (!now_entry || opt_str(*now_entry, "/status") != "APPROVED") {
      progress.verdict_marker = marker;
      return fail_with(*lost);
    }
  }
  std::optional<std::string> reviewed = now_entry ? opt_str(*now_entry, "/lastReviewedCommit") : std::nullopt;
  std::optional<std::string> current = again ? opt_str(*again, "/fromRef/latestCommit") : std::nullopt;
  bool unconfirmed = !reviewed && !current;
  // The commit recorded with the user's entry decides; without one the current head does. With
  // neither, the approval counts as wrong, so doubt leads to withdrawal.
  bool wrong = reviewed ? *reviewed != head : current ? *current != head : true;
  if (!wrong) return {};
  auto withdrawn = set_status(dc, key, login, fallback);
  if (withdrawn)
    return fail_with(ForgeError::stale(
        unconfirmed ? "kivo could not confirm which commit your approval is on, so it was withdrawn; approve again"
                    : "new commits arrived while approving; your approval was withdrawn — review the new changes"));
  // The approval still stands on the host, so the marker is kept to let reconcile withdraw it
  // later.
  progress.verdict_marker = marker;
  return fail_with(ForgeError::bad(fmt::format(fmt::runtime(kOffHead), withdrawn.error().to_string())));
}

// Makes the marker from the user's present status, by the same rule as in submit_review:
// NEEDS_WORK is kept, and all else becomes UNAPPROVED.
FResult<std::string> verdict_marker(const BitbucketDc& dc, const model::PrKey& key, std::string_view login,
                                    std::string_view head) {
  auto url = TRY(dc.pr_url(key));
  auto pr = TRY(dc.client->get_json(url, *dc.auth));
  auto entry = mine(pr, login);
  std::string status = entry && opt_str(*entry, "/status") == "NEEDS_WORK" ? "NEEDS_WORK" : "UNAPPROVED";
  return fmt::format("{}:{}", status, head);
}

// "NEEDS_WORK:abcdef1" gives the status and the hash. If no colon is found, or what follows is not
// 7 to 64 hex digits, the whole marker is returned as the status, with no hash.
std::pair<std::string, std::optional<std::string>> parse_marker(std::string_view marker) {
  auto colon = marker.find(':');
  if (colon != std::string_view::npos) {
    auto hash = marker.substr(colon + 1);
    bool hex = hash.size() >= 7 && hash.size() <= 64;
    for (char c : hash) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (hex) return {std::string(marker.substr(0, colon)), std::string(hash)};
  }
  return {std::string(marker), std::nullopt};
}

// Takes back an approval that an earlier submit could not settle. True means it was withdrawn now;
// false means there was nothing to withdraw or the approval is on the reviewed commit.
FResult<bool> reconcile(const BitbucketDc& dc, const model::PrKey& key, std::string_view login, std::string_view marker) {
  auto [fallback, reviewed_head] = parse_marker(marker);
  auto url = TRY(dc.pr_url(key));
  auto pr = TRY(dc.client->get_json(url, *dc.auth));
  auto entry = mine(pr, login);
  if (!entry || opt_str(*entry, "/status") != "APPROVED") return false;
  auto reviewed = opt_str(*entry, "/lastReviewedCommit");
  auto current = opt_str(pr, "/fromRef/latestCommit");
  // A marker without a hash cannot prove what was reviewed, so the approval goes. Otherwise the
  // recorded commit is compared first, then the current head, and with neither known the approval
  // is withdrawn as well.
  bool withdraw = !reviewed_head || (reviewed ? *reviewed != *reviewed_head : current ? *current != *reviewed_head : true);
  if (!withdraw) return false;
  auto done = set_status(dc, key, login, fallback);
  if (!done) return fail_with(ForgeError::bad(fmt::format(fmt::runtime(kOffHead), done.error().to_string())));
  return true;
}

// Has three outcomes: an empty optional when the change was made, a text when the request may have
// been carried out but gave no clear answer, and an error when it was refused.
FResult<std::optional<std::string>> set_state(const BitbucketDc& dc, const model::PrKey& key, StateChange change) {
  if (change == StateChange::Ready || change == StateChange::Draft)
    return fail_with(ForgeError::bad("not-supported: This code host does not support that here"));
  std::string action = change == StateChange::Close ? "decline" : "reopen";
  auto url = TRY(dc.pr_url(key));
  auto pr = TRY(dc.client->get_json(url, *dc.auth));
  auto head = str(pr, "/fromRef/latestCommit");
  auto version = unsigned_at(pr, "version").value_or(0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = dc.client->send("POST", fmt::format("{}/{}?version={}", url, action, version), dc.auth, {},
                             http::RequestBody::json(Json::object()));
    if (!r) {
      // The connection failed at some point, so the host may have acted already. The text is
      // returned and the write is not repeated.
      if (r.error().kind == ForgeError::Kind::Network) return std::optional<std::string>(r.error().text);
      return fail_with(r.error());
    }
    // A conflict on the first try can mean just an outdated version, so the pull request is read
    // again and the write tried once more. A second conflict is reported below.
    if (r->status == 409 && attempt == 0) {
      auto fresh = TRY(dc.client->get_json(url, *dc.auth));
      // The host moved on: a second write would act on commits the user has not seen.
      if (str(fresh, "/fromRef/latestCommit") != head)
        return fail_with(ForgeError::bad("the pull request has new commits; reload first"));
      version = unsigned_at(fresh, "version").value_or(0);
      continue;
    }
    // Treated like a lost connection, as a server error does not tell whether the change took
    // place.
    if (r->status >= 500) return std::optional<std::string>(fmt::format("HTTP {}", r->status));
    if (r->status == 400 || r->status == 409) {
      auto e = http::scrub_err(http::status_error(r->status, r->headers, r->text), dc.auth->token);
      auto text = e.to_string();
      // Keeps only what follows the first colon of the error's text, since ForgeError::bad wraps
      // it anew.
      auto colon = text.find(':');
      return fail_with(ForgeError::bad(colon == std::string::npos ? "" : text.substr(colon + 1)));
    }
    TRY(http::ok_or_auth_error(std::move(*r), *dc.auth));
    return std::optional<std::string>();
  }
  return std::optional<std::string>();
}

}  // namespace kivo::forge::bitbucket_dc
