#include "forge/forge.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "files/app_state.hpp"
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
  };
  return t;
}

Result<std::string> call_body(const Invocation& call) {
  if (call.name == "pr_refs_prune") return caught<&pr_refs_prune>(call);
  return fail(fmt::format("Command {} not found", call.name));
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

void release_window(shell::App&, const std::string&) {}

}  // namespace kivo::forge
