#include "forge/device.hpp"

#include <fmt/format.h>

#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/dispatch/user.hpp"
#include "platform/crypto/random.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::device {
namespace {

using model::ForgeKind;
using Json = nlohmann::json;

std::string st(const Json& j, const char* ptr) {
  auto p = Json::json_pointer(ptr);
  if (!j.is_object() || !j.contains(p) || !j.at(p).is_string()) return {};
  return j.at(p).get<std::string>();
}

std::uint64_t num(const Json& j, const char* ptr) {
  auto p = Json::json_pointer(ptr);
  if (!j.is_object() || !j.contains(p) || !j.at(p).is_number_unsigned()) return 0;
  return j.at(p).get<std::uint64_t>();
}

bool is_string_at(const Json& j, const char* key) { return j.is_object() && j.contains(key) && j[key].is_string(); }

constexpr std::string_view kMicrosoftPages[] = {"https://microsoft.com/devicelogin", "https://login.microsoft.com/device"};

}  // namespace

namespace {

std::optional<dispatch::Facts::DeviceFlow> device_flow(ForgeKind kind) {
  const auto* facts = dispatch::facts(kind);
  return facts ? facts->device_flow : std::nullopt;
}

}  // namespace

DeviceEndpoints endpoints(ForgeKind kind, std::string_view host) {
  auto flow = device_flow(kind);
  if (!flow) return {};
  auto web = accounts::web_base(host);
  return {web + std::string(flow->code_path), web + std::string(flow->token_path), std::string(flow->scope)};
}

std::vector<DeviceClient> configured_clients(const Json& settings) {
  std::vector<DeviceClient> out;
  auto it = settings.is_object() ? settings.find("codeHostDeviceClients") : settings.end();
  if (it == settings.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    auto kind = model::parse_kind(st(e, "/kind"));
    if (!kind || !device_flow(*kind)) continue;
    auto host = accounts::normalize_host(st(e, "/host"));
    auto id = std::string(text::trim_white(st(e, "/clientId")));
    if (!host || id.empty() || id.size() > 128) continue;
    out.push_back({*kind, *host, id});
  }
  return out;
}

std::string microsoft_client_id(const Json& settings) {
  return std::string(text::trim_white(st(settings, "/codeHostMicrosoftClientId")));
}

Json device_hosts(const Json& settings) {
  auto out = Json::array();
  for (const auto& c : configured_clients(settings)) out.push_back({{"kind", model::wire(c.kind)}, {"host", c.host}});
  if (!microsoft_client_id(settings).empty()) out.push_back({{"kind", "azure"}, {"host", "dev.azure.com"}});
  return out;
}

FResult<DeviceCode> request_code(http::Http& client, ForgeKind kind, std::string_view host, std::string_view client_id) {
  if (client_id.empty()) return fail_with(ForgeError::bad(fmt::format("device sign-in is not configured for {}", host)));
  auto ep = endpoints(kind, host);
  auto sent = TRY(client.send("POST", ep.device_url, nullptr, {{"accept", "application/json"}},
                              http::RequestBody::form({{"client_id", std::string(client_id)}, {"scope", ep.scope}})));
  auto ok = TRY(http::ok_or_error(std::move(sent), ""));
  auto body = TRY(ok.json());
  auto unexpected = [] { return fail_with(ForgeError::network("unexpected device authorization response")); };
  std::string page;
  if (is_string_at(body, "verification_uri_complete")) page = body["verification_uri_complete"].get<std::string>();
  else if (is_string_at(body, "verification_uri")) page = body["verification_uri"].get<std::string>();
  auto parsed = url::parse(page);
  auto web = url::parse(accounts::web_base(host));
  if (!parsed || !web || parsed->origin() != web->origin()) return unexpected();
  if (st(body, "/device_code").empty()) return unexpected();
  DeviceCode code;
  code.device_code = st(body, "/device_code");
  code.user_code = st(body, "/user_code");
  code.verification_uri = parsed->href();
  code.expires_in = std::max<std::uint64_t>(num(body, "/expires_in"), 60);
  code.interval = std::max<std::uint64_t>(num(body, "/interval"), 5);
  return code;
}

Polled poll(http::Http& client, ForgeKind kind, std::string_view host, std::string_view client_id, const DeviceCode& code,
            const Sleep& sleep, const CancelHandle& cancel) {
  auto ep = endpoints(kind, host);
  auto interval = code.interval;
  std::uint64_t elapsed = 0;
  while (true) {
    if (elapsed >= code.expires_in) return {Polled::Kind::Expired, {}};
    if (sleep(interval)) return {Polled::Kind::Cancelled, {}};
    elapsed += interval;
    if (cancel.cancelled()) return {Polled::Kind::Cancelled, {}};
    auto sent = client.send("POST", ep.token_url, nullptr, {{"accept", "application/json"}},
                            http::RequestBody::form({{"client_id", std::string(client_id)},
                                                     {"device_code", code.device_code},
                                                     {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
    if (!sent) continue;
    auto body = sent->json();
    if (!body) continue;
    if (auto t = st(*body, "/access_token"); !t.empty()) return {Polled::Kind::Token, t};
    if (is_string_at(*body, "error")) {
      auto e = (*body)["error"].get<std::string>();
      if (e == "authorization_pending") continue;
      if (e == "slow_down") {
        interval += 5;
        continue;
      }
      if (e == "expired_token") return {Polled::Kind::Expired, {}};
      if (e == "access_denied") return {Polled::Kind::Failed, "auth:access denied"};
      return {Polled::Kind::Failed, "auth:" + e};
    }
    return {Polled::Kind::Failed, "auth:unexpected token response"};
  }
}

std::string entra_device_code_url() { return fmt::format("{}/{}/oauth2/v2.0/devicecode", kMicrosoftAuthority, "organizations"); }
std::string entra_token_url() { return fmt::format("{}/{}/oauth2/v2.0/token", kMicrosoftAuthority, "organizations"); }

std::string refusal(std::string_view error, std::string_view description) {
  auto line = description.substr(0, description.find('\n'));
  if (description.find('\n') != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  std::string first(text::first_chars(line, 200));
  if (description.find("AADSTS65001") != std::string_view::npos || description.find("AADSTS53003") != std::string_view::npos ||
      error == "consent_required")
    return fmt::format("Microsoft refused the sign-in ({}: {}). {}", error, first, "Use a personal access token instead");
  if (!first.empty()) return fmt::format("Microsoft refused the sign-in ({}: {})", error, first);
  return fmt::format("Microsoft refused the sign-in ({})", error);
}

FResult<DeviceCode> entra_request_code(http::Http& client, std::string_view client_id) {
  auto sent = TRY(client.send("POST", entra_device_code_url(), nullptr, {{"accept", "application/json"}},
                              http::RequestBody::form({{"client_id", std::string(client_id)}, {"scope", std::string(kMicrosoftScope)}})));
  auto body = kivo::json::parse_or_discarded(sent.text);
  if (body.is_discarded()) body = nullptr;
  if (sent.status < 200 || sent.status >= 300) {
    auto code = st(body, "/error");
    if (code.empty()) code = "error";
    return fail_with(ForgeError::auth(refusal(code, st(body, "/error_description"))));
  }
  auto page = st(body, "/verification_uri");
  bool accepted = false;
  for (auto p : kMicrosoftPages) accepted = accepted || (is_string_at(body, "verification_uri") && page == p);
  if (!accepted) return fail_with(ForgeError::bad("Microsoft answered with an unexpected verification page; nothing was opened"));
  if (st(body, "/device_code").empty() || st(body, "/user_code").empty())
    return fail_with(ForgeError::network("unexpected device authorization response"));
  DeviceCode code;
  code.device_code = st(body, "/device_code");
  code.user_code = st(body, "/user_code");
  code.verification_uri = page;
  code.expires_in = std::min<std::uint64_t>(std::max<std::uint64_t>(num(body, "/expires_in"), 60), 1800);
  code.interval = std::max<std::uint64_t>(num(body, "/interval"), 5);
  return code;
}

Polled entra_poll(http::Http& client, std::string_view client_id, const DeviceCode& code, const Sleep& sleep,
                  const CancelHandle& cancel) {
  auto interval = code.interval;
  std::uint64_t elapsed = 0;
  auto masked = [&](std::string t) { return http::redact(t, code.device_code); };
  while (true) {
    if (elapsed >= code.expires_in) return {Polled::Kind::Expired, {}};
    if (sleep(interval)) return {Polled::Kind::Cancelled, {}};
    elapsed += interval;
    if (cancel.cancelled()) return {Polled::Kind::Cancelled, {}};
    auto sent = client.send("POST", entra_token_url(), nullptr, {{"accept", "application/json"}},
                            http::RequestBody::form({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                                     {"client_id", std::string(client_id)},
                                                     {"device_code", code.device_code}}));
    if (!sent) continue;
    auto body = kivo::json::parse_or_discarded(sent->text);
    if (body.is_discarded()) body = nullptr;
    if (sent->status >= 200 && sent->status < 300 && body.is_object() && body.contains("access_token")) {
      auto e = refresh::parse_token_answer(body, refresh::now_ms(), std::nullopt);
      if (!e) return {Polled::Kind::Failed, masked(e.error().to_string())};
      Polled p{Polled::Kind::Token, e->access};
      p.envelope = *e;
      return p;
    }
    auto err = st(body, "/error");
    if (!err.empty()) {
      if (err == "authorization_pending") continue;
      if (err == "slow_down") {
        interval += 5;
        continue;
      }
      if (err == "code_expired" || err == "expired_token") return {Polled::Kind::Expired, {}};
      if (err == "access_denied" || err == "authorization_declined") return {Polled::Kind::Failed, "auth:the sign-in was declined"};
      return {Polled::Kind::Failed, masked("auth:" + refusal(err, st(body, "/error_description")))};
    }
    if (sent->status >= 500) continue;
    return {Polled::Kind::Failed, "auth:unexpected token response"};
  }
}

FResult<model::ForgeAccount> add_entra_account(ForgeState& forge, const std::filesystem::path& config, std::string_view org,
                                               const refresh::TokenEnvelope& envelope) {
  auto id = accounts::new_id(ForgeKind::Azure);
  auto account = model::ForgeAccount::draft(id, ForgeKind::Azure, "dev.azure.com");
  account.org = std::string(org);
  account.base_path = "/" + std::string(org);
  account.auth_method = model::AuthMethod::Device;
  auto origin = TRY(accounts::api_origin(ForgeKind::Azure, account.host));
  http::Auth auth;
  auth.id = id;
  auth.token = envelope.access;
  auth.origin = origin;
  auth.org = account.base_path + "/";
  auto who = dispatch::Forge::of(account, auth, forge.http).user();
  if (!who) {
    if (who.error().kind == ForgeError::Kind::Scope || who.error().kind == ForgeError::Kind::NotFound)
      return fail_with(ForgeError::auth(fmt::format("this Microsoft account has no access to {}", org)));
    auto e = forge::scrub_err(who.error(), envelope.access);
    if (envelope.refresh) e = forge::scrub_err(std::move(e), *envelope.refresh);
    return std::unexpected(std::move(e));
  }
  account.api_base = TRY(accounts::api_base(ForgeKind::Azure, account.host));
  account.login = who->login;
  account.name = who->name;
  account.avatar_url = who->avatar_url;
  account.scopes = who->scopes;
  account.read_only = who->read_only;
  account.health = model::Health::Ok;
  return accounts::Accounts(config).upsert(account, envelope.to_secret());
}

std::optional<nlohmann::ordered_json> final_event(const Polled& p, const std::function<FResult<model::ForgeAccount>()>& finish,
                                                  std::string_view secret) {
  using OJ = nlohmann::ordered_json;
  switch (p.kind) {
    case Polled::Kind::Cancelled:
      return std::nullopt;
    case Polled::Kind::Expired:
      return OJ{{"type", "expired"}};
    case Polled::Kind::Failed:
      return OJ{{"type", "error"}, {"message", p.text}};
    case Polled::Kind::Token: {
      auto stored = finish();
      if (!stored) return OJ{{"type", "error"}, {"message", http::redact(stored.error().to_string(), secret)}};
      OJ o;
      o["type"] = "done";
      o["account"] = model::to_json(*stored);
      return o;
    }
  }
  return std::nullopt;
}

std::string new_flow_id() {
  auto bytes = crypto::random_bytes(4);
  std::uint32_t n = 0;
  for (auto b : bytes) n = (n << 8) | b;
  return fmt::format("flow-{:08x}", n);
}

}  // namespace kivo::forge::device
