// Paths from outside the open projects: the status of a referenced path, opening or
// revealing it, and bytes (a dropped file's content) written into a project folder.
#include <algorithm>
#include <exception>

#include "files/app_state.hpp"
#include "base/headless.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/external.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
Result<Reply> ref_stat(const shell::Invocation& call) {
  auto abs = TRY(required<std::string>(call, "abs"));
  auto home = extref::home_dir();
  return blocking(
      [abs, home]() -> Result<Reply> { return shell::ordered_reply(extref::to_json(extref::ref_stat(abs, home))); });
}

Result<Reply> path_open(const shell::Invocation& call) {
  auto abs = TRY(required<std::string>(call, "abs"));
  auto reveal = TRY(required<bool>(call, "reveal"));
  if (headless::on()) {
    headless::skip("opening or revealing a file outside kivo");
    return Json(nullptr);
  }
  auto home = extref::home_dir();
  // The confirmation dialog may stay open for minutes: the body runs on the blocking pool
  // (see the table), never on the task pool's few threads.
  return blocking([app = call.app, window = call.window, abs, reveal, home]() -> Result<Json> {
    TRY_VOID(extref::path_open(*app, window, abs, reveal, home));
    return Json(nullptr);
  });
}

Result<Reply> fs_import_external(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto dir = TRY(required<std::string>(call, "dir"));
  auto abs = TRY(required<std::string>(call, "abs"));
  auto agent = TRY(optional<bool>(call, "agent"));
  auto state = TRY(app_state(call));
  auto held = state->roots_held_by(call.window);
  auto folder = std::find_if(held.begin(), held.end(),
                             [&](const std::string& r) { return project::same_components(r, root); });
  if (folder == held.end()) return fail(fmt::format("project not open: {}", root));
  auto home = extref::home_dir();
  // The confirmation dialog may stay open for minutes: the body runs on the blocking pool
  // (see the table), never on the task pool's few threads.
  return blocking([app = call.app, window = call.window, folder = fs::path(*folder), dir, abs, home,
                   agent = agent.value_or(false)]() -> Result<Json> {
    auto copied = TRY(extref::import_external(*app, window, folder, dir, abs, home, agent));
    return copied ? Json(*copied) : Json(nullptr);
  });
}

// The longest Base64 text that `fs_write_bytes` takes, in bytes: that of 64 MiB with a few
// bytes to spare.
constexpr std::size_t kMaxBytesText = 89478492;

Result<Reply> fs_write_bytes(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto dir = TRY(required<std::string>(call, "dir"));
  auto name = TRY(required<std::string>(call, "name"));
  const std::string& data = *TRY(string_in_place(call, "data"));
  auto replace = TRY(optional<bool>(call, "replace"));
  auto state = TRY(app_state(call));
  // Only a project this window holds: bytes dropped on one window never land in a project
  // that only another window has open.
  auto held = state->roots_held_by(call.window);
  auto folder = std::find_if(held.begin(), held.end(),
                             [&](const std::string& r) { return project::same_components(r, root); });
  if (folder == held.end()) return fail(fmt::format("project not open: {}", root));
  // Held by its length before anything is decoded or queued: a text that can only be refused
  // takes no decoding work and no thread of the blocking pool.
  if (data.size() > kMaxBytesText) return fail(dragdrop::kTooLarge);
  // The body runs on the blocking pool, so the work runs right here and may read the
  // payload where it lies.
  return blocking([folder = fs::path(*folder), dir, name, &data, replace = replace.value_or(false)]() -> Result<Json> {
           auto bytes = TRY(dragdrop::decode_payload(data));
           if (replace) return Json(TRY(dragdrop::replace_bytes(folder, dir, name, bytes)));
           return Json(TRY(dragdrop::write_bytes(folder, dir, name, bytes)));
         });
}

}  // namespace kivo::core_cmds
