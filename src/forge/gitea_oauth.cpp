/*
 * Connects an account through an OAuth sign-in in the user's browser. sign_in checks the input,
 * binds a loopback listener, opens the page that authorize_url builds and waits for the callback;
 * the code it receives is traded for tokens, which add_account proves with a user read before it
 * stores anything. The redirect address, state and verifier are made once per sign-in and carried
 * through its steps. The listener must be bound first, because its port and path are part of the
 * redirect.
 */
#include "forge/gitea_oauth.hpp"

#include <gio/gio.h>

#include <thread>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/oauth_loopback.hpp"
#include "forge/signin.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/diag.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/glib.hpp"

namespace kivo::forge::gitea_oauth {
namespace {

using model::ForgeKind;
namespace lb = oauth_loopback;

constexpr auto kWait = std::chrono::seconds(300);

// Two digits make one byte, so "0aff" gives 10 and 255, and an odd last digit is dropped.
// std::stoi throws on text that does not start as a number, so the input must be hex, as the
// digest in sign_in is.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

bool valid_client_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  return true;
}

// Whatever the failure, it tries again, 20 times with 50 ms pauses, so a port that is freed within
// about a second can still be taken. The last failure's message is the one answered. The calling
// thread is blocked meanwhile.
std::variant<lb::Loopback, std::string> bind_fixed_retry(std::uint16_t port) {
  std::string last;
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto l = lb::Loopback::bind_fixed(port);
    if (auto* ok = std::get_if<lb::Loopback>(&l)) return std::move(*ok);
    last = std::get<std::string>(l);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

}  // namespace

FResult<void> check_host(std::string_view host) {
  TRY(accounts::api_base(ForgeKind::Gitea, host));
  return {};
}

FResult<std::string> authorize_url(std::string_view host, std::string_view client_id, std::string_view redirect_uri,
                                   std::string_view state, std::string_view challenge) {
  auto invalid = [] { return fail_with(ForgeError::bad("invalid OAuth server address")); };
  auto web = url::parse(accounts::web_base(host));
  if (!web) return invalid();
  auto page = url::parse(accounts::web_base(host) + "/login/oauth/authorize");
  if (!page) return invalid();
  std::string query;
  auto add = [&](std::string_view k, std::string_view v) {
    if (!query.empty()) query += '&';
    query += url::form_urlencode(k) + "=" + url::form_urlencode(v);
  };
  add("client_id", client_id);
  add("redirect_uri", redirect_uri);
  add("response_type", "code");
  add("scope", kScope);
  add("state", state);
  add("code_challenge", challenge);
  add("code_challenge_method", "S256");
  page->query = query;
  // Parsed once more so that the origin check runs on the address exactly as it is answered: a
  // scheme, host or port that differs from the web base's is refused before a browser sees it.
  auto done = url::parse(page->href());
  if (!done || done->origin() != web->origin()) return invalid();
  return done->href();
}

FResult<void> open_link_detached(shell::App& app, const ForgeState& forge, const std::string& link) {
  auto u = url::parse(link);
  if (!u || (u->scheme != "http" && u->scheme != "https" && u->scheme != "mailto"))
    return fail_with(ForgeError::bad("only http(s) and mailto links are opened"));
  // A headless run opens nothing, in either browser: the address is named instead.
  if (headless::on()) {
    diag::warn("headless: sign-in page not opened: {}", link);
    return {};
  }
  // An opener that is set decides alone: its failure is returned, with no second try in the
  // desktop's browser.
  if (forge.open_link) {
    if (auto failed = forge.open_link(app, link, "sign-in")) return fail_with(ForgeError::bad(*failed));
    return {};
  }
  glib::Error error;
  if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, error.out()))
    return fail_with(ForgeError::bad(error.message("unknown failure")));
  return {};
}

FResult<model::ForgeAccount> sign_in(shell::App& app, ForgeState& forge, std::string_view host, std::string_view client_id_in,
                                     const std::filesystem::path& config, std::optional<std::uint16_t> port,
                                     const CancelHandle& cancel) {
  TRY(check_host(host));
  // Trimmed before the check, so an ID pasted with spaces around it passes; the trimmed form is
  // what both requests and the envelope carry.
  std::string client_id(text::trim_white(client_id_in));
  if (!valid_client_id(client_id))
    return fail_with(ForgeError::bad("enter the Client ID of the OAuth2 application you registered"));
  std::variant<lb::Loopback, std::string> bound = std::string();
  if (port) {
    if (*port < 1024) return fail_with(ForgeError::bad("the port must be 1024 or higher"));
    bound = bind_fixed_retry(*port);
  } else {
    bound = lb::Loopback::bind();
  }
  if (auto* failed = std::get_if<std::string>(&bound)) return fail_with(ForgeError::bad(*failed));
  auto listener = std::get<lb::Loopback>(std::move(bound));
  // The same text goes to the authorization page and to the token request, since OAuth has the
  // server compare the two.
  auto redirect = fmt::format("http://{}:{}{}", "127.0.0.1", listener.port(), listener.path());
  auto verifier = lb::random_token(32);
  // S256 is defined over the raw digest, so the 64 hex digits become 32 bytes again before the
  // base64url step. Encoding the hex text itself would give a challenge that does not match the
  // verifier.
  auto challenge = lb::b64url_encode(from_hex(crypto::sha256_hex(verifier)));
  auto state = lb::random_token(24);
  auto link = TRY(authorize_url(host, client_id, redirect, state, challenge));
  if (auto opened = open_link_detached(app, forge, link); !opened)
    return fail_with(ForgeError::bad(fmt::format("cannot open the browser: {}", opened.error().text)));
  // An empty outcome is reported as a cancel, a Failed one as an auth error. The listener is then
  // moved into a scope that ends at once, so it is destroyed before the token request starts.
  auto outcome = listener.wait(state, kWait, [&] { return cancel.cancelled(); });
  { auto closing = std::move(listener); }
  if (!outcome) return fail_with(ForgeError::bad("cancelled"));
  if (auto* f = std::get_if<lb::Failed>(&*outcome)) return fail_with(ForgeError::auth(f->message));
  auto code = std::get<lb::Code>(*outcome).code;
  auto answer = TRY(refresh::token_request(forge.http, accounts::web_base(host) + "/login/oauth/access_token",
                                           {{"grant_type", "authorization_code"},
                                            {"code", code},
                                            {"redirect_uri", redirect},
                                            {"client_id", client_id},
                                            {"code_verifier", verifier}},
                                           {code, verifier}));
  // A cancel that arrived during the exchange is honoured here, before anything is stored;
  // add_account does not look at it.
  if (cancel.cancelled()) return fail_with(ForgeError::bad("cancelled"));
  auto envelope = TRY(refresh::parse_token_answer(answer, refresh::now_ms(), std::nullopt));
  envelope.client_id = client_id;
  return add_account(forge, config, host, envelope);
}

FResult<model::ForgeAccount> add_account(ForgeState& forge, const std::filesystem::path& config, std::string_view host,
                                         const refresh::TokenEnvelope& envelope) {
  auto id = accounts::new_id(ForgeKind::Gitea);
  auto origin = TRY(accounts::api_origin(ForgeKind::Gitea, host));
  auto draft = model::ForgeAccount::draft(id, ForgeKind::Gitea, std::string(host));
  http::Auth auth;
  auth.id = id;
  auth.token = envelope.access;
  auth.origin = origin;
  // The draft is not stored yet, so a token that the server refuses leaves no account record
  // behind.
  auto who = dispatch::Forge::of(draft, auth, forge.http).user();
  if (!who) {
    // The failure's text could repeat either token, so both are scrubbed; the refresh token is
    // optional.
    auto e = forge::scrub_err(who.error(), envelope.access);
    if (envelope.refresh) e = forge::scrub_err(std::move(e), *envelope.refresh);
    return std::unexpected(std::move(e));
  }
  auto account = draft;
  account.api_base = TRY(accounts::api_base(ForgeKind::Gitea, host));
  account.login = who->login;
  account.name = who->name;
  account.avatar_url = who->avatar_url;
  account.scopes = who->scopes;
  account.read_only = who->read_only;
  account.health = model::Health::Ok;
  account.auth_method = model::AuthMethod::Oauth;
  // When detection answers nothing, the account keeps the draft's features and is stored all the
  // same.
  if (auto features = detect_features(forge.http, ForgeKind::Gitea, host)) account.features = std::move(*features);
  auto stored = TRY(accounts::Accounts(config).upsert(account, envelope.to_secret()));
  // The ID comes from the stored record, not from the draft, so what is forgotten belongs to the
  // account that upsert answered.
  refresh::forget(stored.id);
  return stored;
}

}  // namespace kivo::forge::gitea_oauth
