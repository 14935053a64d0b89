#pragma once
// The one write path of the Gitea client's state and people changes, with its three
// outcomes, and the small check helpers its merge and checks reads share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/providers/gitea/gitea.hpp"

namespace kivo::forge::gitea {

// Done on a 2xx answer (its body unread); unknown after a transport failure or a 5xx answer
// (the server may have acted, so it is never sent again); a rate limit as Rate "HTTP {}";
// 400, 405, 406, 409 and 422 as Bad with the host's message; other refusals by the status
// table. Credentials never reach an error text.
FResult<WriteOutcome> send_write(http::Http& client, const http::Auth& auth, std::string_view method,
                                 std::string_view url, const std::optional<nlohmann::json>& body);

// The error of a refused merge, or nothing when the answer leaves the outcome open (5xx).
std::optional<ForgeError> merge_error(std::uint16_t status, std::string_view body);

}  // namespace kivo::forge::gitea
