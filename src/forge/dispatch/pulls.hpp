#pragma once
// What the pull-request operations of the dispatch object share beyond the object itself.
#include "forge/http/error.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/model/account.hpp"
#include "forge/providers/azure/azure.hpp"

namespace kivo::forge::dispatch {

// The refusal of a pull-request operation for a kind of host whose client this version
// lacks, made before any request: Bad "not-supported: …".
ForgeError not_yet(model::ForgeKind kind);

// The Azure DevOps client of an account, at the REST version the account last learned.
azure::Azure azure_of(const Forge& f);

}  // namespace kivo::forge::dispatch
