// A tab's network log: the page's requests merged from its start and end records.
#include <algorithm>
#include <cmath>
#include <limits>

#include "browser/devlog/devlog.hpp"
#include "platform/text.hpp"

namespace kivo::browser::devlog {
namespace {

// Used both when the page itself reports leaving and when a record from another document shows
// that it did.
constexpr const char* kLeft = "the page navigated away before it finished";

std::optional<std::string> str(const Json& m, const char* k) {
  auto it = m.find(k);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> num(const Json& m, const char* k) {
  auto it = m.find(k);
  if (it == m.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Whether the page says it went on to another document first; null, like absent, is "not given".
bool left(const Json& m) {
  auto it = m.find("left");
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> capped(const Json& m, const char* k, std::size_t n) {
  auto s = str(m, k);
  if (!s) return std::nullopt;
  return cap(*s, n);
}

// Negative and non-finite durations count as not given. A negative zero passes the test against 0,
// so the last line turns it into a plain 0.0.
std::optional<double> duration(const Json& m) {
  auto v = num(m, "ms");
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return *v == 0 ? 0.0 : *v;
}

std::optional<std::uint64_t> whole(std::optional<double> v) {
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  // As a double, the largest 64-bit number rounds up to 2^64, so this comparison catches every
  // value that does not fit. Converting such a value would be undefined. Below it the fraction is
  // dropped: 12.9 gives 12.
  if (*v >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*v);
}

// Status 0 is kept as no status. The narrowing relies on `readable` having refused anything above
// 65,535 before this runs.
std::optional<std::uint16_t> status_of(const Json& m) {
  auto v = num(m, "status");
  if (!v || *v <= 0) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::string> body(const Json& m, const char* k) {
  auto s = str(m, k);
  if (!s) return std::nullopt;
  // Redaction comes before the cut: JSON cut in the middle no longer parses, and its secret fields
  // could not be found by name.
  return cap(redact_body(*s), kMaxBody);
}

std::optional<Json> headers(const Json& m, const char* k) {
  auto it = m.find(k);
  if (it == m.end() || !it->is_object()) return std::nullopt;
  return clean_headers(*it);
}

// A message with a member of the wrong type is a page bug or a page lying: nothing of it is
// kept rather than a half-read entry. Absent and null members both mean "not given".
bool readable(const Json& m) {
  auto given = [&](const char* k) -> const Json* {
    auto it = m.find(k);
    return it == m.end() || it->is_null() ? nullptr : &*it;
  };
  // Just these two members are required; the others may be missing, but must have the right type
  // when given.
  for (const char* k : {"rid", "phase"})
    if (auto* v = given(k); !v || !v->is_string()) return false;
  for (const char* k : {"kind", "method", "url", "statusText", "error", "mime", "reqBody", "resBody", "page"})
    if (auto* v = given(k); v && !v->is_string()) return false;
  for (const char* k : {"started", "ms", "size"})
    if (auto* v = given(k); v && !v->is_number()) return false;
  for (const char* k : {"reqHeaders", "resHeaders"})
    if (auto* v = given(k); v && !v->is_object()) return false;
  if (auto* v = given("left"); v && !v->is_boolean()) return false;
  if (auto* v = given("status")) {
    // Unsigned is tested first because the library's integer test is true for unsigned numbers as
    // well, and a huge one read as signed could come out negative. Of the floats, 404.0 is
    // accepted and 404.5 refused.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() <= 65535;
    if (v->is_number_integer()) return v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 65535;
    if (!v->is_number_float()) return false;
    double d = v->get<double>();
    return d >= 0 && d <= 65535 && d == std::floor(d);
  }
  return true;
}

// The part of a request id before its first '-' stands for the document: "a1-7" gives "a1". An id
// without a '-' is its own key.
std::string doc_key(std::string_view rid) { return std::string(rid.substr(0, rid.find('-'))); }

std::string kind_of(const Json& m, const std::string& url) {
  static const std::array<std::string_view, 14> kinds = {"ws", "xhr", "css", "img", "link", "font", "fetch",
                                                         "video", "audio", "other", "script", "beacon", "iframe", "navigation"};
  auto k = str(m, "kind").value_or("other");
  if (k == "xmlhttprequest") k = "xhr";
  else if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) k = "other";
  // A link element can load many things; it counts as a stylesheet when its path ends in .css. The
  // query and fragment are cut off first and ASCII case is ignored, so "/site.CSS?v=2" is "css".
  if (k == "link") {
    auto path = url.substr(0, url.find_first_of("?#"));
    for (auto& c : path)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (path.ends_with(".css")) k = "css";
  }
  return k;
}

// Every field is assigned, with nothing where the message gives nothing. An end record therefore
// replaces whatever the start or a frames record had put there, the size included.
void end_fields(NetEntry& e, const Json& m) {
  e.status = status_of(m);
  auto st = capped(m, "statusText", 200);
  e.status_text = st && !st->empty() ? st : std::nullopt;
  e.error = capped(m, "error", 500);
  e.ms = duration(m);
  e.size = whole(num(m, "size"));
  e.mime = capped(m, "mime", 200);
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool status_matches(const NetEntry& e, std::string_view raw) {
  auto trimmed = text::trim(raw);
  if (trimmed.empty()) return false;
  std::string expr = lowered(trimmed);
  // No status counts as 0, so "0" finds the entries without one, and "ok" accepts a finished entry
  // that has none.
  unsigned s = e.status.value_or(0);
  if (expr == "ok") return e.state == "done" && s < 400;
  if (expr == "error" || expr == "errors" || expr == "failed") return e.state == "failed" || s > 399;
  if (expr == "pending" || expr == "canceled") return e.state == expr;
  // "4xx" compares the hundreds: 404 / 100 is 4.
  if (expr.size() == 3 && expr[1] == 'x' && expr[2] == 'x' && expr[0] >= '0' && expr[0] <= '9')
    return s / 100 == static_cast<unsigned>(expr[0] - '0');
  std::string_view d = expr;
  if (!d.empty() && d[0] == '+') d.remove_prefix(1);
  if (d.empty()) return false;
  // Leading zeros are digits like any other ("0404" is 404); the value stops at 65,535.
  unsigned v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so `v` stays far below overflow however long the text is.
    if (v > 65535) return false;
  }
  return v == s;
}

}  // namespace

// A "start" opens a pending entry, "frames" refreshes one that is still pending, and "end"
// completes it. Any other phase, and an end whose start is not in the log, becomes an entry of its
// own. Unreadable messages change nothing.
void NetLog::record(const Json& m, std::uint64_t now) {
  if (!m.is_object() || !readable(m)) return;
  auto rid_text = str(m, "rid");
  auto phase = str(m, "phase");
  if (!rid_text || !phase) return;
  // Cut before any comparison, so that the stored id and the one looked for are shortened alike.
  const auto rid = cap(*rid_text, 64);
  const auto url = cap(redact_url(str(m, "url").value_or("")), kMaxUrl);
  auto pending_of = [&]() -> NetEntry* {
    // Newest first: if a page uses an id twice, the later pending request gets the end.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->rid == rid && it->state == "pending") return &*it;
    return nullptr;
  };
  if (*phase == "end") {
    if (auto* e = pending_of()) {
      end_fields(*e, m);
      // An answer with a status is "done" even at 404 or 500, as long as no error came with it.
      // `status_matches` finds those under "error" by their number.
      e->state = !e->error && e->status ? "done" : "failed";
      // A failure without a status, on a page that says it left, is the navigation's doing: it
      // becomes "canceled" and the page's own error text gives way to the fixed one.
      if (e->state == "failed" && !e->status && left(m)) {
        e->state = "canceled";
        e->error = kLeft;
      }
      // Only the response side is filled in. The address, method, request headers and start time
      // stay as the start record gave them.
      e->res_headers = headers(m, "resHeaders");
      e->res_body = body(m, "resBody");
      return;
    }
  } else if (*phase == "frames") {
    if (auto* e = pending_of()) {
      e->res_body = body(m, "resBody");
      e->size = whole(num(m, "size"));
    }
    // Frames for a request that is not pending are dropped; they must not go on and create an
    // entry.
    return;
  }
  if (url.empty()) return;
  const auto doc = doc_key(rid);
  // A record from a new document shows that the earlier one is gone, so its open requests can no
  // longer finish. With "b-1" arriving, a pending "a-3" is canceled and a pending "b-0" stays.
  for (auto& e : entries) {
    if (e.state == "pending" && doc_key(e.rid) != doc) {
      e.state = "canceled";
      e.error = kLeft;
    }
  }
  NetEntry e;
  e.rid = rid;
  // Ids begin at 1 and rise with each entry. `clear` leaves the counter alone, so a `since` taken
  // before it still selects just newer entries.
  e.id = ++last_id;
  e.url = url;
  end_fields(e, m);
  if (*phase == "start") e.state = "pending";
  else if (e.error || (*phase == "res" && e.status && *e.status >= 400)) e.state = "failed";
  else e.state = "done";
  e.kind = kind_of(m, url);
  // Cut like every logged text: a cut method ends with the cut mark.
  auto method = cap(str(m, "method").value_or("GET"), 16);
  e.method = lowered(method);
  for (auto& c : e.method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto started = num(m, "started");
  // A missing, zero, negative or non-finite start time becomes the time of arrival, which gives
  // `pending` an age to work with.
  e.started = started && std::isfinite(*started) && *started > 0 ? whole(started).value_or(now) : now;
  if (auto p = str(m, "page")) e.page = cap(redact_url(*p), kMaxUrl);
  e.req_headers = headers(m, "reqHeaders");
  e.res_headers = headers(m, "resHeaders");
  e.req_body = body(m, "reqBody");
  e.res_body = body(m, "resBody");
  entries.push_back(std::move(e));
  // The oldest entries go first, pending ones too, and are counted. An end arriving for one of
  // them later is logged as a new entry if it carries an address.
  while (entries.size() > kMaxEntries) {
    entries.pop_front();
    ++dropped;
  }
}

// An entry must pass every filter given. The pointers lead into `entries`, so use them before the
// log is changed again.
std::vector<const NetEntry*> NetLog::query(const NetQuery& q) const {
  std::vector<const NetEntry*> out;
  for (const auto& e : entries) {
    if (q.since && e.id <= *q.since) continue;
    if (q.url && unicode_lower(e.url).find(unicode_lower(*q.url)) == std::string::npos) continue;
    if (q.method && lowered(e.method) != lowered(*q.method)) continue;
    if (q.kind) {
      bool any = false;
      std::string_view k = *q.kind;
      std::size_t start = 0;
      for (;;) {
        auto comma = k.find(',', start);
        auto piece = k.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        piece = text::trim(piece);
        // "api" is a short name for xhr and fetch together. Kinds are compared exactly, without
        // folding case.
        if (piece == e.kind || (piece == "api" && (e.kind == "xhr" || e.kind == "fetch"))) any = true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      if (!any) continue;
    }
    if (q.status && !status_matches(e, *q.status)) continue;
    out.push_back(&e);
  }
  // A limit of 0 becomes 1 and 9,999 becomes 500; with none given it is 50. The oldest matches are
  // cut, and the order stays oldest first.
  std::uint64_t limit = q.limit ? std::clamp<std::uint64_t>(*q.limit, 1, kMaxEntries) : 50;
  if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
  return out;
}

const NetEntry* NetLog::get(std::uint64_t id) const {
  for (const auto& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

std::size_t NetLog::pending(std::uint64_t now) const {
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const NetEntry& e) {
    if (e.state != "pending" || (e.kind != "xhr" && e.kind != "fetch")) return false;
    // A start time ahead of `now` gives age 0, since the unsigned subtraction would wrap to a huge
    // age. At exactly 30,000 ms the request stops counting.
    std::uint64_t age = now > e.started ? now - e.started : 0;
    return age < kInFlightMs;
  }));
}

// Hands out the oldest finished entry after `since` that was not handed out before, so repeated
// waits get different requests. An empty `url_part` matches every address. The result points into
// the log; null means nothing has finished yet.
const NetEntry* NetLog::take_finished(std::uint64_t since, std::string_view url_part) {
  auto part = unicode_lower(url_part);
  for (const auto& e : entries) {
    if (e.id <= since || e.state == "pending") continue;
    if (std::find(taken.begin(), taken.end(), e.id) != taken.end()) continue;
    if (unicode_lower(e.url).find(part) == std::string::npos) continue;
    taken.push_back(e.id);
    // Only the latest ids are remembered; an older one is held back by `since` alone.
    if (taken.size() > kMaxTaken) taken.pop_front();
    return &e;
  }
  return nullptr;
}

Json NetEntry::json() const {
  Json j = {{"id", id}, {"kind", kind}, {"method", method}, {"url", url}, {"state", state}, {"started", started}};
  if (status) j["status"] = *status;
  if (status_text) j["statusText"] = *status_text;
  if (error) j["error"] = *error;
  if (ms) j["ms"] = *ms;
  if (size) j["size"] = *size;
  if (mime) j["mime"] = *mime;
  if (page) j["page"] = *page;
  if (req_headers) j["reqHeaders"] = *req_headers;
  if (req_body) j["reqBody"] = *req_body;
  if (res_headers) j["resHeaders"] = *res_headers;
  if (res_body) j["resBody"] = *res_body;
  return j;
}

Json summary(const NetEntry& e) {
  Json j = e.json();
  // Erasing a key that is not there does nothing, so no test is needed. The "bodies" flag below
  // tells the reader that the full entry holds more.
  for (const char* k : {"reqHeaders", "reqBody", "resHeaders", "resBody", "page"}) j.erase(k);
  if (e.req_body || e.res_body) j["bodies"] = true;
  return j;
}

}  // namespace kivo::browser::devlog
