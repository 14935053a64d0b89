#include "forge/pr/web.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/ci/ci.hpp"
#include "forge/dispatch/provider.hpp"
#include "platform/shell/args.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::pr {

FResult<std::string> web_url_at(model::ForgeKind kind, const model::PrKey& key, std::string_view base_path) {
  auto address = TRY(dispatch::web_url(kind, key, base_path));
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
  // Both arguments are read before the account is looked up.
  TRY(args::need<std::string>(call, "key"));
  auto link = TRY(args::need<std::string>(call, "url"));
  auto [key, account] = TRY(account_of(call));
  // The same rule that decided which check links are shown as links decides what opens.
  auto [url, external] = ci::details_url(account.host, link);
  if (!url) return fail("bad:refused to open a link outside the code host");
  return nlohmann::json(*url).dump();
}

}  // namespace kivo::forge::pr
