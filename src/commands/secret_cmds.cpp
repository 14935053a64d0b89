// Secret commands and the secret-store check of paths. Values only ever travel inward:
// answers carry names, statuses and refusal texts, never a secret.
#include "base/dirs.hpp"
#include "commands/pipeline.hpp"
#include "files/secret_paths.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"

namespace kivo::core_cmds {
namespace {

// Sent without a payload, so a listener learns that something changed but must call `secret_list`
// for the current names.
constexpr const char* kSecretsChanged = "secrets:changed";

}  // namespace

Result<Reply> secret_list(const shell::Invocation& call) {
  auto dir = TRY(config_dir(*call.app));
  return blocking([dir]() -> Result<Json> {
           auto names = TRY(settings::list_secrets(dir));
           return Json(names);
         });
}

Result<Reply> secret_set(const shell::Invocation& call) {
  auto provider = TRY(required<std::string>(call, "provider"));
  // A left-out value is not an error here; it reaches `set_secret` as an empty optional.
  auto value = TRY(optional<std::string>(call, "value"));
  auto dir = TRY(config_dir(*call.app));
  // A failed store returns at this `TRY`, before the event is sent. The lambda is `mutable`
  // because a const capture would be copied by `std::move`, not moved.
  auto stored = TRY(blocking([dir, provider, value = std::move(value)]() mutable -> Result<Json> {
    TRY_VOID(settings::set_secret(dir, provider, std::move(value)));
    return Json(nullptr);
  }));
  call.app->emit(kSecretsChanged, nullptr);
  return Json(nullptr);
}

Result<Reply> fs_secret_stores(const shell::Invocation& call) {
  auto paths = TRY(required<std::vector<std::string>>(call, "paths"));
  auto deep = TRY(required<std::vector<std::string>>(call, "deep"));
  return blocking([paths = std::move(paths), deep = std::move(deep)]() -> Result<Json> {
           // Starts as an array so that an empty result is answered as [] and not as null. Entries
           // without a text keep their position as null.
           Json out = Json::array();
           for (auto& entry : secret_paths::fs_secret_stores(paths, deep))
             out.push_back(entry ? Json(*entry) : Json(nullptr));
           return out;
         });
}

}  // namespace kivo::core_cmds
