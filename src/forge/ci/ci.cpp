#include "forge/ci/ci.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "forge/accounts/host.hpp"
#include "platform/glib.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::ci {

namespace {

int rank(std::string_view state) {
  if (state == "failure") return 0;
  if (state == "pending") return 1;
  if (state == "cancelled") return 2;
  if (state == "neutral") return 3;
  if (state == "skipped") return 4;
  return 5;
}

// The host's words in a refusal body: "message" (else "error") as a text, or the texts of
// an array joined with "; "; nothing when there are none.
std::optional<std::string> refusal_message(std::string_view body) {
  auto j = kivo::json::parse_or_discarded(body);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("message");
  if (it == j.end()) it = j.find("error");
  if (it == j.end()) return std::nullopt;
  std::string text;
  if (it->is_string()) {
    text = it->get<std::string>();
  } else if (it->is_array()) {
    bool first = true;
    for (const auto& x : *it) {
      if (!x.is_string()) continue;
      if (!first) text += "; ";
      text += x.get<std::string>();
      first = false;
    }
  } else {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  if (text::char_count(text) > 300) text = std::string(text::first_chars(text, 300));
  return text;
}

// A link that starts with the origin itself and a "/", and holds only characters the URL
// standard leaves as they are, with no dot segment: its parsed form is the link itself, so
// it needs no parse. Anything else takes the full parse.
bool already_normal(std::string_view link, std::string_view origin) {
  if (link.size() <= origin.size() || !link.starts_with(origin) || link[origin.size()] != '/') return false;
  static constexpr auto kept = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (char c : std::string_view("-_~/?=&:+,;@!$()*.")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  auto rest = link.substr(origin.size());
  for (char c : rest)
    if (!kept[static_cast<unsigned char>(c)]) return false;
  for (auto seg : {"/./", "/../"})
    if (rest.find(seg) != std::string_view::npos) return false;
  auto path_end = rest.find('?');
  auto path = rest.substr(0, path_end);
  if (path.ends_with("/.") || path.ends_with("/..")) return false;
  return true;
}

// The host of an http(s) link whose host the URL standard would leave as it is: lower-case
// ASCII letters, digits and hyphens in dot-separated labels, the last one starting with a
// letter (so no IPv4 form), no punycode label (those are checked by the full parse), no port
// or user information. Such a link's hostname and origin are read off its text; anything else
// takes the full parse. A check list links to its CI site up to a hundred times.
struct PlainHost {
  std::string_view origin;
  std::string_view host;
};
std::optional<PlainHost> plain_host(std::string_view link) {
  std::size_t start = link.starts_with("https://") ? 8 : link.starts_with("http://") ? 7 : 0;
  if (start == 0) return std::nullopt;
  auto end = link.find_first_of("/?#", start);
  auto host = link.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (host.empty()) return std::nullopt;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      auto part = host.substr(label, i - label);
      if (part.empty() || part.starts_with("xn--")) return std::nullopt;
      if (i == host.size() && !(part[0] >= 'a' && part[0] <= 'z')) return std::nullopt;
      label = i + 1;
      continue;
    }
    char c = host[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return PlainHost{link.substr(0, start + host.size()), host};
}

}  // namespace

std::string gh_rollup(const std::optional<std::string>& state) {
  if (!state) return "none";
  if (*state == "SUCCESS") return "success";
  if (*state == "FAILURE" || *state == "ERROR") return "failure";
  if (*state == "PENDING" || *state == "EXPECTED") return "pending";
  return "none";
}

std::optional<ForgeError> merge_error(bool unauthorized_is_scope, std::uint16_t status, std::string_view body) {
  auto message = refusal_message(body);
  auto or_default = [&](std::string_view d) { return message ? *message : std::string(d); };
  if (status >= 500) return std::nullopt;
  switch (status) {
    case 400:
    case 422: return ForgeError::bad(or_default("The code host refused to merge"));
    case 401:
      if (!unauthorized_is_scope) return ForgeError::auth(or_default("The sign-in expired"));
      return ForgeError::scope(or_default("You don't have permission to merge"));
    case 403: return ForgeError::scope(or_default("You don't have permission to merge"));
    case 404: return ForgeError::not_found(or_default("Pull request not found"));
    case 405: return ForgeError::bad("not-mergeable: " + or_default("The code host refused to merge"));
    case 406: return ForgeError::bad("conflicts: " + or_default("The branch cannot be merged"));
    case 409: return ForgeError::stale("head-moved: " + or_default("The pull request changed since you reviewed it"));
    default: return ForgeError::bad(fmt::format("HTTP {}: {}", status, or_default("unexpected answer")));
  }
}

model::MergeReason reason(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}

std::pair<std::optional<std::string>, std::optional<std::string>> details_url(std::string_view host,
                                                                              const std::optional<std::string>& link) {
  if (!link) return {};
  auto trimmed = text::trim_unicode(*link);
  if (trimmed.empty()) return {};
  // A check list asks for one host a hundred times over: its origin is worked out once.
  thread_local std::string last_host;
  thread_local std::optional<std::string> last_origin;
  if (last_host != host || !last_origin) {
    auto base = kivo::url::parse(accounts::web_base(host));
    last_host = std::string(host);
    last_origin = base ? std::optional<std::string>(base->origin()) : std::nullopt;
  }
  if (!last_origin) return {};
  if (already_normal(trimmed, *last_origin)) return {std::string(trimmed), std::nullopt};
  if (auto plain = plain_host(trimmed); plain && plain->origin != *last_origin) return {std::nullopt, std::string(plain->host)};
  auto url = kivo::url::parse(trimmed);
  if (!url) return {};
  if (url->origin() == *last_origin && !url->has_credentials() && (url->scheme == "http" || url->scheme == "https"))
    return {url->href(), std::nullopt};
  auto name = url->hostname();
  if (name.empty()) return {};
  return {std::nullopt, name};
}

std::string rollup(const std::vector<model::Check>& checks) {
  if (checks.empty()) return "none";
  bool pending = false;
  for (const auto& c : checks) {
    if (c.state == "failure") return "failure";
    pending = pending || c.state == "pending";
  }
  return pending ? "pending" : "success";
}

void sort_checks(std::vector<model::Check>& checks) {
  if (checks.size() < 2) return;
  std::vector<std::pair<int, std::string>> keys;
  keys.reserve(checks.size());
  std::vector<std::size_t> order(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    order[i] = i;
    const auto& name = checks[i].name;
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string low;
    if (ascii) {
      low = name;
      for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
      low = glib::utf8_down(name).value_or(name);
    }
    keys.emplace_back(rank(checks[i].state), std::move(low));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  // The order applied in place, one cycle of the permutation at a time: position j takes
  // the check that stood at order[j].
  std::vector<bool> placed(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (placed[i] || order[i] == i) continue;
    model::Check first = std::move(checks[i]);
    for (std::size_t j = i;;) {
      placed[j] = true;
      std::size_t from = order[j];
      if (from == i) {
        checks[j] = std::move(first);
        break;
      }
      checks[j] = std::move(checks[from]);
      j = from;
    }
  }
}

}  // namespace kivo::forge::ci
