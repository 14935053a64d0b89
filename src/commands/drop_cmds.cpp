// Files and data from outside the projects: where a dropped path could be opened as a
// project, stashing dropped bytes and short-lived dropped files, and importing dropped
// files or files of open projects into a project folder. Only what the user dropped onto
// the calling window, or what lies inside an open project, is ever read.
#include <algorithm>

#include "base/dirs.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/app_state.hpp"
#include "files/external.hpp"
#include "files/project.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;
namespace {

// The drop grants; an application without them grants nothing beyond open projects.
std::shared_ptr<dragdrop::DropGrants> grants_of(const shell::Invocation& call) {
  if (call.app)
    if (auto g = call.app->try_state<dragdrop::DropGrants>()) return g;
  static auto none = std::make_shared<dragdrop::DropGrants>();
  return none;
}

// The stash's home: the application's per-user cache folder.
Result<fs::path> cache_dir(const shell::Invocation& call) {
  auto base = dirs::cache_base();
  if (!base) return fail(fmt::format("cannot resolve cache dir: {}", base.error()));
  return *base / call.app->context().identifier;
}

// The root as this window holds it (compared component by component), or the refusal.
Result<std::string> held_root(const shell::Invocation& call, AppState& state, const std::string& root) {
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

// The longest Base64 text a stash takes: that of 64 MiB, with a few characters to spare.
// Counted in characters (not bytes) and held before the stash folder is made, so that a text
// that can only be refused leaves nothing behind, and white space cannot carry more than this.
constexpr std::size_t kMaxStashChars = 89478492;

bool too_many_chars(std::string_view text) {
  if (text.size() <= kMaxStashChars) return false;
  std::size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80 && ++chars > kMaxStashChars) return true;
  return false;
}

}  // namespace

Result<Reply> drop_open_target(const shell::Invocation& call) {
  auto path = TRY(required<std::string>(call, "path"));
  auto state = TRY(app_state(call));
  auto allowed = TRY(dragdrop::allowed_sources({path}, state->open_roots(), *grants_of(call), call.window));
  auto home = extref::home_dir();
  // Written as text, so the keys keep their order.
  return text_reply(blocking([canon = allowed.front(), home]() -> Result<std::string> {
    return dropopen::to_json(dropopen::target(canon, home)).dump();
  }));
}

Result<Reply> drop_stash_bytes(const shell::Invocation& call) {
  auto name = TRY(required<std::string>(call, "name"));
  const std::string& data = *TRY(string_in_place(call, "data"));
  if (too_many_chars(data)) return fail(dragdrop::kTooLarge);
  auto cache = TRY(cache_dir(call));
  auto folder = TRY(dragdrop::stash_dir(cache));
  // The body runs on the blocking pool, so the payload is decoded where it lies; a payload
  // refused there (what it decodes to) leaves its request folder empty for a later sweep.
  return blocking([folder, name, &data]() -> Result<Json> { return Json(TRY(dragdrop::stash_bytes(folder, name, data))); });
}

Result<Reply> drop_stash_paths(const shell::Invocation& call) {
  auto sources = TRY(required<std::vector<std::string>>(call, "sources"));
  // Open projects grant nothing here: only what was dropped onto this window is stashed.
  auto allowed = TRY(dragdrop::allowed_sources(sources, {}, *grants_of(call), call.window));
  auto cache = TRY(cache_dir(call));
  auto folder = TRY(dragdrop::stash_dir(cache));
  return blocking([folder, allowed = std::move(allowed)]() -> Result<Json> {
    // Measured first, all sources against one pair of counters: a dropped folder over the
    // caps is refused before anything is copied into the cache.
    dragdrop::Counters counters;
    for (const auto& source : allowed) TRY_VOID(dragdrop::measure(source, counters));
    return strings(TRY(dragdrop::copy_all(folder, allowed)));
  });
}

Result<Reply> fs_import(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto dir = TRY(required<std::string>(call, "dir"));
  auto sources = TRY(required<std::vector<std::string>>(call, "sources"));
  auto state = TRY(app_state(call));
  auto folder = TRY(held_root(call, *state, root));
  auto allowed = TRY(dragdrop::allowed_sources(sources, state->open_roots(), *grants_of(call), call.window));
  return blocking([folder = fs::path(folder), dir, allowed = std::move(allowed)]() -> Result<Json> {
    return Json(TRY(dragdrop::import(folder, dir, allowed)));
  });
}

}  // namespace kivo::core_cmds
