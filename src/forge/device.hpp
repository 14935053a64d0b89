#pragma once
// Signing in without typing a token: the device authorization grant (RFC 8628) with GitHub
// and GitLab, and Microsoft's device-code grant for Azure DevOps. The back end asks for a
// code, the interface shows it with the host's verification page, and a poll task waits for
// the user's approval and stores the account. No client ids are built in: they are settings
// ("codeHostDeviceClients": [{kind, host, clientId}] and "codeHostMicrosoftClientId").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/model/account.hpp"
#include "forge/refresh/refresh.hpp"
#include "forge/state.hpp"

namespace kivo::forge::device {

struct DeviceEndpoints {
  std::string device_url, token_url, scope;
};
DeviceEndpoints endpoints(model::ForgeKind kind, std::string_view host);

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 60;
  std::uint64_t interval = 5;
};

// The device client ids the settings name, as {kind, canonical host, client id}.
struct DeviceClient {
  model::ForgeKind kind;
  std::string host;
  std::string client_id;
};
std::vector<DeviceClient> configured_clients(const nlohmann::json& settings);
std::string microsoft_client_id(const nlohmann::json& settings);
// What `pr_device_hosts` answers: [{kind, host}].
nlohmann::json device_hosts(const nlohmann::json& settings);

FResult<DeviceCode> request_code(http::Http& client, model::ForgeKind kind, std::string_view host, std::string_view client_id);

// How a poll ended.
struct Polled {
  enum class Kind { Token, Expired, Failed, Cancelled } kind = Kind::Failed;
  std::string text;  // the token, or the failure's message
  std::optional<refresh::TokenEnvelope> envelope;  // Microsoft's token set
};
// Waits between polls with `sleep` (true when cancelled meanwhile).
using Sleep = std::function<bool(std::uint64_t seconds)>;
Polled poll(http::Http& client, model::ForgeKind kind, std::string_view host, std::string_view client_id,
            const DeviceCode& code, const Sleep& sleep, const CancelHandle& cancel);

// Microsoft (Azure DevOps).
inline constexpr std::string_view kMicrosoftAuthority = "https://login.microsoftonline.com";
inline constexpr std::string_view kMicrosoftScope = "499b84ac-1321-427f-aa17-267ca6975798/.default offline_access";
std::string entra_device_code_url();
std::string entra_token_url();
std::string refusal(std::string_view error, std::string_view description);
FResult<DeviceCode> entra_request_code(http::Http& client, std::string_view client_id);
Polled entra_poll(http::Http& client, std::string_view client_id, const DeviceCode& code, const Sleep& sleep,
                  const CancelHandle& cancel);
FResult<model::ForgeAccount> add_entra_account(ForgeState& forge, const std::filesystem::path& config, std::string_view org,
                                               const refresh::TokenEnvelope& envelope);

// The event of a poll's end, as the interface gets it ({"type": …}); nothing for a cancel.
// `finish` stores the account of a token (device sign-ins through the token sign-in).
std::optional<nlohmann::ordered_json> final_event(const Polled& p,
                                                  const std::function<FResult<model::ForgeAccount>()>& finish,
                                                  std::string_view secret);

// "flow-" and 8 lower-case hex digits.
std::string new_flow_id();

}  // namespace kivo::forge::device
