// Paths from outside the open projects: the status of a referenced path, opening or
// revealing it, and bytes (a dropped file's content) written into a project folder.
#include <algorithm>
#include <exception>

#include "files/app_state.hpp"
#include "base/headless.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/external/dragdrop.hpp"
#include "files/external/extref.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
namespace {

// The longest Base64 text that can hold an accepted payload (with room for padding and
// line breaks); a longer one is refused by its length before anything is decoded.
constexpr std::size_t kMaxDataText = 89478492;

// Runs `work` on the blocking pool and answers the call from there. The confirmation
// dialog of path_open may stay open for minutes, and the task pool's few threads must not
// wait for it meanwhile.
template <typename F>
void answer_on_pool(shell::Invocation& call, F work) {
  runtime::spawn_blocking([responder = call.responder, work = std::move(work)]() mutable {
    Result<Json> outcome = [&]() -> Result<Json> {
      try {
        return work();
      } catch (const std::exception& e) {
        return fail(fmt::format("background task failed: {}", e.what()));
      } catch (...) {
        return fail("background task failed: unknown failure");
      }
    }();
    if (outcome) responder->resolve(std::move(*outcome));
    else responder->reject(std::move(outcome).error());
  });
}

// A string argument taken out of the call rather than copied: byte payloads run to tens
// of megabytes.
Result<std::string> take_string(shell::Invocation& call, std::string_view key) {
  if (!call.raw && call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end() && it->is_string()) return std::move(it->get_ref<std::string&>());
  }
  return required<std::string>(call, key);
}

}  // namespace

void ref_stat(shell::Invocation& call) {
  auto abs = required<std::string>(call, "abs");
  if (args::rejected(call, abs)) return;
  auto home = extref::home_dir();
  answer(call, blocking([abs = *abs, home]() -> Result<Json> { return extref::to_json(extref::ref_stat(abs, home)); }));
}

void path_open(shell::Invocation& call) {
  auto abs = required<std::string>(call, "abs");
  if (args::rejected(call, abs)) return;
  auto reveal = required<bool>(call, "reveal");
  if (args::rejected(call, reveal)) return;
  if (headless::on()) {
    headless::skip("opening or revealing a file outside kivo");
    call.responder->resolve(false);
    return;
  }
  auto home = extref::home_dir();
  answer_on_pool(call, [app = call.app, window = call.window, abs = *abs, reveal = *reveal, home]() -> Result<Json> {
    return Json(TRY(extref::path_open(*app, window, abs, reveal, home)));
  });
}

void fs_import_external(shell::Invocation& call) {
  auto root = required<std::string>(call, "root");
  if (args::rejected(call, root)) return;
  auto dir = required<std::string>(call, "dir");
  if (args::rejected(call, dir)) return;
  auto abs = required<std::string>(call, "abs");
  if (args::rejected(call, abs)) return;
  auto agent = optional<bool>(call, "agent");
  if (args::rejected(call, agent)) return;
  auto state = app_state(call);
  if (!state) return;
  auto held = state->roots_held_by(call.window);
  auto folder = std::find_if(held.begin(), held.end(),
                             [&](const std::string& r) { return project::same_components(r, *root); });
  if (folder == held.end()) return call.responder->reject(fmt::format("project not open: {}", *root));
  auto home = extref::home_dir();
  answer_on_pool(call, [app = call.app, window = call.window, folder = fs::path(*folder), dir = *dir, abs = *abs, home,
                        agent = agent->value_or(false)]() -> Result<Json> {
    auto copied = TRY(extref::import_external(*app, window, folder, dir, abs, home, agent));
    return copied ? Json(*copied) : Json(nullptr);
  });
}

void fs_write_bytes(shell::Invocation& call) {
  auto root = required<std::string>(call, "root");
  if (args::rejected(call, root)) return;
  auto dir = required<std::string>(call, "dir");
  if (args::rejected(call, dir)) return;
  auto name = required<std::string>(call, "name");
  if (args::rejected(call, name)) return;
  auto data = take_string(call, "data");
  if (args::rejected(call, data)) return;
  auto replace = optional<bool>(call, "replace");
  if (args::rejected(call, replace)) return;
  auto state = app_state(call);
  if (!state) return;
  // Only a project this window holds: bytes dropped on one window never land in a project
  // that only another window has open.
  auto held = state->roots_held_by(call.window);
  auto folder = std::find_if(held.begin(), held.end(),
                             [&](const std::string& r) { return project::same_components(r, *root); });
  if (folder == held.end()) return call.responder->reject(fmt::format("project not open: {}", *root));
  if (data->size() > kMaxDataText) return call.responder->reject(dragdrop::kTooLarge);
  answer(call, blocking([folder = fs::path(*folder), dir = *dir, name = *name, data = std::move(*data),
                         replace = replace->value_or(false)]() -> Result<Json> {
           auto bytes = fsops::base64_decode(data);
           if (!bytes) return fail("invalid file data");
           if (bytes->size() > dragdrop::kMaxWriteBytes) return fail(dragdrop::kTooLarge);
           if (replace) return Json(TRY(dragdrop::replace_bytes(folder, dir, name, *bytes)));
           return Json(TRY(dragdrop::write_bytes(folder, dir, name, *bytes)));
         }));
}

}  // namespace kivo::core_cmds
