// Addresses, the REST version and the request path of the Azure DevOps client.
#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/azure_version.hpp"
#include "forge/providers/azure/azure.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::forge::azure {

namespace {

// One wording serves several shapes of refusal: a body that opens with markup, a redirect, and a
// 203 status on a conditional read all end as an auth error with this text.
const char* kRefused = "the token was refused; it may have expired";
const char* kNoOrg = "this account has no Azure DevOps organization";
const char* kOtherOrg = "this pull request belongs to another organization";

// Accepts 1 to 50 letters, digits and hyphens with no hyphen at either end: "a-b" passes, "-ab"
// and "a_b" do not. The loop variable is unsigned char because std::isalnum is undefined for
// negative values.
bool org_name(std::string_view s) {
  if (s.empty() || s.size() > 50 || s.front() == '-' || s.back() == '-') return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-')) return false;
  return true;
}

// The address carries kVersionMark in place of a version, and Azure::url swaps the real one in
// later. The separator depends on what is already there: ".../x" gains "?api-version=", while
// ".../x?a=1" gains "&api-version=".
std::string marked(std::string_view address) {
  return std::string(address) + (address.find('?') == std::string_view::npos ? "?" : "&") + "api-version=" +
         kVersionMark;
}

}  // namespace

// A function-local static is built on first use by exactly one thread, so every caller gets the
// same, fully constructed lock whatever the order of static initialization.
CachesLock& caches_lock() {
  static CachesLock lock;
  return lock;
}

// The version is copied out as an optional, so the caller holds nothing that points into the table
// once with_caches has returned.
std::optional<std::string> version_of(const std::string& account_id) {
  return with_caches([&](Caches& c) -> std::optional<std::string> {
    auto it = c.versions.find(account_id);
    if (it == c.versions.end()) return std::nullopt;
    return it->second;
  });
}

void forget_account(const std::string& account_id) {
  with_caches([&](Caches& c) {
    c.versions.erase(account_id);
    c.identities.erase(account_id);
    c.project_lists.erase(account_id);
    c.remembered.erase(account_id);
    c.linked.erase(account_id);
    c.inbox.erase(account_id);
    // Detail keys are the account id, a newline, then more text. Testing for the newline keeps one
    // id from matching a longer one: for "acc1", the key "acc12\nx" starts with the id but has '2'
    // at position 4, so it stays.
    std::erase_if(c.details, [&](const auto& entry) {
      return entry.first.size() > account_id.size() && entry.first.starts_with(account_id) &&
             entry.first[account_id.size()] == '\n';
    });
  });
}


// Blob ids are checked with this too. Ids are put into addresses unescaped, so allowing hex digits
// only, 7 to 64 of them, keeps characters such as '/' and '?' out of the path.
bool is_commit(std::string_view text) {
  if (text.size() < 7 || text.size() > 64) return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

// Builds a new string while searching the old one, so an inserted version is never matched again,
// even when `to` begins with `from`. Text after the version stays: from A to B,
// "api-version=A-x&y=1" becomes "api-version=B-x&y=1".
std::string retarget(std::string_view address, std::string_view from, std::string_view to) {
  std::string needle = "api-version=" + std::string(from), with = "api-version=" + std::string(to);
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto hit = address.find(needle, at);
    if (hit == std::string_view::npos) break;
    out.append(address.substr(at, hit - at)).append(with);
    at = hit + needle.size();
  }
  out.append(address.substr(at));
  return out;
}

FResult<Json> parse(std::string_view text) {
  auto start = kivo::text::trim_start(text);
  if (start.empty()) return Json(nullptr);
  // JSON cannot begin with '<', so such a body is a page rather than an API answer. It is reported
  // as a refused token before the parser could turn it into a vague network error.
  if (start.front() == '<') return fail_with(ForgeError::auth(kRefused));
  try {
    return kivo::json::parse_text(text);
  } catch (const std::exception& e) {
    return fail_with(ForgeError::network(http::truncate(fmt::format("unexpected response: {}", e.what()))));
  }
}

// Takes the text by value because the parsed document is made from the moved string. `start` is a
// view into that string, so both tests on it must come before `text` is replaced or moved.
FResult<kivo::json::Doc> read_answer(std::string text) {
  auto start = kivo::text::trim_start(text);
  if (!start.empty() && start.front() == '<') return fail_with(ForgeError::auth(kRefused));
  // A blank answer reads as null, as `parse` has it.
  if (start.empty()) text = "null";
  auto doc = kivo::json::Doc::parse(std::move(text));
  if (!doc) return fail_with(ForgeError::network(http::truncate(fmt::format("unexpected response: {}", doc.error()))));
  return std::move(*doc);
}

// Gives the organization part of an address with outer slashes removed. One segment is taken as it
// is, two only when the first is "tfs": "/tfs/Main/" gives "tfs/Main", while "a/b" is refused.
FResult<std::string> Azure::root() const {
  if (!auth->org) return fail_with(ForgeError::bad(kNoOrg));
  std::string_view t = *auth->org;
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  std::vector<std::string_view> segments;
  std::size_t at = 0;
  while (true) {
    auto slash = t.find('/', at);
    segments.push_back(t.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  std::string_view candidate;
  if (segments.size() == 2 && segments[0] == "tfs") candidate = segments[1];
  else if (segments.size() == 1) candidate = segments[0];
  else return fail_with(ForgeError::bad(kNoOrg));
  // The candidate passes as a plain organization name or as the first segment of a project path;
  // "/x/y" merely fills the other two segments so that valid_azure_project can judge it.
  if (!org_name(candidate) && !model::valid_azure_project(std::string(candidate) + "/x/y"))
    return fail_with(ForgeError::bad(kNoOrg));
  return std::string(t);
}

// Keeps the last segment of root(): "tfs/Main" gives "Main", and "acme" stays as it is.
FResult<std::string> Azure::org() const {
  auto r = TRY(root());
  auto slash = r.rfind('/');
  return slash == std::string::npos ? r : r.substr(slash + 1);
}

FResult<std::string> Azure::base() const {
  auto api = TRY(accounts::api_base(model::ForgeKind::Azure, host));
  auto r = TRY(root());
  return api + "/" + r;
}

// Splits organization/project/repository and drops the organization once it is known to be this
// account's, ignoring ASCII case. For "Org/Proj/Repo" the slashes are at 3 and 8, so the project
// is the 4 characters from 4 and the repository starts at 9. A further slash is refused.
FResult<std::pair<std::string, std::string>> Azure::parts(const model::PrKey& key) const {
  const std::string& p = key.project;
  auto first = p.find('/');
  auto second = first == std::string::npos ? std::string::npos : p.find('/', first + 1);
  if (second == std::string::npos)
    return fail_with(ForgeError::bad("Azure DevOps projects are organization/project/repository"));
  auto o = TRY(org());
  if (kivo::text::ascii_lower(p.substr(0, first)) != kivo::text::ascii_lower(o))
    return fail_with(ForgeError::bad(kOtherOrg));
  auto repo = p.substr(second + 1);
  if (repo.find('/') != std::string::npos) return fail_with(ForgeError::bad(kOtherOrg));
  return std::pair{p.substr(first + 1, second - first - 1), repo};
}

FResult<std::string> Azure::repo_url(const model::PrKey& key) const {
  auto [project, repo] = TRY(parts(key));
  auto b = TRY(base());
  return fmt::format("{}/{}/_apis/git/repositories/{}", b, project, repo);
}

FResult<std::string> Azure::pr_url(const model::PrKey& key) const {
  auto r = TRY(repo_url(key));
  return fmt::format("{}/pullrequests/{}", r, key.number);
}

// Unlike the addresses that still hold kVersionMark, this one is returned with the version already
// written in. That is why a retry after a version change has to rewrite the text with retarget.
FResult<std::string> Azure::sub(const model::PrKey& key, std::string_view what, std::string_view query) const {
  auto r = TRY(repo_url(key));
  return url(fmt::format("{}/pullRequests/{}/{}?{}{}api-version={}", r, key.number, what, query,
                         query.empty() ? "" : "&", kVersionMark));
}

std::string Azure::with_v(std::string_view address) const { return url(marked(address)); }

// Replaces each mark with the account's current version. An address without marks comes back
// unchanged, so passing one through twice, as send_once may do after sub, does no harm.
std::string Azure::url(std::string_view address) const {
  auto v = version();
  std::string out;
  out.reserve(address.size() + 8);
  for (char c : address) {
    if (c == kVersionMark) out.append(v);
    else out.push_back(c);
  }
  return out;
}

std::string Azure::version() const { return version_of(std::string(account_id)).value_or(std::string(default_version)); }

// Asks the host which version it takes, stores it for the account, and tells whether it differs
// from the one used so far. The old version must be read before the store, or the comparison would
// find them equal.
FResult<bool> Azure::reprobe() const {
  auto b = TRY(base());
  auto found = TRY(probe_version(*http, *auth, b));
  auto before = version();
  with_caches([&](Caches& c) { c.versions[std::string(account_id)] = found; });
  return found != before;
}

FResult<http::Response> Azure::send_once(std::string_view method, std::string_view address,
                                         const std::optional<Json>& body) const {
  std::optional<http::RequestBody> payload;
  if (body) payload = http::RequestBody::json(*body);
  auto r = http->send(method, url(address), auth, {}, payload);
  // A redirect arrives from the HTTP layer as a network error and is recognized by its text alone,
  // so this mapping depends on the word "redirect" staying in that message.
  if (!r && r.error().kind == ForgeError::Kind::Network && r.error().text.find("redirect") != std::string::npos)
    return fail_with(ForgeError::auth(kRefused));
  return r;
}

namespace {

bool version_refused(const http::Response& r) {
  return r.status == 400 && r.text.find("VssVersionOutOfRangeException") != std::string::npos;
}

}  // namespace

// Sends once and, if the host refuses the version, probes for another. Only a GET is then
// repeated, and only once: a second refusal goes through check like any other answer.
FResult<std::string> Azure::call_text(std::string_view method, std::string_view address,
                                      const std::optional<Json>& body) const {
  // Read before sending, since reprobe overwrites the stored version and retarget needs the old
  // one to find it in the address.
  auto v0 = version();
  auto a = TRY(send_once(method, address, body));
  if (version_refused(a)) {
    auto differs = TRY(reprobe());
    // A write is never sent twice: the host may have acted on the first one.
    if (!differs || method != "GET")
      return fail_with(ForgeError::bad("the server's REST API version changed; kivo adjusted to it — try again"));
    // Marks are filled with the new version by url, and versions written in earlier are changed
    // from v0 by retarget, so both kinds of address end up right.
    auto again = retarget(url(address), v0, version());
    auto b = TRY(send_once(method, again, body));
    b = TRY(check(std::move(b), *auth));
    return std::move(b.text);
  }
  a = TRY(check(std::move(a), *auth));
  return std::move(a.text);
}

FResult<Json> Azure::call(std::string_view method, std::string_view address, const std::optional<Json>& body) const {
  return parse(TRY(call_text(method, address, body)));
}

FResult<std::pair<http::Headers, Json>> Azure::get_h(std::string_view address) const {
  // A plain GET as `call` sends it, the answer's headers (the rate-limit ones) kept beside it.
  auto first = TRY(send_once("GET", address, std::nullopt));
  return fresh_h(address, std::move(first));
}

FResult<std::pair<http::Headers, std::shared_ptr<const Json>>> Azure::get_kept_h(std::string_view address) const {
  auto [headers, value] = TRY(get_h(address));
  return std::pair{std::move(headers), std::make_shared<const Json>(std::move(value))};
}

// The read half of call_text for a first response the caller already has, with the headers
// returned as well. The version is replaced at most once here too.
FResult<std::pair<http::Headers, Json>> Azure::fresh_h(std::string_view address, http::Response a) const {
  auto v0 = version();
  if (version_refused(a)) {
    auto differs = TRY(reprobe());
    if (!differs)
      return fail_with(ForgeError::bad("the server's REST API version changed; kivo adjusted to it — try again"));
    a = TRY(send_once("GET", retarget(url(address), v0, version()), std::nullopt));
  }
  // Copied before the response is moved into check, and taken after a possible retry, so the
  // headers belong to the answer whose body is parsed.
  auto headers = a.headers;
  a = TRY(check(std::move(a), *auth));
  auto value = TRY(parse(a.text));
  return std::pair{std::move(headers), std::move(value)};
}

namespace {

// The flag is true for a body just received and false for the cached body of an unchanged answer.
// A failure whose text contains "HTTP 3" counts as a redirect and so as a refused token.
FResult<std::pair<bool, std::string>> cond_answer(FResult<http::Conditional> r) {
  if (!r) {
    if (r.error().kind == ForgeError::Kind::Network && r.error().text.find("HTTP 3") != std::string::npos)
      return fail_with(ForgeError::auth(kRefused));
    return fail_with(r.error());
  }
  if (r->kind == http::ConditionalKind::Unchanged) return std::pair{false, std::move(r->cached_body)};
  if (r->response.status == 203) return fail_with(ForgeError::auth(kRefused));
  return std::pair{true, std::move(r->response.text)};
}

}  // namespace

FResult<std::pair<bool, std::string>> Azure::cond_text(std::string_view address) const {
  return cond_answer(http->get_cond(url(address), *auth));
}

FResult<Azure::Cond> Azure::cond(std::string_view address) const {
  auto [fresh, text] = TRY(cond_text(address));
  return Cond{fresh, TRY(parse(text))};
}

}  // namespace kivo::forge::azure
