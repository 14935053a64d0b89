#include "forge/providers/gitea/write.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::gitea {

namespace {

std::string host_message(std::uint16_t status, std::string_view body) {
  auto j = kivo::json::parse_or_discarded(body);
  if (j.is_object() && j.contains("message") && j["message"].is_string() && !j["message"].get<std::string>().empty())
    return http::truncate(j["message"].get<std::string>());
  return fmt::format("HTTP {}", status);
}

}  // namespace

FResult<WriteOutcome> send_write(http::Http& client, const http::Auth& auth, std::string_view method,
                                 std::string_view url, const std::optional<nlohmann::json>& body) {
  std::optional<http::RequestBody> payload;
  if (body) payload = http::RequestBody::json(*body);
  auto r = client.send(method, url, &auth, {}, payload);
  if (!r) {
    if (r.error().kind == ForgeError::Kind::Network) return WriteOutcome{false, r.error().text};
    return fail_with(std::move(r).error());
  }
  auto status = r->status;
  if (status >= 200 && status < 300) return WriteOutcome{true, {}};
  if (auto at = http::rate_reset(status, r->headers)) return fail_with(ForgeError::rate(fmt::format("HTTP {}", status), *at));
  if (status >= 500) return WriteOutcome{false, fmt::format("HTTP {}", status)};
  if (status == 400 || status == 405 || status == 406 || status == 409 || status == 422) {
    auto e = ForgeError::bad(host_message(status, r->text));
    e = http::scrub_err(std::move(e), auth.token);
    if (auth.user) e = http::scrub_err(std::move(e), *auth.user);
    return fail_with(std::move(e));
  }
  auto ok = http::ok_or_auth_error(std::move(*r), auth);
  if (!ok) return fail_with(std::move(ok).error());
  return WriteOutcome{true, {}};
}

std::optional<ForgeError> merge_error(std::uint16_t status, std::string_view body) {
  if (status >= 500) return std::nullopt;
  auto message = host_message(status, body);
  switch (status) {
    case 403: return ForgeError::scope("You don't have permission to merge");
    case 404: return ForgeError::not_found("Pull request not found");
    case 405: return ForgeError::bad(fmt::format("not-mergeable: {}", message));
    case 406: return ForgeError::bad(fmt::format("conflicts: {}", message));
    default: return ForgeError::bad(fmt::format("HTTP {}: {}", status, message));
  }
}

}  // namespace kivo::forge::gitea
