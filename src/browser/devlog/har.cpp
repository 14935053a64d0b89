// The tab's logs for agents: the console query and the network log as a HAR 1.2 document.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "browser/devlog/devlog.hpp"
#include "platform/glib.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace kivo::browser::devlog {
namespace {

// A size as HAR writes it, a signed number: a page's absurd figure past the largest one is
// written as that, never wrapped round to a negative (which would read as "no size").
std::int64_t har_size(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                  : static_cast<std::int64_t>(n);
}

constexpr std::size_t kDefaultLines = 100;
constexpr std::size_t kMaxLines = 1000;  // one answer an agent can still read

}  // namespace

// Full lower case for the letters that have one here: ASCII, Latin-1, Greek and Cyrillic.
std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The start of the character is kept so that one without a lower case here is copied as its
    // own input bytes instead of being encoded again.
    auto start = i;
    char32_t c = text::next_char(s, i);
    char32_t l = c;
    // Capital and small letter lie a fixed distance apart in each range: 32 in most, 80 for U+0400
    // to U+040F, so U+0401 becomes U+0451. The two code points left out, U+00D7 (the
    // multiplication sign) and U+03A2 (unassigned), sit among capitals but have no small letter.
    if (c >= 'A' && c <= 'Z') l = c + 32;
    else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) l = c + 32;
    else if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) l = c + 32;
    else if (c >= 0x410 && c <= 0x42F) l = c + 32;
    else if (c >= 0x400 && c <= 0x40F) l = c + 80;
    if (l == c) {
      out.append(s.substr(start, i - start));
      continue;
    }
    if (l < 0x80) out.push_back(static_cast<char>(l));
    else if (l < 0x800) {
      // Two-byte UTF-8: U+0416 has become U+0436 by now and is written as D0 B6.
      out.push_back(static_cast<char>(0xC0 | (l >> 6)));
      out.push_back(static_cast<char>(0x80 | (l & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (l >> 12)));
      out.push_back(static_cast<char>(0x80 | ((l >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (l & 0x3F)));
    }
  }
  return out;
}

namespace {

// Milliseconds since the epoch as UTC text: 1500 gives 1970-01-01T00:00:01.500Z. A time the C
// library cannot break down gives an empty string.
std::string rfc3339(std::uint64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!gmtime_r(&secs, &tm)) return "";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, ms % 1000);
}

// Absent headers give an empty list, so the HAR field is there either way. A value that is no
// string is written as its JSON text, so the number 5 becomes "5".
Json header_list(const std::optional<Json>& map) {
  auto out = Json::array();
  if (!map || !map->is_object()) return out;
  for (const auto& [k, v] : map->items()) out.push_back({{"name", k}, {"value", v.is_string() ? v.get<std::string>() : v.dump()}});
  return out;
}

// `name` must be given in lower case, since only the stored key is lowered before the two are
// compared. A missing header and one whose value is no string both give "".
std::string header_of(const std::optional<Json>& map, std::string_view name) {
  if (!map || !map->is_object()) return "";
  for (const auto& [k, v] : map->items())
    if (text::ascii_lower(k) == name) return v.is_string() ? v.get<std::string>() : "";
  return "";
}

// The query as application/x-www-form-urlencoded pairs, in order.
Json query_list(const std::string& address) {
  auto out = Json::array();
  auto u = url::parse(address);
  if (!u || !u->query) return out;
  std::string_view q = *u->query;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto piece = q.substr(0, amp);
    // The rest shrinks with each round and is empty after the last piece, which ends the loop.
    // Empty pieces, as in "a=1&&b=2", are passed over.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    auto decode = [](std::string_view t) {
      std::string plus(t);
      // Plus signs turn into spaces before the escapes are decoded. The other way round, an
      // escaped plus would be lost: "a+b%2Bc" has to read "a b+c".
      std::replace(plus.begin(), plus.end(), '+', ' ');
      // Escapes may spell bytes that are not UTF-8; the document is text.
      return utf8::lossy(url::percent_decode(plus));
    };
    auto name = decode(piece.substr(0, eq));
    // The first '=' splits the pair, so "a=b=c" is the name a with the value "b=c". A piece
    // without one is a name with an empty value.
    auto value = eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1));
    out.push_back({{"name", name}, {"value", value}});
  }
  return out;
}

}  // namespace

// Lower case by the full Unicode tables: a pattern matches whatever the page's language.
std::string unicode_lower(std::string_view s) {
  // Plain ASCII needs no Unicode tables, so the common case takes the short way.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return text::ascii_lower(s);
  if (auto low = glib::utf8_down(s)) return std::move(*low);
  return fold(s);
}

// The result points into `ring`, so it is good only while those lines stay in it.
std::vector<const ConsoleLine*> console_query(const std::deque<ConsoleLine>& ring, const ConsoleQuery& q) {
  std::optional<std::vector<std::string>> levels;
  if (q.level) {
    std::vector<std::string> set;
    std::string_view rest = *q.level;
    while (true) {
      auto comma = rest.find(',');
      // " Error, ,Warn" gives "error" and "warn": each piece is trimmed and lowered, and blank
      // ones are dropped. Without a comma, substr takes the whole rest.
      auto piece = text::ascii_lower(text::trim_unicode(rest.substr(0, comma)));
      if (!piece.empty()) set.push_back(piece);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    // A lone "warn" in its spellings means warnings and worse, so errors come along. Next to
    // another level it stands for itself: "warn,info" adds no errors. The plural "errors" gets the
    // singular name added.
    if (set.size() == 1 && (set[0] == "warn" || set[0] == "warning" || set[0] == "warnings")) set = {"warn", "error"};
    else if (std::find(set.begin(), set.end(), "errors") != set.end()) set.push_back("error");
    levels = std::move(set);
  }
  std::optional<std::string> pattern;
  if (q.pattern) pattern = unicode_lower(*q.pattern);
  const ConsoleFilter filter{q.since, std::move(levels), std::move(pattern)};
  std::vector<const ConsoleLine*> out;
  for (const auto& line : ring)
    if (filter.passes(line)) out.push_back(&line);
  std::size_t n = !q.limit ? kDefaultLines : *q.limit == 0 ? 1 : std::min<std::uint64_t>(*q.limit, kMaxLines);
  // Lines are cut from the front, so the newest stay: 250 matches under the default limit lose
  // their first 150.
  if (out.size() > n) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(n));
  return out;
}

// Values that HAR requires but the log does not hold are filled in: -1 for an unknown size, empty
// arrays for cookies and pages. The entries are read, not changed, and no pointer may be null.
Json har(const std::vector<const NetEntry*>& entries, const std::string& version) {
  auto list = Json::array();
  for (const auto* e : entries) {
    // The body size here is that of the kept text, after redaction and cutting, so it can differ
    // from what the page sent.
    Json request = {{"method", e->method},
                    {"url", e->url},
                    {"httpVersion", "HTTP/1.1"},
                    {"cookies", Json::array()},
                    {"headers", header_list(e->req_headers)},
                    {"queryString", query_list(e->url)},
                    {"headersSize", -1},
                    {"bodySize", e->req_body ? static_cast<std::int64_t>(e->req_body->size()) : -1}};
    if (e->req_body) request["postData"] = {{"mimeType", header_of(e->req_headers, "content-type")}, {"text", *e->req_body}};
    Json content = {{"size", e->size ? har_size(*e->size) : -1}, {"mimeType", e->mime.value_or("")}};
    if (e->res_body) content["text"] = *e->res_body;
    std::string status_text = e->status_text.value_or("");
    // An entry with no status text shows its error there instead, so a reader of the HAR sees why
    // a request with status 0 came to nothing.
    if (!e->status_text && e->error && !e->error->empty()) status_text = *e->error;
    Json response = {{"status", e->status ? *e->status : 0},
                     {"statusText", status_text},
                     {"httpVersion", "HTTP/1.1"},
                     {"cookies", Json::array()},
                     {"headers", header_list(e->res_headers)},
                     {"content", std::move(content)},
                     {"redirectURL", header_of(e->res_headers, "location")},
                     {"headersSize", -1},
                     {"bodySize", e->size ? har_size(*e->size) : -1}};
    // The log has one duration per request, so all of it counts as waiting: 120 ms gives time 120
    // and wait 120. If unknown, time is 0 but wait is -1. The names with a leading underscore are
    // HAR's form for custom fields.
    Json entry = {{"startedDateTime", rfc3339(e->started)},
                  {"time", e->ms.value_or(0.0)},
                  {"request", std::move(request)},
                  {"response", std::move(response)},
                  {"cache", Json::object()},
                  {"timings", {{"send", 0}, {"receive", 0}, {"wait", e->ms ? *e->ms : -1.0}}},
                  {"_kind", e->kind},
                  {"_state", e->state}};
    if (e->kind != "xhr" && e->kind != "fetch") entry["comment"] = "timing only: kivo sees the bodies and headers of fetch / XHR";
    list.push_back(std::move(entry));
  }
  // The nested braces build an object, not an array, because each inner pair begins with a string:
  // the document has the single key "log".
  return {{"log",
           {{"version", "1.2"},
            {"creator", {{"name", "kivo"}, {"version", version}}},
            {"pages", Json::array()},
            {"entries", std::move(list)},
            {"comment",
             "kivo's kept network log of the tab: fetch / XHR with headers and bodies (first 8 KB, credentials "
             "redacted), other resources timing only"}}}};
}

}  // namespace kivo::browser::devlog
