/*
 * Answers the application's pull-request and code-host commands. A call enters through handler or
 * call_body, reaches a body by its name, and the bodies written here read their arguments, find
 * the configuration folder and the shared ForgeState, do the work through the other forge modules
 * and return JSON text. The small locked registries at the top are what calls on different threads
 * share: the pull requests in use, the sign-ins still waiting and the tokens kept in memory.
 * Pruning depends on pr_refs_cleanup having recorded the open pull requests first, and a device
 * sign-in outlives its start command on a thread of its own.
 */
#include "forge/forge.hpp"

#include <malloc.h>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/refresh/refresh.hpp"
#include "forge/device.hpp"
#include "forge/gitea_oauth.hpp"
#include "forge/probe.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"
#include "forge/signin.hpp"
#include "platform/json/json.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"
#include "forge/ops/ops.hpp"
#include "forge/pr/commands.hpp"
#include "forge/workflow/auto_merge.hpp"
#include "forge/workflow/edit.hpp"
#include "forge/workflow/people.hpp"
#include "forge/workflow/state.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/private_refs.hpp"
#include "forge/links.hpp"
#include "forge/lists.hpp"
#include "forge/pr/diffs.hpp"
#include "forge/pr/web.hpp"
#include "forge/outbox/commands.hpp"
#include "forge/outbox/reviewed.hpp"
#include "forge/outbox/store.hpp"
#include "forge/checkout/checkout.hpp"
#include "forge/create/create.hpp"
#include "forge/meta/issues.hpp"
#include "forge/meta/labels.hpp"
#include "forge/project/diagnostics.hpp"
#include "forge/project/status.hpp"
#include "forge/inbox/claim.hpp"
#include "forge/inbox/inbox.hpp"
#include "forge/inbox/seen.hpp"
#include "git/git.hpp"
#include "git/paths.hpp"
#include "forge/http/http.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "platform/text.hpp"

namespace kivo::forge {

// Replaces the whole set rather than adding to it. An empty set still counts as an answer: from
// then on snapshot returns a value, where before the first call it returns none.
void KeysInUse::set_open(std::set<std::string> keys) {
  std::lock_guard lock(open_mutex_);
  open_ = std::move(keys);
}

// Keys from diffs are added one at a time under a lock of their own, so recording one does not
// wait for a set_open in progress. A key recorded twice is kept once.
void KeysInUse::record_diff(std::string key) {
  std::lock_guard lock(diff_mutex_);
  diff_.insert(std::move(key));
}

// Joins both sets into a copy the caller may use without any lock. With open {A} and diff {B} it
// gives {A, B}; with diff {B} and no set_open yet it gives nothing, because the diff keys alone do
// not tell which pull requests are open.
std::optional<std::set<std::string>> KeysInUse::snapshot() const {
  std::lock_guard open_lock(open_mutex_);
  if (!open_) return std::nullopt;
  auto keys = *open_;
  // The diff lock is taken while the open lock is held. Code that needs both must take them in
  // this order, or two threads could wait for each other.
  std::lock_guard diff_lock(diff_mutex_);
  keys.insert(diff_.begin(), diff_.end());
  return keys;
}

// Stores the handle and gives back the one it displaced, not cancelled. Cancelling is left to the
// caller, so it happens after the registry's lock is released.
std::optional<CancelHandle> SignIns::insert(const std::string& key, CancelHandle handle) {
  std::lock_guard lock(mutex_);
  std::optional<CancelHandle> old;
  // The old handle is copied out before insert_or_assign overwrites it; afterwards nothing else in
  // the map would lead to it.
  if (auto it = map_.find(key); it != map_.end()) old = it->second;
  map_.insert_or_assign(key, std::move(handle));
  return old;
}

// Finds and erases under one lock, so of two cancels for the same key only one receives the handle
// and the other gets nothing.
std::optional<CancelHandle> SignIns::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  auto h = it->second;
  map_.erase(it);
  return h;
}

// Removes the entry only while it still holds this very handle. A sign-in that ends late would
// otherwise erase the newer one registered under the same key, which could then no longer be
// cancelled.
void SignIns::remove_if_same(const std::string& key, const CancelHandle& handle) {
  std::lock_guard lock(mutex_);
  if (auto it = map_.find(key); it != map_.end() && it->second.same(handle)) map_.erase(it);
}

// The answer describes the moment of the call; another thread may change the entry as soon as the
// lock is released.
bool SignIns::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return map_.contains(key);
}

// Returns a copy, so the token stays usable after the lock is released even if the entry is
// replaced or dropped meanwhile.
std::optional<std::string> CliTokens::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

// A second put for the same id replaces the token; callers need not drop the old one first.
void CliTokens::put(const std::string& id, std::string token) {
  std::lock_guard lock(mutex_);
  map_.insert_or_assign(id, std::move(token));
}

// An id that was never stored is no error, so a removal can call this without looking first.
void CliTokens::drop(const std::string& id) {
  std::lock_guard lock(mutex_);
  map_.erase(id);
}

namespace {

using Invocation = shell::Invocation;
using OJson = nlohmann::ordered_json;

using args::maybe;
using args::need;

// Finds the repository, works out which hosts its remotes link to, and hands that with the set of
// pull requests in use to lists::prune_repo. The absent set is passed on as it is, not turned into
// an empty one, since an empty set would say that no pull request is in use.
Result<std::string> pr_refs_prune(const Invocation& call) {
  auto root = TRY(need<std::string>(call, "root"));
  auto repo = TRY(need<std::string>(call, "repo"));
  auto dry_run = TRY(need<bool>(call, "dryRun"));
  auto state = call.app ? call.app->try_state<AppState>() : nullptr;
  if (!state) return fail("application state is not ready");
  auto folder = TRY(state->root(root));
  auto dir = TRY(git::resolve_repo(folder, repo));
  if (!call.app) return fail("cannot resolve config dir: no application");
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  auto accounts = accounts::Accounts(*config).list();
  // The set is copied here, before any git work, so no lock is held while git runs. Until the
  // pull-requests area has said which pull requests are in use it is absent, and the answer,
  // dry run or not, counts the pull requests with refs and says it is not ready.
  auto forge = call.app->try_state<ForgeState>();
  auto in_use = forge ? forge->keys_in_use.snapshot() : std::nullopt;
  // Remotes that cannot be read do not fail the command; the links are then worked out from an
  // empty list.
  auto remotes = try_remotes_of(dir);
  std::vector<std::pair<std::string, std::string>> none;
  auto links = links_for_repo(root, repo, remotes ? *remotes : none, accounts, &remote_url::ssh_g);
  auto result = lists::prune_repo(dir, repo_links(links), in_use, dry_run);
  // The ordered JSON type keeps the members in the order they are assigned here, so reordering
  // these lines changes the text of the answer.
  OJson answer;
  answer["ready"] = result.ready;
  answer["prs"] = result.prs;
  answer["removable"] = result.removable;
  answer["removed"] = result.removed;
  return answer.dump();
}

// The links of every repository of one open project, and the provider memories they feed.
Result<std::string> pr_repos_resolve(const Invocation& call) {
  auto root = TRY(need<std::string>(call, "root"));
  auto state = call.app ? call.app->try_state<AppState>() : nullptr;
  if (!state) return fail("application state is not ready");
  auto cache = state->repo_cache(root);
  if (!cache) return fail("bad:" + cache.error());
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  std::filesystem::path folder = cache->first;
  std::vector<std::string> repos;
  for (auto& found : cache->second->get_or_discover(folder, false)) repos.push_back(found.path);
  auto accounts = accounts::Accounts(*config).list();
  auto links = links_for_project(folder, root, repos, accounts, &remote_url::ssh_g);
  if (!links) return fail("bad:" + links.error());
  // Starts as an array on purpose: a project without links answers "[]", where a default JSON
  // value would be written as "null".
  auto answer = OJson::array();
  for (const auto& link : *links) {
    // Only a link that has an account can feed a memory, since the memories are keyed by account
    // id. Links without one are still part of the answer.
    if (link.account_id && link.kind == model::ForgeKind::Bitbucket) bitbucket::remember_repo(*link.account_id, link.project);
    if (link.account_id && link.kind == model::ForgeKind::Azure) azure::remember_linked(*link.account_id, link.project);
    answer.push_back(model::to_json(link));
  }
  return answer.dump();
}

// Records the pull requests still open, and deletes the private refs of every other one: in
// the clones the local diffs named, and in every repository of the given project folders.
Result<std::string> pr_refs_cleanup(const Invocation& call) {
  auto open_list = TRY(need<std::vector<std::string>>(call, "open"));
  auto roots = TRY(maybe<std::vector<std::string>>(call, "roots"));
  std::set<std::string> open(open_list.begin(), open_list.end());
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  // Recorded before anything below can fail, so pr_refs_prune gets its set even when the
  // configuration cannot be found and this command answers with an error.
  forge->keys_in_use.set_open(open);
  auto closed = forge->local_refs.sweep(open);
  std::vector<std::pair<std::filesystem::path, std::shared_ptr<git::RepoLayoutCache>>> folders;
  std::vector<std::string> folder_names;
  // Without roots only the clones returned by the sweep are cleaned. The folders are gathered
  // first, and a root whose repository cache cannot be had is passed over so that the others are
  // still cleaned.
  if (roots) {
    auto state = call.app->try_state<AppState>();
    for (const auto& root : *roots) {
      if (!state) break;
      auto cache = state->repo_cache(root);
      if (!cache) continue;
      folders.emplace_back(cache->first, cache->second);
      // Kept in step with folders: entry i of both belongs to the same root. Both are filled only
      // after the cache was found, so a skipped root leaves no gap, and links_for_repo below gets
      // the root text as the caller gave it.
      folder_names.push_back(root);
    }
  }
  // Without the configuration the swept entries are dropped undeleted: no account list,
  // no telling which refs of the folders are stale either.
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  // Cleanup is best effort: the result is discarded here and in the loop below, so one clone that
  // has gone does not keep the rest from being cleaned.
  for (const auto& refs : closed) (void)local_diff::cleanup(refs.repo, refs.style, refs.number);
  auto accounts = accounts::Accounts(*config).list();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& [folder, cache] = folders[i];
    for (const auto& found : cache->get_or_discover(folder, false)) {
      auto dir = git::resolve_repo(folder, found.path);
      if (!dir) continue;
      auto refs = local_diff::list_private(*dir);
      // Checked before the remotes are read, so a repository without private refs costs no further
      // work.
      if (refs.empty()) continue;
      auto remotes = try_remotes_of(*dir);
      std::vector<std::pair<std::string, std::string>> none;
      auto links = links_for_repo(folder_names[i], found.path, remotes ? *remotes : none, accounts, &remote_url::ssh_g);
      for (const auto& [style, number] : stale_refs(refs, repo_links(links), open))
        (void)local_diff::cleanup(*dir, style, number);
    }
  }
  // The text is itself JSON, so a command with nothing to report answers the word null and not an
  // empty string, which would not parse.
  return std::string("null");
}

// Gives the configuration folder or an error already in the form the commands answer, so callers
// pass it on with TRY. Once it has succeeded, call.app is known not to be null.
Result<std::filesystem::path> config_of(const Invocation& call) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto dir = config_dir(*call.app);
  if (!dir) return fail("bad:" + dir.error());
  return *dir;
}

Result<std::string> pr_accounts_list(const Invocation& call) {
  auto dir = TRY(config_of(call));
  return accounts::list_json(accounts::Accounts(dir).list());
}

// The result is a plain pointer that does not keep the state alive, fit for use within the call.
// Work that goes on after the command has answered must hold the shared pointer from try_state
// instead, as the device sign-in does.
Result<ForgeState*> forge_state(const Invocation& call) {
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  return forge.get();
}

// The answer of a sign-in or check: the stored record, or the error's display form.
Result<std::string> account_answer(const FResult<model::ForgeAccount>& r) {
  if (!r) return fail(r.error().to_string());
  return model::to_json(*r).dump();
}

// Turns the host as typed into a host and base path according to the kind, then has the token
// checked in as an account. Only Bitbucket Data Center fills the base path; for the other kinds
// that reach add_account_at it stays empty.
Result<std::string> pr_account_add_token(const Invocation& call) {
  auto kind_text = TRY(need<std::string>(call, "kind"));
  auto host_in = TRY(need<std::string>(call, "host"));
  auto token = TRY(need<std::string>(call, "token"));
  auto username = TRY(maybe<std::string>(call, "username"));
  auto org = TRY(maybe<std::string>(call, "org"));
  auto kind = TRY(model::parse_kind(kind_text));
  std::string host, base_path;
  if (kind == model::ForgeKind::Azure) {
    // For Azure the organisation field decides the path: when it names a server of its own, that
    // server is added by a separate function and the command ends here. Anything else goes on to
    // the cloud host below.
    if (org) {
      auto target = accounts::azure_target(*org);
      if (!target) return fail(target.error().to_string());
      if (auto* server = std::get_if<accounts::AzureServer>(&*target)) {
        auto dir = TRY(config_of(call));
        auto forge = TRY(forge_state(call));
        return account_answer(add_azure_server(dir, forge->http, *server, token));
      }
    }
    // The host argument is not used for Azure's cloud, but it is still required by the reading of
    // the arguments above.
    host = "dev.azure.com";
  } else if (kind == model::ForgeKind::BitbucketDc) {
    auto split = accounts::split_base_url(host_in);
    if (!split) return fail(split.error().to_string());
    host = split->first;
    base_path = split->second;
  } else {
    auto h = accounts::normalize_host(host_in);
    if (!h) return fail(h.error().to_string());
    host = *h;
  }
  auto dir = TRY(config_of(call));
  auto forge = TRY(forge_state(call));
  return account_answer(
      add_account_at(dir, forge->http, kind, host, base_path, token, username, org, model::AuthMethod::Pat));
}

Result<std::string> pr_account_check(const Invocation& call) {
  auto id = TRY(need<std::string>(call, "accountId"));
  auto dir = TRY(config_of(call));
  auto forge = TRY(forge_state(call));
  return account_answer(check_account(dir, *forge, id));
}

// Asks a server about itself before there is an account: it needs the HTTP client but neither the
// configuration folder nor a token.
Result<std::string> pr_server_probe(const Invocation& call) {
  auto kind_text = TRY(need<std::string>(call, "kind"));
  auto base_url = TRY(need<std::string>(call, "baseUrl"));
  auto kind = TRY(model::parse_kind(kind_text));
  auto forge = TRY(forge_state(call));
  auto probed = probe_server(forge->http, kind, base_url);
  if (!probed) return fail(probed.error().to_string());
  return to_json(*probed).dump();
}

// Runs the whole browser sign-in within this one call and answers with the finished account.
// Unlike the device sign-in it sends no events, so the only ways to end it early are the cancel
// command or a newer start for the same host.
Result<std::string> pr_account_oauth_start(const Invocation& call) {
  auto kind_text = TRY(need<std::string>(call, "kind"));
  auto host_in = TRY(need<std::string>(call, "host"));
  auto client_id = TRY(need<std::string>(call, "clientId"));
  auto port = TRY(maybe<std::uint16_t>(call, "port"));
  auto kind = TRY(model::parse_kind(kind_text));
  if (kind != model::ForgeKind::Gitea) return fail("bad:OAuth sign-in is offered for Gitea / Forgejo only");
  auto host = accounts::normalize_host(host_in);
  if (!host) return fail(host.error().to_string());
  auto dir = TRY(config_of(call));
  auto forge = TRY(forge_state(call));
  // A newer sign-in for the same host takes the place of a waiting one.
  auto key = "oauth:" + *host;
  CancelHandle handle;
  // The new handle is registered before the older one is cancelled, so the host has a cancellable
  // entry throughout. The older call then finds its handle cancelled and leaves the new entry
  // alone.
  if (auto older = forge->sign_ins.insert(key, handle)) older->cancel();
  auto account = gitea_oauth::sign_in(*call.app, *forge, *host, client_id, dir, port, handle);
  // Both the cancel command and a newer start take this handle out of the registry before
  // cancelling it, so a cancelled sign-in has nothing to remove. The comparison in remove_if_same
  // covers a newer start that arrives between this test and the removal.
  if (!handle.cancelled()) forge->sign_ins.remove_if_same(key, handle);
  return account_answer(account);
}

// Normalizes the host just as the start does, since the registry key is built from the normalized
// form and must match exactly. Cancelling when nothing is waiting answers null like any other
// cancel.
Result<std::string> pr_account_oauth_cancel(const Invocation& call) {
  auto host_in = TRY(need<std::string>(call, "host"));
  auto host = accounts::normalize_host(host_in);
  if (!host) return fail(host.error().to_string());
  auto forge = TRY(forge_state(call));
  if (auto handle = forge->sign_ins.take("oauth:" + *host)) handle->cancel();
  return std::string("null");
}

Result<std::string> pr_account_use_gh_cli(const Invocation& call) {
  auto host = TRY(need<std::string>(call, "host"));
  auto dir = TRY(config_of(call));
  auto forge = TRY(forge_state(call));
  return account_answer(use_gh_cli(dir, *forge, host));
}

// The hosts that offer browser sign-in by device code: those whose client id the settings
// name. The application ships without device client ids of its own.
Result<std::string> pr_device_hosts(const Invocation& call) {
  auto dir = TRY(config_of(call));
  return device::device_hosts(settings::read_or_empty(dir)).dump();
}

// Runs a sign-in's poll on a thread of its own (it waits minutes between short requests),
// sends its one final event and leaves the registry.
void spawn_poll(std::shared_ptr<ForgeState> forge, shell::Channel channel, std::string flow, CancelHandle handle,
                std::function<std::optional<model::OJson>()> run) {
  // Everything is captured by value because the thread is detached and the command has usually
  // returned before it ends; the shared pointer keeps ForgeState alive until the last line here
  // has run.
  std::thread([forge, channel, flow, handle, run = std::move(run)] {
    // Every event is written with "type" first and an account in its own member order.
    channel.send(model::OJson{{"type", "pending"}});
    // An exception that left a thread's function would end the whole process, so it is turned into
    // an error event instead. When run gives no event, nothing is sent after "pending".
    try {
      if (auto event = run()) channel.send(*event);
    } catch (const std::exception& e) {
      channel.send(model::OJson{{"type", "error"}, {"message", fmt::format("background task failed: {}", e.what())}});
    }
    forge->sign_ins.remove_if_same(flow, handle);
  }).detach();
}

// Asks the host for a device code, starts the polling in the background and answers at once with
// the code to show the user. Refusals up to that point come back as this command's error; what
// happens later arrives as events on the channel.
Result<std::string> pr_account_device_start(const Invocation& call) {
  auto kind_text = TRY(need<std::string>(call, "kind"));
  auto host_in = TRY(need<std::string>(call, "host"));
  auto org_in = TRY(maybe<std::string>(call, "org"));
  auto kind = TRY(model::parse_kind(kind_text));
  auto host = accounts::normalize_host(host_in);
  if (!host) return fail(host.error().to_string());
  // Arguments that are not an object are treated like an object without onEvent. A missing and a
  // null channel give the same error, while a string that is no channel id gets a message naming
  // the expected format.
  auto it = call.args.is_object() ? call.args.find("onEvent") : call.args.end();
  if (it == call.args.end() || it->is_null()) return fail(args::missing(call.name, "onEvent"));
  TRY_VOID(args::unrepeated(call, "onEvent"));
  auto channel = shell::Channel::from_arg(call, *it);
  if (!channel && it->is_string())
    return fail(args::invalid(call.name, "onEvent",
                              fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                                          it->get<std::string>(), shell::Channel::kTextPrefix)));
  if (!channel) return fail(args::invalid(call.name, "onEvent", "expected a channel"));
  auto dir = TRY(config_of(call));
  // Takes the shared pointer and not forge_state's plain one, because the polling lambda and its
  // thread need the state after this call has returned. call.app is not null here, as config_of
  // has already refused a call without it.
  auto forge = call.app->try_state<ForgeState>();
  if (!forge) return fail("code hosts are not ready");
  auto settings_doc = settings::read_or_empty(dir);
  device::DeviceCode code;
  // Each branch must set both code and run. The lambda copies code when it is created, so code has
  // to be assigned before it.
  std::function<std::optional<model::OJson>(const CancelHandle&)> run;
  if (kind == model::ForgeKind::Azure) {
    auto client_id = device::microsoft_client_id(settings_doc);
    if (client_id.empty() || *host != "dev.azure.com") return fail("bad:Microsoft sign-in is not configured for Azure DevOps");
    // A missing organisation becomes an empty text and is judged by normalize_org like one that
    // was typed, before any code is requested.
    auto org = accounts::normalize_org(text::trim_white(org_in.value_or("")));
    if (!org) return fail(org.error().to_string());
    auto got = device::entra_request_code(forge->http, client_id);
    if (!got) return fail(got.error().to_string());
    code = *got;
    run = [forge, dir, client_id, code, org = *org](const CancelHandle& h) {
      // The pause between polls waits on the cancel handle and is not a plain sleep, so a cancel
      // need not sit out the interval. The handle is passed once more for the poll itself to look
      // at.
      auto p = device::entra_poll(forge->http, client_id, code, [h](std::uint64_t s) { return h.wait_for(std::chrono::seconds(s)); }, h);
      // Adding the account is passed as a function, so nothing is stored unless final_event calls
      // it. It reads p.envelope without a test and therefore may only run for a poll that brought
      // one.
      return device::final_event(p, [&] { return device::add_entra_account(*forge, dir, org, *p.envelope); }, p.text);
    };
  } else {
    std::string client_id;
    // The loop does not stop at a match, so the last entry for this kind and host counts: with ids
    // "a" and then "b" configured for the same host, "b" is used. No match leaves the id empty,
    // which is refused below.
    for (const auto& c : device::configured_clients(settings_doc))
      if (c.kind == kind && c.host == *host) client_id = c.client_id;
    if (client_id.empty()) return fail(fmt::format("bad:device sign-in is not configured for {}", *host));
    auto got = device::request_code(forge->http, kind, *host, client_id);
    if (!got) return fail(got.error().to_string());
    code = *got;
    // host is copied out of the optional into the lambda, since the local one is gone by the time
    // the thread polls.
    run = [forge, dir, client_id, code, kind, host = *host](const CancelHandle& h) {
      auto p = device::poll(forge->http, kind, host, client_id, code, [h](std::uint64_t s) { return h.wait_for(std::chrono::seconds(s)); }, h);
      return device::final_event(p, [&] {
        return add_account_at(dir, forge->http, kind, host, "", p.text, std::nullopt, std::nullopt, model::AuthMethod::Device);
      }, p.text);
    };
  }
  auto flow = device::new_flow_id();
  CancelHandle handle;
  // Registered before the thread starts. In the other order a poll that ended at once would remove
  // an entry not yet there, and the later insert would leave a finished sign-in in the registry.
  forge->sign_ins.insert(flow, handle);
  // From here the thread runs on its own, so its "pending" event may arrive before the answer that
  // carries the flow id.
  spawn_poll(forge, *channel, flow, handle, [run, handle] { return run(handle); });
  OJson answer;
  answer["flowId"] = flow;
  answer["userCode"] = code.user_code;
  answer["verificationUri"] = code.verification_uri;
  answer["expiresIn"] = code.expires_in;
  answer["interval"] = code.interval;
  return answer.dump();
}

// Takes the sign-in out of the registry and then cancels it, so the poll thread's own removal
// later finds nothing to do. An unknown or finished flow id answers null as well.
Result<std::string> pr_account_device_cancel(const Invocation& call) {
  auto flow = TRY(need<std::string>(call, "flowId"));
  auto forge = TRY(forge_state(call));
  if (auto handle = forge->sign_ins.take(flow)) handle->cancel();
  return std::string("null");
}

// Removes what is stored on disk first, then what the running application holds. An error from
// remove_account returns before the HTTP client and the token memory are told.
Result<std::string> pr_account_remove(const Invocation& call) {
  auto id = TRY(need<std::string>(call, "accountId"));
  auto dir = TRY(config_of(call));
  if (!call.app) return fail("cannot resolve data dir: no application");
  auto data = TRY(data_dir(*call.app));
  auto removed = remove_account(dir, data, id);
  if (!removed) return fail(removed.error().to_string());
  // Without a ForgeState there is nothing in memory to forget, and the removal still counts as
  // done.
  if (auto forge = call.app->try_state<ForgeState>()) {
    forge->http.forget_account(id);
    forge->tokens.drop(id);
  }
  return std::string("null");
}

using TextBody = Result<std::string> (*)(const Invocation&);

// A command that read a list of many MiB parsed it into many small values and freed them
// again; the C library keeps freed memory in the heap of the thread that used it, so without
// this the application stays at the size of the largest lists it ever read. What is free now
// goes back to the system, and once more a moment later, when the answer's own text has been
// sent and freed.
constexpr std::size_t kTrimAfterListBytes = 4u * 1024 * 1024;
// A fixed wait, not a signal that the answer has gone out; if sending takes longer, what it frees
// stays in the heap until a later trim.
constexpr std::chrono::milliseconds kAnswerSent{1000};

// The timer only hands the second trim to the blocking pool, because walking a large heap can take
// a while and should not hold up the timer's own thread.
void release_list_memory() {
  ::malloc_trim(0);
  runtime::after(kAnswerSent, [] { runtime::spawn_blocking([] { ::malloc_trim(0); }); });
}

// Once a command's body has returned (its own values freed), whatever it made free after a
// large list goes back to the system.
struct ReleaseAfterLists {
  // The threshold is 4 * 1024 * 1024 = 4,194,304 bytes and is met by equality: lists of 5 MiB
  // cause a trim, lists of 3 MiB do not.
  ~ReleaseAfterLists() {
    if (http::take_list_bytes() >= kTrimAfterListBytes) release_list_memory();
  }
};

// A failure the body did not expect still answers the call.
template <TextBody body>
Result<std::string> caught(const Invocation& call) {
  // Declared outside the try block so that its destructor runs after the body's values are
  // destroyed, whether the body returned or threw. The answer's text already exists by then and
  // still takes up memory, which is why a second trim follows.
  ReleaseAfterLists release;
  try {
    return body(call);
  } catch (const std::exception& e) {
    return fail(fmt::format("background task failed: {}", e.what()));
  } catch (...) {
    return fail("background task failed: unknown failure");
  }
}

// Adapts a body that returns text to the form the command table expects. The text is JSON already
// and is wrapped as such; an error passes through unchanged.
template <TextBody body>
Result<shell::Reply> reply(const Invocation& call) {
  auto text = TRY(caught<body>(call));
  return shell::JsonText{std::move(text)};
}

}  // namespace

// The prune runs git, so it runs on the blocking pool and answers from there.
const shell::CommandTable& commands() {
  // Built once, on the first call; the language guards that against several threads arriving
  // together. The two cancels are Inline in this list, as they only look up a handle and cancel
  // it. pr_notify_claim is entered without the reply wrapper, so caught does not turn its
  // exceptions into errors.
  static const shell::CommandTable t = [] {
    shell::CommandTable own = {
      {"pr_refs_prune", {&reply<&pr_refs_prune>, shell::Place::Blocking}},
      {"pr_repos_resolve", {&reply<&pr_repos_resolve>, shell::Place::Blocking}},
      {"pr_refs_cleanup", {&reply<&pr_refs_cleanup>, shell::Place::Blocking}},
      {"pr_list", {&reply<&lists::pr_list>, shell::Place::Blocking}},
      {"pr_diff", {&reply<&pr::pr_diff>, shell::Place::Blocking}},
      {"pr_blob", {&reply<&pr::pr_blob>, shell::Place::Blocking}},
      {"pr_web_url", {&reply<&pr::pr_web_url>, shell::Place::Blocking}},
      {"pr_check_url", {&reply<&pr::pr_check_url>, shell::Place::Blocking}},
      {"pr_accounts_list", {&reply<&pr_accounts_list>, shell::Place::Blocking}},
      {"pr_account_remove", {&reply<&pr_account_remove>, shell::Place::Blocking}},
      {"pr_account_add_token", {&reply<&pr_account_add_token>, shell::Place::Blocking}},
      {"pr_account_check", {&reply<&pr_account_check>, shell::Place::Blocking}},
      {"pr_account_use_gh_cli", {&reply<&pr_account_use_gh_cli>, shell::Place::Blocking}},
      {"pr_server_probe", {&reply<&pr_server_probe>, shell::Place::Blocking}},
      {"pr_account_oauth_start", {&reply<&pr_account_oauth_start>, shell::Place::Blocking}},
      {"pr_account_oauth_cancel", {&reply<&pr_account_oauth_cancel>, shell::Place::Inline}},
      {"pr_device_hosts", {&reply<&pr_device_hosts>, shell::Place::Blocking}},
      {"pr_account_device_start", {&reply<&pr_account_device_start>, shell::Place::Blocking}},
      {"pr_account_device_cancel", {&reply<&pr_account_device_cancel>, shell::Place::Inline}},
      {"pr_get", {&reply<&pr::pr_get>, shell::Place::Blocking}},
      {"pr_files", {&reply<&pr::pr_files>, shell::Place::Blocking}},
      {"pr_threads", {&reply<&pr::pr_threads>, shell::Place::Blocking}},
      {"pr_viewed_set", {&reply<&pr::pr_viewed_set>, shell::Place::Blocking}},
      {"pr_viewed_set_many", {&reply<&pr::pr_viewed_set_many>, shell::Place::Blocking}},
      {"pr_checks", {&reply<&ops::pr_checks>, shell::Place::Blocking}},
      {"pr_merge_info", {&reply<&ops::pr_merge_info>, shell::Place::Blocking}},
      {"pr_merge", {&reply<&ops::pr_merge>, shell::Place::Blocking}},
      {"pr_timeline", {&reply<&ops::pr_timeline>, shell::Place::Blocking}},
      {"pr_commits", {&reply<&ops::pr_commits>, shell::Place::Blocking}},
      {"pr_commit_diff", {&reply<&ops::pr_commit_diff>, shell::Place::Blocking}},
      {"pr_set_state", {&reply<&state::pr_set_state>, shell::Place::Blocking}},
      {"pr_edit", {&reply<&edit::pr_edit>, shell::Place::Blocking}},
      {"pr_auto_merge", {&reply<&state::pr_auto_merge>, shell::Place::Blocking}},
      {"pr_people_set", {&reply<&state::pr_people_set>, shell::Place::Blocking}},
      {"pr_people_search", {&reply<&state::pr_people_search>, shell::Place::Blocking}},
      {"pr_rerequest_review", {&reply<&state::pr_rerequest_review>, shell::Place::Blocking}},
      {"pr_inbox", {&reply<&inbox::pr_inbox>, shell::Place::Blocking}},
      {"pr_seen_mark", {&reply<&seen::pr_seen_mark>, shell::Place::Blocking}},
      {"pr_seen_get", {&reply<&seen::pr_seen_get>, shell::Place::Blocking}},
      {"pr_notify_claim", {&inbox::pr_notify_claim, shell::Place::Main}},
      {"pr_checkout", {&reply<&checkout::pr_checkout>, shell::Place::Blocking}},
      {"pr_checkout_info", {&reply<&checkout::pr_checkout_info>, shell::Place::Blocking}},
      {"pr_create_info", {&reply<&create::pr_create_info>, shell::Place::Blocking}},
      {"pr_create", {&reply<&create::pr_create>, shell::Place::Blocking}},
      {"pr_issue_search", {&reply<&meta::pr_issue_search>, shell::Place::Blocking}},
      {"pr_labels_set", {&reply<&meta::pr_labels_set>, shell::Place::Blocking}},
      {"pr_labels_options", {&reply<&meta::pr_labels_options>, shell::Place::Blocking}},
      {"pr_auth_diagnostics", {&reply<&project::pr_auth_diagnostics>, shell::Place::Blocking}},
      {"pr_projects_status", {&reply<&project::pr_projects_status>, shell::Place::Blocking}},
    };
    // begin and end come from two separate calls, which works only as long as outbox::table()
    // returns the same container by reference.
    own.insert(outbox::table().begin(), outbox::table().end());
    return own;
  }();
  return t;
}

// Runs a command by name on the calling thread and returns its bare text, without the table and
// its places. A command added to the list in commands() needs its own line here too.
// pr_notify_claim has none, as its function does not have the text form the others share.
Result<std::string> call_body(const Invocation& call) {
  // The poll is by far the most frequent call: it is looked for first.
  if (call.name == "pr_get") return caught<&pr::pr_get>(call);
  if (call.name == "pr_refs_prune") return caught<&pr_refs_prune>(call);
  if (call.name == "pr_repos_resolve") return caught<&pr_repos_resolve>(call);
  if (call.name == "pr_refs_cleanup") return caught<&pr_refs_cleanup>(call);
  if (call.name == "pr_list") return caught<&lists::pr_list>(call);
  if (call.name == "pr_diff") return caught<&pr::pr_diff>(call);
  if (call.name == "pr_blob") return caught<&pr::pr_blob>(call);
  if (call.name == "pr_web_url") return caught<&pr::pr_web_url>(call);
  if (call.name == "pr_check_url") return caught<&pr::pr_check_url>(call);
  if (call.name == "pr_accounts_list") return caught<&pr_accounts_list>(call);
  if (call.name == "pr_account_remove") return caught<&pr_account_remove>(call);
  if (call.name == "pr_account_add_token") return caught<&pr_account_add_token>(call);
  if (call.name == "pr_account_check") return caught<&pr_account_check>(call);
  if (call.name == "pr_account_use_gh_cli") return caught<&pr_account_use_gh_cli>(call);
  if (call.name == "pr_server_probe") return caught<&pr_server_probe>(call);
  if (call.name == "pr_account_oauth_start") return caught<&pr_account_oauth_start>(call);
  if (call.name == "pr_account_oauth_cancel") return caught<&pr_account_oauth_cancel>(call);
  if (call.name == "pr_device_hosts") return caught<&pr_device_hosts>(call);
  if (call.name == "pr_account_device_start") return caught<&pr_account_device_start>(call);
  if (call.name == "pr_account_device_cancel") return caught<&pr_account_device_cancel>(call);
  if (call.name == "pr_files") return caught<&pr::pr_files>(call);
  if (call.name == "pr_threads") return caught<&pr::pr_threads>(call);
  if (call.name == "pr_viewed_set") return caught<&pr::pr_viewed_set>(call);
  if (call.name == "pr_viewed_set_many") return caught<&pr::pr_viewed_set_many>(call);
  if (call.name == "pr_checks") return caught<&ops::pr_checks>(call);
  if (call.name == "pr_merge_info") return caught<&ops::pr_merge_info>(call);
  if (call.name == "pr_merge") return caught<&ops::pr_merge>(call);
  if (call.name == "pr_timeline") return caught<&ops::pr_timeline>(call);
  if (call.name == "pr_commits") return caught<&ops::pr_commits>(call);
  if (call.name == "pr_commit_diff") return caught<&ops::pr_commit_diff>(call);
  if (call.name == "pr_set_state") return caught<&state::pr_set_state>(call);
  if (call.name == "pr_edit") return caught<&edit::pr_edit>(call);
  if (call.name == "pr_auto_merge") return caught<&state::pr_auto_merge>(call);
  if (call.name == "pr_people_set") return caught<&state::pr_people_set>(call);
  if (call.name == "pr_people_search") return caught<&state::pr_people_search>(call);
  if (call.name == "pr_rerequest_review") return caught<&state::pr_rerequest_review>(call);
  // The outbox commands bring their own list of names and bodies, so a new one there is found
  // without a change here.
  for (const auto& [name, body] : outbox::bodies())
    if (call.name == name) return body(call);
  if (call.name == "pr_inbox") return caught<&inbox::pr_inbox>(call);
  if (call.name == "pr_seen_mark") return caught<&seen::pr_seen_mark>(call);
  if (call.name == "pr_seen_get") return caught<&seen::pr_seen_get>(call);
  if (call.name == "pr_checkout") return caught<&checkout::pr_checkout>(call);
  if (call.name == "pr_checkout_info") return caught<&checkout::pr_checkout_info>(call);
  if (call.name == "pr_create_info") return caught<&create::pr_create_info>(call);
  if (call.name == "pr_create") return caught<&create::pr_create>(call);
  if (call.name == "pr_issue_search") return caught<&meta::pr_issue_search>(call);
  if (call.name == "pr_labels_set") return caught<&meta::pr_labels_set>(call);
  if (call.name == "pr_labels_options") return caught<&meta::pr_labels_options>(call);
  if (call.name == "pr_auth_diagnostics") return caught<&project::pr_auth_diagnostics>(call);
  if (call.name == "pr_projects_status") return caught<&project::pr_projects_status>(call);
  return fail(fmt::format("Command {} not found", call.name));
}

// Disconnects an account. The id as given is only compared or used as a key in memory until the
// drafts folder, and the secret store refuses a key it could not hold ("invalid secret key"); the
// folder is the one place the id would name on its own, so the id is checked right before it. A
// removal of an odd id thus clears what was kept under it and still answers that it is invalid.
FResult<void> remove_account(const std::filesystem::path& config, const std::filesystem::path& data,
                             std::string_view id) {
  // An id that is not in the list is no error: the list is saved as it was and the remaining steps
  // still clear whatever was kept under that id.
  accounts::Accounts store(config);
  {
    // Held from load to save, so an account added by another thread in between is not lost when
    // this list is written back.
    std::lock_guard lock(accounts::LOCK);
    auto list = TRY(store.load());
    std::erase_if(list, [&](const model::ForgeAccount& a) { return a.id == id; });
    // Setting no value deletes the secret. It goes before the list is saved, so when the secret
    // store refuses, the stored list is untouched, the account stays visible and the removal can
    // be tried again.
    auto gone = secrets::set(config, accounts::secret_name(id), std::nullopt);
    if (!gone) return fail_with(ForgeError::bad(gone.error()));
    TRY(store.save(list));
  }
  // What is kept under the id in memory and in the ledger goes before the drafts folder, so a
  // folder that cannot be deleted leaves nothing else of the account behind.
  reviewed::forget_account(data, id);
  bitbucket::forget_account(std::string(id));
  azure::forget_account(std::string(id));
  refresh::forget(id);
  // Accepts 1 to 64 ASCII letters, digits, "-" and "_". "gh-1_a" passes, while "../x" fails at its
  // first character and an id of 65 letters fails by length. This matters because an empty id
  // would name the folder holding every account's drafts and ".." the data folder itself, and
  // remove_all deletes whatever it is given.
  bool plain = !id.empty() && id.size() <= 64;
  for (char c : id)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!plain) return fail_with(ForgeError::bad("invalid account id"));
  // Unsent review drafts live in a folder named by the account; the deletion does not run
  // in the middle of a draft file being rewritten.
  std::error_code ec;
  {
    std::lock_guard lock(outbox::LOCK);
    // The form with an error code does not throw on a file system error, and a folder that does
    // not exist is no error, so an account without drafts passes. ec is declared outside the block
    // so it can be read once the lock is released.
    std::filesystem::remove_all(data / "pr-review" / std::string(id), ec);
  }
  if (ec) return fail_with(ForgeError::bad(fmt::format("cannot delete review drafts: {}", ec.message())));
  return {};
}

// The entry for calls that go by the table, where each command also has the place it runs in; the
// first call builds the table.
bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

// Only sends an event whose payload is the label, for example {"window": "main"}. No registry in
// this namespace is changed, so each remaining window has to react by itself.
void release_window(shell::App& app, const std::string& label) {
  // The other windows drop the closed one's presence report and ask for the notification
  // claim it may have held, instead of waiting for the report to age or the next tick.
  app.emit("pulls-window-gone", nlohmann::json{{"window", label}});
}

}  // namespace kivo::forge
