/*
 * Answers the pull-request detail, files, threads and viewed-mark commands: JSON arguments go in,
 * JSON text or a failure's text comes out. A command reads its arguments, then takes the shared
 * ForgeState and a Ctx with the account and its credentials, and only then asks the host. The
 * three reads pass their outcome through `noted`, which updates the account's health; the viewed
 * mutations do not. Where the host has no viewed state of its own, marks live in the data folder
 * under the key's text, and `pr_files` reads back what the two setters stored there.
 */
#include "forge/pr/commands.hpp"

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "forge/accounts/host.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/pr/context.hpp"
#include "forge/pr/since.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/viewed/viewed.hpp"
#include "git/paths.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge::pr {

namespace {

using Invocation = shell::Invocation;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using model::ForgeKind;

// Files sent in one GraphQL request: 120 files travel as 50, 50 and 20.
constexpr std::size_t kViewedBatch = 50;
// The largest accepted list; exactly 5000 files still pass and make 100 requests.
constexpr std::size_t kMaxViewedFiles = 5000;

using args::maybe;
using args::need;

// The member `key` of the arguments, or nothing when absent or null.
Result<const Json*> arg(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  if (it == call.args.end()) return nullptr;
  // This check comes before the null test, so its failure is reported even when the value found is
  // null.
  TRY_VOID(args::unrepeated(call, key));
  if (it->is_null()) return nullptr;
  // The pointer borrows from `call.args`, so it is good only while the invocation lives.
  return &*it;
}

// A SinceArg: an object with both strings (other keys ignored) or an array of exactly two.
Result<std::optional<ci::Since>> read_since(const Invocation& call) {
  const Json* v = TRY(arg(call, "since"));
  if (!v) return std::optional<ci::Since>{};
  auto bad = [&](std::string reason) { return fail(args::invalid(call.name, "since", reason)); };
  if (v->is_array()) {
    if (v->size() != 2) return bad(fmt::format("invalid length {}, expected struct SinceArg with 2 elements", v->size()));
    for (const auto& x : *v)
      if (!x.is_string()) return bad(args::invalid_type(x, "a string"));
    // The array form is positional: the first element is the update time, the second the head
    // commit.
    return std::optional<ci::Since>(ci::Since{(*v)[0].get<std::string>(), (*v)[1].get<std::string>()});
  }
  if (!v->is_object()) return bad(args::invalid_type(*v, "struct SinceArg"));
  ci::Since s;
  // Each pair points at a member of `s`, so the loop fills it in place. The order also decides
  // which failure is told first: an empty object reports `updatedAt`, not `headSha`.
  for (auto [name, into] : {std::pair{"updatedAt", &s.updated_at}, std::pair{"headSha", &s.head_sha}}) {
    auto it = v->find(name);
    if (it == v->end()) return bad(fmt::format("missing field `{}`", name));
    if (!it->is_string()) return bad(args::invalid_type(*it, "a string"));
    *into = it->get<std::string>();
  }
  return std::optional<ci::Since>(std::move(s));
}

Result<ForgeState*> forge_state(const Invocation& call) {
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  return forge.get();
}

// Resolving the key also reads the credentials, so a malformed key, a missing account and a failed
// sign-in all come out here as plain text, before any request for the pull request itself.
Result<Ctx> context(const Invocation& call, std::string_view key) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  return std::move(*ctx);
}

// Whether the host's copy differs from the caller's marker: one conditional read of the
// pull request, compared with the marker whether fresh or answered not modified. Without a
// marker, a fresh answer is the change and "not modified" is none.
FResult<bool> changed(ForgeState& state, const Ctx& ctx, const std::optional<ci::Since>& since) {
  auto forge = ctx.forge(state);
  return dispatch::op::changed(forge, ctx.key, since);
}

// Only success or failure matters here, not the loaded value, hence the template. The empty string
// on success is a filler that lets callers wrap the call in TRY; they discard it. It must run
// before the outcome is used, because callers dereference the outcome right after it.
template <typename T>
Result<std::string> noted(const Ctx& ctx, const FResult<T>& outcome) {
  note(ctx, outcome ? nullptr : &outcome.error());
  if (!outcome) return fail(outcome.error().to_string());
  return std::string();
}

Result<std::filesystem::path> data_folder(const Invocation& call) {
  if (!call.app) return fail("cannot resolve data dir: no application");
  return data_dir(*call.app);
}

// Only the verdict is kept: the normalized form is dropped, and callers go on with the path as it
// was given.
Status valid_path(std::string_view path) {
  auto ok = git::normalize_rel(path);
  if (!ok) return fail("bad:" + ok.error());
  return {};
}

// The one-file mutation of the host's viewed state.
std::string viewed_one(bool viewed) {
  // Doubled braces are fmt's escape for literal ones, so only the mutation's name is inserted. The
  // id and path travel as GraphQL variables and need no quoting in the text.
  return fmt::format("mutation($id: ID!, $path: String!) {{ {}(input: {{ pullRequestId: $id, path: $path }}) "
                     "{{ clientMutationId }} }}",
                     viewed ? "markFileAsViewed" : "unmarkFileAsViewed");
}

// The node id the host's viewed state is changed with, for a GitHub account.
Result<std::string> viewed_node(ForgeState& state, const Ctx& ctx) {
  // The facts come first, so with nothing cached this loads the detail even for an account whose
  // kind is refused on the next step.
  auto meta = meta_of(state, ctx);
  if (!meta) return fail(meta.error().to_string());
  if (ctx.account.kind != ForgeKind::GitHub) return fail("bad:this code host has no server viewed state");
  // `fetch_detail` leaves the node unset when the provider gave none or an empty one.
  if (!meta->node) return fail("notfound:pull request not loaded");
  auto id = github::node(*meta->node);
  if (!id) return fail(id.error().to_string());
  return *id;
}

}  // namespace

Result<std::string> pr_get(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto if_changed = TRY(maybe<bool>(call, "ifChanged")).value_or(false);
  auto since = TRY(read_since(call));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  // A caller can be told nothing changed only when there is a copy to compare with: the one
  // its marker describes, or the one this run last loaded. With neither it gets the detail.
  bool cached = state->meta.contains(ctx.key_text());
  if (if_changed && (since || cached)) {
    auto differs = changed(*state, ctx, since);
    // A failed check enters this branch too: `noted` records it and TRY returns its text. Only a
    // successful "no difference" reaches the "null" answer; a difference falls through to the full
    // load.
    if (!differs || !*differs) {
      TRY(noted(ctx, differs));
      return std::string("null");
    }
  }
  // Besides giving the answer, this replaces the cached facts, so later commands work from the new
  // head and base.
  auto detail = fetch_detail(*state, ctx);
  TRY(noted(ctx, detail));
  return model::text(*detail);
}

Result<std::string> pr_files(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto forge = ctx.forge(*state);
  // Stays empty when the host keeps the viewed state itself; the data folder is then not even
  // looked up.
  viewed::Marks marks;
  if (!forge.capabilities().viewed_server) {
    auto dir = TRY(data_folder(call));
    marks = viewed::marks_of(dir, ctx.key_text());
  }
  auto list = forge.files(ctx.key, marks);
  TRY(noted(ctx, list));
  return model::list_text(*list);
}

Result<std::string> pr_threads(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  // The head is taken from the cache only. Unlike `meta_of`, this never loads the detail, so the
  // provider gets no head when none is cached.
  std::optional<std::string> head;
  if (auto meta = state->meta.get(ctx.key_text())) head = meta->head_sha;
  auto list = ctx.forge(*state).threads(ctx.key, ctx.account.login, head);
  TRY(noted(ctx, list));
  return model::list_text(*list);
}

Result<std::string> pr_viewed_set(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  auto path = TRY(need<std::string>(call, "path"));
  auto viewed = TRY(need<bool>(call, "viewed"));
  auto blob = TRY(maybe<std::string>(call, "blobSha"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  TRY(valid_path(path));
  auto forge = ctx.forge(*state);
  if (!forge.capabilities().viewed_server) {
    auto dir = TRY(data_folder(call));
    std::optional<std::string> mark;
    // A mark is the file's blob id, or the word "viewed" when the caller gave none. Clearing
    // leaves it empty even if a blob id came along: viewed=false with blobSha "abc" stores no
    // mark.
    if (viewed) mark = blob.value_or("viewed");
    TRY(viewed::set_many(dir, ctx.key_text(), {{path, mark}}));
    return std::string("null");
  }
  auto id = TRY(viewed_node(*state, ctx));
  github::GitHub gh{&state->http, &ctx.auth, ctx.account.host, ctx.account.id};
  auto sent = gh.gql(viewed_one(viewed), Json{{"id", id}, {"path", path}});
  if (!sent) return fail(sent.error().to_string());
  return std::string("null");
}

Result<std::string> pr_viewed_set_many(const Invocation& call) {
  auto key = TRY(need<std::string>(call, "key"));
  const Json* list = TRY(arg(call, "files"));
  // A raw call has no JSON members to read, so it is answered as if the list were missing.
  if (call.raw || !list) return fail(args::missing(call.name, "files"));
  if (!list->is_array()) return fail(args::invalid(call.name, "files", args::invalid_type(*list, "a sequence")));
  std::vector<std::pair<std::string, std::optional<std::string>>> files;
  for (const auto& f : *list) {
    if (!f.is_object()) return fail(args::invalid(call.name, "files", args::invalid_type(f, "struct ViewedFile")));
    auto p = f.find("path");
    if (p == f.end()) return fail(args::invalid(call.name, "files", "missing field `path`"));
    if (!p->is_string()) return fail(args::invalid(call.name, "files", args::invalid_type(*p, "a string")));
    std::optional<std::string> blob;
    // A null `blobSha` counts as absent; any other value that is not a string refuses the whole
    // call.
    if (auto b = f.find("blobSha"); b != f.end() && !b->is_null()) {
      if (!b->is_string()) return fail(args::invalid(call.name, "files", args::invalid_type(*b, "a string")));
      blob = b->get<std::string>();
    }
    files.emplace_back(p->get<std::string>(), std::move(blob));
  }
  auto viewed = TRY(need<bool>(call, "viewed"));
  if (files.size() > kMaxViewedFiles) return fail("bad:too many files");
  // All paths are checked before the first change, so one bad path refuses the call with nothing
  // marked.
  for (const auto& [path, blob] : files) TRY(valid_path(path));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto forge = ctx.forge(*state);
  // The ordered JSON type keeps `refused` before `error` in the text. An empty `refused` with a
  // null `error` means full success.
  OJson answer;
  answer["refused"] = OJson::array();
  answer["error"] = nullptr;
  if (!forge.capabilities().viewed_server) {
    auto dir = TRY(data_folder(call));
    // The blob slot is reused as the mark to store, by the same rule as in `pr_viewed_set`, and
    // the whole list is then written in one call.
    for (auto& [path, blob] : files) blob = viewed ? std::optional<std::string>(blob.value_or("viewed")) : std::nullopt;
    TRY(viewed::set_many(dir, ctx.key_text(), files));
    return answer.dump();
  }
  auto id = TRY(viewed_node(*state, ctx));
  auto endpoint = accounts::graphql_url(ctx.account.host);
  for (std::size_t start = 0; start < files.size(); start += kViewedBatch) {
    std::size_t end = std::min(files.size(), start + kViewedBatch);
    std::vector<std::string> paths;
    Json variables{{"id", id}};
    for (std::size_t i = start; i < end; ++i) {
      // Variable names restart with each batch: file 50 is `p0` of the second request. `paths` is
      // filled in the same order, so a position means the same file in both.
      variables[fmt::format("p{}", i - start)] = files[i].first;
      paths.push_back(files[i].first);
    }
    Json body{{"query", github::viewed_batch_query(paths.size(), viewed)}, {"variables", std::move(variables)}};
    auto sent = state->http.post_json(endpoint, ctx.auth, body);
    std::optional<ForgeError> failure;
    if (!sent) {
      // An answer with data counts as handled even when it also carries errors, since some files
      // of the batch may have gone through. The refused ones are collected, the first error
      // message is kept, and the next batch still runs.
      failure = sent.error();
    } else if (sent->is_object() && sent->contains("data") && !(*sent)["data"].is_null()) {
      for (auto& p : github::viewed_aliases((*sent)["data"], paths)) answer["refused"].push_back(std::move(p));
      if (auto message = github::opt(*sent, "/errors/0/message"); message && answer["error"].is_null())
        answer["error"] = *message;
      continue;
    } else if (sent->is_object() && sent->contains("errors") && (*sent)["errors"].is_array() &&
               !(*sent)["errors"].empty()) {
      failure = github::gql_error((*sent)["errors"]);
    } else {
      failure = ForgeError::network("GraphQL: empty answer");
    }
    // When the first batch fails, no earlier one has changed anything, so the command can simply
    // fail.
    if (start == 0) return fail(failure->to_string());
    // After a later failure the earlier marks stand, so the answer is still a success that lists
    // every file not sent or not confirmed. With 120 files and a failure at start 50, the 70 paths
    // from index 50 on are added.
    for (std::size_t i = start; i < files.size(); ++i) answer["refused"].push_back(files[i].first);
    if (answer["error"].is_null()) answer["error"] = failure->to_string();
    break;
  }
  return answer.dump();
}

}  // namespace kivo::forge::pr
