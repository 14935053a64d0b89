#pragma once
// Test hooks of the code hosts' client: an extra certificate authority and connect-to
// mappings that send a host name to a fake server on loopback. Compiled in, but honoured only
// in headless mode (and by test programs, which set them on their own client); a desktop run
// never reads them.
#include <functional>
#include <string>

#include "forge/http/http.hpp"

namespace kivo::forge::http {

// A PEM file of a certificate authority trusted in place of the system's store.
inline constexpr const char* kEnvCaFile = "KIVO_FORGE_CA_FILE";
// Comma-separated "HOST:PORT:TARGET:TARGET_PORT" mappings; TARGET must be loopback.
inline constexpr const char* kEnvConnectTo = "KIVO_FORGE_CONNECT_TO";

// Reads the hooks from the environment; nothing at all outside headless mode. Each refused
// value is named in a "kivo:" line, and what is honoured is announced in one "kivo:" line.
TestHooks read_test_hooks(bool headless, const std::function<const char*(const char*)>& getenv);

// Reads the hooks and applies them to `client` (start-up).
void apply_headless_env(Http& client, bool headless, const std::function<const char*(const char*)>& getenv);

}  // namespace kivo::forge::http
