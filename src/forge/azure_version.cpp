/*
 * Settles which API version to speak by asking for the projects list with one candidate after
 * another until the answer is something other than an out-of-range refusal. probe_version sorts
 * out redirects and Windows-only challenges itself and hands the rest to check, which turns a 203
 * or an error status into an error. Its own tests come first because check takes the response by
 * move and gives a more general message.
 */
#include "forge/azure_version.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace kivo::forge::azure {

bool windows_only(const http::Response& response) {
  bool any = false;
  for (const auto& [name, value] : response.headers) {
    if (kivo::text::ascii_lower(name) != "www-authenticate") continue;
    bool visible = true;
    for (unsigned char c : value)
      if (!(c == '\t' || (c >= 32 && c <= 126))) visible = false;
    if (!visible) continue;
    std::size_t at = 0;
    while (at <= value.size()) {
      auto comma = value.find(',', at);
      auto piece = std::string_view(value).substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? value.size() + 1 : comma + 1;
      piece = kivo::text::trim(piece);
      auto word = piece.substr(0, piece.find_first_of(" \t"));
      // A word holding "=" is a parameter of the scheme before it: in `Digest realm="a",
      // nonce="b"` the second piece is skipped and only Digest counts as a scheme.
      if (word.empty() || word.find('=') != std::string_view::npos) continue;
      auto scheme = kivo::text::ascii_lower(word);
      if (scheme == "basic" || scheme == "bearer") return false;
      any = true;
    }
  }
  return any;
}

FResult<http::Response> check(http::Response response, const http::Auth& auth) {
  if (response.status == 203 || (response.status >= 300 && response.status <= 399))
    return fail_with(ForgeError::auth("the token was refused; it may have expired"));
  return http::ok_or_auth_error(std::move(response), auth);
}

FResult<std::string> probe_version(http::Http& client, const http::Auth& auth, std::string_view base) {
  for (auto version : kVersions) {
    auto sent = client.send("GET", fmt::format("{}/_apis/projects?$top=1&api-version={}", base, version), &auth, {});
    if (!sent) {
      if (sent.error().kind == ForgeError::Kind::Network && sent.error().text.find("redirect") != std::string::npos)
        return fail_with(ForgeError::auth("the server redirected the sign-in"));
      return std::unexpected(sent.error());
    }
    if (sent->status >= 300 && sent->status <= 399) return fail_with(ForgeError::auth("the server redirected the sign-in"));
    // A server that stops at 6.0 refuses 7.1 and 7.0 here and is asked a third time. A 400 without
    // this text goes on to check and ends the probe.
    if (sent->status == 400 && sent->text.find("VssVersionOutOfRangeException") != std::string::npos) continue;
    if (sent->status == 401 && windows_only(*sent))
      return fail_with(ForgeError::auth("This server accepts Windows sign-in only; use a personal access token"));
    TRY(check(std::move(*sent), auth));
    return std::string(version);
  }
  return fail_with(ForgeError::bad("Azure DevOps Server 2020 or newer is needed"));
}

}  // namespace kivo::forge::azure
