/*
 * Turns shell calls about unsent comments, posted comments and reviews into outbox, provider and
 * submission work, and answers each with JSON text or an error text. A command body reads its
 * arguments first, then finds the account, then acts, so a malformed call fails before anything is
 * stored or sent. Commands that touch only the local outbox find the account through key_account,
 * while those that write to the host need a write context. They share the application's
 * ForgeState, whose flight set names the comments being sent, and the pr-review folder under the
 * data directory. The table at the end wraps the bodies for the shell, and a second list offers
 * them bare.
 */
#include "forge/outbox/commands.hpp"

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/hosts.hpp"
#include "forge/outbox/arms.hpp"
#include "forge/outbox/checks.hpp"
#include "forge/outbox/ranges.hpp"
#include "forge/outbox/send.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/gitea/features.hpp"
#include "forge/review/review.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge::outbox {

namespace {

using Invocation = shell::Invocation;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using args::maybe;
using args::need;

// The pointer is borrowed from the application, so a command may use it while it runs but must not
// free or store it. A null application and a state that is not there give the same error.
Result<ForgeState*> forge_state(const Invocation& call) {
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  return forge.get();
}

Result<std::filesystem::path> data_folder(const Invocation& call) {
  if (!call.app) return fail("cannot resolve data dir: no application");
  return data_dir(*call.app);
}

// Reads an optional raw argument. Arguments that are not an object, a missing key and a JSON null
// all come back as nullptr, so callers treat them alike. The repeat check comes before the null
// check, so its error is returned even where the value found is null. The pointer leads into
// call.args and is good only as long as the call.
Result<const Json*> arg(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  if (it == call.args.end()) return nullptr;
  TRY_VOID(args::unrepeated(call, key));
  if (it->is_null()) return nullptr;
  return &*it;
}

// Both parts are held by value, so the result outlives the account list it was picked from.
struct KeyAccount {
  model::PrKey key;
  model::ForgeAccount account;
};

// The key and the connected account that serves it, without its credentials: for the
// commands that touch only the local outbox.
Result<KeyAccount> key_account(const Invocation& call, std::string_view text) {
  auto parsed = model::PrKey::parse(text);
  if (!parsed) {
    std::string why = parsed.error();
    // Error texts start with a kind such as bad: or notfound:. The prefix is added only where the
    // parser left it out, so it never appears twice.
    if (!why.starts_with("bad:")) why = "bad:" + why;
    return fail(why);
  }
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  auto account = accounts::Accounts(*config).for_key(parsed->host, parsed->project);
  if (!account) {
    // On Azure the account is looked up with the project as well as the host, so the message names
    // the first part of the project too: project "team/app" is reported as the host followed by
    // "/team". Without a slash, find gives npos and substr keeps the whole project.
    std::string scope = parsed->host == hosts::kAzure
                            ? fmt::format("{}/{}", parsed->host, parsed->project.substr(0, parsed->project.find('/')))
                            : parsed->host;
    return fail(ForgeError::auth(fmt::format("no account connected for {}", scope)).to_string());
  }
  return KeyAccount{std::move(*parsed), std::move(*account)};
}

// The null check must come first because the application is dereferenced on the next step. The
// context is moved out, and its error is flattened to text; pr_comment_add needs the error itself
// and so does not use this helper.
Result<Ctx> write_ctx(const Invocation& call, std::string_view key) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx_write(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  return std::move(*ctx);
}

// Bridges the two result types: a ForgeError becomes its text, which TRY can then return from a
// command. The compile-time branch is needed because a void result has no value to move out.
template <typename T>
Result<T> forge_ok(FResult<T> r) {
  if (!r) return fail(r.error().to_string());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// A comment without a thread gets an explicit null for threadId, so the key is present in every
// answer. The ordered JSON type keeps the keys in the order they are set here.
std::string added_json(const model::CommentAdded& a) {
  OJson o;
  o["threadId"] = a.thread_id ? OJson(*a.thread_id) : OJson(nullptr);
  o["commentId"] = a.comment_id;
  o["pending"] = a.pending;
  return o.dump();
}

Result<std::string> pr_draft_save(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  // Looks the key up with contains first, since operator[] on a const JSON object must not be used
  // with an absent key. Unlike arg, this lets a JSON null through to read_draft instead of
  // reporting it as missing.
  const Json* entry = call.args.is_object() && call.args.contains("entry") ? &call.args["entry"] : nullptr;
  if (!entry) return fail(args::missing(call.name, "entry"));
  TRY_VOID(args::unrepeated(call, "entry"));
  auto draft = read_draft(*entry);
  if (!draft) return fail(args::invalid(call.name, "entry", draft.error()));
  auto ka = TRY(key_account(call, key));
  auto state = TRY(forge_state(call));
  auto data = TRY(data_folder(call));
  Outbox box(data / "pr-review");
  // The flight set goes along so that save_draft can tell which entries are being sent at this
  // moment.
  TRY(forge_ok(save_draft(box, ka.account.id, ka.key.to_string(), *draft, state->review.flight)));
  // Commands with nothing to report answer the JSON literal null, since the text must still be
  // valid JSON.
  return std::string("null");
}

Result<std::string> pr_outbox_list(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto ka = TRY(key_account(call, key));
  auto data = TRY(data_folder(call));
  auto state = TRY(forge_state(call));
  Outbox box(data / "pr-review");
  auto doc = TRY(forge_ok(box.load(ka.account.id, ka.key.to_string())));
  // One copy of the flight set is taken, so all entries of this answer are judged against the same
  // moment even if sends start or end meanwhile.
  auto flying = state->review.flight.copy();
  auto shown = for_page(std::move(doc.entries), [&](const std::string& id) { return flying.contains(id); });
  return model::to_json(shown).dump();
}

// Takes the account id directly, so neither a pull request key nor the account list is read. The
// bare number is already valid JSON: three entries answer "3".
Result<std::string> pr_outbox_count(const Invocation& call) {
  auto id = TRY(need<std::string>(call, "accountId"));
  auto data = TRY(data_folder(call));
  auto n = TRY(forge_ok(Outbox(data / "pr-review").count_account(id)));
  return std::to_string(n);
}

Result<std::string> pr_outbox_drop(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto client = TRY(need<std::string>(call, "clientId"));
  auto ka = TRY(key_account(call, key));
  auto state = TRY(forge_state(call));
  // An entry whose send is under way is refused before the outbox is touched, because its outcome
  // is still open.
  if (state->review.flight.contains(client)) return fail("bad:this comment is being sent");
  auto data = TRY(data_folder(call));
  TRY(forge_ok(Outbox(data / "pr-review").remove(ka.account.id, ka.key.to_string(), client)));
  return std::string("null");
}

Result<std::string> pr_outbox_retry(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto client = TRY(need<std::string>(call, "clientId"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(write_ctx(call, key));
  auto data = TRY(data_folder(call));
  // The entry is looked up under the context's account and key, so a client id stored for another
  // pull request is answered as not found. What is found goes through the same send_entry as a new
  // comment, with its stored attempt data.
  auto stored = TRY(forge_ok(Outbox(data / "pr-review").get(ctx.account.id, ctx.key_text(), client)));
  if (!stored) return fail("notfound:no such unsent comment");
  auto added = TRY(forge_ok(send_entry(std::move(*stored), data, ctx, *state)));
  return added_json(added);
}

Result<std::string> pr_comment_add(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto client = TRY(need<std::string>(call, "clientId"));
  std::optional<model::Anchor> anchor;
  if (const Json* a = TRY(arg(call, "anchor"))) {
    auto read = model::read_anchor(*a);
    if (!read) return fail(args::invalid(call.name, "anchor", read.error()));
    anchor = *read;
  }
  auto body = TRY(need<std::string>(call, "body"));
  // Left unset until the block below has read it; each failure there returns, so the entry never
  // sees an unset mode.
  model::CommentMode mode;
  {
    const Json* m = TRY(arg(call, "mode"));
    if (!m) return fail(args::missing(call.name, "mode"));
    auto read = model::read_comment_mode(*m);
    if (!read) return fail(args::invalid(call.name, "mode", read.error()));
    mode = *read;
  }
  auto reply = TRY(maybe<std::string>(call, "inReplyTo"));
  auto head = TRY(need<std::string>(call, "headSha"));
  auto data = TRY(data_folder(call));
  auto now = wall_ms();
  // The entry is built before the account is resolved, so there is already something complete to
  // keep if that step fails. Both times come from one clock reading and are therefore equal on a
  // new entry.
  model::OutboxEntry e;
  e.client_id = client;
  e.anchor = anchor;
  e.body = body;
  e.mode = mode;
  e.in_reply_to = reply;
  e.head_sha = head;
  e.created_at = e.updated_at = now;
  auto state = TRY(forge_state(call));
  // Dereferencing the application relies on forge_state above, which has already failed if it is
  // null. The call is made directly, not through write_ctx, because keep_unsent takes the
  // ForgeError and not its text.
  auto ctx = pr_ctx_write(*call.app, key);
  if (!ctx) {
    // The text survives a sign-in that cannot be used now: it waits in the outbox.
    if (auto ka = key_account(call, key))
      keep_unsent(Outbox(data / "pr-review"), ka->account.id, ka->key.to_string(), std::move(e), ctx.error());
    // The caller gets the sign-in error whether or not the text was kept. If key_account fails as
    // well, there is no account to file the entry under and nothing is stored.
    return fail(ctx.error().to_string());
  }
  auto added = TRY(forge_ok(send_entry(std::move(e), data, *ctx, *state)));
  return added_json(added);
}

Result<std::string> pr_comment_edit(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto thread = TRY(need<std::string>(call, "threadId"));
  auto comment = TRY(need<std::string>(call, "commentId"));
  auto body = TRY(need<std::string>(call, "body"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(write_ctx(call, key));
  // A read-only sign-in and bad input are both turned away before the provider is called.
  if (ctx.account.read_only) return fail("scope:this sign-in is read-only; reconnect with write access");
  TRY(forge_ok(review::validate_body(body)));
  TRY(forge_ok(check_id(thread)));
  TRY(forge_ok(check_id(comment)));
  auto done = arms::edit_comment(ctx.forge(*state), ctx.key, thread, comment, body);
  // Has to run before the next line moves the result away. A null pointer reports success,
  // otherwise the error is handed over.
  note(ctx, done ? nullptr : &done.error());
  TRY(forge_ok(std::move(done)));
  return std::string("null");
}

Result<std::string> pr_comment_delete(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto thread = TRY(need<std::string>(call, "threadId"));
  auto comment = TRY(need<std::string>(call, "commentId"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(write_ctx(call, key));
  if (ctx.account.read_only) return fail("scope:this sign-in is read-only; reconnect with write access");
  TRY(forge_ok(check_id(thread)));
  TRY(forge_ok(check_id(comment)));
  TRY(forge_ok(arms::delete_comment(ctx.forge(*state), ctx.key, thread, comment)));
  return std::string("null");
}

Result<std::string> pr_thread_resolve(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto thread = TRY(need<std::string>(call, "threadId"));
  auto resolved = TRY(need<bool>(call, "resolved"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(write_ctx(call, key));
  if (ctx.account.read_only) return fail("scope:this sign-in is read-only; reconnect with write access");
  TRY(forge_ok(check_id(thread)));
  auto done = arms::resolve_thread(ctx.forge(*state), ctx.key, thread, resolved);
  if (!done) {
    // The failure passes through the Gitea feature check before it is reported, so the text
    // returned is that of the error it gives back, which may differ from the provider's own.
    auto err = gitea_features::on_not_found(done.error(), state->http, ctx.config, ctx.account, "resolve");
    return fail(err.to_string());
  }
  return std::string("null");
}

Result<std::string> pr_review_get(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto state = TRY(forge_state(call));
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  // Reading the review takes the plain context, not the write one, so this command does not ask
  // for write access. The application is checked just above because it is dereferenced here.
  auto ctx = pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  auto rs = arms::review_state(ctx->forge(*state), ctx->key, ctx->account.login);
  note(*ctx, rs ? nullptr : &rs.error());
  auto got = TRY(forge_ok(std::move(rs)));
  OJson o;
  // With no pending review the id is an explicit null. The commit the review was started on is
  // known at this point but is not part of the answer.
  o["pendingId"] = got.pending_id ? OJson(*got.pending_id) : OJson(nullptr);
  o["pendingCount"] = got.pending_count;
  o["batching"] = got.batching;
  return o.dump();
}

Result<std::string> pr_review_submit(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  model::ReviewEvent event;
  {
    const Json* v = TRY(arg(call, "event"));
    if (!v) return fail(args::missing(call.name, "event"));
    auto read = model::read_review_event(*v);
    if (!read) return fail(args::invalid(call.name, "event", read.error()));
    event = *read;
  }
  auto body = TRY(need<std::string>(call, "body"));
  // The reviewed head is optional and goes to submit as an empty value when absent, whereas event
  // and body are required.
  auto head = TRY(maybe<std::string>(call, "reviewedHead"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(write_ctx(call, key));
  auto data = TRY(data_folder(call));
  TRY(forge_ok(submit(*state, ctx, data, event, body, head)));
  return std::string("null");
}

Result<std::string> pr_review_discard(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(write_ctx(call, key));
  if (ctx.account.read_only) return fail("scope:this sign-in is read-only; reconnect with write access");
  // The lock must stay in this local until the command returns: it covers both reading the review
  // state and discarding, so the id discarded is the one just read. If it cannot be had, the
  // command ends before either step.
  auto held = TRY(forge_ok(try_review_lock(*state, ctx.key)));
  auto forge = ctx.forge(*state);
  auto rs = TRY(forge_ok(arms::review_state(forge, ctx.key, ctx.account.login)));
  TRY(forge_ok(arms::discard_review(forge, ctx.key, rs.pending_id)));
  return std::string("null");
}

// Each body becomes its own function with the signature the shell expects, because the body is a
// template argument and not a captured value. Ordinary failures leave through TRY with their text
// unchanged; only a thrown std::exception gets the "background task failed" wording, which keeps
// it from escaping into the shell.
template <TextBody body>
Result<shell::Reply> reply(const Invocation& call) {
  try {
    auto text = TRY(body(call));
    return shell::JsonText{std::move(text)};
  } catch (const std::exception& e) {
    return fail(fmt::format("background task failed: {}", e.what()));
  }
}

}  // namespace

// Built on the first call and shared afterwards; the language makes that first initialisation
// happen once even with several threads. Every row is placed on the blocking pool, since the
// bodies do file and network work in line.
const shell::CommandTable& table() {
  static const shell::CommandTable t = {
      {"pr_draft_save", {&reply<&pr_draft_save>, shell::Place::Blocking}},
      {"pr_outbox_list", {&reply<&pr_outbox_list>, shell::Place::Blocking}},
      {"pr_outbox_count", {&reply<&pr_outbox_count>, shell::Place::Blocking}},
      {"pr_outbox_drop", {&reply<&pr_outbox_drop>, shell::Place::Blocking}},
      {"pr_outbox_retry", {&reply<&pr_outbox_retry>, shell::Place::Blocking}},
      {"pr_comment_add", {&reply<&pr_comment_add>, shell::Place::Blocking}},
      {"pr_comment_edit", {&reply<&pr_comment_edit>, shell::Place::Blocking}},
      {"pr_comment_delete", {&reply<&pr_comment_delete>, shell::Place::Blocking}},
      {"pr_thread_resolve", {&reply<&pr_thread_resolve>, shell::Place::Blocking}},
      {"pr_review_get", {&reply<&pr_review_get>, shell::Place::Blocking}},
      {"pr_review_submit", {&reply<&pr_review_submit>, shell::Place::Blocking}},
      {"pr_review_discard", {&reply<&pr_review_discard>, shell::Place::Blocking}},
      {"pr_range_info", {&reply<&range::pr_range_info>, shell::Place::Blocking}},
      {"pr_range_diff", {&reply<&range::pr_range_diff>, shell::Place::Blocking}},
      {"pr_range_files", {&reply<&range::pr_range_files>, shell::Place::Blocking}},
  };
  return t;
}

// The same names as in table, but pointing at the bodies without the reply wrapper, so a caller
// gets plain text and must handle exceptions itself. A command added to one list has to be added
// to the other to keep them matching.
const std::vector<std::pair<std::string_view, TextBody>>& bodies() {
  static const std::vector<std::pair<std::string_view, TextBody>> t = {
      {"pr_draft_save", &pr_draft_save},       {"pr_outbox_list", &pr_outbox_list},
      {"pr_outbox_count", &pr_outbox_count},   {"pr_outbox_drop", &pr_outbox_drop},
      {"pr_outbox_retry", &pr_outbox_retry},   {"pr_comment_add", &pr_comment_add},
      {"pr_comment_edit", &pr_comment_edit},   {"pr_comment_delete", &pr_comment_delete},
      {"pr_thread_resolve", &pr_thread_resolve}, {"pr_review_get", &pr_review_get},
      {"pr_review_submit", &pr_review_submit}, {"pr_review_discard", &pr_review_discard},
      {"pr_range_info", &range::pr_range_info}, {"pr_range_diff", &range::pr_range_diff},
      {"pr_range_files", &range::pr_range_files},
  };
  return t;
}

}  // namespace kivo::forge::outbox
