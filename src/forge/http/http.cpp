#include "forge/http/http.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "forge/refresh/refresh.hpp"
#include "platform/base64.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace kivo::forge::http {

namespace net = kivo::http;
using Json = nlohmann::json;
using namespace std::chrono;

namespace {

Origin origin_of(const url::Url& u) {
  return Origin{u.scheme, u.hostname(), u.port ? *u.port : url::default_port(u.scheme).value_or(0)};
}

}  // namespace

std::optional<Origin> Origin::of(std::string_view text) {
  auto u = url::parse(text);
  if (!u || !u->host) return std::nullopt;
  return origin_of(*u);
}

std::string base64(std::string_view bytes) { return kivo::base64::encode(bytes); }

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += url::form_urlencode(k);
    out.push_back('=');
    out += url::form_urlencode(v);
  }
  return out;
}

// The URL as it is sent: its serialisation, without any user name or password in it.
std::string sendable(url::Url u) {
  u.username.clear();
  u.password.clear();
  return u.href();
}

FResult<Json> Response::json() const {
  try {
    return kivo::json::parse_text(text);
  } catch (const std::exception& e) {
    // The reader's description without its excerpt: the body may echo what was sent.
    return fail_with(ForgeError::network(truncate(fmt::format("unexpected response: {}", kivo::json::error_text_without_excerpt(e)))));
  }
}

FResult<kivo::json::Doc> Response::doc() && {
  auto d = kivo::json::Doc::parse(std::move(text));
  if (!d) return fail_with(ForgeError::network(truncate(fmt::format("unexpected response: {}", d.error()))));
  return std::move(*d);
}

FResult<Response> ok_or_error(Response response, std::string_view secret) {
  if (response.status >= 200 && response.status <= 299) return response;
  return fail_with(http::scrub_err(status_error(response.status, response.headers, response.text), secret));
}

FResult<Response> ok_or_auth_error(Response response, const Auth& auth) {
  auto r = ok_or_error(std::move(response), auth.token);
  if (!r && auth.user) return fail_with(http::scrub_err(std::move(r).error(), *auth.user));
  return r;
}

namespace {

ForgeError redacted(ForgeError e, const Auth* auth) {
  if (!auth) return e;
  e = http::scrub_err(std::move(e), auth->token);
  if (auth->user) e = http::scrub_err(std::move(e), *auth->user);
  return e;
}

bool redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// One request on its way: what was checked before it left and how its redirects went.
struct Pending {
  net::Exchange exchange;
  const Auth* auth = nullptr;
  Origin first;
  bool follow = true;
  std::uint32_t hops = 0;
  bool refused = false;  // a redirect to another origin
  // The caller named no cap: the body is wanted whole as text, and one past `kMaxAnswerBytes`
  // is refused rather than handed on cut.
  bool whole = false;
  steady_clock::time_point deadline;
};

// The redirect policy, called with each answer: the next request to send, or nothing when
// the answer stands (a final answer, the sixth redirect, or a refused one).
std::optional<net::Exchange> next_hop(Pending& p, const net::Answer& a) {
  if (!p.follow || !redirect_status(a.status)) return std::nullopt;
  auto location = a.header("location");
  if (!location) return std::nullopt;
  auto current = url::parse(p.exchange.url);
  if (!current) return std::nullopt;
  auto target = url::parse(*location, &*current);
  if (!target) return std::nullopt;
  // Checked on the very text that is handed to libcurl.
  auto href = sendable(*target);
  auto sent = url::parse(href);
  if (!sent || !sent->host || origin_of(*sent) != p.first) {
    p.refused = true;
    return std::nullopt;
  }
  // The URLs visited so far: the first and one per redirect followed.
  if (p.hops + 1 > kMaxRedirects) return std::nullopt;
  ++p.hops;
  net::Exchange next = p.exchange;
  next.url = std::move(href);
  if ((a.status == 301 || a.status == 302 || a.status == 303) && next.method != "HEAD") {
    next.method = "GET";
    next.body.reset();
    std::erase_if(next.headers, [](const net::Header& h) {
      auto n = text::ascii_lower(h.name);
      return n == "content-type" || n == "content-length";
    });
  }
  auto left = duration_cast<milliseconds>(p.deadline - steady_clock::now());
  next.timeout = std::max(left, milliseconds(1));
  p.exchange = next;
  return next;
}

}  // namespace

struct Prepared {
  std::optional<Pending> pending;
  std::optional<ForgeError> error;
};

namespace {

// What the checks before sending read of a request's URL.
struct Target {
  std::string url;  // as given
  bool valid = false;  // parsed: an absolute URL
  std::string scheme;
  Origin origin;
  std::string pathname;
  std::string href;  // as sent: without user name or password
};

// The URL checks' reading of `url`. A command sends the same few addresses over and over (a
// poll's one GET, a page's GraphQL endpoint), so each thread keeps the last few readings and
// parses only an address it has not just seen; parsing is a pure function of the text.
const Target& target_of(std::string_view url) {
  constexpr std::size_t kKept = 4;
  thread_local std::array<Target, kKept> kept;
  thread_local std::size_t next = 0;
  for (const auto& t : kept)
    if (!t.url.empty() && t.url == url) return t;
  Target& t = kept[next];
  next = (next + 1) % kKept;
  t = Target{};
  auto parsed = url::parse(url);
  // An absolute URL without a host ("mailto:…") is one of another scheme, refused as such;
  // an http or https URL without one is no address at all.
  if (parsed && (parsed->host || (parsed->scheme != "http" && parsed->scheme != "https"))) {
    t.valid = true;
    t.scheme = parsed->scheme;
  }
  if (parsed && parsed->host) {
    t.origin = origin_of(*parsed);
    t.pathname = parsed->pathname();
    t.href = sendable(*parsed);
  }
  t.url = std::string(url);
  return t;
}

Prepared prepare(Http::State& st, std::optional<std::size_t> byte_cap, std::optional<milliseconds> limit,
                 const std::optional<RequestBody>& body, std::string_view method, std::string_view url,
                 const HeaderList& extra, const Auth* auth) {
  Prepared out;
  const Target& parsed = target_of(url);
  if (!parsed.valid) {
    out.error = ForgeError::bad("invalid request URL");
    return out;
  }
  if (parsed.scheme != "https" && parsed.scheme != "http") {
    out.error = ForgeError::bad("only http(s) requests are allowed");
    return out;
  }
  if (auth) {
    if (parsed.origin != auth->origin) {
      out.error = ForgeError::bad(fmt::format("refused to send credentials for {} to another origin", auth->id));
      return out;
    }
    if (auth->org && !parsed.pathname.starts_with(*auth->org)) {
      out.error = ForgeError::bad(fmt::format("refused to send credentials for {} outside its organization", auth->id));
      return out;
    }
    if (auth->budget) {
      std::optional<std::uint64_t> retry;
      {
        std::lock_guard lock(st.budget_mutex);
        retry = st.budgets.take(auth->id, auth->budget->limit, auth->budget->full, now_millis());
      }
      if (retry) {
        out.error = ForgeError::rate("kivo paused requests to this code host to stay within its hourly limit", *retry);
        return out;
      }
    }
  }
  Pending p;
  p.auth = auth;
  p.first = parsed.origin;
  p.follow = !(auth && auth->org);
  auto& ex = p.exchange;
  ex.method = std::string(method);
  ex.url = parsed.href;
  ex.user_agent = std::string(kUserAgent);
  ex.timeout = limit ? *limit : duration_cast<milliseconds>(st.timeout);
  ex.connect_timeout = seconds(10);
  p.whole = !byte_cap;
  ex.byte_cap = byte_cap ? byte_cap : kMaxAnswerBytes;
  ex.ca_file = st.hooks.ca_file;
  ex.connect_to = st.hooks.connect_to;
  ex.headers.reserve(3 + extra.size());
  ex.headers.push_back({"accept", "application/json"});
  if (auth) {
    std::string value = auth->user ? "Basic " + base64(*auth->user + ":" + auth->token) : "Bearer " + auth->token;
    if (!net::valid_header_value(value)) {
      out.error = ForgeError::auth("token has invalid characters");
      return out;
    }
    ex.headers.push_back({"authorization", std::move(value), true});
  }
  for (const auto& [k, v] : extra) ex.headers.push_back({k, v});
  if (body) {
    ex.reads_only = body->reads_only;
    if (const auto* j = std::get_if<Json>(&body->value)) {
      ex.body = j->dump();
      ex.headers.push_back({"content-type", "application/json"});
    } else if (const auto* t = std::get_if<JsonText>(&body->value)) {
      ex.body = t->text;
      ex.headers.push_back({"content-type", "application/json"});
    } else {
      ex.body = form_encode(std::get<FormPairs>(body->value));
      ex.headers.push_back({"content-type", "application/x-www-form-urlencoded"});
    }
  }
  p.deadline = steady_clock::now() + ex.timeout;
  out.pending = std::move(p);
  return out;
}

// A transport failure as a person reads it: a connection that broke, was refused or whose
// host name did not resolve is said in plain words with the host it was for; any other
// failure keeps the library's own description, which is all there is to say of it.
std::string transport_text(const net::Failure& f, std::string_view address) {
  auto u = url::parse(address);
  std::string host = u ? u->host_port() : std::string();
  using Cause = net::Failure::Cause;
  bool body = f.kind == net::FailureKind::Body;
  if (!host.empty()) switch (f.cause) {
      case Cause::Lost:
        return body ? fmt::format("the connection to {} broke before the whole answer came", host)
                    : fmt::format("the connection to {} closed before an answer came", host);
      case Cause::Refused: return fmt::format("could not connect to {}", host);
      case Cause::Unresolved: return fmt::format("could not find {}; check the address and the network", host);
      case Cause::Other: break;
    }
  return truncate(fmt::format("{}: {}", body ? "error decoding response body" : "error sending request", f.text));
}

FResult<Response> conclude(Http::State& st, Pending& p, net::Outcome outcome) {
  const Auth* auth = p.auth;
  if (auth && auth->budget && p.hops > 0) {
    std::lock_guard lock(st.budget_mutex);
    st.budgets.charge(auth->id, p.hops, now_millis());
  }
  if (p.refused) return fail_with(redacted(classify_transport(false, true, ""), auth));
  if (!outcome) {
    const auto& f = outcome.error();
    auto text = transport_text(f, p.exchange.url);
    if (f.kind == net::FailureKind::Body) return fail_with(redacted(ForgeError::network(truncate(text)), auth));
    return fail_with(redacted(classify_transport(f.timed_out, false, text, f.sent, f.kind == net::FailureKind::Tls), auth));
  }
  auto& a = *outcome;
  if (a.status == 401 && auth) refresh::saw_401(auth->id, auth->token);
  Response r;
  r.status = static_cast<std::uint16_t>(a.status);
  r.headers = std::move(a.headers);
  if (p.whole && a.capped && r.status >= 200 && r.status <= 299) {
    return fail_with(redacted(ForgeError::network(fmt::format(
        "the code host's answer is larger than {} MiB, more than kivo reads; nothing of it was used",
        kMaxAnswerBytes / (1024 * 1024))), auth));
  }
  if (p.whole) {
    // An error's body is only read for its message: the part under the cap is enough.
    if (a.capped) a.body.resize(kMaxAnswerBytes);
    // Well-formed text is the body itself, taken over rather than copied.
    r.text = utf8::valid(a.body) ? std::move(a.body) : utf8::lossy(a.body);
  } else if (r.status >= 200 && r.status <= 299) {
    r.over_cap = a.body.size() > *p.exchange.byte_cap;
    r.bytes = std::move(a.body);
  } else {
    r.over_cap = a.body.size() > *p.exchange.byte_cap;
    if (r.over_cap) a.body.resize(*p.exchange.byte_cap);
    r.text = utf8::lossy(a.body);
  }
  return r;
}

}  // namespace

Http::Http(std::unique_ptr<State> state) : state_(std::move(state)) {}
Http::Http(Http&&) noexcept = default;
Http& Http::operator=(Http&&) noexcept = default;
Http::~Http() = default;

Http Http::with_timeout(std::chrono::seconds timeout) {
  auto st = std::make_unique<State>();
  st->timeout = timeout;
  st->client = std::make_unique<net::Client>();
  return Http(std::move(st));
}

std::chrono::seconds Http::timeout() const { return state_->timeout; }

void Http::set_test_hooks(TestHooks hooks) { state_->hooks = std::move(hooks); }

FResult<Response> Http::send_core(std::optional<std::size_t> byte_cap, std::optional<milliseconds> limit,
                                  const std::optional<RequestBody>& body, std::string_view method,
                                  std::string_view url, const HeaderList& extra, const Auth* auth) {
  auto prep = prepare(*state_, byte_cap, limit, body, method, url, extra, auth);
  if (prep.error) return fail_with(std::move(*prep.error));
  Pending& p = *prep.pending;
  net::Outcome outcome = state_->client->send(p.exchange);
  while (outcome) {
    auto next = next_hop(p, *outcome);
    if (!next) break;
    outcome = state_->client->send(*next);
  }
  return conclude(*state_, p, std::move(outcome));
}

std::vector<FResult<Response>> Http::send_all(const std::vector<Call>& calls, std::size_t parallel) {
  std::vector<FResult<Response>> out(calls.size(), fail_with(ForgeError::network("not sent")));
  std::vector<Pending> pending;
  std::vector<std::size_t> where;  // index into `calls` of each pending request
  std::vector<net::Exchange> exchanges;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    auto prep = prepare(*state_, std::nullopt, std::nullopt, c.body, c.method, c.url, c.headers, c.auth);
    if (prep.error) {
      out[i] = fail_with(std::move(*prep.error));
      continue;
    }
    exchanges.push_back(prep.pending->exchange);
    pending.push_back(std::move(*prep.pending));
    where.push_back(i);
  }
  auto outcomes = state_->client->send_all(exchanges, parallel, [&](std::size_t k, const net::Answer& a) {
    return next_hop(pending[k], a);
  });
  for (std::size_t k = 0; k < pending.size(); ++k) out[where[k]] = conclude(*state_, pending[k], std::move(outcomes[k]));
  return out;
}

FResult<Response> Http::send(std::string_view method, std::string_view url, const Auth* auth, const HeaderList& headers,
                             const std::optional<RequestBody>& body) {
  return send_core(std::nullopt, std::nullopt, body, method, url, headers, auth);
}

FResult<Response> Http::send_with(std::optional<milliseconds> limit, std::string_view method, std::string_view url,
                                  const Auth* auth, const HeaderList& headers, const std::optional<RequestBody>& body) {
  return send_core(std::nullopt, limit, body, method, url, headers, auth);
}

FResult<Response> Http::get(std::string_view url, const Auth& auth, const HeaderList& headers) {
  auto r = send("GET", url, &auth, headers);
  if (!r) return r;
  return ok_or_auth_error(std::move(*r), auth);
}

FResult<Json> Http::get_json(std::string_view url, const Auth& auth) {
  auto r = get(url, auth);
  if (!r) return fail_with(std::move(r).error());
  return r->json();
}

FResult<Response> Http::get_bytes(std::string_view url, const Auth& auth, const HeaderList& headers, std::size_t max) {
  auto r = send_core(max, std::nullopt, std::nullopt, "GET", url, headers, &auth);
  if (!r) return r;
  if (r->bytes && r->bytes->size() > max) return fail_with(ForgeError::bad("the file is too large"));
  // A refusal is told in words the status reading takes from the text: a body kept as bytes
  // is handed over as text too, so the host's own message is not lost.
  if ((r->status < 200 || r->status > 299) && r->bytes && r->text.empty()) r->text = *r->bytes;
  return r;
}

namespace {

bool visible(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

}  // namespace

namespace {

// The conditional read's answer: the stored copy on a 304, else the fresh one, stored when it
// carries an entity tag.
FResult<Conditional> settle_cond(Http::State& st, const EtagCache::Key& key, std::optional<EtagCache::Entry> cached,
                                 FResult<Response> r, const Auth& auth) {
  if (!r) return fail_with(std::move(r).error());
  if (r->status == 304 && cached) return Conditional{ConditionalKind::Unchanged, {}, std::move(cached->body)};
  auto ok = ok_or_auth_error(std::move(*r), auth);
  if (!ok) return fail_with(std::move(ok).error());
  if (auto etag = ok->header("etag"); etag && visible(*etag)) {
    std::lock_guard lock(st.etag_mutex);
    st.etags.put(key, *etag, ok->text);
  }
  return Conditional{ConditionalKind::Fresh, std::move(*ok), {}};
}

// The kept answer of a conditional read, if any, and the header that asks whether it still holds.
std::optional<EtagCache::Entry> cached_tag(Http::State& st, const EtagCache::Key& key, HeaderList& headers) {
  std::optional<EtagCache::Entry> cached;
  {
    std::lock_guard lock(st.etag_mutex);
    cached = st.etags.get(key);
  }
  if (cached) headers.emplace_back("if-none-match", cached->etag);
  return cached;
}

}  // namespace

FResult<Conditional> Http::get_cond(std::string_view url, const Auth& auth) {
  EtagCache::Key key{auth.id, std::string(url)};
  HeaderList headers;
  auto cached = cached_tag(*state_, key, headers);
  return settle_cond(*state_, key, std::move(cached), send("GET", url, &auth, headers), auth);
}

FResult<Conditional> Http::get_cond_unchecked(std::string_view url, const Auth& auth) {
  EtagCache::Key key{auth.id, std::string(url)};
  HeaderList headers;
  auto cached = cached_tag(*state_, key, headers);
  auto r = send("GET", url, &auth, headers);
  if (!r) return fail_with(std::move(r).error());
  if (r->status == 304 && cached)
    return Conditional{ConditionalKind::Unchanged, std::move(*r), std::move(cached->body), std::move(cached->etag),
                       std::move(cached->parsed)};
  if (r->status >= 200 && r->status <= 299)
    if (auto etag = r->header("etag"); etag && visible(*etag)) {
      std::lock_guard lock(state_->etag_mutex);
      state_->etags.put(key, *etag, r->text);
    }
  return Conditional{ConditionalKind::Fresh, std::move(*r), {}};
}

void Http::keep_parsed(std::string_view url, const Auth& auth, std::string_view etag, std::string_view body,
                       std::shared_ptr<const Json> parsed) {
  std::lock_guard lock(state_->etag_mutex);
  state_->etags.keep_parsed({auth.id, std::string(url)}, etag, body, std::move(parsed));
}

FResult<Json> Http::get_json_cached(std::string_view url, const Auth& auth) {
  auto c = get_cond(url, auth);
  if (!c) return fail_with(std::move(c).error());
  const std::string& body = c->kind == ConditionalKind::Fresh ? c->response.text : c->cached_body;
  try {
    return kivo::json::parse_text(body);
  } catch (const std::exception& e) {
    return fail_with(ForgeError::network(fmt::format("unexpected response: {}", kivo::json::error_text_without_excerpt(e))));
  }
}

FResult<std::shared_ptr<const Json>> Http::get_json_kept(std::string_view url, const Auth& auth) {
  EtagCache::Key key{auth.id, std::string(url)};
  HeaderList headers;
  auto cached = cached_tag(*state_, key, headers);
  std::shared_ptr<const Json> kept;
  std::string etag;
  if (cached) kept = cached->parsed, etag = cached->etag;
  auto c = settle_cond(*state_, key, std::move(cached), send("GET", url, &auth, headers), auth);
  if (!c) return fail_with(std::move(c).error());
  // Not modified: the kept value was read from the very body the server vouches for.
  if (c->kind == ConditionalKind::Unchanged && kept) return kept;
  bool fresh = c->kind == ConditionalKind::Fresh;
  const std::string& body = fresh ? c->response.text : c->cached_body;
  std::shared_ptr<const Json> value;
  try {
    value = std::make_shared<const Json>(kivo::json::parse_text(body));
  } catch (const std::exception& e) {
    return fail_with(ForgeError::network(fmt::format("unexpected response: {}", kivo::json::error_text_without_excerpt(e))));
  }
  if (fresh)
    if (auto tag = c->response.header("etag")) etag = *tag;
  std::lock_guard lock(state_->etag_mutex);
  state_->etags.keep_parsed(key, etag, body, value);
  return value;
}

FResult<Json> Http::post_json(std::string_view url, const Auth& auth, const Json& value) {
  auto r = send("POST", url, &auth, {}, RequestBody::json(value));
  if (!r) return fail_with(std::move(r).error());
  auto ok = ok_or_auth_error(std::move(*r), auth);
  if (!ok) return fail_with(std::move(ok).error());
  return ok->json();
}

FResult<Json> Http::query_json(std::string_view url, const Auth& auth, const Json& value) {
  auto r = send("POST", url, &auth, {}, RequestBody::query(value));
  if (!r) return fail_with(std::move(r).error());
  auto ok = ok_or_auth_error(std::move(*r), auth);
  if (!ok) return fail_with(std::move(ok).error());
  return ok->json();
}

FResult<kivo::json::Doc> Http::post_doc(std::string_view url, const Auth& auth, const Json& value, bool reads_only) {
  auto r = send("POST", url, &auth, {}, reads_only ? RequestBody::query(value) : RequestBody::json(value));
  if (!r) return fail_with(std::move(r).error());
  auto ok = ok_or_auth_error(std::move(*r), auth);
  if (!ok) return fail_with(std::move(ok).error());
  return std::move(*ok).doc();
}

FResult<kivo::json::Doc> Http::post_doc(std::string_view url, const Auth& auth, RequestBody body) {
  auto r = send("POST", url, &auth, {}, body);
  if (!r) return fail_with(std::move(r).error());
  auto ok = ok_or_auth_error(std::move(*r), auth);
  if (!ok) return fail_with(std::move(ok).error());
  return std::move(*ok).doc();
}

FResult<Json> Http::request_json(std::string_view method, std::string_view url, const Auth& auth,
                                 const std::optional<Json>& value) {
  std::optional<RequestBody> body;
  if (value) body = RequestBody::json(*value);
  auto r = send(method, url, &auth, {}, body);
  if (!r) return fail_with(std::move(r).error());
  auto ok = ok_or_auth_error(std::move(*r), auth);
  if (!ok) return fail_with(std::move(ok).error());
  if (text::trim(ok->text).empty()) return Json(nullptr);
  return ok->json();
}

std::optional<std::string> link_next(const Response& response) {
  auto link = response.header("link");
  if (!link || !visible(*link)) return std::nullopt;
  std::string_view all = *link;
  std::size_t at = 0;
  while (at <= all.size()) {
    auto comma = all.find(',', at);
    auto entry = all.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    at = comma == std::string_view::npos ? all.size() + 1 : comma + 1;
    auto semi = entry.find(';');
    if (semi == std::string_view::npos) continue;
    auto address = entry.substr(0, semi);
    auto params = entry.substr(semi + 1);
    std::size_t p = 0;
    bool next = false;
    while (p <= params.size() && !next) {
      auto s = params.find(';', p);
      auto one = params.substr(p, s == std::string_view::npos ? std::string_view::npos : s - p);
      p = s == std::string_view::npos ? params.size() + 1 : s + 1;
      std::string w(text::trim(one));
      std::erase(w, ' ');
      next = w == "rel=next" || w == "rel=\"next\"";
    }
    if (!next) continue;
    auto a = text::trim(address);
    while (a.starts_with('<')) a.remove_prefix(1);
    while (a.ends_with('>')) a.remove_suffix(1);
    return std::string(a);
  }
  return std::nullopt;
}

namespace {

// One name or value of a form query: "+" is a space, then percent escapes, as text.
std::string form_decode(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return utf8::lossy(url::percent_decode(plus));
}

}  // namespace

std::optional<std::string> x_next_page(const Response& response, std::string_view page_url) {
  auto v = response.header("x-next-page");
  if (!v || !visible(*v)) return std::nullopt;
  auto value = std::string(text::trim(*v));
  if (value.empty()) return std::nullopt;
  auto parsed = url::parse(page_url);
  if (!parsed) return std::nullopt;
  FormPairs kept;
  const std::string query = parsed->query.value_or("");
  std::string_view q = query;
  std::size_t at = 0;
  while (!q.empty() && at <= q.size()) {
    auto amp = q.find('&', at);
    auto part = q.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    at = amp == std::string_view::npos ? q.size() + 1 : amp + 1;
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto name = form_decode(part.substr(0, eq));
    auto val = eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1));
    if (name != "page") kept.emplace_back(std::move(name), std::move(val));
  }
  kept.emplace_back("page", value);
  parsed->query = form_encode(kept);
  return parsed->href();
}

namespace {

thread_local std::size_t list_bytes = 0;

}  // namespace

std::size_t take_list_bytes() { return std::exchange(list_bytes, 0); }

namespace {

// One page of a list that has already gathered `read` bytes of answer text: none when the
// page would take the list past the text a list may gather, found out while it arrives, so
// that no more of it is read than the room left.
FResult<std::optional<Response>> list_page(Http& http, std::string_view url, const Auth& auth, std::size_t read) {
  std::size_t room = kMaxListBytes - std::min(read, kMaxListBytes);
  if (room >= kMaxAnswerBytes) {
    auto r = http.get(url, auth);
    if (!r) return fail_with(std::move(r).error());
    return std::optional<Response>(std::move(*r));
  }
  auto r = http.send_core(room, std::nullopt, std::nullopt, "GET", url, {}, &auth);
  if (!r) return fail_with(std::move(r).error());
  auto ok = ok_or_auth_error(std::move(*r), auth);
  if (!ok) return fail_with(std::move(ok).error());
  std::string body = ok->bytes ? std::move(*ok->bytes) : std::string();
  ok->bytes.reset();
  if (body.size() > room) return std::optional<Response>();
  ok->text = utf8::valid(body) ? std::move(body) : utf8::lossy(body);
  return std::optional<Response>(std::move(*ok));
}

}  // namespace

FResult<Paged> Http::get_paged(std::string_view url, const Auth& auth) {
  Paged out;
  std::optional<std::string> next = std::string(url);
  std::uint32_t pages = 0;
  std::size_t read = 0;
  while (next) {
    // The list ends, cut, after its last page allowed or at the answer text a list may gather.
    if (pages == kMaxPages || read >= kMaxListBytes) {
      out.truncated = true;
      return out;
    }
    ++pages;
    auto page = list_page(*this, *next, auth, read);
    if (!page) return fail_with(std::move(page).error());
    if (!*page) {
      out.truncated = true;
      return out;
    }
    auto& r = **page;
    read += r.text.size();
    list_bytes += r.text.size();
    auto link = link_next(r);
    next = link ? link : x_next_page(r, *next);
    auto v = r.json();
    if (!v) return fail_with(std::move(v).error());
    // The page's text is done with once read: it is not held beside its values.
    std::string().swap(r.text);
    if (!v->is_array()) return fail_with(ForgeError::network("expected a list"));
    for (auto& item : *v) out.items.push_back(std::move(item));
  }
  return out;
}

FResult<Paged> Http::get_values(std::string_view url, const Auth& auth, std::uint32_t max_pages) {
  Paged out;
  std::optional<std::string> next = std::string(url);
  std::uint32_t pages = 0;
  std::size_t read = 0;
  while (next) {
    // The list ends, cut, after its last page allowed or past the answer text a list may gather.
    if (pages == max_pages || read >= kMaxListBytes) {
      out.truncated = true;
      return out;
    }
    ++pages;
    auto page = list_page(*this, *next, auth, read);
    if (!page) return fail_with(std::move(page).error());
    if (!*page) {
      out.truncated = true;
      return out;
    }
    auto& r = **page;
    read += r.text.size();
    list_bytes += r.text.size();
    auto v = r.json();
    if (!v) return fail_with(std::move(v).error());
    std::string().swap(r.text);
    if (!v->is_object() || !v->contains("values") || !(*v)["values"].is_array())
      return fail_with(ForgeError::network("expected a list"));
    for (auto& item : (*v)["values"]) out.items.push_back(std::move(item));
    auto n = v->find("next");
    // A next page named on another origin goes to the request path like any other, which refuses to
    // carry the credentials there: the whole read fails rather than ending as a shorter list.
    next = (n != v->end() && n->is_string()) ? std::optional<std::string>(n->get<std::string>()) : std::nullopt;
  }
  return out;
}

void Http::forget_account(const std::string& account_id) {
  std::lock_guard lock(state_->etag_mutex);
  state_->etags.forget_account(account_id);
}

}  // namespace kivo::forge::http
