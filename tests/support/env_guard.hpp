/*
 * Records a variable's value before each change and writes the records back on destruction, along
 * with the umask.
 */
#pragma once
// Restores environment variables and the umask a test changed, when it ends.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::testing {

class EnvGuard {
 public:
  // The umask can only be read by setting it, so 022 is in force for a moment.
  EnvGuard() : umask_(::umask(022)) { ::umask(umask_); }
  ~EnvGuard() {
    // Newest first, so the oldest record wins: 1 set to 2, then 3, goes back to 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    ::umask(umask_);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // nullopt marks a variable that was not set, as distinct from an empty one.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  mode_t umask_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kivo::testing
