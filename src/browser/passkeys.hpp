#pragma once
// Passkey and security-key requests: the engine here cannot carry them out, so a page's
// failed request becomes a notice on its tab that tells the user why the sign-in failed.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo::browser::passkeys {

struct PasskeyNotice {
  std::string origin;
  std::string op;  // "create" or "signIn"
  std::optional<std::string> browser;
  std::uint64_t at = 0;
  nlohmann::ordered_json to_json() const;
};

// Whether the web view completes passkey requests itself: never on this platform.
bool entitled();
// The notice a failed request gives, or none.
std::optional<PasskeyNotice> admit(bool entitled, const std::string& op, const std::string& error,
                                   const std::string& address, const std::optional<std::string>& browser,
                                   std::uint64_t now);

}  // namespace kivo::browser::passkeys
