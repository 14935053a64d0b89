#pragma once
// What the sign-in layer learns from the request path: the token a code host answered 401
// to, kept as a digest per account so that renewal can tell a refused token from a new one.
#include <optional>
#include <string>
#include <string_view>

namespace kivo::forge::refresh {

// Records the SHA-256 of `token` for `account_id`, replacing an earlier report.
void saw_401(std::string_view account_id, std::string_view token);
// Takes out the digest recorded for the account, if any.
std::optional<std::string> take_refused(std::string_view account_id);

}  // namespace kivo::forge::refresh
