#include "forge/forge.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/refresh/refresh.hpp"
#include "forge/signin.hpp"
#include "secrets/secrets.hpp"
#include "forge/pr/commands.hpp"
#include "forge/private_refs.hpp"
#include "git/paths.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"

namespace kivo::forge {

void KeysInUse::set_open(std::set<std::string> keys) {
  std::lock_guard lock(open_mutex_);
  open_ = std::move(keys);
}

void KeysInUse::record_diff(std::string key) {
  std::lock_guard lock(diff_mutex_);
  diff_.insert(std::move(key));
}

std::optional<std::set<std::string>> KeysInUse::snapshot() const {
  std::lock_guard open_lock(open_mutex_);
  if (!open_) return std::nullopt;
  auto keys = *open_;
  std::lock_guard diff_lock(diff_mutex_);
  keys.insert(diff_.begin(), diff_.end());
  return keys;
}

namespace {

using Invocation = shell::Invocation;
using OJson = nlohmann::ordered_json;

template <typename T>
Result<T> need(const Invocation& call, std::string_view key) {
  if (call.raw) return fail(args::invalid(call.name, key, "the IPC call used a bytes payload"));
  return args::required<T>(call, key);
}

// The code-host projects a repository's remotes belong to. No code-host account can be
// connected yet, so no remote is linked to a project: every private ref then counts as
// stale once the keys in use are known (and until then nothing is removed at all).
std::vector<RepoLink> links_for_repo(const Invocation&, const std::string&, const std::string&,
                                     const std::filesystem::path&) {
  return {};
}

Result<std::string> pr_refs_prune(const Invocation& call) {
  auto root = TRY(need<std::string>(call, "root"));
  auto repo = TRY(need<std::string>(call, "repo"));
  auto dry_run = TRY(need<bool>(call, "dryRun"));
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  // The set is copied here, before any git work, so no lock is held while git runs.
  auto in_use = forge ? forge->keys_in_use.snapshot() : std::nullopt;
  if (!in_use && !dry_run) return fail(std::string(kPruneNotReady));
  auto state = call.app ? call.app->try_state<AppState>() : nullptr;
  if (!state) return fail("application state is not ready");
  auto folder = TRY(state->root(root));
  auto dir = TRY(git::resolve_repo(folder, repo));
  auto links = links_for_repo(call, root, repo, dir);
  auto result = lists::prune_repo(dir, links, in_use, dry_run);
  OJson answer;
  answer["ready"] = result.ready;
  answer["prs"] = result.prs;
  answer["removable"] = result.removable;
  answer["removed"] = result.removed;
  return answer.dump();
}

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

template <typename T>
Result<std::optional<T>> maybe(const Invocation& call, std::string_view key) {
  if (call.raw) return fail(args::invalid(call.name, key, "the IPC call used a bytes payload"));
  return args::optional<T>(call, key);
}

Result<ForgeState*> forge_state(const Invocation& call) {
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  return forge.get();
}

// The answer of a sign-in or check: the stored record, or the error's display form. The
// account's cached credentials are dropped either way: a sign-in may have replaced them.
Result<std::string> account_answer(ForgeState& forge, const FResult<model::ForgeAccount>& r) {
  if (!r) return fail(r.error().to_string());
  forge.credentials.drop(r->id);
  return model::to_json(*r).dump();
}

Result<std::string> pr_account_add_token(const Invocation& call) {
  auto kind_text = TRY(need<std::string>(call, "kind"));
  auto host_in = TRY(need<std::string>(call, "host"));
  auto token = TRY(need<std::string>(call, "token"));
  auto username = TRY(maybe<std::string>(call, "username"));
  auto org = TRY(maybe<std::string>(call, "org"));
  auto kind = TRY(model::parse_kind(kind_text));
  std::string host, base_path;
  if (kind == model::ForgeKind::Azure) {
    if (org) {
      auto target = accounts::azure_target(*org);
      if (!target) return fail(target.error().to_string());
      if (std::holds_alternative<accounts::AzureServer>(*target))
        return fail("bad:Azure DevOps Server collections cannot be connected yet");
    }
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
      *forge, add_account_at(dir, forge->http, kind, host, base_path, token, username, org, model::AuthMethod::Pat));
}

Result<std::string> pr_account_check(const Invocation& call) {
  auto id = TRY(need<std::string>(call, "accountId"));
  auto dir = TRY(config_of(call));
  auto forge = TRY(forge_state(call));
  forge->credentials.drop(id);
  return account_answer(*forge, check_account(dir, forge->http, id));
}

// The hosts that offer browser sign-in by device code. The application ships without device
// client ids of its own, so none does and the settings show no such buttons.
Result<std::string> pr_device_hosts(const Invocation&) { return std::string("[]"); }

Result<std::string> pr_account_remove(const Invocation& call) {
  auto id = TRY(need<std::string>(call, "accountId"));
  auto dir = TRY(config_of(call));
  if (!call.app) return fail("cannot resolve data dir: no application");
  auto data = TRY(data_dir(*call.app));
  auto removed = remove_account(dir, data, id);
  if (!removed) return fail(removed.error().to_string());
  if (auto forge = call.app->try_state<ForgeState>()) {
    forge->http.forget_account(id);
    forge->credentials.drop(id);
  }
  return std::string("null");
}

using TextBody = Result<std::string> (*)(const Invocation&);

// A failure the body did not expect still answers the call.
template <TextBody body>
Result<std::string> caught(const Invocation& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    return fail(fmt::format("background task failed: {}", e.what()));
  } catch (...) {
    return fail("background task failed: unknown failure");
  }
}

template <TextBody body>
Result<shell::Reply> reply(const Invocation& call) {
  auto text = TRY(caught<body>(call));
  return shell::JsonText{std::move(text)};
}

}  // namespace

// The prune runs git, so it runs on the blocking pool and answers from there.
const shell::CommandTable& commands() {
  static const shell::CommandTable t = {
      {"pr_refs_prune", {&reply<&pr_refs_prune>, shell::Place::Blocking}},
      {"pr_accounts_list", {&reply<&pr_accounts_list>, shell::Place::Blocking}},
      {"pr_account_remove", {&reply<&pr_account_remove>, shell::Place::Blocking}},
      {"pr_account_add_token", {&reply<&pr_account_add_token>, shell::Place::Blocking}},
      {"pr_account_check", {&reply<&pr_account_check>, shell::Place::Blocking}},
      {"pr_device_hosts", {&reply<&pr_device_hosts>, shell::Place::Inline}},
      {"pr_get", {&reply<&pr::pr_get>, shell::Place::Blocking}},
      {"pr_files", {&reply<&pr::pr_files>, shell::Place::Blocking}},
      {"pr_threads", {&reply<&pr::pr_threads>, shell::Place::Blocking}},
      {"pr_viewed_set", {&reply<&pr::pr_viewed_set>, shell::Place::Blocking}},
      {"pr_viewed_set_many", {&reply<&pr::pr_viewed_set_many>, shell::Place::Blocking}},
  };
  return t;
}

Result<std::string> call_body(const Invocation& call) {
  if (call.name == "pr_refs_prune") return caught<&pr_refs_prune>(call);
  if (call.name == "pr_accounts_list") return caught<&pr_accounts_list>(call);
  if (call.name == "pr_account_remove") return caught<&pr_account_remove>(call);
  if (call.name == "pr_account_add_token") return caught<&pr_account_add_token>(call);
  if (call.name == "pr_account_check") return caught<&pr_account_check>(call);
  if (call.name == "pr_device_hosts") return caught<&pr_device_hosts>(call);
  if (call.name == "pr_get") return caught<&pr::pr_get>(call);
  if (call.name == "pr_files") return caught<&pr::pr_files>(call);
  if (call.name == "pr_threads") return caught<&pr::pr_threads>(call);
  if (call.name == "pr_viewed_set") return caught<&pr::pr_viewed_set>(call);
  if (call.name == "pr_viewed_set_many") return caught<&pr::pr_viewed_set_many>(call);
  return fail(fmt::format("Command {} not found", call.name));
}

// Disconnects an account. The id is checked before anything uses it, so no step of a
// removal can name a secret or a folder outside the account's own.
FResult<void> remove_account(const std::filesystem::path& config, const std::filesystem::path& data,
                             std::string_view id) {
  bool plain = !id.empty() && id.size() <= 64;
  for (char c : id)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!plain || !secrets::valid_name(accounts::secret_name(id))) return fail_with(ForgeError::bad("invalid account id"));
  accounts::Accounts store(config);
  {
    std::lock_guard lock(accounts::LOCK);
    auto list = TRY(store.load());
    std::erase_if(list, [&](const model::ForgeAccount& a) { return a.id == id; });
    auto gone = secrets::set(config, accounts::secret_name(id), std::nullopt);
    if (!gone) return fail_with(ForgeError::bad(gone.error()));
    TRY(store.save(list));
  }
  refresh::forget(id);
  // Unsent review drafts live in a folder named by the account.
  std::error_code ec;
  std::filesystem::remove_all(data / "pr-review" / std::string(id), ec);
  if (ec) return fail_with(ForgeError::bad(fmt::format("cannot delete review drafts: {}", ec.message())));
  return {};
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

void release_window(shell::App&, const std::string&) {}

}  // namespace kivo::forge
