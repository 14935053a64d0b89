// Settings and key-value commands.
#include <array>

#include "base/dirs.hpp"
#include "commands/pipeline.hpp"
#include "settings/settings.hpp"

namespace kivo::core_cmds {
namespace {

// Documents the workspace commands keep themselves; the interface may read them but never
// writes them behind the catalogue's back.
constexpr std::array<std::string_view, 3> kReservedStoreKeys = {"session", "workspace-session", "workspaces"};

constexpr const char* kSettingsChanged = "settings:changed";

}  // namespace

void settings_load(shell::Invocation& call) {
  auto dir = config_dir(*call.app);
  if (args::rejected(call, dir)) return;
  answer(call, blocking([dir = *dir]() -> Result<Json> {
           auto outcome = settings::read_settings(dir);
           if (!outcome.ok()) return fail(outcome.message);
           return std::move(outcome.document);
         }));
}

void settings_patch(shell::Invocation& call) {
  auto patch = present(call, "patch");
  if (args::rejected(call, patch)) return;
  std::string origin = call.window;
  auto dir = config_dir(*call.app);
  if (args::rejected(call, dir)) return;
  auto patched = blocking([dir = *dir, patch = std::move(*patch)] { return settings::patch_settings(dir, patch); });
  if (args::rejected(call, patched)) return;
  Json payload = Json::object();
  payload["settings"] = patched->settings;
  payload["origin"] = origin;
  if (patched->recovered) payload["recovered"] = *patched->recovered;
  call.app->emit(kSettingsChanged, payload);
  call.responder->resolve(std::move(patched->settings));
}

void kv_load(shell::Invocation& call) {
  auto key = required<std::string>(call, "key");
  if (args::rejected(call, key)) return;
  auto dir = data_dir(*call.app);
  if (args::rejected(call, dir)) return;
  answer(call, blocking([dir = *dir, key = *key] { return settings::kv_load(dir, key); }));
}

void kv_save(shell::Invocation& call) {
  auto key = required<std::string>(call, "key");
  if (args::rejected(call, key)) return;
  auto value = present(call, "value");
  if (args::rejected(call, value)) return;
  for (auto reserved : kReservedStoreKeys)
    if (*key == reserved) return call.responder->reject(fmt::format("reserved store key: {}", *key));
  auto dir = data_dir(*call.app);
  if (args::rejected(call, dir)) return;
  answer(call, blocking([dir = *dir, key = *key, value = std::move(*value)]() -> Result<Json> {
           TRY_VOID(settings::kv_save(dir, key, value));
           return Json(nullptr);
         }));
}

}  // namespace kivo::core_cmds
