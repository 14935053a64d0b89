#pragma once
// Which REST interface version an Azure DevOps Server accepts, found by asking for one
// project with each version this client speaks, newest first; and the status check that
// every Azure DevOps answer passes. A server that only knows Windows sign-in, or one that
// sends the sign-in elsewhere, is told apart from a refused token.
#include <array>
#include <string>
#include <string_view>

#include "forge/http/http.hpp"

namespace kivo::forge::azure {

inline constexpr std::array<std::string_view, 3> kVersions = {"7.1", "7.0", "6.0"};

// True when a refusal's challenges name schemes and none of them is Basic or Bearer.
bool windows_only(const http::Response& response);
// The answer when its status is a success; a 203 or a redirect means a sign-in page.
FResult<http::Response> check(http::Response response, const http::Auth& auth);
// The first version of `kVersions` that the collection at `base` accepts. Blocking.
FResult<std::string> probe_version(http::Http& client, const http::Auth& auth, std::string_view base);

}  // namespace kivo::forge::azure
