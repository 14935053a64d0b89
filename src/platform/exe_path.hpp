#pragma once
// Where the running executable lives. Every reader of /proc/self/exe that wants a path to
// show, start again or write into another program's configuration goes through here: after an
// update or a rebuild replaced the file, the kernel names the running image with " (deleted)"
// appended, and that name leads nowhere.
#include <filesystem>

#include "platform/expected.hpp"

namespace kivo::proc {

// The running executable's path: where it was started from, also after its file was replaced.
// The failure is the system's reason.
Result<std::filesystem::path> exe_path();

// The path a reading `link` of /proc/self/exe names, for the running image `image`: without the
// " (deleted)" the kernel appends once the file was removed or replaced, unless `link` is the
// running file itself under such a name.
std::filesystem::path running_exe_path(const std::filesystem::path& link, const std::filesystem::path& image);

}  // namespace kivo::proc
