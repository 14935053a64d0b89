// Settings and key-value commands.
#include <algorithm>
#include <array>

#include "base/dirs.hpp"
#include "commands/pipeline.hpp"
#include "settings/settings.hpp"

namespace kivo::core_cmds {
namespace {

// Documents the workspace commands keep themselves; the interface may read them but never
// writes them behind the catalogue's back. They lie in the data directory's store, where
// those commands keep them, not beside the other documents.
constexpr std::array<std::string_view, 3> kReservedStoreKeys = {"session", "workspace-session", "workspaces"};

bool reserved(std::string_view key) {
  return std::find(kReservedStoreKeys.begin(), kReservedStoreKeys.end(), key) != kReservedStoreKeys.end();
}

constexpr const char* kSettingsChanged = "settings:changed";

}  // namespace

Result<Reply> settings_load(const shell::Invocation& call) {
  auto dir = TRY(config_dir(*call.app));
  return blocking([dir]() -> Result<Json> {
           auto outcome = settings::read_settings(dir);
           if (!outcome.ok()) return fail(outcome.message);
           return std::move(outcome.document);
         });
}

Result<Reply> settings_patch(const shell::Invocation& call) {
  auto patch = TRY(present(call, "patch"));
  std::string origin = call.window;
  auto dir = TRY(config_dir(*call.app));
  auto patched = TRY(blocking([dir, patch = std::move(patch)] { return settings::patch_settings(dir, patch); }));
  settings::tell_patched(patched.settings);
  call.app->emit_ordered(kSettingsChanged, settings::changed_payload(patched, origin));
  return Json(std::move(patched.settings));
}

Result<Reply> kv_load(const shell::Invocation& call) {
  auto key = TRY(required<std::string>(call, "key"));
  auto dir = TRY(reserved(key) ? data_dir(*call.app) : config_dir(*call.app));
  return blocking([dir, key] { return settings::kv_load(dir, key); });
}

Result<Reply> kv_save(const shell::Invocation& call) {
  auto key = TRY(required<std::string>(call, "key"));
  auto value = TRY(present(call, "value"));
  if (reserved(key)) return fail(fmt::format("reserved store key: {}", key));
  auto dir = TRY(config_dir(*call.app));
  return blocking([dir, key, value = std::move(value)]() -> Result<Json> {
           TRY_VOID(settings::kv_save(dir, key, value));
           return Json(nullptr);
         });
}

}  // namespace kivo::core_cmds
