#include "base/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/shell/shell.hpp"

namespace kivo {

namespace dirs {

namespace {

constexpr const char* kNoHome = "no home directory found";

// Resolves an XDG base: the variable when it holds an absolute path (relative values are
// ignored, as the XDG rules require), else the home joined with `fallback`.
Result<std::filesystem::path> base(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
  auto h = TRY(home());
  return h / fallback;
}

}  // namespace

Result<std::filesystem::path> home() {
  if (const char* value = std::getenv("HOME"); value && value[0] != '\0') return std::filesystem::path(value);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] == '\0')
    return fail(kNoHome);
  return std::filesystem::path(found->pw_dir);
}

Result<std::filesystem::path> config_base() { return base("XDG_CONFIG_HOME", ".config"); }
Result<std::filesystem::path> data_base() { return base("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> cache_base() { return base("XDG_CACHE_HOME", ".cache"); }

}  // namespace dirs

Result<std::filesystem::path> config_dir(const std::string& identifier) {
  // Every command that reads the configuration resolves this folder, so each thread keeps its
  // last answer with the variables it was made from; those are read again on every call, and
  // an answer that came from the user database instead is not kept.
  struct Kept {
    std::optional<std::string> xdg, home;
    std::string identifier;
    std::filesystem::path dir;
  };
  thread_local std::optional<Kept> kept;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home_var = std::getenv("HOME");
  auto same = [](const std::optional<std::string>& was, const char* now) { return now ? was && *was == now : !was; };
  if (kept && kept->identifier == identifier && same(kept->xdg, xdg) && same(kept->home, home_var)) return kept->dir;
  auto b = dirs::config_base();
  if (!b) return fail(fmt::format("cannot resolve config dir: {}", b.error()));
  auto dir = *b / identifier;
  if ((xdg && xdg[0] == '/') || (home_var && home_var[0] != '\0')) {
    kept = Kept{xdg ? std::optional<std::string>(xdg) : std::nullopt,
                home_var ? std::optional<std::string>(home_var) : std::nullopt, identifier, dir};
  } else {
    kept.reset();
  }
  return dir;
}

Result<std::filesystem::path> data_dir(const std::string& identifier) {
  auto b = dirs::data_base();
  if (!b) return fail(fmt::format("cannot resolve data dir: {}", b.error()));
  return *b / identifier;
}

Result<std::filesystem::path> config_dir(const shell::App& app) { return config_dir(app.context().identifier); }
Result<std::filesystem::path> data_dir(const shell::App& app) { return data_dir(app.context().identifier); }

}  // namespace kivo
