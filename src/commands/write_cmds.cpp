// Changing a project: saving texts, creating files and folders, renaming and trashing.
// The two text commands announce their change to every window at once, marked with the
// calling window, and record it as the application's own so the watcher does not echo it.
#include <sys/stat.h>

#include <cerrno>

#include "files/app_state.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/fsops.hpp"
#include "files/mutate.hpp"
#include "files/project.hpp"
#include "files/reads.hpp"
#include "files/watcher.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
namespace {

// Tells every window that the target changed, marked with the calling window.
void announce(const shell::Invocation& call, const Target& t) {
  watcher::FsChanged change;
  change.root = t.root;
  change.paths = {t.path};
  change.origin = call.window;
  announce_fs_changed(*call.app, change);
}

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
  announce(call, t);
  return Json(nullptr);
}

// An automatic save: the file is read and compared with the text the editor last knew in
// the same task that writes it, so that a change another program made after the editor's
// last look is never overwritten unseen. Written when the file still holds `expected` (or
// already holds `content`): {"written": true}. Otherwise nothing is written and the answer
// carries what is there: {"written": false, "disk": text}, or "disk" null when the file is
// gone. A file that is there but cannot be read as text (too large, binary) is a failure, so
// that it is never taken for a deleted one and written over. A file that already holds the
// text is left as it is and nothing is announced.
Result<Reply> write_text_if_unchanged(const shell::Invocation& call, const Target& t, std::string expected,
                                      std::string content) {
  auto state = TRY(app_state(call));
  auto answer = TRY(blocking([own = state->own_writes(), folder = t.folder, rel = t.path, expected = std::move(expected),
                              content = std::move(content)]() mutable -> Result<Json> {
    // A path the write itself would refuse is refused the same way, not taken for a gone file.
    fs::path resolved = TRY(project::resolve_content(folder, rel));
    auto writing = own->writing(fs::path(folder) / rel);
    auto disk = fsops::read_text_opt(folder, rel);
    if (!disk) {
      struct stat st {};
      if (::lstat(resolved.c_str(), &st) != 0 && errno == ENOENT) return Json{{"written", false}, {"disk", nullptr}};
      return fail(disk.error());
    }
    if (*disk == content) return Json{{"written", true}, {"unchanged", true}};
    if (*disk != expected) return Json{{"written", false}, {"disk", std::move(*disk)}};
    fs::path path = TRY(fsops::write_text(folder, rel, content));
    own->record(path);
    return Json{{"written", true}};
  }));
  // A file that already held the text changed nothing, so no window is told of it.
  if (answer.contains("unchanged")) answer.erase("unchanged");
  else if (answer["written"].get<bool>()) announce(call, t);
  return answer;
}

}  // namespace

Result<Reply> fs_write_text(const shell::Invocation& call) {
  auto t = TRY(target(call));
  auto content = TRY(required<std::string>(call, "content"));
  auto expected = TRY(optional<std::string>(call, "expected"));
  TRY_VOID(resolve_root(call, t, Lookup::File));
  if (expected) return write_text_if_unchanged(call, t, std::move(*expected), std::move(content));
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
           TRY(fsops::trash(t.folder, t.path));
           return Json(nullptr);
         });
}

}  // namespace kivo::core_cmds
