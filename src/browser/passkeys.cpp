/*
 * Filters a page's failed passkey request down to a notice, passing it only if its error,
 * operation and address all qualify, and writes such a notice as JSON.
 */
#include "browser/passkeys.hpp"

#include "platform/url/url.hpp"

namespace kivo::browser::passkeys {

nlohmann::ordered_json PasskeyNotice::to_json() const {
  nlohmann::ordered_json o;
  o["origin"] = origin;
  o["op"] = op;
  // Without a browser the key is left out, not written as null.
  if (browser) o["browser"] = *browser;
  o["at"] = at;
  return o;
}

bool entitled() { return false; }

std::optional<PasskeyNotice> admit(bool is_entitled, const std::string& op, const std::string& error,
                                   const std::string& address, const std::optional<std::string>& browser,
                                   std::uint64_t now) {
  if (is_entitled) return std::nullopt;
  // Compared exactly, case included; another name, such as "AbortError", gives no notice.
  if (error != "UnknownError" && error != "SecurityError" && error != "NotAllowedError" && error != "NotSupportedError")
    return std::nullopt;
  std::string word;
  if (op == "create") word = "create";
  else if (op == "get") word = "signIn";
  else return std::nullopt;
  auto u = url::parse(address);
  // An address such as "about:blank" parses at best to another scheme, so it gives none.
  if (!u || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  return PasskeyNotice{u->origin(), word, browser, now};
}

}  // namespace kivo::browser::passkeys
