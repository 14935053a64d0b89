/*
 * Turns two environment variables into test hooks for the HTTP client, in headless mode only. Each
 * value is checked by itself, so a bad mapping is dropped and counted while its neighbours still
 * apply. Requests copy the hooks from the client's state as they are prepared, so the hooks must
 * be applied before the first request they should affect.
 */
#include "forge/http/hooks.hpp"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "platform/diag.hpp"
#include "platform/text.hpp"

namespace kivo::forge::http {
namespace {

// The whole text must be digits: "443x" stops the parse early, "70000" is out of range, and a sign
// or space fails.
bool port_text(std::string_view s) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size() && v >= 1 && v <= 65535;
}

bool host_text(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
  return true;
}

// "HOST:PORT:TARGET:TARGET_PORT" with a loopback target.
bool mapping(std::string_view m) {
  // Empty pieces are kept, so "a:1::2" gives four parts and fails on its empty target.
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    auto c = m.find(':', at);
    parts.push_back(m.substr(at, c == std::string_view::npos ? std::string_view::npos : c - at));
    if (c == std::string_view::npos) break;
    at = c + 1;
  }
  if (parts.size() != 4) return false;
  return host_text(parts[0]) && port_text(parts[1]) && (parts[2] == "127.0.0.1" || parts[2] == "localhost") &&
         port_text(parts[3]);
}

}  // namespace

TestHooks read_test_hooks(bool headless, const std::function<const char*(const char*)>& getenv) {
  TestHooks hooks;
  if (!headless) return hooks;
  auto value = [&](const char* name) -> std::string {
    const char* v = getenv(name);
    // An unset variable reads the same as an empty one.
    return v ? std::string(v) : std::string();
  };
  std::string ca = value(kEnvCaFile);
  if (!ca.empty()) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (!std::filesystem::path(ca).is_absolute() || ::stat(ca.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      diag::warn("{} ignored: not an absolute path to a file", kEnvCaFile);
    else
      hooks.ca_file = ca;
  }
  std::string maps = value(kEnvConnectTo);
  std::size_t refused = 0;
  std::string_view rest = maps;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto one = text::trim(rest.substr(0, comma));
    // After the last piece the rest becomes empty, which ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (one.empty()) continue;
    if (mapping(one))
      hooks.connect_to.emplace_back(one);
    else
      ++refused;
  }
  if (refused > 0) diag::warn("{} ignored {} mapping(s): only HOST:PORT:127.0.0.1:PORT is taken", kEnvConnectTo, refused);
  if (!hooks.ca_file.empty() || !hooks.connect_to.empty())
    diag::warn("code-host test hooks: {}, {} connect-to mapping(s)",
               hooks.ca_file.empty() ? std::string("system certificate authorities") : "certificate authority " + hooks.ca_file,
               hooks.connect_to.size());
  return hooks;
}

void apply_headless_env(Http& client, bool headless, const std::function<const char*(const char*)>& getenv) {
  auto hooks = read_test_hooks(headless, getenv);
  // Setting replaces the client's hooks whole, so an empty result leaves earlier ones in place.
  if (!hooks.ca_file.empty() || !hooks.connect_to.empty()) client.set_test_hooks(std::move(hooks));
}

}  // namespace kivo::forge::http
