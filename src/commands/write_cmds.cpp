// Changing a project: saving texts, creating files and folders, renaming and trashing.
// The two text commands announce their change to every window at once, marked with the
// calling window, and record it as the application's own so the watcher does not echo it.
#include "files/app_state.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/fsops.hpp"
#include "files/mutate.hpp"
#include "files/watcher/watcher.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
namespace {

// Writes through `write` (answering the absolute path written), records it as our own,
// then tells every window before answering.
template <typename Write>
Result<Reply> write_and_announce(const shell::Invocation& call, const Target& t, Write write) {
  auto state = TRY(app_state(call));
  TRY(blocking([own = state->own_writes(), expected = fs::path(t.folder) / t.path, write = std::move(write)]() mutable -> Result<Json> {
    auto writing = own->writing(expected);
    fs::path path = TRY(write());
    own->record(path);
    return Json(nullptr);
  }));
  watcher::FsChanged change;
  change.root = t.root;
  change.paths = {t.path};
  change.origin = call.window;
  call.app->emit(kFsChanged, Json::parse(watcher::to_json(change)));
  return Json(nullptr);
}

}  // namespace

Result<Reply> fs_write_text(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto content = TRY(required<std::string>(call, "content"));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  return write_and_announce(call, t, [folder = t.folder, path = t.path, content = std::move(content)] {
    return fsops::write_text(folder, path, content);
  });
}

Result<Reply> fs_create_file(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto content = TRY(required<std::string>(call, "content"));
  TRY_VOID(resolve_root(call, t, Lookup::Root));
  return write_and_announce(call, t, [folder = t.folder, path = t.path, content = std::move(content)] {
    return fsops::create_file(folder, path, std::string_view(content));
  });
}

Result<Reply> fs_create_dir(const shell::Invocation& call) {
  auto t = TRY(target(call));
  TRY_VOID(resolve_root(call, t, Lookup::Root));
  return blocking([t]() -> Result<Json> {
           TRY_VOID(fsops::create_dir(t.folder, t.path));
           return Json(nullptr);
         });
}

Result<Reply> fs_rename(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto from = TRY(required<std::string>(call, "from"));
  auto to = TRY(required<std::string>(call, "to"));
  auto state = TRY(app_state(call));
  auto folder = TRY(state->root(root));
  return blocking([folder, from, to]() -> Result<Json> {
           TRY_VOID(fsops::rename(folder, from, to));
           return Json(nullptr);
         });
}

Result<Reply> fs_trash(const shell::Invocation& call) {
  auto t = TRY(target(call));
  TRY_VOID(resolve_root(call, t, Lookup::Root));
  return blocking([t]() -> Result<Json> {
           TRY_VOID(fsops::trash(t.folder, t.path));
           return Json(nullptr);
         });
}

}  // namespace kivo::core_cmds
