// Secret commands and the secret-store check of paths. Values only ever travel inward:
// answers carry names, statuses and refusal texts, never a secret.
#include "base/dirs.hpp"
#include "commands/pipeline.hpp"
#include "files/secret_paths.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"

namespace kivo::core_cmds {
namespace {

constexpr const char* kSecretsChanged = "secrets:changed";

}  // namespace

void secret_list(shell::Invocation& call) {
  auto dir = config_dir(*call.app);
  if (args::rejected(call, dir)) return;
  answer(call, blocking([dir = *dir]() -> Result<Json> {
           auto names = TRY(settings::list_secrets(dir));
           return Json(names);
         }));
}

void secret_set(shell::Invocation& call) {
  auto provider = required<std::string>(call, "provider");
  if (args::rejected(call, provider)) return;
  auto value = optional<std::string>(call, "value");
  if (args::rejected(call, value)) return;
  auto dir = config_dir(*call.app);
  if (args::rejected(call, dir)) return;
  auto stored = blocking([dir = *dir, provider = *provider, value = std::move(*value)]() mutable -> Result<Json> {
    TRY_VOID(settings::set_secret(dir, provider, std::move(value)));
    return Json(nullptr);
  });
  if (args::rejected(call, stored)) return;
  call.app->emit(kSecretsChanged, nullptr);
  call.responder->resolve(nullptr);
}

// Where secrets are kept right now, for the settings screen: {"backend": "keychain" or
// "file", "reason": why the file is used, empty for the keychain}.
void secret_status(shell::Invocation& call) {
  answer(call, blocking([]() -> Result<Json> {
           auto s = secrets::status();
           return Json{{"backend", s.backend}, {"reason", s.reason}};
         }));
}

void fs_secret_stores(shell::Invocation& call) {
  auto paths = required<std::vector<std::string>>(call, "paths");
  if (args::rejected(call, paths)) return;
  auto deep = required<std::vector<std::string>>(call, "deep");
  if (args::rejected(call, deep)) return;
  answer(call, blocking([paths = std::move(*paths), deep = std::move(*deep)]() -> Result<Json> {
           Json out = Json::array();
           for (auto& entry : secret_paths::fs_secret_stores(paths, deep))
             out.push_back(entry ? Json(*entry) : Json(nullptr));
           return out;
         }));
}

}  // namespace kivo::core_cmds
