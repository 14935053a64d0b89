// Files and data from outside the projects: where a dropped path could be opened as a
// project, stashing dropped bytes and short-lived dropped files, and importing dropped
// files or files of open projects into a project folder. Only what the user dropped onto
// the calling window, or what lies inside an open project, is ever read.
#include <algorithm>

#include "base/dirs.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/app_state.hpp"
#include "files/external/dragdrop.hpp"
#include "files/external/dropopen.hpp"
#include "files/external/extref.hpp"
#include "files/project.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
namespace {

// The longest Base64 text that can hold an accepted payload (with room for padding and
// line breaks); a longer one is refused by its length before any folder is made.
constexpr std::size_t kMaxDataText = 89478492;

// The drop grants; an application without them grants nothing beyond open projects.
std::shared_ptr<dragdrop::DropGrants> grants_of(shell::Invocation& call) {
  if (call.app)
    if (auto g = call.app->try_state<dragdrop::DropGrants>()) return g;
  static auto none = std::make_shared<dragdrop::DropGrants>();
  return none;
}

// The stash's home: the application's per-user cache folder.
Result<fs::path> cache_dir(shell::Invocation& call) {
  auto base = dirs::cache_base();
  if (!base) return fail(fmt::format("cannot resolve cache dir: {}", base.error()));
  return *base / call.app->context().identifier;
}

// The root as this window holds it (compared component by component), or the refusal.
Result<std::string> held_root(shell::Invocation& call, AppState& state, const std::string& root) {
  auto held = state.roots_held_by(call.window);
  auto it = std::find_if(held.begin(), held.end(), [&](const std::string& r) { return project::same_components(r, root); });
  if (it == held.end()) return fail(fmt::format("project not open: {}", root));
  return *it;
}

Json strings(const std::vector<fs::path>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(project::lossy(p.string()));
  return out;
}

}  // namespace

void drop_open_target(shell::Invocation& call) {
  auto path = required<std::string>(call, "path");
  if (args::rejected(call, path)) return;
  auto state = app_state(call);
  if (!state) return;
  auto allowed = dragdrop::allowed_sources({*path}, state->open_roots(), *grants_of(call), call.window);
  if (args::rejected(call, allowed)) return;
  auto home = extref::home_dir();
  // Written as text, so the keys keep their order.
  answer_text(call, blocking([canon = allowed->front(), home]() -> Result<std::string> {
                return dropopen::to_json(dropopen::target(canon, home)).dump();
              }));
}

void drop_stash_bytes(shell::Invocation& call) {
  auto name = required<std::string>(call, "name");
  if (args::rejected(call, name)) return;
  auto data = required<std::string>(call, "data");
  if (args::rejected(call, data)) return;
  if (data->size() > kMaxDataText) return call.responder->reject(dragdrop::kTooLarge);
  auto cache = cache_dir(call);
  if (args::rejected(call, cache)) return;
  auto folder = dragdrop::stash_dir(*cache);
  if (args::rejected(call, folder)) return;
  answer(call, blocking([folder = *folder, name = *name, data = std::move(*data)]() -> Result<Json> {
           return Json(TRY(dragdrop::stash_bytes(folder, name, data)));
         }));
}

void drop_stash_paths(shell::Invocation& call) {
  auto sources = required<std::vector<std::string>>(call, "sources");
  if (args::rejected(call, sources)) return;
  // Open projects grant nothing here: only what was dropped onto this window is stashed.
  auto allowed = dragdrop::allowed_sources(*sources, {}, *grants_of(call), call.window);
  if (args::rejected(call, allowed)) return;
  auto cache = cache_dir(call);
  if (args::rejected(call, cache)) return;
  auto folder = dragdrop::stash_dir(*cache);
  if (args::rejected(call, folder)) return;
  answer(call, blocking([folder = *folder, allowed = std::move(*allowed)]() -> Result<Json> {
           return strings(TRY(dragdrop::copy_all(folder, allowed)));
         }));
}

void fs_import(shell::Invocation& call) {
  auto root = required<std::string>(call, "root");
  if (args::rejected(call, root)) return;
  auto dir = required<std::string>(call, "dir");
  if (args::rejected(call, dir)) return;
  auto sources = required<std::vector<std::string>>(call, "sources");
  if (args::rejected(call, sources)) return;
  auto state = app_state(call);
  if (!state) return;
  auto folder = held_root(call, *state, *root);
  if (args::rejected(call, folder)) return;
  auto allowed = dragdrop::allowed_sources(*sources, state->open_roots(), *grants_of(call), call.window);
  if (args::rejected(call, allowed)) return;
  answer(call, blocking([folder = fs::path(*folder), dir = *dir, allowed = std::move(*allowed)]() -> Result<Json> {
           return Json(TRY(dragdrop::import(folder, dir, allowed)));
         }));
}

}  // namespace kivo::core_cmds
