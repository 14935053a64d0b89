/*
 * Reads a GitLab merge request into the provider-neutral types and sends a review back to it. On
 * the read side, files works on the pages diffs fetched, and threads joins the discussions with
 * the viewer's unsent drafts. submit_review is the stateful part: SubmitProgress records which
 * note or draft carries the summary, so a repeated call can find the earlier text and edit it
 * instead of posting it twice. It locates the summary, updates or creates it, publishes the drafts
 * and only then approves. TRY hands errors to the caller, while approvals in detail and drafts in
 * threads are optional extras.
 */
#include "forge/providers/gitlab/pulls.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "forge/diff/readers.hpp"
#include "forge/model/caps.hpp"
#include "forge/review/review.hpp"

namespace kivo::forge::gitlab {

namespace {

using model::PrKey;

const Json* member(const Json& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

// Treats a key sent as null like a missing one, which member alone does not.
bool present(const Json* v) { return v && !v->is_null(); }

// Any other state, a missing one included, is read as a reviewer who has yet to answer.
std::string reviewer_state(const Json& r) {
  auto s = st(r, "/state");
  if (s == "approved") return "approved";
  if (s == "reviewed") return "commented";
  if (s == "requested_changes") return "changesRequested";
  return "pending";
}

// A needed rebase is grouped with conflicts. Words not listed, such as draft_status or
// not_approved, mean blocked, while a missing status is unknown because nothing says that the
// merge is barred.
std::string mergeable_of(const Json& mr) {
  auto s = opt_st(mr, "/detailed_merge_status");
  if (!s) return "unknown";
  if (*s == "mergeable") return "clean";
  if (*s == "conflict" || *s == "need_rebase" || *s == "broken_status") return "conflicts";
  if (*s == "checking" || *s == "unchecked" || *s == "preparing") return "unknown";
  return "blocked";
}

// The signed-in user's id, best effort.
std::optional<std::uint64_t> own_id(const GitLab& gl) {
  // Each failure here gives no id instead of an error; note_comment then compares usernames.
  auto base = gl.api();
  if (!base) return std::nullopt;
  auto me = gl.http->get_json_cached(*base + "/user", *gl.auth);
  if (!me) return std::nullopt;
  return opt_num(*me, "/id");
}

// True when the head a comment was placed on differs from the current one. Without a position, a
// known head or a recorded sha it is false, so a general comment is not marked outdated.
bool outdated(const Json* pos, const std::optional<std::string>& head) {
  if (!present(pos) || !head) return false;
  auto sha = opt_st(*pos, "/head_sha");
  return sha && *sha != *head;
}

model::Comment note_comment(const Json& note, std::optional<std::uint64_t> me, std::string_view login) {
  model::Comment c;
  // The id as its JSON text: GitLab's numbers give their decimal digits.
  if (const Json* id = member(note, "id")) c.id = id->dump();
  if (const Json* author = member(note, "author")) c.author = user_of(*author);
  c.body = st(note, "/body");
  c.created_at = st(note, "/created_at");
  // The two times are compared as text; equal ones mean that the note was not edited.
  if (auto updated = opt_st(note, "/updated_at"); updated && *updated != c.created_at) c.edited_at = updated;
  // Ids decide when both are known, and the username is only the fallback. Editing and deleting
  // are both tied to being the author.
  bool mine;
  auto author_id = opt_num(note, "/author/id");
  if (me && author_id) mine = *me == *author_id;
  else mine = st(note, "/author/username") == login;
  c.can_edit = c.can_delete = mine;
  return c;
}

}  // namespace

FResult<model::PrDetail> detail(const GitLab& gl, const PrKey& key, std::string_view login) {
  auto url = TRY(gl.mr_url(key));
  auto mr = TRY(gl.http->get_json_cached(url, *gl.auth));
  // The approvals are a courtesy: a host that refuses them still shows the merge request.
  Json approvals = gl.http->get_json(url + "/approvals", *gl.auth).value_or(Json(nullptr));
  auto summary = map_summary(mr, gl.host, gl.id);
  if (!summary) return fail_with(ForgeError::network("unexpected merge request shape"));
  model::PrDetail d;
  d.summary = std::move(*summary);
  auto approvers = detail_users(member(approvals, "approved_by"));
  // Only fills a gap: a decision that map_summary already made is kept.
  if (is_true(approvals, "approved") && !d.summary.review_decision) d.summary.review_decision = "approved";
  // Approvers go in first so that the loop below skips a reviewer already listed. Someone in both
  // lists appears once, as approved, whatever the reviewer entry says.
  for (auto& u : approvers) d.reviewers.push_back({std::move(u), "approved"});
  if (const Json* reviewers = member(mr, "reviewers"); reviewers && reviewers->is_array()) {
    for (const auto& r : *reviewers) {
      auto u = user_of(r);
      bool known = false;
      for (const auto& x : d.reviewers) known = known || x.user.login == u.login;
      if (!known) d.reviewers.push_back({std::move(u), reviewer_state(r)});
    }
  }
  d.mergeable = mergeable_of(mr);
  d.viewer.is_author = d.summary.author.login == login;
  d.body = st(mr, "/description");
  d.base_sha = st(mr, "/diff_refs/base_sha");
  d.head_sha = st(mr, "/diff_refs/head_sha");
  d.start_sha = opt_st(mr, "/diff_refs/start_sha");
  d.assignees = users_of(member(mr, "assignees"));
  d.labels = labels_of(member(mr, "labels"));
  const Json* can_approve = member(approvals, "user_can_approve");
  // An explicit answer wins. Without one, for instance when the approvals request failed,
  // everybody but the author is assumed able to approve. The right to merge below is stricter and
  // needs an explicit true.
  d.viewer.can_approve = can_approve && can_approve->is_boolean() ? can_approve->get<bool>() : !d.viewer.is_author;
  const Json* user = member(mr, "user");
  const Json* can_merge = user ? member(*user, "can_merge") : nullptr;
  d.viewer.can_merge = can_merge && can_merge->is_boolean() && can_merge->get<bool>();
  d.viewer.can_update = d.viewer.is_author || d.viewer.can_merge;
  d.viewer.can_comment = true;
  d.capabilities = model::Capabilities::for_kind(model::ForgeKind::GitLab);
  d.auto_merge = map_auto_merge(mr);
  d.merge_ongoing = is_true(mr, "merge_ongoing") || st(mr, "/state") == "locked";
  d.merge_queued = false;
  auto source = opt_num(mr, "/source_project_id"), target = opt_num(mr, "/target_project_id");
  // Counts as the same repository only when both ids are present and equal; a missing id is
  // treated as cross-repository.
  d.cross_repo = !source || !target || *source != *target;
  return d;
}

FResult<bool> changed(const GitLab& gl, const PrKey& key, const std::optional<ci::Since>& since) {
  auto url = TRY(gl.mr_url(key));
  auto answer = TRY(gl.http->get_cond(url, *gl.auth));
  // With no earlier state to compare against, the HTTP cache decides: a fresh response means
  // changed.
  if (!since) return answer.kind == http::ConditionalKind::Fresh;
  // An unmodified answer is still compared, through its cached body, because the cache may be
  // newer than what the caller last saw, for instance after another request refreshed it.
  std::string text = answer.kind == http::ConditionalKind::Fresh ? std::move(answer.response.text)
                                                                 : std::move(answer.cached_body);
  auto body = kivo::json::Doc::parse(std::move(text));
  if (!body) return fail_with(ForgeError::network(fmt::format("unexpected response: {}", body.error())));
  return since->differs(body->root(), "/updated_at", "/diff_refs/head_sha");
}

FResult<Pages> diffs(const GitLab& gl, const PrKey& key) {
  auto url = TRY(gl.mr_url(key));
  Pages pages;
  // Paging ends when no next page is named or kMaxPages is reached, and what was read so far is
  // returned. An error on one page fails the whole call.
  std::optional<std::string> next = url + "/diffs?per_page=100";
  // Each page is read into a table of values over its own text: 2,000 entries of diff text
  // are never copied into a tree.
  while (next && pages.size() < http::kMaxPages) {
    auto r = TRY(gl.http->get(*next, *gl.auth));
    // The next address must be worked out before doc() consumes the response. The Link header is
    // preferred, with x_next_page as the fallback.
    auto link = http::link_next(r);
    auto after = link ? link : http::x_next_page(r, *next);
    auto doc = TRY(std::move(r).doc());
    if (!doc.root().is_array()) return fail_with(ForgeError::network("expected a list"));
    pages.push_back(std::move(doc));
    next = std::move(after);
  }
  return pages;
}

// The views point into the documents held by pages, so pages must outlive the result.
std::vector<View> entries_of(const Pages& pages) {
  std::vector<View> out;
  for (const auto& p : pages)
    for (View e : p.root().elements()) out.push_back(e);
  return out;
}

FResult<std::vector<model::PrFile>> files(const GitLab& gl, const PrKey& key,
                                          const std::map<std::string, std::string>& marks) {
  auto pages = TRY(diffs(gl, key));
  auto entries = entries_of(pages);
  std::vector<model::PrFile> out;
  out.reserve(entries.size());
  for (View e : entries) {
    model::PrFile f;
    f.path = e["new_path"].string().value_or(std::string());
    auto text = e["diff"].string().value_or(std::string());
    auto [added, removed] = count_lines(text);
    f.additions = added;
    f.deletions = removed;
    // This is a key computed from the path and the diff text. A viewed mark therefore goes stale
    // when this file's diff changes, but not when only other files change.
    f.blob_sha = content_key(f.path, text);
    f.binary = text.size() >= 12 && text.starts_with("Binary files");
    // The flags are tested in this order, so the first true one names the status. Only a rename
    // records the old path.
    if (e["new_file"].is_true()) f.status = "added";
    else if (e["deleted_file"].is_true()) f.status = "deleted";
    else if (e["renamed_file"].is_true()) {
      f.status = "renamed";
      f.old_path = e["old_path"].string().value_or(std::string());
    } else f.status = "modified";
    auto mark = marks.find(f.path);
    // A mark holds the key stored for a path: no mark is unviewed, an equal key is viewed, and a
    // different key means that the diff has changed since. The dereference relies on blob_sha
    // having been set above.
    f.viewed = mark == marks.end() ? "unviewed" : mark->second == *f.blob_sha ? "viewed" : "changedSinceViewed";
    out.push_back(std::move(f));
  }
  return out;
}

FResult<std::vector<model::Thread>> threads(const GitLab& gl, const PrKey& key, std::string_view login,
                                            const std::optional<std::string>& head) {
  auto url = TRY(gl.mr_url(key));
  auto discussions = TRY(gl.http->get_paged(url + "/discussions?per_page=100", *gl.auth));
  // Reports an unavailable API base as an error here, since own_id would swallow it.
  TRY(gl.api());
  auto me = own_id(gl);
  std::vector<model::Thread> out;
  for (const auto& d : discussions.items) {
    const Json* notes = member(d, "notes");
    if (!notes || !notes->is_array() || notes->empty()) continue;
    // System notes are dropped before anything is derived, so the position comes from the first
    // remaining note, and a discussion of system notes alone gives no thread.
    std::vector<const Json*> visible;
    for (const auto& n : *notes)
      if (!is_true(n, "system")) visible.push_back(&n);
    if (visible.empty()) continue;
    const Json* pos = member(*visible.front(), "position");
    if (!present(pos)) pos = nullptr;
    model::Thread t;
    // Resolved needs at least one resolvable note and every such note resolved. With all alone, a
    // plain comment without resolvable notes would pass as resolved; with two resolvable notes and
    // one resolved, the thread stays open.
    bool any = false, all = true;
    for (const Json* n : visible) {
      if (!is_true(*n, "resolvable")) continue;
      any = true;
      all = all && is_true(*n, "resolved");
    }
    t.resolved = any && all;
    auto where = position_fields(pos);
    t.path = where.path;
    t.side = where.side;
    t.line = where.line;
    t.start_line = where.start_line;
    t.id = st(d, "/id");
    t.outdated = outdated(pos, head);
    for (const Json* n : visible) t.comments.push_back(note_comment(*n, me, login));
    out.push_back(std::move(t));
  }
  // If the drafts cannot be read, the published threads are returned without them.
  auto pending = drafts(gl, key);
  if (!pending) return out;
  // Draft replies are matched against the published discussions only, not against threads appended
  // for other drafts. A count is kept because push_back may reallocate and invalidate a stored
  // iterator.
  std::size_t listed = out.size();
  for (const auto& draft : *pending) {
    model::Comment c;
    c.id = fmt::format("draft:{}", opt_num(draft, "/id").value_or(0));
    c.author.login = std::string(login);
    c.body = st(draft, "/note");
    c.pending = c.can_edit = c.can_delete = true;
    // A reply whose discussion is not in the list falls through and becomes a thread of its own,
    // so it is still shown.
    if (auto reply_to = opt_st(draft, "/discussion_id")) {
      auto it = std::find_if(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(listed),
                             [&](const model::Thread& t) { return t.id == *reply_to; });
      if (it != out.begin() + static_cast<std::ptrdiff_t>(listed)) {
        it->comments.push_back(std::move(c));
        continue;
      }
    }
    const Json* pos = member(draft, "position");
    if (!present(pos)) pos = nullptr;
    model::Thread t;
    // The id is copied before c is moved into the thread; a draft's own thread shares the id of
    // its single comment.
    t.id = c.id;
    auto where = position_fields(pos);
    t.path = where.path;
    t.side = where.side;
    t.line = where.line;
    t.start_line = where.start_line;
    t.outdated = outdated(pos, head);
    t.comments.push_back(std::move(c));
    out.push_back(std::move(t));
  }
  return out;
}

FResult<std::vector<Json>> drafts(const GitLab& gl, const PrKey& key) {
  auto url = TRY(gl.mr_url(key));
  auto paged = TRY(gl.http->get_paged(url + "/draft_notes?per_page=100", *gl.auth));
  // The move must be spelled out: items is a member of a local, which a plain return would copy.
  return std::move(paged.items);
}

FResult<ReviewState> review_state(const GitLab& gl, const PrKey& key) {
  auto list = drafts(gl, key);
  if (!list) {
    // Not found yields a default ReviewState instead of an error. Other failures are passed on, so
    // that a failed read is not taken for an empty draft list.
    if (list.error().kind == ForgeError::Kind::NotFound) return ReviewState{};
    return fail_with(std::move(list).error());
  }
  return ReviewState{std::nullopt, list->size(), true};
}

// Looks through the newest 100 notes for one by the signed-in user that is no older than since and
// whose text is among bodies. The bodies must already be normalised, because only the note's side
// goes through norm_body here. Without since nothing is searched, as an old note with the same
// words could be mistaken for a recent attempt.
FResult<std::optional<OwnNote>> find_own_note(const GitLab& gl, const PrKey& key, std::optional<std::uint64_t> since,
                                              const std::vector<std::string>& bodies) {
  if (!since) return std::optional<OwnNote>();
  auto url = TRY(gl.mr_url(key));
  auto base = TRY(gl.api());
  auto me = TRY(gl.http->get_json_cached(base + "/user", *gl.auth));
  auto own = opt_num(me, "/id");
  auto notes = TRY(gl.http->get_json(url + "/notes?sort=desc&order_by=created_at&per_page=100", *gl.auth));
  if (!notes.is_array() || !own) return std::optional<OwnNote>();
  for (const auto& n : notes) {
    // own is known to hold a value here, so a note without a readable author id compares unequal
    // and is skipped.
    if (is_true(n, "system") || opt_num(n, "/author/id") != own) continue;
    auto body = st(n, "/body");
    auto norm = review::norm_body(body);
    if (std::find(bodies.begin(), bodies.end(), norm) == bodies.end()) continue;
    auto at = review::rfc3339_ms(st(n, "/created_at"));
    if (!at || *at < *since) continue;
    auto id = opt_num(n, "/id");
    if (!id) return std::optional<OwnNote>();
    return std::optional<OwnNote>(OwnNote{*id, std::move(body)});
  }
  return std::optional<OwnNote>();
}

// Brings a published summary to the wanted text and tells whether that was left undone. It returns
// true when no note was found or when the wanted text is empty, since a published note is not
// deleted, and false when the note already matches or has been rewritten.
FResult<bool> apply_published(const GitLab& gl, const PrKey& key, std::optional<std::uint64_t> note,
                              std::optional<std::uint64_t> since, const std::vector<std::string>& bodies,
                              std::string_view wanted) {
  auto url = TRY(gl.mr_url(key));
  auto want = review::norm_body(wanted);
  std::optional<OwnNote> found;
  // A known id is read directly, and a failed read counts as not found; otherwise the note is
  // searched for by time and text.
  if (note) {
    auto got = gl.http->get_json(fmt::format("{}/notes/{}", url, *note), *gl.auth);
    if (got) found = OwnNote{*note, st(*got, "/body")};
  } else {
    found = TRY(find_own_note(gl, key, since, bodies));
  }
  if (!found) return true;
  // Differences that norm_body removes cause no write.
  if (review::norm_body(found->body) == want) return false;
  if (want.empty()) return true;
  TRY(gl.write("PUT", fmt::format("{}/notes/{}", url, found->id), Json{{"body", std::string(wanted)}}));
  return false;
}

// Finds the summary draft an earlier attempt may have left. The floor is the highest draft id seen
// before that attempt: with a floor of 40, drafts 38 and 40 are passed over and 43 can match. The
// text must also be one of the normalised bodies.
std::optional<std::string> summary_draft(const std::vector<Json>& drafts, std::optional<std::uint64_t> floor,
                                         const std::vector<std::string>& bodies) {
  if (!floor) return std::nullopt;
  for (const auto& d : drafts) {
    auto id = opt_num(d, "/id");
    if (!id || *id <= *floor) continue;
    // A reply or a comment tied to a position cannot be the summary, even with the same words.
    if (present(member(d, "discussion_id")) || present(member(d, "position"))) continue;
    auto norm = review::norm_body(st(d, "/note"));
    if (std::find(bodies.begin(), bodies.end(), norm) == bodies.end()) continue;
    return fmt::format("draft:{}", *id);
  }
  return std::nullopt;
}

bool draft_exists(const std::vector<Json>& drafts, std::uint64_t id) {
  for (const auto& d : drafts)
    if (opt_num(d, "/id") == id) return true;
  return false;
}

// The highest readable id, so 12, 9 and 15 give 15, or nothing when there is none. submit_review
// turns nothing into 0, which leaves every draft with a positive id above the floor.
std::optional<std::uint64_t> draft_floor(const std::vector<Json>& drafts) {
  std::optional<std::uint64_t> floor;
  for (const auto& d : drafts)
    if (auto id = opt_num(d, "/id"); id && (!floor || *id > *floor)) floor = id;
  return floor;
}

// "posted" records that the summary went out although its id is unknown; a later submit_review
// then looks for it by author, time and text.
std::string posted_ref(const Json& answer) {
  if (auto id = opt_num(answer, "/id")) return fmt::format("note:{}", *id);
  return "posted";
}

// The digits must run to the end of the reference: "note:57" gives 57, while "note:", "note:5x",
// an overflowing number and another prefix are refused.
FResult<std::uint64_t> note_ref(std::string_view ref) {
  std::uint64_t n = 0;
  if (ref.starts_with("note:")) {
    auto digits = ref.substr(5);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return n;
  }
  return fail_with(ForgeError::bad("invalid summary id"));
}

FResult<void> submit_review(const GitLab& gl, const PrKey& key, model::ReviewEvent event, std::string_view summary,
                            std::string_view head, SubmitProgress& progress) {
  // Refused before the first request, so nothing has changed on the host.
  if (event == model::ReviewEvent::RequestChanges)
    return fail_with(ForgeError::bad("request changes is not available on this code host"));
  auto url = TRY(gl.mr_url(key));
  auto state = TRY(review_state(gl, key));
  // Kept in step with the drafts created and deleted below, since it decides whether there is
  // anything to publish.
  std::uint64_t pending = state.pending_count;
  // A summary that normalises to nothing counts as none. Within this function the name hides the
  // present() helper.
  bool present = !review::norm_body(summary).empty();
  std::vector<Json> list;
  bool listed = false;
  // An alias for progress.ref_id, so a reference found or created below is recorded at once and
  // survives an early return from a later TRY.
  auto& ref = progress.ref_id;
  // The list is read only where it can settle something: whether a known draft still exists, or
  // whether an attempt with an uncertain outcome left one behind.
  if (state.batching && ((ref && ref->starts_with("draft:")) || (!ref && progress.uncertain))) {
    list = TRY(drafts(gl, key));
    listed = true;
  }
  if (!ref && progress.uncertain && !progress.attempted_bodies.empty()) {
    if (progress.draft_floor) ref = summary_draft(list, progress.draft_floor, progress.attempted_bodies);
    // A floor on disk says only that the summary draft may have been made; an attempt killed
    // while the host published the drafts or took the approval left it published, no longer a
    // draft. It is looked for among the published notes too, or a second summary would follow.
    if (!ref) {
      auto own = TRY(find_own_note(gl, key, progress.since, progress.attempted_bodies));
      if (own) ref = fmt::format("note:{}", own->id);
    }
  }
  if (ref) {
    if (ref->starts_with("draft:")) {
      auto [is_draft, id] = TRY(note_id(*ref));
      (void)is_draft;
      // A draft still listed can be edited or deleted in place. One that is gone may have been
      // published, so the search moves on to the published notes.
      if (draft_exists(list, id)) {
        auto at = fmt::format("{}/draft_notes/{}", url, id);
        if (present) {
          TRY(gl.write("PUT", at, Json{{"note", std::string(summary)}}));
        } else {
          TRY(gl.write("DELETE", at, std::nullopt));
          // The count included the deleted draft. If it was the only one, pending drops to 0, and
          // with ref cleared a plain comment review ends in the error that asks for a summary.
          if (pending > 0) --pending;
          ref.reset();
        }
      } else {
        progress.summary_kept =
            TRY(apply_published(gl, key, std::nullopt, progress.since, progress.attempted_bodies, summary));
      }
    } else if (ref->starts_with("note:")) {
      auto id = TRY(note_ref(*ref));
      progress.summary_kept = TRY(apply_published(gl, key, id, progress.since, progress.attempted_bodies, summary));
    } else {
      progress.summary_kept =
          TRY(apply_published(gl, key, std::nullopt, progress.since, progress.attempted_bodies, summary));
    }
  } else if (present) {
    if (state.batching) {
      // The floor is taken and reported before the draft is created: if the attempt stops right
      // after the POST, it is what tells the new draft from older ones. A floor from an earlier
      // attempt is kept, so that attempt's draft stays above it.
      if (!progress.draft_floor) {
        if (!listed) list = TRY(drafts(gl, key));
        progress.draft_floor = draft_floor(list).value_or(0);
        if (progress.floor_known) progress.floor_known(*progress.draft_floor);
      }
      auto answer = TRY(gl.write("POST", url + "/draft_notes", Json{{"note", std::string(summary)}}));
      if (auto id = opt_num(answer, "/id")) ref = fmt::format("draft:{}", *id);
      // The count was taken before this draft existed; without the increment a summary with no
      // other drafts would not be published.
      ++pending;
    } else {
      auto answer = TRY(gl.write("POST", url + "/notes", Json{{"body", std::string(summary)}}));
      ref = posted_ref(answer);
    }
  }
  if (event == model::ReviewEvent::Approve) {
    // Publishing comes before approving. If the approval then fails, a repeated call finds the
    // summary draft gone from the list and turns to the published note.
    if (pending > 0) TRY(gl.write("POST", url + "/draft_notes/bulk_publish", std::nullopt));
    auto approvals = TRY(gl.http->get_json(url + "/approvals", *gl.auth));
    // Lets a repeated call succeed without sending a second approval.
    if (is_true(approvals, "user_has_approved")) return {};
    // The sha ties the approval to the head the caller passed, and a 409 is reported as stale. The
    // request goes through send so that this status can be checked before the general error
    // handling.
    auto sent = TRY(gl.http->send("POST", url + "/approve", gl.auth, {},
                                  http::RequestBody::json(Json{{"sha", std::string(head)}})));
    if (sent.status == 409) return fail_with(ForgeError::stale("the merge request changed; reload and approve again"));
    TRY(http::ok_or_error(std::move(sent), gl.auth->token));
    return {};
  }
  // Without drafts, a summary posted now or found from an earlier attempt is enough to succeed;
  // only a review with neither is refused.
  if (pending > 0) {
    TRY(gl.write("POST", url + "/draft_notes/bulk_publish", std::nullopt));
  } else if (!present && !ref) {
    return fail_with(ForgeError::bad("write a summary or add comments"));
  }
  return {};
}

}  // namespace kivo::forge::gitlab
