#pragma once
// URLs read and written the way browsers do (the WHATWG URL rules): the parser the browser,
// web apps, voice and the code hosts share, so that an address compares, shows and stores
// the same everywhere. International domain names go through libidn2 (UTS #46, not
// transitional), with GLib's converter for the labels IDNA2008 alone refuses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<std::string> host;  // serialised: domain, IPv4, "[IPv6]", opaque, or empty
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  bool opaque_path = false;  // "mailto:x", "data:…": one path text instead of segments
  std::vector<std::string> path;  // segments; with opaque_path the single text
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;  // http, https, ws, wss, ftp, file
  std::string href() const;  // the serialisation
  std::string href_without_fragment() const;
  std::string origin() const;  // "null" for an opaque origin
  std::string protocol() const;  // "https:"
  std::string hostname() const;  // host without port ("" when none)
  std::string host_port() const;  // host with ":port" when one is set
  std::string port_text() const;  // "" or the number
  std::string pathname() const;
  std::string search() const;  // "" or "?…"
  std::string hash() const;  // "" or "#…"
  bool has_credentials() const { return !username.empty() || !password.empty(); }
};

// The default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` on its own, or against `base` for a relative reference. The failure text
// names the fault alone, in lower case ("invalid port number", "empty host", "invalid domain
// character", "relative URL without a base" …), shown as it stands or after a caller's words.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Parses and answers the serialisation, or none.
std::optional<std::string> normalize(std::string_view input);

// The host of a domain text in its ASCII form (IDNA), lower case; none when refused.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// application/x-www-form-urlencoded bytes of one text: letters, digits, "*-._" stay, a
// space becomes "+", every other byte "%XX" in upper case.
std::string form_urlencode(std::string_view text);

// Percent-decoding of bytes ("%zz" stays as it is).
std::string percent_decode(std::string_view text);

// Whether `address` reads as a URI: an absolute one (a scheme and what may follow it) or a
// reference from the root ("/…"). A stray "%" passes, since URL serialisations keep one; a
// control character, a port out of range or a broken IP literal does not.
bool parses_as_uri(std::string_view address);

}  // namespace kivo::url
