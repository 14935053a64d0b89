#pragma once
// Connecting a Gitea or Forgejo account by OAuth (authorization code with PKCE S256) through
// the user's own OAuth2 application and a redirect to a loopback listener on this machine.
// No client secret exists anywhere; the state and the verifier live in memory for one sign-in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "forge/model/account.hpp"
#include "forge/refresh/refresh.hpp"
#include "forge/state.hpp"

namespace kivo::forge::gitea_oauth {

inline constexpr std::string_view kScope = "read:user write:repository write:issue";

// The host must have a Gitea API base (https, not loopback).
FResult<void> check_host(std::string_view host);
// The authorization page on the server's own origin.
FResult<std::string> authorize_url(std::string_view host, std::string_view client_id, std::string_view redirect_uri,
                                   std::string_view state, std::string_view challenge);

// One whole sign-in: listener, browser, callback, token exchange, proof and store.
FResult<model::ForgeAccount> sign_in(shell::App& app, ForgeState& forge, std::string_view host, std::string_view client_id,
                                     const std::filesystem::path& config, std::optional<std::uint16_t> port,
                                     const CancelHandle& cancel);

// Proves the envelope's access token with the server and stores the account.
FResult<model::ForgeAccount> add_account(ForgeState& forge, const std::filesystem::path& config, std::string_view host,
                                         const refresh::TokenEnvelope& envelope);

// Opens a sign-in page without waiting: through the application's link opener when it has set
// one (the link settings decide between the built-in and the desktop's browser), else in the
// desktop's browser. A headless run opens nothing and names the address in a "kivo:" line
// instead. Only http(s) and mailto links.
FResult<void> open_link_detached(shell::App& app, const ForgeState& forge, const std::string& url);

}  // namespace kivo::forge::gitea_oauth
