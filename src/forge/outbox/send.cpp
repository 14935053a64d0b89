#include "forge/outbox/send.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forge/accounts/accounts.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/gitea/features.hpp"
#include "forge/model/read.hpp"
#include "forge/outbox/arms.hpp"
#include "forge/outbox/checks.hpp"
#include "forge/outbox/reviewed.hpp"
#include "forge/review/review.hpp"

namespace kivo::forge::outbox {

namespace {

using model::CommentMode;
using model::OutboxEntry;
using model::OutboxState;
using Json = nlohmann::json;

bool blank(std::string_view s) { return review::norm_body(s).empty(); }

// A reply names a conversation thread unless it answers a Gitea top-level comment ("i…") or
// review summary ("r…").
bool names_thread(const std::optional<std::string>& reply) {
  return reply && (reply->empty() || ((*reply)[0] != 'i' && (*reply)[0] != 'r'));
}

// Read from the account list as last read while its file is unchanged: asked under the outbox
// lock before every write of a send.
bool connected(ForgeState& state, const Ctx& ctx) { return state.account_list.has(ctx.config, ctx.account.id); }

}  // namespace

Result<DraftIn> read_draft(const Json& given) {
  Json v = given;
  if (v.is_array()) {
    static constexpr std::array<const char*, 6> names = {"clientId", "anchor", "body", "mode", "inReplyTo", "headSha"};
    Json o = Json::object();
    for (std::size_t i = 0; i < v.size() && i < names.size(); ++i) o[names[i]] = v[i];
    if (v.size() < 6) return fail(fmt::format("invalid length {}, expected struct DraftIn with 6 elements", v.size()));
    v = std::move(o);
  }
  TRY_VOID(model::need_object(v, "DraftIn"));
  DraftIn d;
  if (auto* m = model::member(v, "anchor")) d.anchor = TRY(model::read_anchor(*m));
  if (auto* m = model::member(v, "inReplyTo")) d.in_reply_to = TRY(model::as_opt_string(*m));
  d.client_id = TRY(model::as_string(*TRY(model::required(v, "clientId"))));
  d.body = TRY(model::as_string(*TRY(model::required(v, "body"))));
  d.mode = TRY(model::read_comment_mode(*TRY(model::required(v, "mode"))));
  d.head_sha = TRY(model::as_string(*TRY(model::required(v, "headSha"))));
  return d;
}

FResult<void> save_draft(const Outbox& box, std::string_view account, std::string_view key, const DraftIn& draft,
                         const Flight& flight) {
  if (!valid_client_id(draft.client_id)) return fail_with(ForgeError::bad("invalid client id"));
  if (flight.contains(draft.client_id)) return fail_with(ForgeError::bad("this comment is being sent"));
  if (draft.body.size() > review::kMaxBody) return fail_with(ForgeError::bad("the comment is too long (64 KB max)"));
  if (draft.anchor) TRY(review::validate_anchor(*draft.anchor));
  auto now = wall_ms();
  std::lock_guard lock(LOCK);
  // A send claims its id before it writes; one that started since the check above is seen
  // here, under the lock every send's write takes too.
  if (flight.contains(draft.client_id)) return fail_with(ForgeError::bad("this comment is being sent"));
  auto doc = TRY(box.load(account, key));
  OutboxEntry e;
  for (const auto& old : doc.entries)
    if (old.client_id == draft.client_id) {
      e = old;
      break;
    }
  bool existed = !e.client_id.empty();
  e.client_id = draft.client_id;
  e.body = draft.body;
  e.mode = draft.mode;
  e.head_sha = draft.head_sha;
  e.in_reply_to = draft.in_reply_to;
  e.anchor = draft.anchor;
  e.state = OutboxState::Draft;
  e.error.reset();
  e.updated_at = now;
  if (!existed) e.created_at = now;
  return box.upsert_locked(account, key, std::move(e));
}

void keep_unsent(const Outbox& box, std::string_view account, std::string_view key, OutboxEntry entry,
                 const ForgeError& error) {
  if (!valid_client_id(entry.client_id) || entry.body.size() > review::kMaxBody || entry.mode == CommentMode::Summary)
    return;
  if (auto old = box.get(account, key, entry.client_id); old && *old) {
    entry.created_at = (*old)->created_at;
    entry.attempts = (*old)->attempts;
    entry.first_attempt_at = (*old)->first_attempt_at;
    entry.uncertain = (*old)->uncertain;
    entry.attempt_mode = (*old)->attempt_mode;
    entry.attempted_bodies = (*old)->attempted_bodies;
  }
  entry.state = OutboxState::Failed;
  entry.error = error.to_string();
  (void)box.upsert(account, key, std::move(entry));
}

FResult<HeldLock> try_review_lock(ForgeState& state, const model::PrKey& key) {
  auto m = state.review.locks.of(key.to_string());
  if (!m->try_lock()) return fail_with(ForgeError::bad("a review action on this pull request is still running"));
  return HeldLock(std::move(m));
}

FResult<model::CommentAdded> send_entry(OutboxEntry in, const std::filesystem::path& data, const Ctx& ctx,
                                        ForgeState& state) {
  // 1. Checks before anything is read or written.
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  if (in.mode == CommentMode::Summary || in.client_id == kSummaryId)
    return fail_with(ForgeError::bad("the review summary is sent with Submit review"));
  if (!valid_client_id(in.client_id)) return fail_with(ForgeError::bad("invalid client id"));
  TRY(review::validate_body(in.body));
  if (in.anchor) TRY(review::validate_anchor(*in.anchor));
  if (in.in_reply_to && !review::valid_node_id(*in.in_reply_to)) return fail_with(ForgeError::bad("invalid thread id"));
  if (!state.review.flight.take(in.client_id)) return fail_with(ForgeError::bad("this comment is already being sent"));
  FlightClaim claim(state.review.flight, in.client_id);

  // 2. Load and merge with what is stored under the same id.
  Outbox box(data / "pr-review");
  auto key = ctx.key_text();
  const auto& account = ctx.account.id;
  auto stored = TRY(box.get(account, key, in.client_id));
  auto now = wall_ms();
  OutboxEntry e = in;
  e.updated_at = now;
  if (stored) {
    e.created_at = stored->created_at;
    e.state = stored->state;
    e.attempts = stored->attempts;
    e.error = stored->error;
    e.first_attempt_at = stored->first_attempt_at;
    e.uncertain = stored->uncertain;
    e.attempt_mode = stored->attempt_mode;
    e.attempted_bodies = stored->attempted_bodies;
  } else {
    e.created_at = now;
    e.state = OutboxState::Draft;
    e.attempts = 0;
    e.error.reset();
    e.first_attempt_at.reset();
    e.uncertain = false;
    e.attempt_mode.reset();
    e.attempted_bodies.clear();
  }
  auto still_connected = [&] { return connected(state, ctx); };
  auto record = [&](ForgeError err) -> FResult<model::CommentAdded> {
    e.state = OutboxState::Failed;
    e.error = err.to_string();
    e.updated_at = wall_ms();
    (void)box.upsert_if(account, key, e, still_connected);
    return fail_with(std::move(err));
  };

  // 3. The pull request's review lock, held until the end.
  auto m = state.review.locks.of(key);
  m->lock();
  HeldLock held(m);

  // 4. Capabilities.
  auto forge = ctx.forge(state);
  auto caps = forge.capabilities();
  if (!caps.line_comments && e.anchor && !e.in_reply_to)
    return record(ForgeError::bad("line comments aren't available on this code host yet; comment on the pull request or reply to a conversation"));
  bool immediate = caps.replies_immediate && names_thread(e.in_reply_to);
  bool anchored = (e.anchor && !e.in_reply_to) || (caps.reply_needs_anchor && names_thread(e.in_reply_to));

  // 5. Head check.
  auto meta = meta_of(state, ctx);
  if (!meta) return record(meta.error());
  if (anchored && meta->head_sha != e.head_sha) {
    if (auto fresh = fetch_detail(state, ctx); !fresh) return record(fresh.error());
    meta = TRY(meta_of(state, ctx));
    if (meta->head_sha != e.head_sha) return record(ForgeError::stale("the pull request has new commits; the comment was not sent"));
  }

  // 6. Review state.
  auto rs = arms::review_state(forge, ctx.key, ctx.account.login);
  if (!rs) return record(rs.error());
  if (e.mode == CommentMode::Review) {
    if (!rs->batching) return record(ForgeError::bad("this server cannot batch review comments; add a single comment"));
    if (anchored && rs->commit && *rs->commit != meta->head_sha)
      return record(ForgeError::stale("your pending review is on an older commit; submit or discard it first"));
  }

  // 7. After an attempt that may have reached the host, look there before posting again.
  bool network_error = e.error && e.error->size() >= 8 && e.error->starts_with("network:");
  if (e.attempts > 0 && (e.uncertain || e.state == OutboxState::Sending || network_error)) {
    FResult<std::vector<model::Thread>> found_threads =
        immediate ? forge.threads(ctx.key, ctx.account.login, meta->head_sha)
                  : arms::lookup_threads(forge, ctx.key, ctx.account.login, state.meta.get(key).transform([](const PrMeta& pm) { return pm.head_sha; }),
                                         review::look_back(e.first_attempt_at));
    if (!found_threads) {
      // A failed search never lets the next attempt post blindly: it is recorded as network.
      if (found_threads.error().kind == ForgeError::Kind::Network) return record(found_threads.error());
      return record(ForgeError::network(
          fmt::format("could not check whether the comment was already posted ({})", found_threads.error().to_string())));
    }
    if (auto found = review::find_posted_body(*found_threads, ctx.account.login, e)) {
      if (!found->same_body) {
        auto thread = found->added.thread_id.value_or(found->added.comment_id);
        if (auto edited = arms::edit_comment(forge, ctx.key, thread, found->added.comment_id, e.body); !edited)
          return record(edited.error());
      }
      // The entry as stored names the found text among its attempts: if a crash loses the
      // removal, the next retry finds the same comment again, so the removal need not wait for
      // the disk. After an edit the stored entry may not name the text the host now holds.
      const auto& tried = e.attempted_bodies;
      bool named = found->same_body && std::find(tried.begin(), tried.end(), review::norm_body(e.body)) != tried.end();
      TRY(named ? box.remove_posted(account, key, e.client_id) : box.remove(account, key, e.client_id));
      return found->added;
    }
  }

  // 8. Mark the attempt before posting: a kill during the post leaves it uncertain.
  e.state = OutboxState::Sending;
  e.attempts += 1;
  if (!e.first_attempt_at) e.first_attempt_at = now;
  e.error.reset();
  e.uncertain = true;
  e.attempt_mode = immediate ? CommentMode::Single : e.mode;
  review::note_attempt(e.attempted_bodies, e.body);
  auto written = TRY(box.upsert_if(account, key, e, still_connected));
  if (!written) return fail_with(ForgeError::auth("the account was disconnected"));

  // 9. Post.
  arms::Where where{meta->head_sha, meta->base_sha, meta->start_sha, meta->head_repo, meta->node};
  auto posted = arms::add_comment(forge, ctx.key, e.body, e.anchor, e.in_reply_to, e.mode, ctx.account.login, where,
                                  rs->pending_id);
  // 10. Account bookkeeping.
  note(ctx, posted ? nullptr : &posted.error());
  // 11. Success: the host has it. A removal that fails is reported: the entry stays as marked
  // above ("sending", uncertain), so the retry the user is offered finds the comment on the host
  // and adopts it instead of posting it again. A removal lost in a crash after it succeeded
  // leaves the same entry behind, with the same outcome.
  if (posted) {
    TRY(box.remove_posted(account, key, e.client_id));
    return std::move(posted->added);
  }
  // 12. Failure.
  auto err = posted.error();
  e.uncertain = err.kind == ForgeError::Kind::Network;
  if (names_thread(e.in_reply_to)) err = gitea_features::on_not_found(std::move(err), state.http, ctx.config, ctx.account, "replies");
  return record(std::move(err));
}

namespace {

OutboxEntry summary_entry(std::string_view body, const std::string& head, const std::optional<OutboxEntry>& read,
                          std::uint64_t first, const std::vector<std::string>& attempted,
                          std::optional<std::string> error, bool uncertain, const arms::Progress& progress,
                          std::optional<std::string> compensate) {
  OutboxEntry e;
  auto now = wall_ms();
  e.client_id = std::string(kSummaryId);
  e.body = std::string(body);
  e.mode = CommentMode::Summary;
  e.head_sha = head;
  e.created_at = read ? read->created_at : now;
  e.updated_at = now;
  e.state = OutboxState::Failed;
  e.attempts = read ? read->attempts + 1 : 1;
  e.error = std::move(error);
  e.first_attempt_at = first;
  e.uncertain = uncertain;
  e.attempt_mode = CommentMode::Summary;
  e.ref_id = progress.ref_id;
  e.attempted_bodies = attempted;
  e.draft_floor = progress.draft_floor;
  e.compensate = std::move(compensate);
  return e;
}

}  // namespace

FResult<void> submit(ForgeState& state, const Ctx& ctx, const std::filesystem::path& data, model::ReviewEvent event,
                     std::string_view body, const std::optional<std::string>& reviewed_head) {
  using model::ReviewEvent;
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  if (body.size() > review::kMaxBody) return fail_with(ForgeError::bad("the summary is too long (64 KB max)"));
  auto held = TRY(try_review_lock(state, ctx.key));
  auto meta = TRY(meta_of(state, ctx));
  Outbox box(data / "pr-review");
  auto key = ctx.key_text();
  const auto& account = ctx.account.id;
  auto still_connected = [&] { return connected(state, ctx); };
  auto read = TRY(box.get(account, key, kSummaryId));
  bool dc = ctx.account.kind == model::ForgeKind::BitbucketDc;
  auto dc_client = [&] {
    return bitbucket_dc::BitbucketDc{&state.http, &ctx.auth, ctx.account.host, ctx.account.id, ctx.account.base_path,
                                     &ctx.account.features};
  };
  if (read && read->compensate) {
    // An approval an earlier attempt may have left on a head the user did not review is
    // withdrawn before anything else is sent.
    bool withdrawn = false;
    if (dc) withdrawn = TRY(bitbucket_dc::reconcile(dc_client(), ctx.key, ctx.account.login, *read->compensate));
    read->compensate.reset();
    if (!blank(read->body) || read->ref_id || read->uncertain) (void)box.upsert_if(account, key, *read, still_connected);
    else {
      (void)box.remove(account, key, kSummaryId);
      read.reset();
    }
    if (withdrawn)
      return fail_with(ForgeError::stale("your approval landed on commits you didn't review and was withdrawn; review the new changes"));
  }
  if (event != ReviewEvent::Comment && reviewed_head && *reviewed_head != meta.head_sha)
    return fail_with(ForgeError::stale("the pull request has new commits since you reviewed it; show the new changes first"));
  std::vector<std::string> attempted = read ? read->attempted_bodies : std::vector<std::string>{};
  auto now = wall_ms();
  std::uint64_t first = read && read->first_attempt_at ? *read->first_attempt_at : now;
  arms::Progress progress;
  progress.posted_since = review::look_back(first);
  if (read) {
    progress.draft_floor = read->draft_floor;
    progress.ref_id = read->ref_id;
    progress.uncertain = read->uncertain;
  }
  progress.attempted_bodies = attempted;
  auto forge = ctx.forge(state);
  auto rs = TRY(arms::review_state(forge, ctx.key, ctx.account.login));
  bool approving = event == ReviewEvent::Approve || event == ReviewEvent::ApproveWithSuggestions;
  if (!(rs.pending_count > 0 || !blank(body) || approving || progress.ref_id || progress.uncertain))
    return fail_with(ForgeError::bad("write a summary or add comments first"));
  if (!blank(body)) review::note_attempt(attempted, body);
  const std::string head = reviewed_head.value_or(meta.head_sha);
  // Bitbucket Data Center: which head the approval is meant for is on disk before approving,
  // so an approval that lands on a head the user did not review is withdrawn by the next
  // submit. No other submit writes here: a saved summary draft stays as the user left it
  // until the host has the review, and a full outbox does not stand in a review's way.
  std::optional<std::string> marker;
  if (dc && event == ReviewEvent::Approve) {
    marker = TRY(bitbucket_dc::verdict_marker(dc_client(), ctx.key, ctx.account.login, head));
    auto marked = summary_entry(body, meta.head_sha, read, first, attempted, std::nullopt, progress.uncertain, progress, marker);
    marked.state = OutboxState::Sending;
    marked.attempts = read ? read->attempts : 0;
    if (!TRY(box.upsert_if(account, key, marked, still_connected)))
      return fail_with(ForgeError::auth("the account was disconnected"));
  }
  progress.keep = [&](const arms::Progress& now) {
    auto kept = summary_entry(body, meta.head_sha, read, first, attempted, std::nullopt, true, now, marker);
    kept.state = OutboxState::Sending;
    (void)box.upsert_if(account, key, kept, still_connected);
  };
  arms::Where where{meta.head_sha, meta.base_sha, meta.start_sha, meta.head_repo, meta.node};
  auto done = arms::submit_review(forge, ctx.key, where, meta.node, rs.pending_id, body, ctx.account.login, progress, event);
  note(ctx, done ? nullptr : &done.error());
  std::optional<ForgeError> failure;
  if (done) {
    reviewed::record(data, account, key, head, now);
    if (!progress.summary_kept) {
      (void)box.remove(account, key, kSummaryId);
      return {};
    }
    failure = ForgeError::bad(
        "the review was submitted, but the summary had already been published before your last edit; the edited text is kept here");
  } else {
    failure = done.error();
  }
  bool network = failure->kind == ForgeError::Kind::Network;
  if (!progress.compensate && marker && network) progress.compensate = marker;
  if (!blank(body) || network || progress.ref_id || progress.compensate) {
    auto kept = summary_entry(body, meta.head_sha, read, first, attempted, failure->to_string(), network, progress,
                              progress.compensate);
    (void)box.upsert_if(account, key, kept, still_connected);
  } else if (marker) {
    // Only the marker this attempt wrote goes; a draft the user saved stays untouched.
    (void)box.remove(account, key, kSummaryId);
  }
  return fail_with(std::move(*failure));
}

}  // namespace kivo::forge::outbox
