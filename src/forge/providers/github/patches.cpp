// Git patch text rebuilt from GitHub's REST list of changed files: the list carries each
// file's hunks but not the headers a diff reader needs, so they are written here.
#include <fmt/format.h>

#include "forge/linediff/linediff.hpp"
#include "forge/providers/github/pulls.hpp"

namespace kivo::forge::github {

std::string assemble_patches(const Json& files, const std::optional<std::string>& path) {
  std::string out;
  if (!files.is_array()) return out;
  auto text_of = [](const Json& f, const char* name) -> std::optional<std::string> {
    if (!f.is_object()) return std::nullopt;
    auto it = f.find(name);
    return it != f.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  for (const auto& f : files) {
    std::string name = text_of(f, "filename").value_or("");
    if (path && name != *path) continue;
    std::string old = text_of(f, "previous_filename").value_or(name);
    std::string status = text_of(f, "status").value_or("");
    // Names are quoted as git quotes them: a name with a line break starts no line of its own.
    const auto a = linediff::git_path("a/", old), b = linediff::git_path("b/", name);
    out += fmt::format("diff --git {} {}\n", a, b);
    if (status == "removed") out += "deleted file mode 100644\n";
    else if (status == "renamed") out += fmt::format("rename from {}\nrename to {}\n", linediff::git_path("", old), linediff::git_path("", name));
    else if (status == "added") out += "new file mode 100644\n";
    if (auto patch = text_of(f, "patch")) {
      std::string from = status == "added" ? "/dev/null" : a;
      std::string to = status == "removed" ? "/dev/null" : b;
      out += fmt::format("--- {}\n+++ {}\n{}", from, to, *patch);
      if (patch->empty() || patch->back() != '\n') out += '\n';
      continue;
    }
    // No hunks: a pure rename has nothing more to show; anything else is binary.
    auto changes = f.is_object() ? f.find("changes") : f.end();
    bool changed = f.is_object() && changes != f.end() && changes->is_number_unsigned() && changes->get<std::uint64_t>() > 0;
    if (status == "renamed" && !changed) continue;
    out += fmt::format("Binary files {} and {} differ\n", a, b);
  }
  return out;
}

}  // namespace kivo::forge::github
