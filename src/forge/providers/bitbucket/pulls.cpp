/*
 * Reads Bitbucket pull requests over the shared request path and maps the JSON onto the
 * provider-neutral model. The list, the inbox and the detail pass their pull requests through one
 * row mapper, which drops what it cannot key. Short commit hashes and merge bases are looked up in
 * the process-wide caches first, and the lock is released before a request goes out. Comments are
 * gathered by two routes, a plain read and a bounded search back in time, and both end in the same
 * grouping into threads. A failed request normally ends the call through TRY; where a failure is
 * tolerated, the result is tested by hand.
 */
#include "forge/providers/bitbucket/pulls.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/diff/readers.hpp"
#include "forge/model/caps.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/review/review.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::forge::bitbucket {

namespace {

// member() hands out references, so a miss needs a null that outlives the call.
const Json kNull;

// The result points into `v` or at kNull and copies nothing, so `v` must outlive it. A value that
// is not an object reads like one without the key.
const Json& member(const Json& v, std::string_view key) {
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

// Only a JSON boolean counts: the string "true" or the number 1 reads as false. The type is tested
// first because get<bool>() throws on other types.
bool is_true(const Json& v, std::string_view key) {
  const auto& m = member(v, key);
  return m.is_boolean() && m.get<bool>();
}

// One request for changes outweighs every approval: approved, approved, changes_requested gives
// "changesRequested". Without either, a non-empty reviewer list gives "reviewRequired", and no
// reviewers means no decision at all.
std::optional<std::string> decision(const Json& pr) {
  const auto& parts = member(pr, "participants");
  bool approved = false;
  if (parts.is_array()) {
    for (const auto& p : parts)
      if (opt_str(p, "/state") == "changes_requested") return std::string("changesRequested");
    for (const auto& p : parts) approved = approved || is_true(p, "approved");
  }
  if (approved) return std::string("approved");
  const auto& reviewers = member(pr, "reviewers");
  if (reviewers.is_array() && !reviewers.empty()) return std::string("reviewRequired");
  return std::nullopt;
}

// Checks the characters only, in either case; an empty text is refused. Length limits are left to
// the callers.
bool hex_hash(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// Gives no row when the destination repository's name, a non-negative integer id or a readable key
// is lacking. Other absent fields fall back to defaults, so a sparse answer still makes a row.
std::optional<model::PrSummary> map_summary(const Json& pr, std::string_view host, std::string_view account_id,
                                            const Me* me) {
  auto project = opt_str(pr, "/destination/repository/full_name");
  if (!project) return std::nullopt;
  const auto& id = member(pr, "id");
  // The JSON library keeps signed and unsigned integers apart. Both are taken, but a negative one
  // is refused here, before the cast below could wrap it into a huge number.
  if (!id.is_number_integer() || (!id.is_number_unsigned() && id.get<std::int64_t>() < 0)) return std::nullopt;
  model::PrSummary s;
  s.number = id.is_number_unsigned() ? id.get<std::uint64_t>() : static_cast<std::uint64_t>(id.get<std::int64_t>());
  s.project = *project;
  s.host = std::string(host);
  s.account_id = std::string(account_id);
  // Host "bitbucket.org", project "team/app" and number 12 make "bitbucket.org/team/app#12".
  s.key = fmt::format("{}/{}#{}", host, *project, s.number);
  // A row is opened again by its key: one the key reader refuses (a project name or
  // number no host gives) is no row.
  if (!model::PrKey::parse(s.key)) return std::nullopt;
  s.title = str(pr, "/title");
  s.url = str(pr, "/links/html/href");
  if (pr.is_object() && pr.contains("author")) s.author = user_of(pr["author"], me);
  s.draft = is_true(pr, "draft");
  auto state = str(pr, "/state");
  // A state other than these three, or a missing one, shows as open.
  s.state = state == "MERGED" ? "merged" : (state == "DECLINED" || state == "SUPERSEDED") ? "closed" : "open";
  s.updated_at = str(pr, "/updated_on");
  s.created_at = str(pr, "/created_on");
  s.review_decision = decision(pr);
  s.checks = "none";
  s.comments = opt_num(pr, "/comment_count").value_or(0);
  s.head_ref = str(pr, "/source/branch/name");
  s.base_ref = str(pr, "/destination/branch/name");
  return s;
}

// Widens a short hash to the full one. An empty hash or one of 40 or more characters comes back as
// it is, without a request; "a1b2c3d" is looked up in the cache and then at the host.
FResult<std::string> full_sha(const Bitbucket& bb, const model::PrKey& key, std::string_view hash) {
  if (hash.size() >= 40 || hash.empty()) return std::string(hash);
  // A hash from the host goes into an address only when it is one.
  if (!hex_hash(hash)) return fail_with(ForgeError::network("unexpected commit shape"));
  // The project is part of the key because the same short hash can name different commits in
  // different repositories.
  std::pair<std::string, std::string> k{key.project, std::string(hash)};
  auto hit = with_caches([&](Caches& c) -> std::optional<std::string> {
    auto it = c.full_hash.find(k);
    if (it == c.full_hash.end()) return std::nullopt;
    return it->second;
  });
  if (hit) return *hit;
  auto repo = TRY(bb.repo_url_of(key.project));
  auto body = TRY(bb.client->get_json(fmt::format("{}/commit/{}", repo, enc(hash)), *bb.auth));
  auto full = opt_str(body, "/hash");
  // The answer must extend the very prefix asked for: for "a1b2c3d" only a hash of at least 40 hex
  // digits starting with "a1b2c3d" is kept. A different commit would otherwise stay in the cache
  // under this prefix.
  if (!full || full->size() < 40 || !full->starts_with(hash) || !hex_hash(*full))
    return fail_with(ForgeError::network("unexpected commit shape"));
  with_caches([&](Caches& c) {
    // The size is tested before the insert, so the map can reach 2,001 entries; the next insert
    // empties it and starts again at one. Entries have no age, as a commit's hash does not change.
    if (c.full_hash.size() > kFullHashMax) c.full_hash.clear();
    c.full_hash[k] = *full;
  });
  return *full;
}

// Both commits are part of the cache key, so a push or a moved target branch asks anew, while an
// unchanged pair is answered without a request.
FResult<std::string> merge_base(const Bitbucket& bb, const model::PrKey& key, std::string_view head,
                                std::string_view base) {
  std::tuple<std::string, std::string, std::string> k{key.project, std::string(head), std::string(base)};
  auto hit = with_caches([&](Caches& c) -> std::optional<std::string> {
    auto it = c.merge_base.find(k);
    if (it == c.merge_base.end()) return std::nullopt;
    return it->second;
  });
  if (hit) return *hit;
  auto repo = TRY(bb.repo_url_of(key.project));
  auto body = TRY(bb.client->get_json(fmt::format("{}/merge-base/{}..{}", repo, enc(head), enc(base)), *bb.auth));
  // The host's hash goes through full_sha() too, so the cache holds the widened form.
  auto found = TRY(full_sha(bb, key, str(body, "/hash")));
  with_caches([&](Caches& c) {
    if (c.merge_base.size() > kMergeBaseMax) c.merge_base.clear();
    c.merge_base[k] = found;
  });
  return found;
}

// Joins the pull request, the signed-in user, both full hashes and the merge base. The first
// failure ends the call, except a merge base that is not found.
FResult<model::PrDetail> detail(const Bitbucket& bb, const model::PrKey& key) {
  auto url = TRY(bb.pr_url(key));
  auto pr = TRY(bb.client->get_json_cached(url, *bb.auth));
  auto me = TRY(bb.me());
  // Recording the repository lets an unfiltered inbox search it later for reviews asked of this
  // user.
  remember_repo(std::string(bb.account_id), key.project);
  auto summary = map_summary(pr, bb.host, bb.account_id, &me);
  if (!summary) return fail_with(ForgeError::network("unexpected pull request shape"));
  auto head = TRY(full_sha(bb, key, str(pr, "/source/commit/hash")));
  auto tip = TRY(full_sha(bb, key, str(pr, "/destination/commit/hash")));
  auto base = merge_base(bb, key, head, tip);
  // With no merge base to be found, the tip of the target branch stands in as base_sha below.
  // Other errors are passed on, since they say nothing about whether a base exists.
  if (!base && base.error().kind != ForgeError::Kind::NotFound) return fail_with(base.error());

  model::PrDetail d;
  d.summary = std::move(*summary);
  d.summary.head_sha = head;
  d.head_sha = head;
  d.base_sha = base ? *base : tip;
  d.body = str(pr, "/description");
  auto author = opt_str(pr, "/author/uuid");
  // Compared by uuid, not by login. A missing author uuid counts as someone else, which leaves
  // approving open and updating closed.
  bool is_author = author && *author == me.uuid;

  const auto& parts = member(pr, "participants");
  if (parts.is_array())
    for (const auto& p : parts) {
      // An explicit state is read before the older-style flag and the role. A participant with
      // none of them, such as someone who only commented, is left out.
      std::string state;
      auto s = opt_str(p, "/state");
      if (s == "approved") state = "approved";
      else if (s == "changes_requested") state = "changesRequested";
      else if (is_true(p, "approved")) state = "approved";
      else if (opt_str(p, "/role") == "REVIEWER") state = "pending";
      else continue;
      model::User u;
      if (p.is_object() && p.contains("user")) u = user_of(p["user"], &me);
      d.reviewers.push_back({std::move(u), std::move(state)});
    }
  const auto& requested = member(pr, "reviewers");
  if (requested.is_array())
    for (const auto& r : requested) {
      auto u = user_of(r, &me);
      // Participants were added first with their real state. Without this test a reviewer who has
      // approved would be listed a second time as pending.
      bool known = std::any_of(d.reviewers.begin(), d.reviewers.end(),
                               [&](const model::Reviewer& x) { return x.user.login == u.login; });
      if (!known) d.reviewers.push_back({std::move(u), "pending"});
    }

  auto source = opt_str(pr, "/source/repository/full_name");
  auto target = opt_str(pr, "/destination/repository/full_name");
  d.head_repo = source;
  // A missing repository on either side, such as a source that is gone, counts as crossing
  // repositories, because sameness cannot be shown.
  d.cross_repo = !source || !target || *source != *target;
  d.mergeable = "unknown";
  d.viewer.can_comment = true;
  d.viewer.can_approve = !is_author;
  d.viewer.can_merge = false;
  d.viewer.is_author = is_author;
  d.viewer.can_update = is_author;
  d.capabilities = model::Capabilities::for_kind(model::ForgeKind::Bitbucket);
  return d;
}

// Without `since` the conditional request alone decides. With it, the body is compared with what
// the caller last saw, because an answer the cache already knew can still be news to this caller.
FResult<bool> changed(const Bitbucket& bb, const model::PrKey& key, const std::optional<ci::Since>& since) {
  auto url = TRY(bb.pr_url(key));
  auto answer = TRY(bb.client->get_cond(url, *bb.auth));
  if (!since) return answer.kind == http::ConditionalKind::Fresh;
  // When the host reports nothing new, the kept body is compared in place of a fresh one.
  const std::string& text = answer.kind == http::ConditionalKind::Fresh ? answer.response.text : answer.cached_body;
  auto read = kivo::json::parse_outside(text);
  if (!read) return fail_with(ForgeError::network(fmt::format("unexpected response: {}", read.error())));
  const auto& body = *read;
  if (!ci::same_time(str(body, "/updated_on"), since->updated_at)) return true;
  auto hash = str(body, "/source/commit/hash");
  if (hash.empty()) return true;
  // The host may send a short hash, so it is matched as a prefix: a known head "a1b2c3d4..." and
  // an answer "a1b2c3d" mean no change.
  return !(since->head_sha.size() >= hash.size() && since->head_sha.starts_with(hash));
}

// `marks` maps a path to the content key stored when the file was marked as viewed; comparing it
// with the key computed now gives the viewed state.
FResult<std::vector<model::PrFile>> files(const Bitbucket& bb, const model::PrKey& key,
                                          const std::map<std::string, std::string>& marks) {
  auto url = TRY(bb.pr_url(key));
  std::string head;
  // A failure here is tolerated: the files are still listed, with an empty head in their content
  // keys.
  if (auto pr = bb.client->get_json_cached(url, *bb.auth)) head = str(*pr, "/source/commit/hash");
  auto list = TRY(bb.client->get_values(url + "/diffstat?pagelen=100", *bb.auth, 20));
  std::vector<model::PrFile> out;
  out.reserve(list.items.size());
  for (const auto& e : list.items) {
    model::PrFile f;
    auto status = str(e, "/status");
    f.status = status == "added" ? "added" : status == "removed" ? "deleted" : status == "renamed" ? "renamed" : "modified";
    auto fresh = opt_str(e, "/new/path");
    // A deleted file has no new path, so the old one names it; the old path also serves when the
    // new one is missing.
    f.path = (f.status == "deleted" || !fresh) ? str(e, "/old/path") : *fresh;
    if (f.status == "renamed") f.old_path = str(e, "/old/path");
    f.additions = opt_num(e, "/lines_added").value_or(0);
    f.deletions = opt_num(e, "/lines_removed").value_or(0);
    // No blob hash is read from the listing, so a key is made from the status, the line counts and
    // the head, for example "modified:3:1:a1b2c3d". The head is in it because an edit can leave
    // both counts the same.
    auto blob = gitlab::content_key(f.path, fmt::format("{}:{}:{}:{}", f.status, f.additions, f.deletions, head));
    auto mark = marks.find(f.path);
    // No mark gives "unviewed", an equal key "viewed", a different key "changedSinceViewed". The
    // comparison has to come before `blob` is moved away below.
    f.viewed = mark == marks.end() ? "unviewed" : mark->second == blob ? "viewed" : "changedSinceViewed";
    f.blob_sha = std::move(blob);
    out.push_back(std::move(f));
  }
  return out;
}

// Groups a flat list, in whatever order it comes, into threads by their topmost known ancestor.
// The maps below hold pointers into `comments`, which must stay unchanged until the threads are
// built.
std::vector<model::Thread> build_threads(const std::vector<Json>& comments, const Me& me, std::string_view login) {
  auto id_of = [](const Json& c) { return opt_num(c, "/id").value_or(0); };
  std::map<std::uint64_t, const Json*> index;
  for (const auto& c : comments) index[id_of(c)] = &c;
  // Follows parents upwards: with 11 answering 10 and 12 answering 11, comment 12 goes 12, 11, 10
  // and lands under 10. A parent that is not in the list becomes the root itself, so its replies
  // still share a thread.
  auto root_of = [&](const Json& c) {
    std::uint64_t current = id_of(c);
    const Json* at_comment = &c;
    for (int followed = 0;; ++followed) {
      auto parent = opt_num(*at_comment, "/parent/id");
      if (!parent) return current;
      // Parents that point at each other in a circle would never end the walk; it stops at the
      // hundredth link.
      if (followed + 1 >= 100) return *parent;
      auto it = index.find(*parent);
      if (it == index.end()) return *parent;
      current = *parent;
      at_comment = it->second;
    }
  };
  // The ordered map puts the threads in ascending order of their root's id.
  std::map<std::uint64_t, std::vector<const Json*>> groups;
  for (const auto& c : comments) groups[root_of(c)].push_back(&c);
  const Me* mine = me.uuid.empty() ? nullptr : &me;
  std::vector<model::Thread> out;
  for (auto& [root, group] : groups) {
    // The requests ask for newest comments first, while a thread reads oldest first, so the group
    // is sorted by id.
    std::stable_sort(group.begin(), group.end(), [&](const Json* a, const Json* b) { return id_of(*a) < id_of(*b); });
    bool all_deleted = std::all_of(group.begin(), group.end(), [](const Json* c) { return is_true(*c, "deleted"); });
    if (all_deleted) continue;
    // The root carries the position in the diff. When it is not in the list, the first undeleted
    // reply stands in; one exists, because groups with nothing but deleted comments were skipped
    // above.
    const Json* anchor = nullptr;
    if (auto it = index.find(root); it != index.end()) anchor = it->second;
    else
      for (const Json* c : group)
        if (!is_true(*c, "deleted")) {
          anchor = c;
          break;
        }
    model::Thread t;
    t.id = std::to_string(root);
    const Json& inl = member(*anchor, "inline");
    std::optional<std::uint64_t> start;
    // The new side is preferred when both line numbers are present. With neither, the thread has
    // no side or line.
    if (auto to = opt_num(inl, "/to"); to && member(inl, "to").is_number_unsigned()) {
      t.side = "right";
      t.line = to;
      start = opt_num(inl, "/start_to");
    } else if (auto from = opt_num(inl, "/from"); from && member(inl, "from").is_number_unsigned()) {
      t.side = "left";
      t.line = from;
      start = opt_num(inl, "/start_from");
    }
    t.path = opt_str(inl, "/path");
    // A start equal to the end is a single line and is left unset, so start_line is present only
    // for a real range.
    if (start && start != t.line) t.start_line = start;
    t.resolved = anchor->is_object() && anchor->contains("resolution") && !(*anchor)["resolution"].is_null();
    for (const Json* c : group) {
      bool deleted = is_true(*c, "deleted");
      // A deleted root keeps its place with a fixed text, so that the replies still have something
      // to hang from. Other deleted comments are dropped.
      bool deleted_root = deleted && id_of(*c) == root;
      if (deleted && !deleted_root) continue;
      model::Comment m;
      m.id = std::to_string(id_of(*c));
      if (c->is_object() && c->contains("user")) m.author = user_of((*c)["user"], mine);
      m.body = deleted_root ? "_This comment was deleted._" : str(*c, "/content/raw");
      m.created_at = str(*c, "/created_on");
      if (auto edited = opt_str(*c, "/updated_on"); edited && *edited != m.created_at) m.edited_at = edited;
      m.pending = is_true(*c, "pending");
      // The uuid decides ownership when it is known; the login is only the fallback for an account
      // whose uuid is empty.
      bool own = me.uuid.empty() ? m.author.login == login : opt_str(*c, "/user/uuid") == me.uuid;
      m.can_edit = m.can_delete = own && !deleted_root;
      t.comments.push_back(std::move(m));
    }
    out.push_back(std::move(t));
  }
  return out;
}

// The whole diff is fetched whatever the path; narrowing to one file happens here, on the answer.
FResult<std::string> diff_text(const Bitbucket& bb, const model::PrKey& key, const std::optional<std::string>& path) {
  auto url = TRY(bb.pr_url(key));
  auto r = TRY(bb.client->get(url + "/diff", *bb.auth, {{"accept", "text/plain"}}));
  return gitea::filter_diff(r.text, path);
}

FResult<http::Response> blob(const Bitbucket& bb, const model::PrKey& key, std::string_view sha, std::string_view path) {
  auto repo = TRY(bb.repo_url_of(key.project));
  // The path has an encoder of its own, because enc() is for one segment and would turn each "/"
  // into "%2F".
  return bb.client->get(fmt::format("{}/src/{}/{}", repo, enc(sha), github::enc_path(path)), *bb.auth,
                        {{"accept", "application/octet-stream"}});
}

FResult<std::string> commit_diff(const Bitbucket& bb, const model::PrKey& key, std::string_view sha) {
  // The id comes from the caller and is checked before any request: "abc123" has six characters
  // and is refused as bad input.
  if (sha.size() < 7 || sha.size() > 64 || !hex_hash(sha)) return fail_with(ForgeError::bad("invalid commit id"));
  auto repo = TRY(bb.repo_url_of(key.project));
  auto r = TRY(bb.client->get(fmt::format("{}/diff/{}", repo, enc(sha)), *bb.auth, {{"accept", "text/plain"}}));
  return std::move(r.text);
}

FResult<std::vector<model::Thread>> threads(const Bitbucket& bb, const model::PrKey& key, std::string_view login) {
  // The signed-in user is read first, so a refused sign-in is what comes back, whatever the key.
  auto me = TRY(bb.me());
  auto url = TRY(bb.pr_url(key));
  auto list = TRY(bb.client->get_values(url + "/comments?pagelen=100&sort=-created_on", *bb.auth, 20));
  return build_threads(list.items, me, login);
}

// Answers whether a comment may already be there, so an incomplete search is an error and not a
// shorter list: a missing comment would read as "not posted" and lead to a second copy.
FResult<std::vector<model::Thread>> lookup_threads(const Bitbucket& bb, const model::PrKey& key, std::string_view login,
                                                   std::uint64_t first_attempt_ms) {
  auto url = TRY(bb.pr_url(key));
  auto me = TRY(bb.me());
  // The two minutes allow for clocks that disagree. Early times stop at 0 because the subtraction
  // is unsigned: 300,000 gives 180,000, and 100,000 gives 0.
  auto since = first_attempt_ms < 120'000 ? 0 : first_attempt_ms - 120'000;
  auto origin = http::Origin::of(url);
  std::vector<Json> kept;
  std::optional<std::string> next = url + "/comments?pagelen=100&sort=-created_on";
  int pages = 0;
  bool reached = false;
  while (next && !reached) {
    if (pages == 5) return fail_with(ForgeError::network("could not check whether the comment was already posted (too many comments)"));
    // A next page is followed only on the host's own origin.
    if (http::Origin::of(*next) != origin)
      return fail_with(ForgeError::network("could not check whether the comment was already posted"));
    auto page = TRY(bb.client->get_json(*next, *bb.auth));
    ++pages;
    if (auto values = at(page, "/values"); values && values->is_array())
      for (const auto& c : *values) {
        auto created = review::rfc3339_ms(str(c, "/created_on"));
        // The rest of the page is still kept; only the next page is not fetched. A time that
        // cannot be read does not end the search.
        if (created && *created < since) reached = true;
        kept.push_back(c);
      }
    next = opt_str(page, "/next");
  }
  // The cut by time can leave replies without their parents. The ids are gathered afresh each
  // round because a fetched parent may itself answer a comment that is missing; after ten fetches
  // the search gives up.
  for (int fetched = 0;;) {
    std::set<std::uint64_t> ids;
    for (const auto& c : kept) ids.insert(opt_num(c, "/id").value_or(0));
    std::optional<std::uint64_t> missing;
    for (const auto& c : kept)
      if (auto parent = opt_num(c, "/parent/id"); parent && !ids.contains(*parent)) {
        missing = parent;
        break;
      }
    if (!missing) break;
    if (fetched == 10) return fail_with(ForgeError::network("could not check whether the comment was already posted"));
    kept.push_back(TRY(bb.client->get_json(fmt::format("{}/comments/{}", url, *missing), *bb.auth)));
    ++fetched;
  }
  return build_threads(kept, me, login);
}

FResult<ListPage> list(const Bitbucket& bb, const ListRequest& request) {
  auto page = TRY(page_of(request.cursor));
  auto me = TRY(bb.me());
  // Number 1 is only there to complete a key, so the key reader can check the project name. The
  // address below is built from the project it read.
  auto parsed = model::PrKey::parse(fmt::format("{}/{}#1", bb.host, request.project));
  if (!parsed) return fail_with(ForgeError::bad("invalid project"));
  auto repo = TRY(bb.repo_url_of(parsed->project));
  auto address = repo + "/pullrequests";
  if (!http::Origin::of(address)) return fail_with(ForgeError::bad("invalid project"));
  http::FormPairs query;
  auto state = request.state;
  if (state == "open" || state == "all") query.emplace_back("state", "OPEN");
  if (state == "merged" || state == "all") query.emplace_back("state", "MERGED");
  // The host has two states for what the model calls closed, so "closed" sends two state pairs and
  // "all" sends four.
  if (state == "closed" || state == "all") {
    query.emplace_back("state", "DECLINED");
    query.emplace_back("state", "SUPERSEDED");
  }
  std::vector<std::string> clauses;
  auto text = kivo::text::trim(request.query);
  if (!text.empty()) clauses.push_back("title ~ " + bbql_string(text));
  // Only the signed-in user becomes a clause; another login leaves the list unfiltered by author.
  if (request.author && request.author->me) clauses.push_back("author.uuid = " + bbql_string(me.uuid));
  if (!clauses.empty()) {
    std::string q;
    // A text "fix" for the signed-in user joins to: title ~ "fix" AND author.uuid = "...".
    for (std::size_t i = 0; i < clauses.size(); ++i) q += (i ? " AND " : "") + clauses[i];
    query.emplace_back("q", q);
  }
  query.emplace_back("sort", "-updated_on");
  query.emplace_back("pagelen", "25");
  query.emplace_back("page", std::to_string(page));
  auto answer = TRY(bb.client->get_json(address + "?" + http::form_encode(query), *bb.auth));
  ListPage out;
  if (auto values = at(answer, "/values"); values && values->is_array())
    for (const auto& v : *values)
      if (auto s = map_summary(v, bb.host, bb.account_id, &me)) out.items.push_back(std::move(*s));
  // Page 20 is the last that page_of() accepts, so page 19 still hands out "20" and page 20 hands
  // out no cursor.
  if (auto n = at(answer, "/next"); n && !n->is_null() && page <= 19) out.next = std::to_string(page + 1);
  return out;
}

FResult<Sections> inbox(const Bitbucket& bb, const std::optional<std::vector<std::string>>& filter, bool short_age) {
  return inbox_at(bb, filter, short_age, now_ms());
}

FResult<Sections> inbox_at(const Bitbucket& bb, const std::optional<std::vector<std::string>>& filter, bool short_age,
                           std::uint64_t now) {
  // No filter is "*", while an empty filter is the empty text, so the two never share an entry.
  // The order counts as well: "a/x,a/y" and "a/y,a/x" are kept apart.
  std::string filter_key = "*";
  if (filter) {
    filter_key.clear();
    for (std::size_t i = 0; i < filter->size(); ++i) filter_key += (i ? "," : "") + (*filter)[i];
  }
  std::pair<std::string, std::string> cache_key{std::string(bb.account_id), filter_key};
  auto limit = short_age ? kInboxShortAgeMs : kInboxAgeMs;
  auto hit = with_caches([&](Caches& c) -> std::optional<Sections> {
    auto it = c.inbox.find(cache_key);
    if (it == c.inbox.end()) return std::nullopt;
    // A stored time later than `now` counts as age 0; the unsigned subtraction would otherwise
    // wrap to a huge age.
    auto age = now > it->second.first ? now - it->second.first : 0;
    if (age >= limit) return std::nullopt;
    return it->second.second;
  });
  if (hit) return *hit;

  auto me = TRY(bb.me());
  Sections sections;
  for (auto id : {"needsReview", "returned", "approved", "waiting", "drafts"}) sections.push_back({id, {}, 0, false});
  std::set<std::string> placed;
  auto add = [&](std::size_t section, model::PrSummary s) {
    // The first section to claim a pull request keeps it, and the total counts it once. The
    // workspace pass runs before the review pass, so it wins when both find the same one.
    if (!placed.insert(s.key).second) return;
    sections[section].total += 1;
    sections[section].items.push_back(std::move(s));
  };
  auto keep = [&](const model::PrSummary& s) {
    return !filter || std::find(filter->begin(), filter->end(), s.project) != filter->end();
  };

  std::vector<std::string> spaces;
  if (filter) {
    for (const auto& p : *filter)
      if (auto slash = p.find('/'); slash != std::string::npos) spaces.push_back(p.substr(0, slash));
  } else {
    spaces = TRY(bb.workspaces_at(now));
  }
  // unique() removes only neighbours that are equal, so the sort must come first. It also makes
  // the cut to five workspaces take the first by name.
  std::sort(spaces.begin(), spaces.end());
  spaces.erase(std::unique(spaces.begin(), spaces.end()), spaces.end());
  if (spaces.size() > 5) spaces.resize(5);
  for (const auto& space : spaces) {
    auto base = TRY(accounts::api_base(model::ForgeKind::Bitbucket, bb.host));
    auto page = TRY(bb.client->get_json(
        fmt::format("{}/workspaces/{}/pullrequests/{}?state=OPEN&pagelen=50", base, enc(space), enc(me.uuid)), *bb.auth));
    if (auto values = at(page, "/values"); values && values->is_array())
      for (const auto& v : *values) {
        auto s = map_summary(v, bb.host, bb.account_id, &me);
        if (!s || !keep(*s)) continue;
        // The numbers are positions in the list of sections built above. Draft is tested first, so
        // an approved draft stays under "drafts"; without a decision or with a review still
        // required, it is "waiting".
        std::size_t section = s->draft                               ? 4
                              : s->review_decision == "approved"         ? 2
                              : s->review_decision == "changesRequested" ? 1
                                                                         : 3;
        add(section, std::move(*s));
      }
  }

  // Pull requests awaiting this user's review are searched for repository by repository: those of
  // the filter, or the recently used ones without one.
  std::vector<std::string> repos;
  if (filter) repos = *filter;
  else
    repos = with_caches([&](Caches& c) {
      auto it = c.recent.find(std::string(bb.account_id));
      return it == c.recent.end() ? std::vector<std::string>{} : it->second;
    });
  for (std::size_t i = 0; i < repos.size() && i < 10; ++i) {
    auto repo = TRY(bb.repo_url_of(repos[i]));
    auto q = enc(fmt::format("reviewers.uuid=\"{}\" AND state=\"OPEN\"", me.uuid));
    auto page = TRY(bb.client->get_json(fmt::format("{}/pullrequests?q={}&pagelen=50", repo, q), *bb.auth));
    if (auto values = at(page, "/values"); values && values->is_array())
      for (const auto& v : *values) {
        auto s = map_summary(v, bb.host, bb.account_id, &me);
        if (s && keep(*s)) add(0, std::move(*s));
      }
  }
  // Without a filter only recent repositories were searched, so the section can never claim to be
  // complete. With one, ten repositories are all searched and an eleventh is not.
  sections[0].truncated = !filter || filter->size() > 10;
  // Reached only when every request succeeded, so a failed one leaves no partial inbox behind. The
  // entry carries the caller's `now`, from which its age is later measured.
  with_caches([&](Caches& c) { c.inbox[cache_key] = {now, sections}; });
  return sections;
}

}  // namespace kivo::forge::bitbucket
