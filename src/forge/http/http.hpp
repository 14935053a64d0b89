#pragma once
// The code hosts' one request path. Every request to a code host goes through
// `Http::send_core`: only http(s), credentials only to their origin and path prefix, the
// account's hourly budget, redirects only within the first URL's origin (five at most),
// failures as ForgeError with the credential redacted, a 401 reported to the sign-in layer,
// and an optional byte cap. The helpers below fix method, headers, body and decoding.
// Blocking: callers run on the blocking pool.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/budgets.hpp"
#include "forge/http/error.hpp"
#include "forge/http/etag.hpp"
#include "platform/json/view.hpp"

namespace kivo::forge::http {

inline constexpr std::string_view kUserAgent = "kivo-desktop";
inline constexpr std::uint32_t kMaxRedirects = 5;
inline constexpr std::size_t kParallel = 16;
inline constexpr std::uint32_t kMaxPages = 20;
// The most of one answer read when the caller names no cap of its own: a single object is a few
// KiB and a list page well under a MiB, so more is a host gone wrong (or hostile), and reading it
// whole would hold it in memory several times over while it is parsed. Past it the answer is
// refused unread, as the host's own error.
inline constexpr std::size_t kMaxAnswerBytes = 8u * 1024 * 1024;
// The most answer text one paged list gathers over all its pages; the list ends there, cut.
inline constexpr std::size_t kMaxListBytes = 32u * 1024 * 1024;

struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;  // the written port or the scheme's default
  bool operator==(const Origin&) const = default;
  // The origin of an absolute URL, or nothing.
  static std::optional<Origin> of(std::string_view url);
};

struct Budget {
  std::uint32_t limit = 0;
  bool full = false;
};

// The credentials of one request (built by the account layer).
struct Auth {
  std::string id;     // account id: budget key, 401 report key, name in refusals
  std::string token;  // the secret sent
  Origin origin;      // the only origin the credentials go to
  std::optional<std::string> user;    // Basic authorization with this user name
  std::optional<std::string> org;     // a path prefix the credentials are held to
  std::optional<Budget> budget;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// A JSON body already written as text (by the caller, who knows its shape).
struct JsonText {
  std::string text;
};
struct RequestBody {
  std::variant<nlohmann::json, FormPairs, JsonText> value;
  // The body asks and changes nothing (a GraphQL query): the request may use a kept connection.
  bool reads_only = false;
  static RequestBody json(nlohmann::json v) { return {std::move(v)}; }
  static RequestBody form(FormPairs pairs) { return {std::move(pairs)}; }
  static RequestBody query(nlohmann::json v) { return {std::move(v), true}; }
  static RequestBody text(std::string json_text, bool reads_only) { return {JsonText{std::move(json_text)}, reads_only}; }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Response {
  std::uint16_t status = 0;
  Headers headers;  // names in lower case, every value kept
  std::string text;  // the body; for a capped read only when not 2xx (at most the cap)
  std::optional<std::string> bytes;  // a capped 2xx read: at most cap + 1 bytes
  bool over_cap = false;  // a capped read whose answer went past the cap, whatever its status

  std::optional<std::string> header(std::string_view name) const { return first_header(headers, name); }
  // The body as one JSON value; a failure is Network "unexpected response: …", cut.
  FResult<nlohmann::json> json() const;
  // The body read as a table of values, taking the text over rather than copying it; a
  // failure is worded as json() words it.
  FResult<kivo::json::Doc> doc() &&;
};

// Test hooks: an extra certificate authority and connect-to mappings. Only loopback targets.
struct TestHooks {
  std::string ca_file;
  std::vector<std::string> connect_to;  // "HOST:PORT:127.0.0.1:PORT"
};

enum class ConditionalKind { Fresh, Unchanged };
struct Conditional {
  ConditionalKind kind;
  Response response;        // Fresh; for `get_cond_unchecked`, the not-modified answer when Unchanged
  std::string cached_body;  // Unchanged
  // Unchanged, from `get_cond_unchecked`: the kept copy's entity tag, and the value read from
  // `cached_body` when a caller kept one with it (`keep_parsed`).
  std::string cached_etag;
  std::shared_ptr<const nlohmann::json> parsed;
};

struct Paged {
  std::vector<nlohmann::json> items;
  bool truncated = false;
};

// One request of `send_all`.
struct Call {
  std::string method = "GET";
  std::string url;
  const Auth* auth = nullptr;
  HeaderList headers;
  std::optional<RequestBody> body;
};

class Http {
 public:
  static Http with_timeout(std::chrono::seconds timeout);
  Http(Http&&) noexcept;
  Http& operator=(Http&&) noexcept;
  ~Http();

  std::chrono::seconds timeout() const;
  // Applies the test hooks (start-up in headless mode, and test programs).
  void set_test_hooks(TestHooks hooks);

  FResult<Response> send_core(std::optional<std::size_t> byte_cap, std::optional<std::chrono::milliseconds> limit,
                              const std::optional<RequestBody>& body, std::string_view method, std::string_view url,
                              const HeaderList& extra, const Auth* auth);

  // Many requests at once, at most `parallel` in flight, on the calling thread; each takes
  // the same path as send_core (no byte cap, the client's time limit).
  std::vector<FResult<Response>> send_all(const std::vector<Call>& calls, std::size_t parallel = kParallel);

  FResult<Response> send(std::string_view method, std::string_view url, const Auth* auth, const HeaderList& headers,
                         const std::optional<RequestBody>& body = std::nullopt);
  FResult<Response> send_with(std::optional<std::chrono::milliseconds> limit, std::string_view method,
                              std::string_view url, const Auth* auth, const HeaderList& headers,
                              const std::optional<RequestBody>& body = std::nullopt);
  FResult<Response> get(std::string_view url, const Auth& auth, const HeaderList& headers = {});
  FResult<nlohmann::json> get_json(std::string_view url, const Auth& auth);
  FResult<Response> get_bytes(std::string_view url, const Auth& auth, const HeaderList& headers, std::size_t max);
  FResult<Conditional> get_cond(std::string_view url, const Auth& auth);
  // The same read for a client that judges the answer's status itself: a not-modified answer
  // to a kept copy is Unchanged (its headers in `response`), anything else Fresh as it came.
  // Only a successful answer's entity tag and body are kept.
  FResult<Conditional> get_cond_unchecked(std::string_view url, const Auth& auth);
  // Keeps `parsed`, read from `body`, beside the kept copy of `url` while that copy still
  // holds exactly `etag` and `body`; a later not-modified answer of `get_cond_unchecked` hands
  // it back.
  void keep_parsed(std::string_view url, const Auth& auth, std::string_view etag, std::string_view body,
                   std::shared_ptr<const nlohmann::json> parsed);
  FResult<nlohmann::json> get_json_cached(std::string_view url, const Auth& auth);
  // The same read, the value shared: a not-modified answer gives the value read from the kept
  // body the first time, so a list polled unchanged is read once.
  FResult<std::shared_ptr<const nlohmann::json>> get_json_kept(std::string_view url, const Auth& auth);
  FResult<nlohmann::json> post_json(std::string_view url, const Auth& auth, const nlohmann::json& value);
  // A POST that only reads (a GraphQL query), answered as post_json answers.
  FResult<nlohmann::json> query_json(std::string_view url, const Auth& auth, const nlohmann::json& value);
  // A POST of `value` answered as a table of values: one that only reads (`reads_only`, a
  // GraphQL query) may use a kept connection.
  FResult<kivo::json::Doc> post_doc(std::string_view url, const Auth& auth, const nlohmann::json& value,
                                    bool reads_only);
  // The same with the body's JSON text written by the caller.
  FResult<kivo::json::Doc> post_doc(std::string_view url, const Auth& auth, RequestBody body);
  FResult<nlohmann::json> request_json(std::string_view method, std::string_view url, const Auth& auth,
                                       const std::optional<nlohmann::json>& value);
  FResult<Paged> get_paged(std::string_view url, const Auth& auth);
  FResult<Paged> get_values(std::string_view url, const Auth& auth, std::uint32_t max_pages);
  // No cached answer of a removed account is served again.
  void forget_account(const std::string& account_id);

  // For tests and the account layer: the cache and the budgets, each under its own lock.
  template <typename F>
  auto with_etags(F&& f) {
    std::lock_guard lock(state_->etag_mutex);
    return f(state_->etags);
  }
  template <typename F>
  auto with_budgets(F&& f) {
    std::lock_guard lock(state_->budget_mutex);
    return f(state_->budgets);
  }

  struct State;

 private:
  explicit Http(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

 public:
  struct State {
    std::chrono::seconds timeout{20};
    std::unique_ptr<kivo::http::Client> client;
    std::mutex etag_mutex;
    EtagCache etags;
    std::mutex budget_mutex;
    Budgets budgets;
    TestHooks hooks;
  };
};

// The answer text the paged list reads of this thread gathered since the last call, and the
// count started again: a command that read a large list hands the memory back once it answered.
std::size_t take_list_bytes();

// Standard Base64 with padding.
std::string base64(std::string_view bytes);
// The next page named by a "link" header (rel=next), as written.
std::optional<std::string> link_next(const Response& response);
// The next page named by an "x-next-page" header, built from the page just read.
std::optional<std::string> x_next_page(const Response& response, std::string_view page_url);
// application/x-www-form-urlencoded, pairs in order.
std::string form_encode(const FormPairs& pairs);
// A response whose status is 2xx, or the error for its status with `secret` redacted.
FResult<Response> ok_or_error(Response response, std::string_view secret);
// The same with the token of `auth`, then its Basic user name, redacted.
FResult<Response> ok_or_auth_error(Response response, const Auth& auth);

}  // namespace kivo::forge::http
