#pragma once
// Which host names the accounts accept.
#include <string_view>

namespace kivo::forge::accounts {

// A lower-case host name of ASCII letters, digits, "-" and "." (1 to 253 bytes, not
// beginning with "-" or "."), optionally followed by ":" and a port of 1 to 65535.
bool valid_host(std::string_view host);

}  // namespace kivo::forge::accounts
