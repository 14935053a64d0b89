/*
 * Holds the Data Center client's request helpers and the small readers shared by the mappings.
 * Names are checked before they enter an address: repo_url validates both halves of a project, and
 * pr_url builds on it. The paging functions follow the server's nextPageStart until the last page
 * or the caller's cap, and report through `more` that the cap cut the walk short. Times arrive as
 * epoch milliseconds and leave as fixed-width UTC text.
 */
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"

#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"
#include "platform/text.hpp"

namespace kivo::forge::bitbucket_dc {

namespace {

constexpr std::string_view kBadProject = "Bitbucket Data Center projects are PROJECT/repository";

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool key_chars(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// One leading "~" is accepted and not counted in the 128 characters; "~" alone fails, since
// nothing is left of it.
bool valid_key(std::string_view key) {
  if (key.starts_with('~')) key.remove_prefix(1);
  return key_chars(key);
}

}  // namespace

std::string str(const Json& v, std::string_view pointer) { return bitbucket::str(v, pointer); }
std::optional<std::string> opt_str(const Json& v, std::string_view pointer) { return bitbucket::opt_str(v, pointer); }
std::optional<std::uint64_t> opt_num(const Json& v, std::string_view pointer) { return bitbucket::opt_num(v, pointer); }


// Upper case is refused, so callers lower the slug first, as canonical_project does. "." and ".."
// are refused because they would act as path steps in an address.
bool valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 128 || slug == "." || slug == "..") return false;
  for (char c : slug)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// Changes the case before checking: "proj" and "My-Repo" give "PROJ/my-repo". One spelling per
// repository lets keys be compared as text.
std::optional<std::string> canonical_project(std::string_view key, std::string_view slug) {
  auto upper = ascii_upper(key);
  auto lower = kivo::text::ascii_lower(std::string(slug));
  if (!valid_key(upper) || !valid_slug(lower)) return std::nullopt;
  return upper + "/" + lower;
}

std::optional<std::string> repo_project(const Json& repo) {
  return canonical_project(str(repo, "/project/key"), str(repo, "/slug"));
}

model::User user_of(const Json& user) {
  model::User u;
  if (auto slug = opt_str(user, "/slug")) u.login = *slug;
  else if (auto name = opt_str(user, "/name")) u.login = *name;
  else u.login = "ghost";
  return u;
}

bool is_me(const Json& user, std::string_view login) {
  if (login.empty()) return false;
  auto low = kivo::text::ascii_lower(std::string(login));
  if (kivo::text::ascii_lower(str(user, "/slug")) == low) return true;
  return kivo::text::ascii_lower(str(user, "/name")) == low;
}

// Participants are searched before reviewers, and the first match wins. The result points into
// `pr`, so it is valid only while that value lives unchanged.
const Json* mine(const Json& pr, std::string_view login) {
  if (!pr.is_object()) return nullptr;
  for (auto list : {"participants", "reviewers"}) {
    auto it = pr.find(list);
    if (it == pr.end() || !it->is_array()) continue;
    for (const auto& e : *it)
      if (e.is_object() && e.contains("user") && is_me(e["user"], login)) return &e;
  }
  return nullptr;
}

namespace {

// A time in milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ", years 0 to 9999,
// else "". Written digit by digit (the days counted into a civil date by whole-number
// arithmetic): a look-up formats two of these for every comment of a thousand conversations.
std::string ms_text(std::int64_t ms) {
  constexpr std::int64_t kDayMs = 86'400'000;
  std::int64_t days = ms / kDayMs;
  std::int64_t rest = ms % kDayMs;
  // Division rounds toward zero, so a time before 1970 needs a step back: -1 ms becomes day -1
  // with 86,399,999 ms, which prints as 1969-12-31T23:59:59.999Z.
  if (rest < 0) rest += kDayMs, days -= 1;
  // Days since 1970-01-01 to year, month and day (proleptic Gregorian calendar).
  std::int64_t z = days + 719'468;
  std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  std::int64_t doe = z - era * 146'097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // The year field has four digits; put would drop further ones and could not write a sign.
  if (year < 0 || year > 9999) return "";
  char out[24];
  auto put = [&](int at, std::int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) out[at + i] = static_cast<char>('0' + v % 10);
  };
  put(0, year, 4);
  out[4] = '-';
  put(5, month, 2);
  out[7] = '-';
  put(8, day, 2);
  out[10] = 'T';
  put(11, rest / 3'600'000, 2);
  out[13] = ':';
  put(14, rest / 60'000 % 60, 2);
  out[16] = ':';
  put(17, rest / 1000 % 60, 2);
  out[19] = '.';
  put(20, rest % 1000, 3);
  out[23] = 'Z';
  // The buffer has no terminating zero, so its length must be passed.
  return std::string(out, sizeof out);
}

}  // namespace

std::string ms_time(const Json& v, std::string_view pointer) {
  auto p = at(v, pointer);
  if (!p || !p->is_number_integer()) return "";
  if (p->is_number_unsigned()) {
    auto u = p->get<std::uint64_t>();
    // From 2^63 on, the number does not fit the signed type ms_text takes.
    if (u >= (std::uint64_t{1} << 63)) return "";
    return ms_text(static_cast<std::int64_t>(u));
  }
  return ms_text(p->get<std::int64_t>());
}

std::string ms_time(kivo::json::Value v) {
  if (!v.is_number()) return "";
  // A whole number only, as the JSON library reads one: no fraction, no exponent.
  auto t = v.raw();
  if (t.find_first_of(".eE") != std::string_view::npos) return "";
  std::int64_t ms = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), ms);
  // The whole text must be consumed; a number too large for 64 bits fails here as well.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return "";
  return ms_text(ms);
}

FResult<std::string> BitbucketDc::api() const { return accounts::dc_api_base(host, base_path); }

bool BitbucketDc::has_feature(std::string_view word) const {
  if (!features) return false;
  for (const auto& f : *features)
    if (f == word) return true;
  return false;
}

// `url` must already hold a query, because further pages append "&start=". Each address is built
// from the original `url`, so start values do not pile up. A missing or non-boolean isLastPage
// ends the walk as if on the last page, with `more` false.
FResult<Collected> BitbucketDc::paged(std::string_view url, std::uint32_t cap) const {
  Collected out;
  // A cap of zero sends nothing and reports that there may be more.
  if (cap == 0) {
    out.more = true;
    return out;
  }
  std::string next(url);
  for (std::uint32_t fetched = 1;; ++fetched) {
    auto page = TRY(client->get_json(next, *auth));
    if (!page.is_object()) return out;
    if (auto values = page.find("values"); values != page.end() && values->is_array())
      for (auto& v : *values) out.values.push_back(std::move(v));
    auto last = page.find("isLastPage");
    if (last == page.end() || !last->is_boolean() || last->get<bool>()) return out;
    auto start = page.find("nextPageStart");
    if (start == page.end() || !start->is_number_unsigned()) return out;
    if (fetched >= cap) {
      out.more = true;
      return out;
    }
    next = fmt::format("{}&start={}", url, start->get<std::uint64_t>());
  }
}

FResult<CollectedDocs> BitbucketDc::paged_docs(std::string_view url, std::uint32_t cap) const {
  if (cap == 0) return CollectedDocs{{}, {}, true};
  return pages_from(TRY(client->get(url, *auth)), url, cap);
}

FResult<CollectedDocs> BitbucketDc::pages_from(http::Response first, std::string_view url, std::uint32_t cap) const {
  CollectedDocs out;
  std::string next(url);
  for (std::uint32_t fetched = 1;; ++fetched) {
    auto answer = fetched == 1 ? std::move(first) : TRY(client->get(next, *auth));
    // The page is stored before its values are taken, since those point into it.
    out.pages.push_back(TRY(std::move(answer).doc()));
    auto page = out.pages.back().root();
    if (!page.is_object()) return out;
    for (auto v : page["values"].elements()) out.values.push_back(v);
    auto last = page["isLastPage"];
    if (!last.is_bool() || last.is_true()) return out;
    auto start = page["nextPageStart"].count();
    if (!start) return out;
    if (fetched >= cap) {
      out.more = true;
      return out;
    }
    next = fmt::format("{}&start={}", url, *start);
  }
}

FResult<Json> BitbucketDc::write(std::string_view method, std::string_view url, const std::optional<Json>& body) const {
  return client->request_json(method, url, *auth, body);
}

// Splits at the first slash, so in "A/b/c" the slug would be "b/c", which valid_slug refuses. The
// case is not changed here: a slug with capitals fails instead of being lowered.
FResult<std::string> BitbucketDc::repo_url(const model::PrKey& key) const {
  auto slash = key.project.find('/');
  if (slash == std::string::npos) return fail_with(ForgeError::bad(std::string(kBadProject)));
  auto project = std::string_view(key.project).substr(0, slash);
  auto slug = std::string_view(key.project).substr(slash + 1);
  if (!valid_key(project) || !valid_slug(slug)) return fail_with(ForgeError::bad(std::string(kBadProject)));
  auto base = TRY(api());
  return fmt::format("{}/projects/{}/repos/{}", base, enc(project), enc(slug));
}

FResult<std::string> BitbucketDc::pr_url(const model::PrKey& key) const {
  auto repo = TRY(repo_url(key));
  return fmt::format("{}/pull-requests/{}", repo, key.number);
}

FResult<void> check_version(const std::optional<std::string>& version) {
  auto unreadable = [] { return fail_with(ForgeError::bad("could not read the Bitbucket Data Center version")); };
  if (!version) return unreadable();
  // With no "." the whole text is the major part. "8.9.1" gives 8 and passes, "7.21" is refused as
  // too old, and ".5" or "8-rc1" counts as unreadable.
  std::string_view major = std::string_view(*version).substr(0, version->find('.'));
  if (major.starts_with('+')) major.remove_prefix(1);
  if (major.empty()) return unreadable();
  std::uint64_t n = 0;
  for (char ch : major) {
    if (ch < '0' || ch > '9') return unreadable();
    auto d = static_cast<std::uint64_t>(ch - '0');
    // Tested before multiplying, so a long run of digits cannot wrap round to an accepted number.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return unreadable();
    n = n * 10 + d;
  }
  if (n <= 7)
    return fail_with(ForgeError::bad(fmt::format("Bitbucket Data Center {} is not supported; kivo needs 8.0 or later", *version)));
  return {};
}

}  // namespace kivo::forge::bitbucket_dc
