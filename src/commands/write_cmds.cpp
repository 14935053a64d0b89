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
void write_and_announce(shell::Invocation& call, const Target& t, Write write) {
  auto state = app_state(call);
  if (!state) return;
  auto written = blocking([own = state->own_writes(), write = std::move(write)]() mutable -> Result<Json> {
    fs::path path = TRY(write());
    own->record(path);
    return Json(nullptr);
  });
  if (args::rejected(call, written)) return;
  watcher::FsChanged change;
  change.root = t.root;
  change.paths = {t.path};
  change.origin = call.window;
  call.app->emit(kFsChanged, Json::parse(watcher::to_json(change)));
  call.responder->resolve(nullptr);
}

}  // namespace

void fs_write_text(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  auto content = required<std::string>(call, "content");
  if (args::rejected(call, content)) return;
  if (!resolve_root(call, *t, Lookup::File)) return;
  write_and_announce(call, *t, [folder = t->folder, path = t->path, content = std::move(*content)] {
    return fsops::write_text(folder, path, content);
  });
}

void fs_create_file(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  auto content = required<std::string>(call, "content");
  if (args::rejected(call, content)) return;
  if (!resolve_root(call, *t, Lookup::Root)) return;
  write_and_announce(call, *t, [folder = t->folder, path = t->path, content = std::move(*content)] {
    return fsops::create_file(folder, path, std::string_view(content));
  });
}

void fs_create_dir(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  if (!resolve_root(call, *t, Lookup::Root)) return;
  answer(call, blocking([t = *t]() -> Result<Json> {
           TRY_VOID(fsops::create_dir(t.folder, t.path));
           return Json(nullptr);
         }));
}

void fs_rename(shell::Invocation& call) {
  auto root = required<std::string>(call, "root");
  if (args::rejected(call, root)) return;
  auto from = required<std::string>(call, "from");
  if (args::rejected(call, from)) return;
  auto to = required<std::string>(call, "to");
  if (args::rejected(call, to)) return;
  auto state = app_state(call);
  if (!state) return;
  auto folder = state->root(*root);
  if (args::rejected(call, folder)) return;
  answer(call, blocking([folder = *folder, from = *from, to = *to]() -> Result<Json> {
           TRY_VOID(fsops::rename(folder, from, to));
           return Json(nullptr);
         }));
}

void fs_trash(shell::Invocation& call) {
  auto t = target(call);
  if (!t) return;
  if (!resolve_root(call, *t, Lookup::Root)) return;
  answer(call, blocking([t = *t]() -> Result<Json> {
           TRY_VOID(fsops::trash(t.folder, t.path));
           return Json(nullptr);
         }));
}

}  // namespace kivo::core_cmds
