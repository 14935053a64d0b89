// The git command group: twelve commands, each read, checked and carried out as one job
// on the blocking pool, which also answers the call.
#include <fcntl.h>

#include <memory>
#include <exception>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "files/app_state.hpp"
#include "files/beneath.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "git/engine.hpp"
#include "git/git.hpp"
#include "git/ops.hpp"
#include "git/paths.hpp"
#include "git/requests.hpp"
#include "git/runner.hpp"
#include "git/summaries.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::git {
namespace {

using Json = nlohmann::json;
using Invocation = shell::Invocation;
using Body = Result<OJson> (*)(const Invocation&);

using args::maybe;
using args::need;

std::shared_ptr<AppState> state_of(const Invocation& call) {
  return call.app ? call.app->try_state<AppState>() : nullptr;
}

Result<std::string> open_root(const Invocation& call, const std::string& root) {
  auto state = state_of(call);
  if (!state) return fail("application state is not ready");
  return state->root(root);
}

Result<std::pair<std::string, std::shared_ptr<RepoLayoutCache>>> project_repo_cache(const Invocation& call,
                                                                                      const std::string& root) {
  auto state = state_of(call);
  if (!state) return fail("application state is not ready");
  return state->repo_cache(root);
}

Status root_folder_check(const std::filesystem::path& root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec))
    return fail(fmt::format("project folder not found: {} (moved, renamed or deleted?)", root.string()));
  return {};
}

// The root and repository of the ten repository commands, resolved to its folder.
struct Repo {
  std::filesystem::path dir;
};

Result<std::pair<std::string, std::string>> repo_args(const Invocation& call) {
  auto root = TRY(need<std::string>(call, "root"));
  auto repo = TRY(need<std::string>(call, "repo"));
  return std::pair{std::move(root), std::move(repo)};
}

Result<std::filesystem::path> resolve(const Invocation& call, const std::string& root, const std::string& repo) {
  auto folder = TRY(open_root(call, root));
  return resolve_repo(folder, repo);
}

Result<OJson> git_repos(const Invocation& call) {
  auto root = TRY(need<std::string>(call, "root"));
  auto force = TRY(maybe<bool>(call, "force")).value_or(false);
  auto [path, cache] = TRY(project_repo_cache(call, root));
  TRY_VOID(root_folder_check(path));
  auto found = cache->get_or_discover(path, force);
  return to_json(repos_impl(path, found));
}

Result<OJson> git_status(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(status_impl(dir)));
}

Result<OJson> git_log(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  auto rev = TRY(maybe<std::string>(call, "rev"));
  auto path = TRY(maybe<std::string>(call, "path"));
  auto skip = TRY(maybe<std::size_t>(call, "skip")).value_or(0);
  auto limit = TRY(maybe<std::size_t>(call, "limit")).value_or(50);
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(log_impl(dir, rev, path, skip, limit)));
}

Result<OJson> git_commit_files(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  auto sha = TRY(need<std::string>(call, "sha"));
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(commit_detail_impl(dir, sha)));
}

Result<OJson> git_stash_files(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  auto index = TRY(need<std::uint32_t>(call, "index"));
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(stash_files_impl(dir, index)));
}

Result<OJson> git_diff(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  if (!call.args.is_object() || !call.args.contains("spec")) return fail(args::missing(call.name, "spec"));
  auto spec = read_diff_spec(call.args.at("spec"));
  if (!spec) return fail(args::invalid(call.name, "spec", spec.error()));
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(diff_impl(dir, *spec)));
}

Result<OJson> git_branches(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(branches_impl(dir)));
}

Result<OJson> git_remotes(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(remotes_impl(dir)));
}

Result<OJson> git_stashes(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(stashes_impl(dir)));
}

Result<OJson> git_tags(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  auto dir = TRY(resolve(call, root, repo));
  return to_json(TRY(tags_impl(dir)));
}

Result<OJson> git_op(const Invocation& call) {
  auto [root, repo] = TRY(repo_args(call));
  if (!call.args.is_object() || !call.args.contains("op")) return fail(args::missing(call.name, "op"));
  auto op = read_git_op(call.args.at("op"));
  if (!op) return fail(args::invalid(call.name, "op", op.error()));
  auto dir = TRY(resolve(call, root, repo));
  return OJson(TRY(op_impl(dir, std::move(*op))));
}

}  // namespace

// git works from the text of its folder's path, so it is started in the folder as opened
// beneath the root rather than by that text: the child changes into the descriptor's folder
// (still open when it does, before git replaces the child), and a folder swapped for a link
// since the path was resolved is refused when it is opened, never followed.
Status init_in(const std::filesystem::path& root, const std::filesystem::path& folder) {
  auto opened = fsops::beneath::open(root, folder, O_PATH, 0, /*no_links=*/true);
  if (!opened) return fail(fmt::format("cannot open {}: {}", rel_string(root, folder), opened.error().text));
  fsops::Fd dir(*opened);
  TRY(run_env(fmt::format("/proc/self/fd/{}", dir.get()), {"init", "-q"}, RunOpts{std::nullopt, {}, RunKind::Write}));
  return {};
}

namespace {

Result<OJson> git_init(const Invocation& call) {
  auto root = TRY(need<std::string>(call, "root"));
  auto path = TRY(need<std::string>(call, "path"));
  auto [folder, cache] = TRY(project_repo_cache(call, root));
  std::filesystem::path root_path = folder;
  TRY_VOID(root_folder_check(root_path));
  auto segments = TRY(normalize_rel(path));
  std::filesystem::path target = root_path;
  for (const auto& s : segments) target /= s;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(target, ec);
  if (ec) return fail(fmt::format("folder not found: {}", path));
  if (!starts_with_components(canonical, root_path)) return fail("path outside project");
  TRY_VOID(init_in(root_path, canonical));
  cache->invalidate();
  return OJson(rel_string(root_path, canonical));
}

// The group's commands; each body is the function of the command's own name.
#define KIVO_GIT_COMMANDS(X)                                                                              \
  X(git_repos) X(git_status) X(git_log) X(git_commit_files) X(git_stash_files) X(git_diff) X(git_branches) \
  X(git_remotes) X(git_stashes) X(git_tags) X(git_op) X(git_init)

// A body as the table runs it: a failure the body did not expect still answers the call.
template <Body body>
Result<shell::Reply> guarded(const Invocation& call) {
  Result<OJson> outcome = fail(std::string());
  try {
    outcome = body(call);
  } catch (const std::exception& e) {
    outcome = fail(fmt::format("background task failed: {}", e.what()));
  } catch (...) {
    outcome = fail("background task failed: unknown failure");
  }
  if (!outcome) return fail(std::move(outcome).error());
  // Written as text so each record reaches the page with its keys in record order; a
  // sorted JSON value would put them in alphabetical order.
  return shell::JsonText{outcome->dump(-1, ' ', false, OJson::error_handler_t::replace)};
}

}  // namespace

// Every git body blocks on git or the file system, so all run on the blocking pool and
// answer from there; none holds a task-pool thread.
const shell::CommandTable& commands() {
  static const shell::CommandTable t = {
#define KIVO_ROW(name) {#name, {&guarded<&name>, shell::Place::Blocking}},
      KIVO_GIT_COMMANDS(KIVO_ROW)
#undef KIVO_ROW
  };
  return t;
}

Result<OJson> call_body(const Invocation& call) {
  static const std::map<std::string_view, Body, std::less<>> bodies = {
#define KIVO_ROW(name) {#name, &name},
      KIVO_GIT_COMMANDS(KIVO_ROW)
#undef KIVO_ROW
  };
  auto it = bodies.find(call.name);
  if (it == bodies.end()) return fail(fmt::format("Command {} not found", call.name));
  return it->second(call);
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::git
