#include "forge/pr/web.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/ci/ci.hpp"
#include "platform/shell/args.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::pr {

FResult<std::string> web_url_at(model::ForgeKind kind, const model::PrKey& key, std::string_view base_path) {
  using model::ForgeKind;
  std::string address;
  switch (kind) {
    case ForgeKind::GitHub: address = fmt::format("https://{}/{}/pull/{}", key.host, key.project, key.number); break;
    case ForgeKind::GitLab: address = fmt::format("https://{}/{}/-/merge_requests/{}", key.host, key.project, key.number); break;
    case ForgeKind::Gitea: address = fmt::format("https://{}/{}/pulls/{}", key.host, key.project, key.number); break;
    case ForgeKind::Bitbucket: address = fmt::format("https://{}/{}/pull-requests/{}", key.host, key.project, key.number); break;
    case ForgeKind::Azure: {
      auto first = key.project.find('/');
      auto second = first == std::string::npos ? std::string::npos : key.project.find('/', first + 1);
      if (second == std::string::npos) return fail_with(ForgeError::bad("invalid Azure DevOps project"));
      auto org = key.project.substr(0, first);
      auto project = key.project.substr(first + 1, second - first - 1);
      auto repo = key.project.substr(second + 1);
      std::string prefix = base_path.empty() ? "/" + org : std::string(base_path);
      address = fmt::format("https://{}{}/{}/_git/{}/pullrequest/{}", key.host, prefix, project, repo, key.number);
      break;
    }
    case ForgeKind::BitbucketDc: {
      auto slash = key.project.find('/');
      if (slash == std::string::npos) return fail_with(ForgeError::bad("invalid Bitbucket project"));
      address = fmt::format("https://{}{}/projects/{}/repos/{}/pull-requests/{}/overview", key.host, base_path,
                            key.project.substr(0, slash), key.project.substr(slash + 1), key.number);
      break;
    }
  }
  auto parsed = url::parse(address);
  if (!parsed) return fail_with(ForgeError::bad("invalid URL"));
  if (parsed->scheme != "https" || parsed->host_port() != key.host)
    return fail_with(ForgeError::bad("refused to open a non-https or foreign URL"));
  return address;
}

namespace {

// The account that serves the pull request a call names, read from the configuration.
Result<std::pair<model::PrKey, model::ForgeAccount>> account_of(const shell::Invocation& call) {
  auto text = TRY(args::need<std::string>(call, "key"));
  auto key = TRY(model::PrKey::parse(text));
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto dir = config_dir(*call.app);
  if (!dir) return fail("bad:" + dir.error());
  auto account = accounts::Accounts(*dir).for_key(key.host, key.project);
  if (!account) return fail(fmt::format("bad:no account for {}", key.host));
  return std::pair{std::move(key), std::move(*account)};
}

}  // namespace

Result<std::string> pr_web_url(const shell::Invocation& call) {
  auto [key, account] = TRY(account_of(call));
  auto address = web_url_at(account.kind, key, account.base_path);
  if (!address) return fail(address.error().to_string());
  return nlohmann::json(*address).dump();
}

Result<std::string> pr_check_url(const shell::Invocation& call) {
  auto [key, account] = TRY(account_of(call));
  auto link = TRY(args::need<std::string>(call, "url"));
  // The same rule that decided which check links are shown as links decides what opens.
  auto [url, external] = ci::details_url(account.host, link);
  if (!url) return fail("bad:refused to open a link outside the code host");
  return nlohmann::json(*url).dump();
}

}  // namespace kivo::forge::pr
