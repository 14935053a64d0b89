#pragma once
// One fuzz input through what the code hosts' request path reads from an answer's headers:
// the next page of a list ("link" rel=next, "x-next-page"), the rate limit's retry-at and
// the error an unsuccessful answer becomes. The input is the answer's head as a host sends
// it: a status line ("HTTP/1.1 403"), then "name: value" lines; a blank line starts the
// body. Whatever the head, the next page named must be an address the list walk can ask
// for, and a rate limit never asks to retry before now.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forge/http/error.hpp"
#include "forge/http/http.hpp"
#include "platform/url/url.hpp"

namespace kivo::fuzz {

inline constexpr const char* kFuzzPageUrl = "https://forge.example/api/v4/projects/1/merge_requests?page=2&per_page=100";
inline constexpr std::uint64_t kFuzzNow = 1'800'000'000;

inline std::optional<std::string> http_headers_input(std::string_view data) {
  forge::http::Response r;
  std::string_view rest = data;
  bool first = true;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    auto line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    if (first && line.starts_with("HTTP/")) {
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        unsigned s = 0;
        auto digits = line.substr(sp + 1, 3);
        std::from_chars(digits.data(), digits.data() + digits.size(), s);
        r.status = static_cast<std::uint16_t>(s);
      }
      first = false;
      continue;
    }
    first = false;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    auto value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    r.headers.emplace_back(std::move(name), std::string(value));
  }
  r.text = std::string(rest);

  if (auto next = forge::http::link_next(r)) {
    auto link = r.header("link");
    if (!link || link->find(*next) == std::string::npos) return "a next page that is not in the link header: " + *next;
  }
  if (auto next = forge::http::x_next_page(r, kFuzzPageUrl)) {
    auto u = url::parse(*next);
    if (!u) return "a next page that is no URL: " + *next;
    if (u->origin() != "https://forge.example") return "a next page on another origin: " + *next;
  }
  if (auto at = forge::http::rate_reset(r.status, r.headers, kFuzzNow)) {
    auto reset = r.header("x-ratelimit-reset") ? r.header("x-ratelimit-reset") : r.header("ratelimit-reset");
    if (!reset && *at < kFuzzNow) return "a retry-at before now: " + std::to_string(*at);
  }
  auto e = forge::http::status_error(r.status, r.headers, r.text, kFuzzNow);
  if (e.text.size() > 300 + 8) return "an error text past its cap: " + std::to_string(e.text.size());
  return std::nullopt;
}

}  // namespace kivo::fuzz
