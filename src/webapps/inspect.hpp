#pragma once
// Looking at a site before it is installed: its page, its manifest and an icon, fetched
// with cookies never sent, http(s) only, and private or loopback servers reached only when
// the page itself is on one.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.hpp"
#include "platform/http/http.hpp"
#include "platform/shell/shell.hpp"
#include "webapps/manifest.hpp"

namespace kivo::webapps {

inline constexpr std::size_t kPageCap = 2'097'152;
inline constexpr std::size_t kManifestCap = 524'288;
inline constexpr std::size_t kIconCap = 262'144;

// The settings every request about a site carries. The first server it reaches (the page
// the user named) decides: when that one is private or loopback, its neighbours may be
// reached too; when it is public, every later private or loopback server is refused, so a
// public page can't make the application probe the local network.
struct SiteClient {
  std::shared_ptr<std::optional<bool>> page_private = std::make_shared<std::optional<bool>>();
  http::Request request(std::string url, std::size_t cap) const;
};
Result<SiteClient> site_client();

struct FetchedPage {
  std::string final_url;
  std::optional<std::string> text;
  std::string peer;
};
Result<FetchedPage> fetch_page(const SiteClient& client, std::string_view address, std::size_t cap);


// Whether a numeric address is loopback, private, link-local or otherwise not public.
bool private_address(std::string_view ip);

std::optional<std::string> icon_mime(std::string_view bytes, std::string_view declared);
std::optional<std::string> fetch_icon(std::string_view address, const SiteClient& client);
Result<std::string> icon_input(std::string_view text);

// Blocking: runs on the blocking pool.
Result<manifest::Candidate> inspect(shell::App& app, std::string_view address, const std::optional<std::string>& tab);

}  // namespace kivo::webapps
