// The pull-request reads of the dispatch object: one choice over the code-host kinds, each
// branch its provider's own request sequence. Kinds whose client is not here yet answer a
// fixed refusal before any request.
#include <fmt/format.h>

#include "forge/dispatch/pulls.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/providers/gitlab/pulls.hpp"

namespace kivo::forge::dispatch {

namespace {

using model::ForgeKind;

github::GitHub github_of(const Forge& f) { return github::GitHub{f.http, &f.auth, f.host, f.account_id}; }
gitea::Gitea gitea_of(const Forge& f) { return gitea::Gitea{f.http, &f.auth, f.host, f.account_id, &f.features}; }
bitbucket::Bitbucket bitbucket_of(const Forge& f) { return bitbucket::Bitbucket{f.http, &f.auth, f.host, f.account_id}; }
bitbucket_dc::BitbucketDc dc_of(const Forge& f) {
  return bitbucket_dc::BitbucketDc{f.http, &f.auth, f.host, f.account_id, f.base_path, &f.features};
}
gitlab::GitLab gitlab_of(const Forge& f) { return gitlab::GitLab{f.http, &f.auth, f.host, f.account_id}; }

}  // namespace

azure::Azure azure_of(const Forge& f) {
  return azure::Azure{f.http, &f.auth, f.host, f.account_id, f.api_version.value_or("7.1")};
}

ForgeError not_yet(ForgeKind kind) {
  return ForgeError::bad(fmt::format("not-supported: pull requests on {} are not available in this version",
                                     model::wire(kind)));
}

model::Capabilities Forge::capabilities() const {
  if (kind == ForgeKind::Gitea) return model::Capabilities::for_account(kind, features);
  return model::Capabilities::for_kind(kind);
}

FResult<std::pair<model::PrDetail, std::optional<std::string>>> Forge::detail(const model::PrKey& key,
                                                                               std::string_view login) const {
  switch (kind) {
    case ForgeKind::GitHub: {
      auto [d, id] = TRY(github::detail(github_of(*this), key));
      return std::pair{std::move(d), std::optional<std::string>(std::move(id))};
    }
    case ForgeKind::Azure: {
      auto d = TRY(azure_of(*this).detail(key));
      return std::pair{std::move(d), std::optional<std::string>()};
    }
    case ForgeKind::Gitea: {
      auto d = TRY(gitea_of(*this).detail(key, login));
      return std::pair{std::move(d), std::optional<std::string>()};
    }
    case ForgeKind::Bitbucket: {
      auto d = TRY(bitbucket::detail(bitbucket_of(*this), key));
      return std::pair{std::move(d), std::optional<std::string>()};
    }
    case ForgeKind::BitbucketDc: {
      auto d = TRY(bitbucket_dc::detail(dc_of(*this), key, login));
      return std::pair{std::move(d), std::optional<std::string>()};
    }
    case ForgeKind::GitLab:
      return std::pair{TRY(gitlab::detail(gitlab_of(*this), key, login)), std::optional<std::string>()};
  }
  return fail_with(not_yet(kind));
}

FResult<std::vector<model::PrFile>> Forge::files(const model::PrKey& key,
                                                 const std::map<std::string, std::string>& marks) const {
  switch (kind) {
    // GitHub keeps the viewed state itself; the local marks are not consulted.
    case ForgeKind::GitHub: return github::files(github_of(*this), key);
    case ForgeKind::Gitea: return gitea_of(*this).files(key, marks);
    case ForgeKind::GitLab: return gitlab::files(gitlab_of(*this), key, marks);
    case ForgeKind::Azure: return azure_of(*this).files(key, marks);
    case ForgeKind::Bitbucket: return bitbucket::files(bitbucket_of(*this), key, marks);
    case ForgeKind::BitbucketDc: return bitbucket_dc::files(dc_of(*this), key, marks);
  }
  return fail_with(not_yet(kind));
}

FResult<std::vector<model::Thread>> Forge::threads(const model::PrKey& key, std::string_view login,
                                                   const std::optional<std::string>& head) const {
  switch (kind) {
    case ForgeKind::GitHub: return github::threads(github_of(*this), key);
    case ForgeKind::Gitea: return gitea_of(*this).threads(key, login);
    case ForgeKind::GitLab: return gitlab::threads(gitlab_of(*this), key, login, head);
    case ForgeKind::Azure: return azure_of(*this).threads(key);
    case ForgeKind::Bitbucket: return bitbucket::threads(bitbucket_of(*this), key, login);
    case ForgeKind::BitbucketDc: return bitbucket_dc::threads(dc_of(*this), key, login);
  }
  return fail_with(not_yet(kind));
}

}  // namespace kivo::forge::dispatch
