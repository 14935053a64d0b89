// Handing a project file to another program: a code editor, the file manager, or the
// system's default application. What the system handler would run as a program (an
// executable, a desktop entry, a Windows program, a Java archive) is never handed to it; the
// file services reveal it instead.
#include <sys/stat.h>

#include <array>

#include "files/app_state.hpp"
#include "base/headless.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/fsops.hpp"
#include "files/mutate.hpp"
#include "files/project.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
namespace {

// The editors started by name; "auto" tries the first two, then the system handler.
constexpr std::array<std::string_view, 5> kEditors = {"cursor", "code", "zed", "subl", "windsurf"};

// A file the handler would run answers success too: the user sees it in the file manager.
Status open_system(const fs::path& path) {
  auto opened = fsops::open_with_system(path);
  if (!opened) return fail(std::move(opened).error());
  return {};
}

Status open_with(const std::optional<std::string>& editor, const fs::path& path) {
  if (!editor) {
    if (fsops::try_editor("cursor", path) || fsops::try_editor("code", path)) return {};
    return open_system(path);
  }
  for (auto name : kEditors)
    if (*editor == name) {
      if (fsops::try_editor(name, path)) return {};
      return fail(fmt::format("could not launch editor {}", *editor));
    }
  if (*editor == "system") return open_system(path);
  return fail(fmt::format("unsupported editor: {}", *editor));
}

}  // namespace

Result<Reply> open_in_editor(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto path = TRY(required<std::string>(call, "path"));
  auto editor = TRY(optional<std::string>(call, "editor"));
  auto state = TRY(app_state(call));
  auto folder = TRY(state->root_file(root, path));
  if (headless::on()) {
    headless::skip("opening a file in an editor");
    return Json(nullptr);
  }
  return blocking([folder, path, editor]() -> Result<Json> {
           fs::path base(folder);
           auto target = TRY(project::resolve(base, path));
           struct stat st {};
           // The existence test comes first: a missing file is reported as missing whatever
           // the editor choice says.
           if (::lstat(target.c_str(), &st) != 0) return fail(fsops::missing(base, path));
           TRY_VOID(open_with(editor, target));
           return Json(nullptr);
         });
}

Result<Reply> reveal_in_finder(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto path = TRY(required<std::string>(call, "path"));
  auto state = TRY(app_state(call));
  auto folder = TRY(state->root_file(root, path));
  return blocking([folder, path]() -> Result<Json> {
           TRY_VOID(fsops::reveal(fs::path(folder), path));
           return Json(nullptr);
         });
}

}  // namespace kivo::core_cmds
