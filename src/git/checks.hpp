#pragma once
// The checks every outside value passes before it reaches a git command line, and the
// summary of a refused push.
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kivo::git {

// A branch or tag name, or a reference name below "refs/".
bool valid_ref_name(std::string_view name);
// The name of a remote.
bool valid_remote_name(std::string_view name);

// "invalid name: {}"
Status need_ref(std::string_view name);
// "invalid remote name: {}"
Status need_remote(std::string_view name);
// "invalid revision: {}": 1 to 512 bytes, no leading "-", no control or white space.
Status need_rev(std::string_view rev);
// "invalid URL"; callers pass the URL trimmed of white space.
Status need_url(std::string_view url);

// One sentence per refused reference of a failed "push --porcelain", or nothing.
std::optional<std::string> push_rejections(std::string_view porcelain);

}  // namespace kivo::git
