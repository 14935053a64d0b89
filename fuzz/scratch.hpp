#pragma once
// A folder of a fuzz target's own under the temporary directory, for inputs that must be
// files: made on first use and removed with everything in it when the process ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kivo::fuzz {

class Scratch {
 public:
  // `prefix` names the folder ("kivo-sniff-fuzz" gives /tmp/kivo-sniff-fuzz-XXXXXX).
  explicit Scratch(const char* prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  // Only the process that made the folder removes it: a child that ends through exit()
  // leaves it to its parent.
  ~Scratch() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  pid_t owner_ = ::getpid();
};

}  // namespace kivo::fuzz
