// The git command group: twelve commands, each read, checked and carried out as one job
// on the blocking pool, which also answers the call.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <exception>
#include <random>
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
  TRY_VOID(args::unrepeated(call, "spec"));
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
  TRY_VOID(args::unrepeated(call, "op"));
  auto op = read_git_op(call.args.at("op"));
  if (!op) return fail(args::invalid(call.name, "op", op.error()));
  auto dir = TRY(resolve(call, root, repo));
  return OJson(TRY(op_impl(dir, std::move(*op))));
}

// A file of git's template larger than this is not copied into a new repository.
constexpr std::uint64_t kTemplateFileMax = 64 * 1024 * 1024;

// Copies the folder `from` holds into the folder `to` holds, both by descriptor: folders,
// regular files with their modes, and links as links. `depth` bounds the nesting.
Status copy_tree(int from, int to, int depth) {
  if (depth > 16) return fail("cannot make the repository: its template nests too deep");
  int listed = ::openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return fail(fmt::format("cannot make the repository: {}", std::strerror(errno)));
  DIR* d = ::fdopendir(listed);
  if (!d) {
    ::close(listed);
    return fail(fmt::format("cannot make the repository: {}", std::strerror(errno)));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> held(d, ::closedir);
  auto failed = [](const char* what) { return fail(fmt::format("cannot make the repository: {}: {}", what, std::strerror(errno))); };
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(from, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(e->d_name);
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(to, e->d_name, st.st_mode & 0777) != 0) return failed(e->d_name);
      fsops::Fd sub_from(::openat(from, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      fsops::Fd sub_to(::openat(to, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_from.get() < 0 || sub_to.get() < 0) return failed(e->d_name);
      TRY_VOID(copy_tree(sub_from.get(), sub_to.get(), depth + 1));
    } else if (S_ISREG(st.st_mode)) {
      fsops::Fd in(::openat(from, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      fsops::Fd out(::openat(to, e->d_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
      if (in.get() < 0 || out.get() < 0) return failed(e->d_name);
      TRY_VOID(copy_bytes(in.get(), out.get(), kTemplateFileMax, e->d_name, "cannot make the repository: a template file is too large"));
      if (out.reset() != 0) return failed(e->d_name);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(from, e->d_name, target.data(), target.size());
      if (n < 0) return failed(e->d_name);
      target.resize(static_cast<std::size_t>(n));
      if (::symlinkat(target.c_str(), to, e->d_name) != 0) return failed(e->d_name);
    }
  }
  return {};
}

// Makes `folder` (inside the canonical `root`) a repository without letting a folder swapped
// for a link in the meantime lead git out of the project. git works from the text of its
// folder's path, so a new repository is made in a private folder of its own; the result is
// then copied into a new folder made in the one opened beneath the root, and put in place
// as its .git by a rename within that opened folder, never replacing anything there.
// Where the folder already has a .git entry (a repository, or an empty or broken one), git
// itself re-initialises it in place, and what git says of it is the answer; it starts in the
// folder as opened, never by the path's text. So does a path that names no folder, where
// git cannot start and the runner says why.
Status init_beneath(const std::filesystem::path& root, const std::filesystem::path& folder) {
  auto opened = fsops::beneath::open(root, folder, O_PATH);
  if (!opened) return fail(fmt::format("cannot open {}: {}", rel_string(root, folder), opened.error().text));
  fsops::Fd dir(*opened);
  struct stat self {};
  struct stat st {};
  if (::fstat(dir.get(), &self) != 0) return fail(fmt::format("cannot open {}: {}", rel_string(root, folder), std::strerror(errno)));
  if (!S_ISDIR(self.st_mode) || ::fstatat(dir.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // The child starts in this descriptor's folder: it is still open when the child changes
    // into it, before git replaces the child.
    TRY(run_env(fmt::format("/proc/self/fd/{}", dir.get()), {"init", "-q"}, RunOpts{std::nullopt, {}, RunKind::Write}));
    return {};
  }

  auto made_in = PrivateDir::make("kivo-init");
  if (!made_in) return fail(fmt::format("cannot make the repository: {}", made_in.error()));
  TRY(run_env(made_in->path(), {"init", "-q"}, RunOpts{std::nullopt, {}, RunKind::Write}));
  fsops::Fd made(::open((made_in->path() / ".git").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.get() < 0) return fail(fmt::format("cannot make the repository: {}", std::strerror(errno)));

  std::string name;
  for (int attempt = 0;; ++attempt) {
    std::random_device random;
    name = fmt::format(".kivo-init-{:08x}{:08x}", random(), random());
    if (::mkdirat(dir.get(), name.c_str(), 0755) == 0) break;
    if (errno != EEXIST || attempt >= 8) return fail(fmt::format("cannot make the repository: {}", std::strerror(errno)));
  }
  auto remove_scratch = [&] {
    // Through the opened folder, so that it is this folder's scratch that goes.
    std::error_code ignored;
    std::filesystem::remove_all(fmt::format("/proc/self/fd/{}/{}", dir.get(), name), ignored);
  };
  fsops::Fd scratch(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (scratch.get() < 0) {
    int err = errno;
    remove_scratch();
    return fail(fmt::format("cannot make the repository: {}", std::strerror(err)));
  }
  if (auto copied = copy_tree(made.get(), scratch.get(), 0); !copied) {
    remove_scratch();
    return copied;
  }
  if (::syscall(SYS_renameat2, dir.get(), name.c_str(), dir.get(), ".git", RENAME_NOREPLACE) != 0) {
    int err = errno;
    remove_scratch();
    return fail(fmt::format("cannot make the repository: {}", std::strerror(err)));
  }
  return {};
}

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
  TRY_VOID(init_beneath(root_path, canonical));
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
