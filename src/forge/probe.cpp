/*
 * Asks a server for a small JSON document without signing in and judges from the status and the
 * body whether it is of the expected kind. probe_server normalises the typed address and picks the
 * route: Bitbucket Data Center has its own check, the other kinds go through dispatch. probe_shape
 * is the common check, steered by a ProbeShape. A failure to reach the server is passed on as it
 * is, while an unfitting answer becomes a "not found" error.
 */
#include "forge/probe.hpp"

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"
#include "platform/json/json.hpp"

namespace kivo::forge {
namespace {

using model::ForgeKind;

std::optional<std::string> text_at(const http::Response& r, const char* pointer) {
  auto j = kivo::json::parse_or_discarded(r.text);
  if (j.is_discarded()) return std::nullopt;
  auto ptr = nlohmann::json::json_pointer(pointer);
  // contains comes first because at throws on a path that is not there. A version that is not a
  // string counts as none.
  if (!j.contains(ptr) || !j.at(ptr).is_string()) return std::nullopt;
  return j.at(ptr).get<std::string>();
}

}  // namespace

FResult<ServerProbe> probe_shape(http::Http& client, ForgeKind kind, std::string_view host, const ProbeShape& s) {
  auto base = TRY(accounts::api_base(kind, host));
  auto r = TRY(client.send("GET", base + s.path, nullptr, {{"accept", "application/json"}}));
  // For a shape that accepts it, a 401 is enough: the server is there but refuses anonymous reads.
  bool ok = (r.status >= 200 && r.status < 300) || (s.accepts_401 && r.status == 401);
  if (!ok)
    return fail_with(ForgeError::not_found(
        fmt::format("{} does not look like a {} server (HTTP {})", accounts::web_base(host), s.what, r.status)));
  ServerProbe p;
  p.api_base = base;
  // Any accepted answer may name the version, a refusal of anonymous reads included.
  p.version = text_at(r, s.pointer);
  return p;
}

model::OJson to_json(const ServerProbe& p) {
  model::OJson o;
  o["apiBase"] = p.api_base;
  // Version and flavor are left out when unknown, not written as null.
  if (p.version) o["version"] = *p.version;
  o["deviceFlow"] = p.device_flow;
  if (p.flavor) o["flavor"] = *p.flavor;
  return o;
}

FResult<ServerProbe> probe(http::Http& client, ForgeKind kind, std::string_view host) {
  return dispatch::probe(kind, client, host);
}

FResult<ServerProbe> probe_bitbucket_dc(http::Http& client, std::string_view host, std::string_view base_path) {
  auto base = TRY(accounts::dc_api_base(host, base_path));
  auto r = TRY(client.send("GET", base + "/application-properties", nullptr, {{"accept", "application/json"}}));
  auto j = kivo::json::parse_or_discarded(r.text);
  // A 2xx status alone is not enough, since any web site may answer 200 with a page; the body must
  // be an object with a "version" key.
  if (r.status >= 200 && r.status < 300 && j.is_object() && j.contains("version")) {
    std::optional<std::string> version;
    if (j["version"].is_string()) version = j["version"].get<std::string>();
    // Runs before the probe is filled in, so a refused version ends here with its own error. A
    // version that is not a string arrives as nullopt.
    TRY(bitbucket_dc::check_version(version));
    ServerProbe p;
    p.api_base = base;
    p.version = version;
    return p;
  }
  return fail_with(ForgeError::not_found(fmt::format("{}{} does not look like a Bitbucket Data Center server (HTTP {})",
                                                     accounts::web_base(host), base_path, r.status)));
}

FResult<ServerProbe> probe_server(http::Http& client, ForgeKind kind, std::string_view base_url) {
  // The two cloud services answer the same whatever was typed.
  if (kind == ForgeKind::Bitbucket || kind == ForgeKind::Azure) return probe(client, kind, "");
  if (kind == ForgeKind::BitbucketDc) {
    // Such a server may live under a path, so host and path are kept apart instead of being
    // reduced to a host.
    auto split = TRY(accounts::split_base_url(base_url));
    return probe_bitbucket_dc(client, split.first, split.second);
  }
  auto host = TRY(accounts::normalize_host(base_url));
  return probe(client, kind, host);
}

}  // namespace kivo::forge
