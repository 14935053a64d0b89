#pragma once
// Whether a typed address is a server of the chosen kind, and where its API lives: one or
// two anonymous requests, nothing stored, no credentials.
#include <optional>
#include <string>
#include <string_view>

#include "forge/http/http.hpp"
#include "forge/model/account.hpp"
#include "forge/model/read.hpp"

namespace kivo::forge {

struct ServerProbe {
  std::string api_base;
  std::optional<std::string> version;
  bool device_flow = false;  // no server offers device sign-in here
  std::optional<std::string> flavor;  // "gitea" or "forgejo" (Gitea probes only)
};

model::OJson to_json(const ServerProbe& p);

// What a server check asks: the path under the API base, whether an HTTP 401 still shows the
// server, where its answer holds the version, and what the server is called in a refusal.
struct ProbeShape {
  const char* path;
  bool accepts_401;
  const char* pointer;
  const char* what;
};
FResult<ServerProbe> probe_shape(http::Http& client, model::ForgeKind kind, std::string_view host, const ProbeShape& s);

// The probe of a canonical host for GitHub, GitLab and Gitea; the two cloud services need none.
FResult<ServerProbe> probe(http::Http& client, model::ForgeKind kind, std::string_view host);
// A Bitbucket Data Center server under its server path (8.0 or later).
FResult<ServerProbe> probe_bitbucket_dc(http::Http& client, std::string_view host, std::string_view base_path);
// The command: the address as typed for `kind`, normalised, then probed.
FResult<ServerProbe> probe_server(http::Http& client, model::ForgeKind kind, std::string_view base_url);

}  // namespace kivo::forge
