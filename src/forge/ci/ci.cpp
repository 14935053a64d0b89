#include "forge/ci/ci.hpp"

#include <algorithm>

#include "forge/accounts/host.hpp"
#include "platform/glib.hpp"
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

}  // namespace

model::MergeReason reason(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}

std::pair<std::optional<std::string>, std::optional<std::string>> details_url(std::string_view host,
                                                                              const std::optional<std::string>& link) {
  if (!link) return {};
  auto trimmed = text::trim_unicode(*link);
  if (trimmed.empty()) return {};
  auto url = kivo::url::parse(trimmed);
  if (!url) return {};
  auto base = kivo::url::parse(accounts::web_base(host));
  if (!base) return {};
  if (url->origin() == base->origin() && !url->has_credentials() && (url->scheme == "http" || url->scheme == "https"))
    return {url->href(), std::nullopt};
  auto name = url->hostname();
  if (name.empty()) return {};
  return {std::nullopt, name};
}

void sort_checks(std::vector<model::Check>& checks) {
  if (checks.size() < 2) return;
  std::vector<std::pair<int, std::string>> keys;
  std::vector<std::size_t> order(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    order[i] = i;
    keys.emplace_back(rank(checks[i].state), glib::utf8_down(checks[i].name).value_or(checks[i].name));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<model::Check> sorted;
  sorted.reserve(checks.size());
  for (auto i : order) sorted.push_back(std::move(checks[i]));
  checks = std::move(sorted);
}

}  // namespace kivo::forge::ci
