#include "forge/review/review.hpp"

#include <algorithm>
#include <string>

#include "platform/text.hpp"

namespace kivo::forge::review {

namespace {

// A signed decimal field: an optional sign and digits only.
std::optional<std::int64_t> field(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Milliseconds since the epoch of a civil time and its zone's offset in seconds; none before it.
std::optional<std::uint64_t> epoch_ms(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                      std::int64_t minute, std::int64_t second, std::int64_t ms, std::int64_t offset) {
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - 400 * era;
  std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = 146097 * era + doe - 719468;
  std::int64_t total = (days * 86400 + hour * 3600 + minute * 60 + second - offset) * 1000 + ms;
  if (total < 0) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

}  // namespace

std::optional<std::uint64_t> rfc3339_ms(std::string_view t) {
  // The form hosts send nearly always, "YYYY-MM-DDTHH:MM:SSZ" with digits only, read straight;
  // any other text takes the general reading below, which gives the same for this form.
  if (t.size() == 20 && t[19] == 'Z' && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':') {
    auto digit = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(t[i]) - '0'); };
    bool digits = true;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) digits = digits && digit(i) <= 9;
    if (digits) {
      auto two = [&](std::size_t i) { return static_cast<std::int64_t>(digit(i) * 10 + digit(i + 1)); };
      return epoch_ms(two(0) * 100 + two(2), two(5), two(8), two(11), two(14), two(17), 0, 0);
    }
  }
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T') return std::nullopt;
  auto year = field(t.substr(0, 4));
  auto month = field(t.substr(5, 2));
  auto day = field(t.substr(8, 2));
  auto hour = field(t.substr(11, 2));
  auto minute = field(t.substr(14, 2));
  auto second = field(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::size_t at = 19;
  std::int64_t ms = 0;
  if (t[at] == '.') {
    ++at;
    std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    std::string digits(t.substr(start, std::min<std::size_t>(at - start, 3)));
    while (digits.size() < 3) digits += '0';
    ms = std::stoll(digits);
  }
  auto zone = t.substr(at);
  std::int64_t offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6) {
    auto oh = field(zone.substr(1, 2));
    auto om = field(zone.substr(4, 2));
    if (!oh || !om) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return epoch_ms(*year, *month, *day, *hour, *minute, *second, ms, offset);
}

bool valid_node_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '=' ||
              c == '+' || c == '/' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string norm_body(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    out += body[i];
  }
  return std::string(text::trim_unicode(out));
}

}  // namespace kivo::forge::review
