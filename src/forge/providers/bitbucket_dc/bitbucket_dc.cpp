#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"

#include <charconv>
#include <chrono>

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

bool valid_key(std::string_view key) {
  if (key.starts_with('~')) key.remove_prefix(1);
  return key_chars(key);
}

}  // namespace

const Json* at(const Json& v, std::string_view pointer) { return bitbucket::at(v, pointer); }
std::string str(const Json& v, std::string_view pointer) { return bitbucket::str(v, pointer); }
std::optional<std::string> opt_str(const Json& v, std::string_view pointer) { return bitbucket::opt_str(v, pointer); }
std::optional<std::uint64_t> opt_num(const Json& v, std::string_view pointer) { return bitbucket::opt_num(v, pointer); }

std::string enc(std::string_view text) { return bitbucket::enc(text); }

bool valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 128 || slug == "." || slug == "..") return false;
  for (char c : slug)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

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

std::string ms_text(std::int64_t ms) {
  using namespace std::chrono;
  auto days = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(ms)));
  year_month_day ymd{days};
  if (!ymd.ok() || int(ymd.year()) < 0 || int(ymd.year()) > 9999) return "";
  auto rest = milliseconds(ms) - duration_cast<milliseconds>(days.time_since_epoch());
  auto h = duration_cast<hours>(rest).count();
  auto m = duration_cast<minutes>(rest).count() % 60;
  auto s = duration_cast<seconds>(rest).count() % 60;
  auto f = rest.count() % 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), h, m, s, f);
}

}  // namespace

std::string ms_time(const Json& v, std::string_view pointer) {
  auto p = at(v, pointer);
  if (!p || !p->is_number_integer()) return "";
  if (p->is_number_unsigned()) {
    auto u = p->get<std::uint64_t>();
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

FResult<Collected> BitbucketDc::paged(std::string_view url, std::uint32_t cap) const {
  Collected out;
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
  CollectedDocs out;
  if (cap == 0) {
    out.more = true;
    return out;
  }
  std::string next(url);
  for (std::uint32_t fetched = 1;; ++fetched) {
    auto answer = TRY(client->get(next, *auth));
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

}  // namespace kivo::forge::bitbucket_dc
