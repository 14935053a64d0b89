/*
 * Turns a session description into a container key, then hashes that key with the installation
 * secret to name a directory below "containers". container_for picks the key by session kind and
 * calls dir_of once at the end, so sessions with equal keys share a directory as long as base and
 * secret stay the same. The key shapes are spelled out twice, when built in container_for and when
 * checked in valid_container_key, so a new kind or digest length has to be changed in both.
 */
#include "browser/model/container.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/crypto/hash.hpp"
#include "platform/text.hpp"

namespace kivo::browser::model {
namespace {

bool id_chars(std::string_view s, std::size_t max) {
  if (s.empty() || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}
bool hex_of(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string_view key_kind(std::string_view key) { return key.substr(0, key.find(':')); }

// Trailing separators go first, so "/work/app/" and "/work/app" give one key. The 24 digits kept
// here are the length valid_container_key asks of a project key.
std::string project_key(std::string_view root) {
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.remove_suffix(1);
  return crypto::sha256_hex(fmt::format("kivo-browser-project {}", root)).substr(0, 24);
}

std::filesystem::path dir_of(const std::filesystem::path& base, std::string_view secret, std::string_view key) {
  // Changing the text hashed here or the 16 digits kept moves every container to a new, empty
  // directory.
  auto digest = crypto::sha256_hex(fmt::format("{} {}", secret, key)).substr(0, 16);
  return base / "containers" / fmt::format("{}-{}", key_kind(key), digest);
}

bool valid_container_key(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return false;
  auto kind = key.substr(0, colon);
  auto rest = key.substr(colon + 1);
  if (kind == "profile" || kind == "app") return id_chars(rest, 40);
  if (kind == "project") return hex_of(rest, 24);
  // Twenty digits are enough for the largest 64-bit number, 18446744073709551615.
  if (kind == "clean") return !rest.empty() && rest.size() <= 20 && std::all_of(rest.begin(), rest.end(), [](char c) {
                                return c >= '0' && c <= '9';
                              });
  if (kind == "window") {
    // Splitting at the last colon lets the window label hold colons itself: "a:b:0123abcd" is
    // label "a:b" and guest "0123abcd". A label of no characters is refused.
    auto last = rest.rfind(':');
    if (last == std::string_view::npos || last == 0) return false;
    return hex_of(rest.substr(last + 1), 8);
  }
  return false;
}

Result<Container> container_for(const SessionSpec& s, const ProfileFile& profiles, const StoreEnv& env,
                                const std::map<std::string, std::string>& guests, std::uint64_t seq) {
  Container c;
  c.ephemeral = !env.persistent;
  switch (s.kind) {
    case SessionSpec::Kind::Profile:
      if (!profiles.get(s.value)) return fail(fmt::format("no browser profile {}", s.value));
      c.key = "profile:" + s.value;
      break;
    case SessionSpec::Kind::Project:
      // Trimming only serves to refuse a blank value; the key is made from the value as given.
      if (text::trim_unicode(s.value).empty()) return fail("a project session needs a project");
      c.key = "project:" + project_key(s.value);
      break;
    case SessionSpec::Kind::Window: {
      auto it = guests.find(s.value);
      if (it == guests.end()) return fail(fmt::format("window {} has no guest session", s.value));
      c.key = fmt::format("window:{}:{}", s.value, it->second);
      c.temporary = true;
      break;
    }
    case SessionSpec::Kind::Clean:
      // `seq` must differ for each clean session, or two of them would share a key and a
      // directory.
      c.key = fmt::format("clean:{}", seq);
      c.ephemeral = true;
      c.temporary = true;
      break;
    case SessionSpec::Kind::App:
      if (!id_chars(s.value, 40)) return fail(fmt::format("invalid app id {}", s.value));
      c.key = "app:" + s.value;
      break;
  }
  c.dir = dir_of(env.base, env.secret, c.key);
  return c;
}

}  // namespace kivo::browser::model
