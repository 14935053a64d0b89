#pragma once
// The address of a pull request's own page on its code host's web site, for opening it in the
// browser, and the vetting of a check's link before it opens. An address that would leave the key's host, or is not https, is never answered.
#include <string>
#include <string_view>

#include "forge/http/error.hpp"
#include "forge/model/account.hpp"
#include "forge/model/key.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::pr {

FResult<std::string> web_url_at(model::ForgeKind kind, const model::PrKey& key, std::string_view base_path);
Result<std::string> pr_web_url(const shell::Invocation& call);
// A check's details link, answered only when it lies on the code host of the pull request's
// account (normalised); any other link is refused.
Result<std::string> pr_check_url(const shell::Invocation& call);

}  // namespace kivo::forge::pr
