#include "platform/exe_path.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace kivo::proc {

namespace fs = std::filesystem;

fs::path running_exe_path(const fs::path& link, const fs::path& image) {
  // What the kernel appends to the name of an executable whose file was removed or replaced.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = link.native();
  if (!text.ends_with(kDeleted)) return link;
  // A file really named so, still the one running, keeps its name.
  std::error_code ec;
  if (fs::equivalent(link, image, ec) && !ec) return link;
  return fs::path(text.substr(0, text.size() - kDeleted.size()));
}

Result<fs::path> exe_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  // After an update or a rebuild replaced the file, the path names where the new one is.
  return running_exe_path(p, "/proc/self/exe");
}

}  // namespace kivo::proc
