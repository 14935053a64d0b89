/*
 * Keeps an account's OAuth sign-in usable. `access_token` reads the stored credential, returns a
 * plain token as it is and, when an envelope is due, trades its refresh token for a new envelope
 * and stores that. After a 401 the caller reports the token to `saw_401` and asks `rejected`,
 * which either finds a newer token in the store or requests a renewal by moving `requested` past
 * `refreshed`; the next `access_token` call carries it out. A refusal ends in `mark_dead`, which
 * holds until `forget` or the end of the process. Marks, digests and renewal locks sit in three
 * process-wide tables.
 */
#include "forge/refresh/refresh.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/json/json.hpp"
#include "platform/json/strict.hpp"
#include "platform/text.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge::refresh {
namespace {

using model::AuthMethod;
using model::ForgeKind;

// Renewed when the token expires within this time; forced renewals at most once in it.
constexpr std::uint64_t kEarlyMs = 60'000;
constexpr std::uint64_t kMaxLifetimeSeconds = 315'360'000;  // ten years
constexpr std::size_t kMaxAccessBytes = 32'768;

// A map with the mutex that guards it. Go through `with` so that the map is not touched unlocked.
template <typename V>
struct Table {
  std::mutex mutex;
  std::map<std::string, V, std::less<>> map;
};

Table<Marks>& marks_table() {
  static Table<Marks> t;
  return t;
}
Table<std::string>& rejection_table() {
  static Table<std::string> t;
  return t;
}
// The mutexes are held by shared pointer, so a renewal that holds one keeps it alive even when
// `forget` erases the entry meanwhile.
Table<std::shared_ptr<std::mutex>>& lock_table() {
  static Table<std::shared_ptr<std::mutex>> t;
  return t;
}

// Runs `f` on the map under the table's lock and returns its result by value, so no reference into
// the map gets out. The mutex is not recursive: `f` must not call `with` on the same table, and
// slow work such as hashing or file access belongs outside.
template <typename V, typename F>
auto with(Table<V>& t, F&& f) {
  std::lock_guard lock(t.mutex);
  return f(t.map);
}

std::shared_ptr<std::mutex> renewal_lock(std::string_view id) {
  return with(lock_table(), [&](auto& m) {
    auto& slot = m[std::string(id)];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  });
}

// A pending request makes any envelope due, even one without a refresh token, which `access_token`
// then marks dead. Otherwise both a refresh token and an expiry time are needed: with `expires_at`
// 1,000,000 the renewal is due from 940,000 on. An envelope lacking either is used as it is until
// a request comes.
bool renewal_due(const Marks& marks, const TokenEnvelope& e, std::uint64_t now) {
  if (marks.requested > marks.refreshed) return true;
  return e.refresh && e.expires_at && now + kEarlyMs >= *e.expires_at;
}

// Removes the prefix only when it belongs to `kind`: an Auth text "auth:denied" becomes "denied",
// while "bad:denied" under Auth stays whole.
std::string strip_kind_prefix(ForgeError::Kind kind, std::string text) {
  static constexpr std::pair<ForgeError::Kind, std::string_view> kPrefixes[] = {
      {ForgeError::Kind::Auth, "auth:"},     {ForgeError::Kind::Scope, "scope:"}, {ForgeError::Kind::NotFound, "notfound:"},
      {ForgeError::Kind::Network, "network:"}, {ForgeError::Kind::Tls, "tls:"},   {ForgeError::Kind::Bad, "bad:"}};
  for (auto [k, p] : kPrefixes)
    if (k == kind && text.starts_with(p)) return text.substr(p.size());
  return text;
}

// Strings of three bytes or fewer are not masked, since they would also match inside ordinary
// words.
std::string mask_all(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets)
    if (s.size() > 3) text = http::redact(text, s);
  return text;
}

// A whole number of seconds: a non-negative JSON integer, or decimal digits with one
// optional leading '+' that fit 64 bits.
std::optional<std::uint64_t> seconds_of(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap. With `n` at 1844674407370955161 a next digit 5
    // gives exactly UINT64_MAX and passes; a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// One to 128 letters, digits or the marks "-", ".", "_" and "~", the characters a URL carries
// unescaped.
bool valid_client_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  return true;
}

}  // namespace

std::uint64_t now_ms() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Absent fields are left out rather than written as null. The ordered JSON type keeps the keys in
// the order they are set here.
std::string TokenEnvelope::to_secret() const {
  nlohmann::ordered_json o;
  o["access"] = access;
  if (refresh) o["refresh"] = *refresh;
  if (expires_at) o["expiresAt"] = *expires_at;
  if (client_id) o["clientId"] = *client_id;
  return o.dump();
}

std::optional<TokenEnvelope> TokenEnvelope::from_secret(std::string_view text) {
  auto t = text::trim_white(text);
  // A cheap test that spares ordinary tokens the JSON parser.
  if (t.empty() || t.front() != '{') return std::nullopt;
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->duplicates.empty() || !parsed->value.is_object()) return std::nullopt;
  const auto& v = parsed->value;
  auto access = v.find("access");
  if (access == v.end() || !access->is_string() || access->get_ref<const std::string&>().empty()) return std::nullopt;
  TokenEnvelope e;
  e.access = access->get<std::string>();
  // An optional field of the wrong type is dropped and the envelope still counts. An "expiresAt"
  // that is negative or a string thus leaves no expiry time, and the token is then renewed only on
  // request.
  if (auto it = v.find("refresh"); it != v.end() && it->is_string()) e.refresh = it->get<std::string>();
  if (auto it = v.find("expiresAt"); it != v.end() && it->is_number_unsigned()) e.expires_at = it->get<std::uint64_t>();
  if (auto it = v.find("clientId"); it != v.end() && it->is_string()) e.client_id = it->get<std::string>();
  return e;
}

std::string access_of(std::string_view secret) {
  if (auto e = TokenEnvelope::from_secret(secret)) return e->access;
  return std::string(secret);
}

FResult<std::optional<std::string>> stored(const std::filesystem::path& dir, std::string_view id) {
  auto value = secrets::get(dir, accounts::secret_name(id));
  if (!value) return fail_with(ForgeError::bad(value.error()));
  return std::move(*value);
}

FResult<RefreshEndpoint> refresh_endpoint(const model::ForgeAccount& account, const TokenEnvelope& envelope) {
  // Only a Gitea OAuth sign-in is renewed; any other (a Microsoft device sign-in among them)
  // ends when its token does, and the user reconnects.
  if (account.kind != ForgeKind::Gitea || account.auth_method != AuthMethod::Oauth)
    return fail_with(ForgeError::auth("this sign-in cannot be renewed; reconnect"));
  if (!envelope.client_id || !valid_client_id(*envelope.client_id))
    return fail_with(ForgeError::auth("the sign-in has no OAuth application; reconnect"));
  return RefreshEndpoint{fmt::format("{}/login/oauth/access_token", accounts::web_base(account.host)), *envelope.client_id, {}};
}

ForgeError remap(const ForgeError& error, const std::function<std::string(std::string)>& change) {
  using K = ForgeError::Kind;
  if (error.kind == K::Rate || error.kind == K::Git || error.kind == K::Stale) return error;
  // `change` sees the full text, prefix included, so the prefix is stripped afterwards; the new
  // error keeps the kind and the bare text.
  auto text = strip_kind_prefix(error.kind, change(error.to_string()));
  return ForgeError{error.kind, std::move(text)};
}

FResult<nlohmann::json> token_request(http::Http& client, std::string_view url, const http::FormPairs& form,
                                      const std::vector<std::string>& secrets) {
  // Applied to each error that leaves this function, because a host may repeat the submitted form
  // in its answer.
  auto masked = [&](std::string t) { return mask_all(std::move(t), secrets); };
  auto sent = client.send("POST", url, nullptr, {{"accept", "application/json"}}, http::RequestBody::form(form));
  if (!sent) return std::unexpected(remap(sent.error(), masked));
  const auto& r = *sent;
  if (r.status >= 200 && r.status < 300) {
    auto j = r.json();
    if (!j) return std::unexpected(remap(j.error(), masked));
    return std::move(*j);
  }
  auto body = kivo::json::parse_or_discarded(r.text);
  if (body.is_object()) {
    auto err = body.find("error");
    if (err != body.end() && err->is_string()) {
      const auto& code = err->get_ref<const std::string&>();
      // With an "error" string in the body, status 400 or 401 is a refusal whatever the code says,
      // and the four named codes are one under any other non-2xx status. The distinction matters
      // because `access_token` treats Auth as final: a 503 with another code falls through to
      // `status_error`.
      bool refused = r.status == 400 || r.status == 401 || code == "invalid_grant" || code == "invalid_client" ||
                     code == "unauthorized_client" || code == "unsupported_grant_type";
      if (refused) {
        // The description is cut to 200 characters. Code "invalid_grant" with description
        // "expired" reads "the code host refused the sign-in (invalid_grant — expired)".
        std::string detail;
        if (auto d = body.find("error_description"); d != body.end() && d->is_string())
          detail = " — " + std::string(text::first_chars(d->get_ref<const std::string&>(), 200));
        return fail_with(ForgeError::auth(masked(fmt::format("the code host refused the sign-in ({}{})", code, detail))));
      }
    }
  }
  return std::unexpected(remap(http::status_error(r.status, r.headers, r.text), masked));
}

FResult<TokenEnvelope> parse_token_answer(const nlohmann::json& answer, std::uint64_t stamp,
                                          const std::optional<TokenEnvelope>& previous) {
  auto missing = [] { return fail_with(ForgeError::auth("the code host answered without an access token")); };
  if (!answer.is_object()) return missing();
  auto at = answer.find("access_token");
  if (at == answer.end() || !at->is_string()) return missing();
  const auto& access = at->get_ref<const std::string&>();
  if (access.empty() || access.size() > kMaxAccessBytes || text::has_white(access)) return missing();
  // A missing or non-string type is accepted, and the comparison ignores case, so "Bearer" passes.
  if (auto tt = answer.find("token_type"); tt != answer.end() && tt->is_string()) {
    const auto& type = tt->get_ref<const std::string&>();
    if (text::ascii_lower(type) != "bearer") return fail_with(ForgeError::auth(fmt::format("unsupported token type {}", type)));
  }
  TokenEnvelope e;
  e.access = access;
  // An answer without a new refresh token means the old one stays in use; dropping it here would
  // make the next renewal impossible.
  if (auto rt = answer.find("refresh_token"); rt != answer.end() && rt->is_string() && !rt->get_ref<const std::string&>().empty())
    e.refresh = rt->get<std::string>();
  else if (previous)
    e.refresh = previous->refresh;
  // Counted from `stamp`, in milliseconds: 3600 seconds at stamp 1,000,000 gives 4,600,000. The
  // cap is applied before the multiplication, so a huge lifetime cannot overflow. An unreadable
  // value leaves no expiry time.
  if (auto ei = answer.find("expires_in"); ei != answer.end())
    if (auto s = seconds_of(*ei)) e.expires_at = std::min(*s, kMaxLifetimeSeconds) * 1000 + stamp;
  if (previous) e.client_id = previous->client_id;
  return e;
}

void saw_401(std::string_view account_id, std::string_view token) {
  auto digest = crypto::sha256_hex(token);
  with(rejection_table(), [&](auto& m) { m[std::string(account_id)] = std::move(digest); });
}

Marks marks_of(std::string_view account_id) {
  return with(marks_table(), [&](auto& m) {
    auto it = m.find(account_id);
    return it == m.end() ? Marks{} : it->second;
  });
}

ForgeError dead_error() { return ForgeError::auth("the code host refused to renew the sign-in; reconnect"); }

void mark_dead(const std::filesystem::path& dir, std::string_view account_id) {
  // The mark is set before the account store is touched, so renewals stop even if the update
  // fails. The health written to the store is what outlasts the process.
  with(marks_table(), [&](auto& m) { m[std::string(account_id)].dead = true; });
  accounts::Accounts store(dir);
  auto account = store.get(account_id);
  if (account && account->health != model::Health::Reauth) {
    account->health = model::Health::Reauth;
    (void)store.update(*account);
  }
}

void forget(std::string_view account_id) {
  with(marks_table(), [&](auto& m) {
    if (auto it = m.find(account_id); it != m.end()) m.erase(it);
  });
  with(rejection_table(), [&](auto& m) {
    if (auto it = m.find(account_id); it != m.end()) m.erase(it);
  });
  with(lock_table(), [&](auto& m) {
    if (auto it = m.find(account_id); it != m.end()) m.erase(it);
  });
}

bool rejected(const std::filesystem::path& dir, std::string_view id) {
  if (marks_of(id).dead) return false;
  // The digest is taken out of the table, so one report answers one call. A second call without a
  // new 401 goes straight to the forced renewal below.
  auto entry = with(rejection_table(), [&](auto& m) -> std::optional<std::string> {
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    auto d = std::move(it->second);
    m.erase(it);
    return d;
  });
  // A stored token that differs from the refused one was put there since, so repeating the request
  // is enough and no renewal is asked for. If the store cannot be read, the decision falls to the
  // marks.
  if (entry) {
    auto secret = stored(dir, id);
    if (secret && *secret && crypto::sha256_hex(access_of(**secret)) != *entry) return true;
  }
  auto now = now_ms();
  return with(marks_table(), [&](auto& m) {
    auto& marks = m[std::string(id)];
    if (marks.dead) return false;
    // With `forced` at 100,000, a call at 130,000 gets false and one at 160,000 may renew again.
    // The `now >= marks.forced` test keeps the subtraction from wrapping after the clock was set
    // back.
    if (marks.forced != 0 && now >= marks.forced && now - marks.forced < kEarlyMs) return false;
    // `requested` must end up greater than `refreshed`, or `renewal_due` would not see the
    // request. If both the last renewal and the clock stand at 5000, it becomes 5001.
    marks.requested = std::max(marks.refreshed + 1, now);
    return true;
  });
}

FResult<std::string> access_token(const std::filesystem::path& dir, const model::ForgeAccount& account,
                                  http::Http& client) {
  auto read = [&]() -> FResult<std::variant<std::string, TokenEnvelope>> {
    auto secret = TRY(stored(dir, account.id));
    if (!secret) return fail_with(ForgeError::auth(fmt::format("no token stored for {}", account.host)));
    if (auto e = TokenEnvelope::from_secret(*secret)) return *e;
    return std::move(*secret);
  };
  auto first = TRY(read());
  if (auto* plain = std::get_if<std::string>(&first)) return *plain;
  if (marks_of(account.id).dead) return fail_with(dead_error());
  if (!renewal_due(marks_of(account.id), std::get<TokenEnvelope>(first), now_ms()))
    return std::get<TokenEnvelope>(first).access;

  // Callers that found the token due queue here, one at a time per account. The secret and the
  // marks are read again under the lock, since the caller before may have renewed; the later ones
  // then return its new token without a request.
  auto lock = renewal_lock(account.id);
  std::lock_guard hold(*lock);
  auto again = TRY(read());
  if (auto* plain = std::get_if<std::string>(&again)) return *plain;
  auto envelope = std::get<TokenEnvelope>(std::move(again));
  auto marks = marks_of(account.id);
  if (!renewal_due(marks, envelope, now_ms())) return envelope.access;
  // The previous holder of the lock may have been refused, and its refresh token should not be
  // sent again.
  if (marks.dead) return fail_with(dead_error());
  bool forced = marks.requested > marks.refreshed;
  if (!envelope.refresh) {
    mark_dead(dir, account.id);
    return fail_with(ForgeError::auth("the sign-in expired and cannot be renewed; reconnect"));
  }
  auto endpoint = refresh_endpoint(account, envelope);
  if (!endpoint) {
    mark_dead(dir, account.id);
    return std::unexpected(endpoint.error());
  }
  // Taken before the request goes out, so the time spent on the network makes the computed expiry
  // early rather than late.
  auto stamp = now_ms();
  http::FormPairs form = {{"grant_type", "refresh_token"}, {"refresh_token", *envelope.refresh}, {"client_id", endpoint->client_id}};
  form.insert(form.end(), endpoint->extra.begin(), endpoint->extra.end());
  // A lambda, so that a failing `TRY` leaves only this block and the error still reaches the
  // `mark_dead` decision below.
  auto renewed = [&]() -> FResult<TokenEnvelope> {
    auto answer = TRY(token_request(client, endpoint->token_url, form, {*envelope.refresh, envelope.access}));
    auto parsed = parse_token_answer(answer, stamp, envelope);
    if (!parsed) return std::unexpected(http::scrub_err(http::scrub_err(parsed.error(), *envelope.refresh), envelope.access));
    return parsed;
  }();
  if (!renewed) {
    // Auth alone is final, which includes an answer without a usable access token. After a network
    // or server error the marks stay as they were, and the next call tries again.
    if (renewed.error().kind == ForgeError::Kind::Auth) mark_dead(dir, account.id);
    return std::unexpected(renewed.error());
  }
  auto secret = renewed->to_secret();
  accounts::Accounts store(dir);
  // The new envelope is stored before the marks move, so a failed write leaves the request
  // pending. A false result means the account's secret was gone by now; it is not created anew.
  auto written = TRY(store.set_secret_if_present(account.id, secret));
  if (!written) return fail_with(ForgeError::auth("the account was disconnected"));
  // At least `requested`, so this renewal settles the request it served even if the clock was set
  // back in the meantime.
  auto done = std::max(marks.requested, now_ms());
  with(marks_table(), [&](auto& m) {
    auto& mk = m[std::string(account.id)];
    mk.refreshed = std::max(mk.refreshed, done);
    if (forced) mk.forced = done;
  });
  return renewed->access;
}

}  // namespace kivo::forge::refresh
