/*
 * Turns typed server addresses into the canonical parts an account stores, and builds the request
 * addresses from those parts. The normalising functions trim the input, split off a scheme,
 * lower-case the host and then apply valid_host or valid_segment; azure_target first decides
 * between the cloud service and a server of one's own. In the other direction, api_base checks the
 * host and hands over to the base function of its kind, and web_base picks the scheme. No state is
 * kept, and input that breaks a rule is refused rather than repaired, apart from outer white
 * space, letter case, surplus slashes and a port's plus sign.
 */
#include "forge/accounts/host.hpp"

#include <fmt/format.h>

#include <vector>

#include "forge/dispatch/provider.hpp"
#include "forge/hosts.hpp"
#include "forge/model/key.hpp"
#include "platform/text.hpp"

namespace kivo::forge::accounts {

namespace {

using kivo::text::ascii_lower;
using kivo::text::trim_white;

constexpr std::string_view kCollectionHint = "enter the collection URL, e.g. https://tfs.example.com/tfs/DefaultCollection";
constexpr std::string_view kCollectionName =
    "the collection name must be plain ASCII (letters, digits, spaces, - _ .) and at most 64 characters once encoded";

std::string_view name_part(std::string_view host) {
  auto colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

bool ends_with_legacy_azure(std::string_view host) {
  // ".visualstudio.com": 17 characters, with something before it.
  std::string suffix = "." + std::string(hosts::kAzureLegacyDomain);
  return host.size() > suffix.size() - 1 && host.ends_with(suffix) && host.size() > 16;
}

// The leading dot makes the match begin at a label border, and the size test asks for at least one
// character before it.
bool residency(std::string_view host) {
  std::string suffix = "." + std::string(hosts::kGithubResidency);
  return host.size() > suffix.size() && host.ends_with(suffix);
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Works only for characters upper_hex has accepted: "F" gives 70 - 65 + 10 = 15.
int hex(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// One segment of a server path, already encoded; the limit of 64 counts encoded bytes, so an
// escaped space takes three. "." and ".." are refused because URL readers resolve them to another
// path.
bool valid_segment(std::string_view seg) {
  if (seg.empty() || seg.size() > 64 || seg == "." || seg == "..") return false;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    char c = seg[i];
    if (segment_char(c)) continue;
    // A percent escape: two upper-case hex digits inside the segment.
    if (c != '%' || i + 2 >= seg.size()) return false;
    if (!upper_hex(seg[i + 1]) || !upper_hex(seg[i + 2])) return false;
    int v = hex(seg[i + 1]) * 16 + hex(seg[i + 2]);
    if (v < 0x20 || v > 0x7E) return false;
    char d = static_cast<char>(v);
    bool alnum = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9');
    // A character that may stand plainly must not be escaped, so a segment has one spelling: "%20"
    // is 2 * 16 + 0 = 32, a space, and passes, while "%41" is 65, "A", and is refused. Escaped
    // "/", "\" and "%" are refused as well, so decoding cannot add a separator or a second escape.
    if (alnum || d == '%' || d == '-' || d == '.' || d == '/' || d == '\\' || d == '_' || d == '~') return false;
    i += 2;
  }
  return true;
}

// Keeps empty parts, which lets callers refuse doubled slashes: "a//b" gives "a", "" and "b", and
// an empty text gives one empty part. The parts are views into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

ForgeError bad(std::string text) { return ForgeError::bad(std::move(text)); }

}  // namespace

// Takes the canonical form only: upper-case letters are refused, so callers lower-case first. The
// name is cut at the last colon and may hold no other, which also rules out IPv6 addresses.
bool valid_host(std::string_view host) {
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    auto port = host.substr(colon + 1);
    if (port.starts_with('+')) port.remove_prefix(1);
    if (port.empty()) return false;
    // Leading zeros are digits like any other: only the value must stay within a port's range.
    unsigned v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
      // Checked after every digit so that a long port cannot overflow: `v` is at most 65535 before
      // a step and so at most 655359 after it.
      if (v > 65535) return false;
    }
    if (v < 1 || v > 65535) return false;
    host = host.substr(0, colon);
  }
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return true;
}

bool is_loopback(std::string_view host) {
  auto name = name_part(host);
  return name == "localhost" || name == "127.0.0.1";
}

std::string web_base(std::string_view host) {
  return fmt::format("{}://{}", is_loopback(host) ? "http" : "https", host);
}

// Three layouts: the public service and the residency hosts have the API on an "api." name of
// their own, other servers have it under "/api/v3" of their web address.
FResult<std::string> github_api_base(std::string_view host) {
  if (host == hosts::kGithub) return fmt::format("https://api.{}", hosts::kGithub);
  if (residency(host)) return fmt::format("https://api.{}", host);
  return web_base(host) + "/api/v3";
}

FResult<std::string> gitlab_api_base(std::string_view host) { return web_base(host) + "/api/v4"; }

FResult<std::string> gitea_api_base(std::string_view host) {
  if (is_loopback(host)) return fail_with(bad("only https servers are supported"));
  return web_base(host) + "/api/v1";
}

FResult<std::string> bitbucket_api_base(std::string_view host) {
  if (host == hosts::kBitbucket) return fmt::format("https://{}/2.0", hosts::kBitbucketApi);
  return fail_with(bad(fmt::format(
      "this is Bitbucket Cloud ({}) only; for a self-hosted server choose Bitbucket Data Center", hosts::kBitbucket)));
}

// The base names no organisation or collection. A legacy host is refused because there the
// organisation is part of the host name, while accounts hold it as a separate value.
FResult<std::string> azure_api_base(std::string_view host) {
  if (host == hosts::kAzure) return fmt::format("https://{}", hosts::kAzure);
  if (is_loopback(host)) return fail_with(bad("Azure DevOps Server must be reached over https"));
  if (ends_with_legacy_azure(host)) return fail_with(bad("use the organization name for Azure DevOps Services"));
  return web_base(host);
}

FResult<std::string> bitbucket_dc_api_base(std::string_view host) {
  if (is_loopback(host)) return fail_with(bad("only https servers are supported"));
  return web_base(host) + "/rest/api/latest";
}

// The host is checked here because the functions for each kind put it into an address without
// doing so themselves.
FResult<std::string> api_base(ForgeKind kind, std::string_view host) {
  if (!valid_host(host)) return fail_with(bad(fmt::format("invalid host {}", host)));
  if (const auto* facts = dispatch::facts(kind)) return facts->api_base(host);
  return fail_with(bad(fmt::format("invalid host {}", host)));
}

FResult<std::string> dc_api_base(std::string_view host, std::string_view base_path) {
  TRY(api_base(ForgeKind::BitbucketDc, host));
  return fmt::format("{}{}/rest/api/latest", web_base(host), base_path);
}

// Does not check the host, unlike api_base, so it expects one that is already canonical.
std::string graphql_url(std::string_view host) {
  if (host == hosts::kGithub) return fmt::format("https://api.{}/graphql", hosts::kGithub);
  if (residency(host)) return fmt::format("https://api.{}/graphql", host);
  return web_base(host) + "/api/graphql";
}

FResult<http::Origin> api_origin(ForgeKind kind, std::string_view host) {
  auto base = TRY(api_base(kind, host));
  auto origin = http::Origin::of(base);
  if (!origin) return fail_with(bad("invalid API base"));
  return *origin;
}

FResult<std::string> normalize_host(std::string_view input) {
  auto t = trim_white(input);
  std::string scheme = "https";
  std::string_view rest = t;
  if (auto at = t.find("://"); at != std::string_view::npos) {
    scheme = ascii_lower(t.substr(0, at));
    rest = t.substr(at + 3);
  }
  auto candidate = ascii_lower(strip_trailing_slashes(rest));
  auto invalid = [&] { return fail_with(bad(fmt::format("not a valid server address: {}", t))); };
  if (candidate.find_first_of("/?#@") != std::string::npos || !valid_host(candidate)) return invalid();
  // A port written with a plus sign is taken, and stored as its digits: no URL reader takes
  // the sign, so a host that kept it would have no address to send requests to.
  if (auto colon = candidate.rfind(':'); colon != std::string::npos && candidate[colon + 1] == '+')
    candidate.erase(colon + 1, 1);
  if (scheme == "https") {
    // The default port is dropped so that one server has one stored form. This comes after the
    // plus sign is removed, so ":+443" goes too.
    if (candidate.ends_with(":443")) candidate.resize(candidate.size() - 4);
    return candidate;
  }
  if (scheme == "http") {
    if (is_loopback(candidate)) return candidate;
    return fail_with(bad("only https servers are supported"));
  }
  return invalid();
}

// Gives an empty string or a path with one leading and no trailing slash: "//tfs/Main/" becomes
// "/tfs/Main". Letter case is kept. At most three segments are taken, and a doubled slash inside
// the path gives an empty segment, which valid_segment refuses.
FResult<std::string> normalize_base_path(std::string_view input) {
  auto p = trim_white(input);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  p = strip_trailing_slashes(p);
  if (p.empty()) return std::string();
  auto refuse = [&] { return fail_with(bad(fmt::format("not a valid server path: /{}", p))); };
  auto segments = split(p, '/');
  if (segments.size() > 3) return refuse();
  for (auto s : segments)
    if (!valid_segment(s)) return refuse();
  return fmt::format("/{}", p);
}

FResult<std::pair<std::string, std::string>> split_base_url(std::string_view input) {
  auto t = trim_white(input);
  std::optional<std::string_view> scheme;
  std::string_view rest = t;
  if (auto at = t.find("://"); at != std::string_view::npos) {
    scheme = t.substr(0, at);
    rest = t.substr(at + 3);
  }
  // Checked on the whole rest before it is split, so a query, fragment, user name or backslash is
  // reported against the full address.
  if (rest.find_first_of("#?@\\") != std::string_view::npos)
    return fail_with(bad(fmt::format("not a valid server address: {}", t)));
  auto slash = rest.find('/');
  auto host_part = rest.substr(0, slash);
  auto path_part = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  auto host = TRY(normalize_host(scheme ? fmt::format("{}://{}", *scheme, host_part) : std::string(host_part)));
  auto path = TRY(normalize_base_path(path_part));
  return std::pair{std::move(host), std::move(path)};
}

FResult<std::string> normalize_org(std::string_view input) {
  auto t = strip_trailing_slashes(trim_white(input));
  auto refuse = [&] { return fail_with(bad(fmt::format("not a valid Azure DevOps organization: {}", t))); };
  std::string_view rest = t;
  if (auto at = t.find("://"); at != std::string_view::npos) {
    if (ascii_lower(t.substr(0, at)) != "https") return refuse();
    rest = t.substr(at + 3);
  }
  // Clone addresses can carry a user name before the host; everything up to the last "@" is
  // dropped.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  auto lower = ascii_lower(rest);
  std::string legacy = "." + std::string(hosts::kAzureLegacyDomain);
  std::string org;
  std::string cloud = std::string(hosts::kAzure) + "/";
  if (lower.size() > 13 && lower.starts_with(cloud)) {
    auto after = std::string_view(lower).substr(cloud.size());
    org = std::string(after.substr(0, after.find('/')));
  } else if (auto slash = lower.find('/'); slash != std::string::npos) {
    auto head = std::string_view(lower).substr(0, slash);
    // A slash after some other host means a server address, which must not pass for an
    // organisation.
    if (!(head.size() > 16 && head.ends_with(legacy))) return refuse();
    // "contoso.visualstudio.com" has 24 characters; without the 17 of the suffix, "contoso"
    // remains.
    org = std::string(head.substr(0, head.size() - legacy.size()));
  } else if (lower.size() >= 17 && lower.ends_with(legacy)) {
    org = lower.substr(0, lower.size() - legacy.size());
  } else {
    // Other text without a slash is taken as the name itself; a host name typed alone then fails
    // below on its dot.
    org = lower;
  }
  if (org.empty() || org.size() > 50 || org.front() == '-' || org.back() == '-') return refuse();
  for (char c : org)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return refuse();
  return org;
}

// Order matters here: the cloud hosts are recognised first, then a bare word is taken as an
// organisation, and only what is left is read as a server with a collection. So "contoso" is a
// cloud organisation, and "tfs.example.com/tfs/Main" a server with the path "/tfs/Main".
FResult<AzureTarget> azure_target(std::string_view input) {
  auto t = trim_white(input);
  auto after_scheme = t.find("://") == std::string_view::npos ? t : t.substr(t.find("://") + 3);
  auto authority = after_scheme.substr(0, after_scheme.find_first_of("#/?"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  auto auth_lower = ascii_lower(authority);
  if (auth_lower == hosts::kAzure || ends_with_legacy_azure(auth_lower)) return AzureCloud{TRY(normalize_org(t))};
  if (t.find("://") == std::string_view::npos && t.find('/') == std::string_view::npos)
    return AzureCloud{TRY(normalize_org(t))};
  auto trimmed = strip_trailing_slashes(t);
  std::string scheme = "https";
  std::string_view rest = trimmed;
  if (auto at = trimmed.find("://"); at != std::string_view::npos) {
    scheme = ascii_lower(trimmed.substr(0, at));
    rest = trimmed.substr(at + 3);
  }
  auto hint = [] { return fail_with(bad(std::string(kCollectionHint))); };
  if (rest.find_first_of("#?@\\") != std::string_view::npos || rest.find('/') == std::string_view::npos) return hint();
  auto slash = rest.find('/');
  auto host_part = rest.substr(0, slash);
  auto path = rest.substr(slash + 1);
  auto host = normalize_host(fmt::format("{}://{}", scheme, host_part));
  if (!host) {
    if (scheme == "http") return fail_with(bad("Azure DevOps Server must be reached over https"));
    return std::unexpected(host.error());
  }
  // The first test saw the host as typed. One with ":443" passed it and is recognised only now
  // that normalize_host has dropped the port.
  if (*host == hosts::kAzure || ends_with_legacy_azure(*host)) return hint();
  auto segments = split(path, '/');
  std::string_view raw;
  bool tfs = false;
  // "tfs" is matched in any letter case but written in lower case below. Two segments with another
  // first one are refused, as are three or more.
  if (segments.size() == 2 && ascii_lower(segments[0]) == "tfs") {
    raw = segments[1];
    tfs = true;
  } else if (segments.size() == 1) {
    raw = segments[0];
  } else {
    return hint();
  }
  // The name is decoded before the checks so that they see an escaped slash or control character
  // for what it is; azure_segment then encodes it afresh instead of keeping the typed spelling.
  auto name = model::pct_decode(raw);
  auto refuse_name = [] { return fail_with(bad(std::string(kCollectionName))); };
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return refuse_name();
  // Bytes above 0x7F are refused whether char is signed or not: they are either negative and below
  // 0x20, or above 0x7E.
  for (char c : name)
    if (c < 0x20 || c > 0x7E || c == '/' || c == '\\' || c == '%') return refuse_name();
  auto encoded = model::azure_segment(name);
  // valid_segment applies its limit of 64 again, now to the encoded form: 50 characters of which 8
  // are escaped come to 42 + 8 * 3 = 66 and are refused.
  auto base = normalize_base_path(tfs ? fmt::format("/tfs/{}", encoded) : fmt::format("/{}", encoded));
  if (!base) return refuse_name();
  return AzureServer{*host, *base, encoded};
}

std::optional<std::string> path_prefix(ForgeKind kind, const std::optional<std::string>& org) {
  if (kind != ForgeKind::Azure) return std::nullopt;
  // The closing slash keeps "/contoso/" from also covering "/contoso2/".
  if (org) return fmt::format("/{}/", *org);
  // The length is given because the text holds a NUL byte; without it the string would end there
  // and be "/", with which every absolute path begins.
  return std::string("/\0/", 3);
}

bool valid_auth_user(std::string_view text) {
  if (text.empty() || text.size() > 254) return false;
  auto at = text.find('@');
  // Exactly one "@", with text on both sides.
  if (at == std::string_view::npos || at == 0 || at == text.size() - 1 || text.find('@', at + 1) != text.npos)
    return false;
  // In HTTP Basic credentials the first colon ends the user name, so one in the address would move
  // the rest of it into the password.
  if (text.find(':') != std::string_view::npos || kivo::text::has_white(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return false;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace kivo::forge::accounts
