#pragma once
// One fuzz input through the URL parser every address of the application goes through
// (browser, web apps, code hosts). An input holding a line feed is "BASE\nINPUT": the part
// before it is read first and the rest against it, the way a page's links are. A URL that
// was read must print to a text that reads back as the very same URL, or two places that
// store and compare addresses would disagree about one.
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace kivo::fuzz {

inline std::optional<std::string> url_again(const url::Url& u) {
  const std::string href = u.href();
  auto again = url::parse(href);
  if (!again) return "a printed URL that does not read back: " + href;
  if (again->href() != href) return "a printed URL that reads back otherwise: " + href + " -> " + again->href();
  return std::nullopt;
}

inline std::optional<std::string> url_input(std::string_view data) {
  std::optional<url::Url> base;
  auto lf = data.find('\n');
  if (lf != std::string_view::npos) {
    if (auto b = url::parse(data.substr(0, lf))) {
      if (auto fault = url_again(*b)) return fault;
      base = std::move(*b);
    }
    data.remove_prefix(lf + 1);
  }
  auto u = url::parse(data, base ? &*base : nullptr);
  if (u) {
    if (auto fault = url_again(*u)) return fault;
    (void)u->origin();
    (void)u->host_port();
  }
  (void)url::normalize(data);
  (void)url::domain_to_ascii(data);
  (void)url::percent_decode(data);
  (void)url::form_urlencode(data);
  return std::nullopt;
}

}  // namespace kivo::fuzz
