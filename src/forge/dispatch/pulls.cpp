// The pull-request reads of the dispatch object, each asked of the account's provider. Kinds
// whose client is not here yet answer a fixed refusal before any request.
#include <fmt/format.h>

#include "forge/dispatch/provider.hpp"
#include "forge/dispatch/pulls.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/providers/azure/azure.hpp"

namespace kivo::forge::dispatch {

using model::ForgeKind;

// The version falls back to "7.1" when the account has none. The client gets the address of
// f.auth, not a copy, so those credentials must outlive the returned value.
azure::Azure azure_of(const Forge& f) {
  return azure::Azure{f.http, &f.auth, f.host, f.account_id, f.api_version.value_or("7.1")};
}

ForgeError not_yet(ForgeKind kind) {
  return ForgeError::bad(fmt::format("not-supported: pull requests on {} are not available in this version",
                                     model::wire(kind)));
}

model::Capabilities Forge::capabilities() const {
  return model::Capabilities::for_account(kind, features);
}

// A failure from provider_of is returned by TRY as this call's own error, before get is reached;
// files and threads work the same way.
FResult<std::pair<model::PrDetail, std::optional<std::string>>> Forge::detail(const model::PrKey& key,
                                                                               std::string_view login) const {
  return TRY(provider_of(*this))->get(*this, key, login);
}

// The marks go to the provider as given, and an empty map is passed on like any other.
FResult<std::vector<model::PrFile>> Forge::files(const model::PrKey& key,
                                                 const std::map<std::string, std::string>& marks) const {
  return TRY(provider_of(*this))->files(*this, key, marks);
}

// An empty head is handed on as it is, so the provider decides what to do without one.
FResult<std::vector<model::Thread>> Forge::threads(const model::PrKey& key, std::string_view login,
                                                   const std::optional<std::string>& head) const {
  return TRY(provider_of(*this))->threads(*this, key, login, head);
}

}  // namespace kivo::forge::dispatch
