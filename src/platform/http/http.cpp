#include "platform/http/http.hpp"

#include "platform/library.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace kivo::http {
namespace {

// A status reason or header field without the blanks around it and the line end after it.
// Every line of every answer passes here, so the blanks are stepped over by hand rather than
// looked up in a set for each byte.
std::string_view header_text(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// The HTTP library and the twenty libraries it brings (TLS, LDAP, SSH, RTMP, …) cost every
// start about 26 ms to load and relocate, and the first window makes no request; so the
// library is opened with the first request rather than with the program.
struct Library {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

constexpr const char* kLibraryName = "libcurl.so.4";
constexpr const char* kNoLibrary = "cannot make HTTP requests: libcurl.so.4 could not be loaded";

// The library's functions, opened once; nullptr when the library or one of them is missing.
const Library* load_library() {
  static const Library* loaded = [] () -> const Library* {
    void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static Library api;
    auto take = [handle](auto& slot, const char* name) { return library::take_symbol(handle, slot, name); };
    bool ok = true;
    ok = ok && take(api.global_init, "curl_global_init");
    ok = ok && take(api.version_info, "curl_version_info");
    ok = ok && take(api.easy_init, "curl_easy_init");
    ok = ok && take(api.easy_cleanup, "curl_easy_cleanup");
    ok = ok && take(api.easy_reset, "curl_easy_reset");
    ok = ok && take(api.easy_setopt, "curl_easy_setopt");
    ok = ok && take(api.easy_getinfo, "curl_easy_getinfo");
    ok = ok && take(api.easy_perform, "curl_easy_perform");
    ok = ok && take(api.easy_strerror, "curl_easy_strerror");
    ok = ok && take(api.multi_init, "curl_multi_init");
    ok = ok && take(api.multi_cleanup, "curl_multi_cleanup");
    ok = ok && take(api.multi_setopt, "curl_multi_setopt");
    ok = ok && take(api.multi_add_handle, "curl_multi_add_handle");
    ok = ok && take(api.multi_remove_handle, "curl_multi_remove_handle");
    ok = ok && take(api.multi_perform, "curl_multi_perform");
    ok = ok && take(api.multi_poll, "curl_multi_poll");
    ok = ok && take(api.multi_info_read, "curl_multi_info_read");
    ok = ok && take(api.share_init, "curl_share_init");
    ok = ok && take(api.share_cleanup, "curl_share_cleanup");
    ok = ok && take(api.share_setopt, "curl_share_setopt");
    ok = ok && take(api.slist_append, "curl_slist_append");
    ok = ok && take(api.slist_free_all, "curl_slist_free_all");
    if (!ok) return nullptr;
    api.global_init(CURL_GLOBAL_DEFAULT);
    return &api;
  }();
  return loaded;
}

// Opens the library; false when it cannot be opened, and no request can be made.
bool global_init() { return load_library() != nullptr; }

// The library's functions; only after `global_init` answered true.
const Library& lib() { return *load_library(); }

struct GetExchange {
  Response response;
  const ChunkFn* chunk = nullptr;
  std::optional<std::uint64_t> total;
  bool total_read = false;
  std::size_t received = 0;
  std::size_t max_body = 0;
  bool too_large = false;
  std::optional<std::size_t> cap;
  const std::function<bool(std::string_view)>* allow_peer = nullptr;
  bool peer_refused = false;
  CURL* curl = nullptr;
  const std::function<bool(long)>* on_status = nullptr;
  const std::function<bool(long, const Headers&)>* on_head = nullptr;
  bool status_told = false;
  bool stopped = false;
  bool error_body = true;
  bool ended_at_head = false;
  const std::function<bool()>* abort = nullptr;
  bool aborted = false;
  // The final answer's head has come: what fails from here on is the reading of its body.
  bool head_done = false;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<GetExchange*>(user);
  if (ex->abort && *ex->abort && (*ex->abort)()) {
    ex->aborted = true;
    return 1;
  }
  return 0;
}

int on_prereq(void* user, char* ip, char*, int, int) {
  auto* ex = static_cast<GetExchange*>(user);
  ex->response.peer = ip ? ip : "";
  if (ex->allow_peer && *ex->allow_peer && !(*ex->allow_peer)(ex->response.peer)) {
    ex->peer_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<GetExchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue) starts over.
    ex->response.headers.clear();
    ex->head_done = false;
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      ex->response.reason = sp2 == std::string_view::npos ? std::string() : std::string(header_text(line.substr(sp2 + 1)));
    }
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of one answer's head. It is the final answer unless it is an interim 1xx or a
    // redirect the library goes on to follow; a final error stops here, before its body,
    // when its body is not wanted.
    long status = 0;
    lib().easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    bool moved = status >= 300 && status <= 399 && ex->response.header("location").has_value();
    if (status >= 200 && !moved) ex->head_done = true;
    if (!ex->error_body && (status >= 400 || (status >= 300 && !moved))) {
      ex->ended_at_head = true;
      return 0;
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    ex->response.headers.emplace_back(lower(std::string(header_text(line.substr(0, colon)))), std::string(header_text(line.substr(colon + 1))));
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<GetExchange*>(user);
  size_t len = size * n;
  if (ex->cap && ex->received + len > *ex->cap) {
    auto keep = *ex->cap - ex->received;
    ex->response.body.append(data, keep);
    ex->received += keep;
    ex->response.capped = true;
    return 0;  // stops the transfer; the cut body is the answer
  }
  if (ex->received + len > ex->max_body) {
    ex->too_large = true;
    return 0;
  }
  if (!ex->status_told && ((ex->on_status && *ex->on_status) || (ex->on_head && *ex->on_head))) {
    ex->status_told = true;
    long status = 0;
    lib().easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    if ((ex->on_status && *ex->on_status && !(*ex->on_status)(status)) ||
        (ex->on_head && *ex->on_head && !(*ex->on_head)(status, ex->response.headers))) {
      ex->stopped = true;
      return 0;
    }
  }
  ex->received += len;
  if (ex->chunk && *ex->chunk) {
    if (!ex->total_read) {
      ex->total_read = true;
      if (auto cl = ex->response.header("content-length")) {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), v);
        if (ec == std::errc() && p == cl->data() + cl->size()) ex->total = v;
      }
    }
    (*ex->chunk)(data, len, ex->total);
  } else {
    ex->response.body.append(data, len);
  }
  return len;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  auto want = lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return std::nullopt;
}

namespace {

// What each byte may be in a header line: a value takes any byte but the control ones (a tab
// is fine), a name only the token bytes. One look-up per byte; every request checks all of its
// lines.
constexpr unsigned char kValueByte = 1, kTokenByte = 2;
constexpr std::array<unsigned char, 256> kHeaderBytes = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 0x20 && c != 0x7f) || c == '\t') t[c] |= kValueByte;
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
      t[c] |= kTokenByte;
  }
  return t;
}();

bool all_of_kind(std::string_view s, unsigned char kind) {
  unsigned char all = kind;
  for (unsigned char c : s) all &= kHeaderBytes[c];
  return all == kind;
}

}  // namespace

bool valid_header_value(std::string_view value) { return all_of_kind(value, kValueByte); }

namespace {

// How often a request that may be stopped asks whether to stop while no data moves.
constexpr int kStopPollMs = 100;

// Runs one handle to its end in a loop that wakes every 100 ms and asks `stop`, so a stop is
// seen that soon even while the peer sends nothing (the library's own progress callback comes
// about once a second then). A stop ends it with CURLE_ABORTED_BY_CALLBACK.
CURLcode perform_stoppable(CURL* easy, const std::function<bool()>& stop, bool* stopped = nullptr) {
  std::unique_ptr<CURLM, decltype(lib().multi_cleanup)> multi(lib().multi_init(), lib().multi_cleanup);
  if (!multi) return lib().easy_perform(easy);
  lib().multi_add_handle(multi.get(), easy);
  int running = 1;
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  while (running > 0) {
    lib().multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* m = lib().multi_info_read(multi.get(), &left))
      if (m->msg == CURLMSG_DONE) rc = m->data.result;
    if (running == 0) break;
    if (stop()) {
      if (stopped) *stopped = true;
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    lib().multi_poll(multi.get(), nullptr, 0, kStopPollMs, nullptr);
  }
  lib().multi_remove_handle(multi.get(), easy);
  return rc;
}

}  // namespace

Result<Response> get(const Request& request, const ChunkFn& chunk) {
  auto got = fetch(request, chunk);
  if (!got) return fail(std::move(got.error().text));
  return std::move(*got);
}

std::expected<Response, GetFailure> fetch(const Request& request, const ChunkFn& chunk) {
  auto fail = [](std::string text, bool in_body = false) {
    return std::unexpected(GetFailure{std::move(text), in_body});
  };
  if (!global_init()) return fail(kNoLibrary);
  std::unique_ptr<CURL, decltype(lib().easy_cleanup)> curl(lib().easy_init(), lib().easy_cleanup);
  if (!curl) return fail("cannot start an HTTP request");
  for (const auto& [k, v] : request.headers)
    if (!valid_header_value(v) || !valid_header_value(k)) return fail("failed to parse header value");

  GetExchange ex;
  ex.chunk = &chunk;
  ex.max_body = request.max_body;
  ex.cap = request.byte_cap;
  ex.allow_peer = &request.allow_peer;
  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) list = lib().slist_append(list, fmt::format("{}: {}", k, v).c_str());
  std::unique_ptr<curl_slist, decltype(lib().slist_free_all)> headers(list, lib().slist_free_all);

  CURL* c = curl.get();
  lib().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  lib().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  lib().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib().easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  lib().easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_prereq);
  lib().easy_setopt(c, CURLOPT_PREREQDATA, &ex);
  const char* protocols = request.allow_http ? "https,http" : "https";
  lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  lib().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (!request.ca_file.empty()) {
    lib().easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    lib().easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  lib().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  lib().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  lib().easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  lib().easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  ex.curl = c;
  ex.on_status = &request.on_status;
  ex.on_head = &request.on_head;
  ex.error_body = request.error_body;
  if (request.buffer_size > 0) lib().easy_setopt(c, CURLOPT_BUFFERSIZE, request.buffer_size);
  ex.abort = &request.abort;
  if (request.connect_timeout.count() > 0)
    lib().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.read_timeout.count() > 0) {
    // Less than a byte a second for the whole span is no data at all.
    lib().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.read_timeout.count() + 999) / 1000));
  }
  if (request.abort) {
    lib().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    lib().easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    lib().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc = request.abort ? perform_stoppable(c, request.abort, &ex.aborted) : lib().easy_perform(c);
  if (ex.aborted) return fail("aborted", ex.head_done);
  if (ex.stopped) return fail("stopped", ex.head_done);
  if (ex.too_large) return fail("the response is too large", true);
  if (ex.peer_refused) return fail("address refused");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && (ex.response.capped || ex.ended_at_head)))
    return fail(lib().easy_strerror(rc), ex.head_done);
  lib().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.response.status);
  char* final_url = nullptr;
  if (lib().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) ex.response.final_url = final_url;
  return std::move(ex.response);
}

std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

}  // namespace kivo::http

// ---- The code hosts' client ----

namespace kivo::http {
namespace {

// Only an absolute http(s) address is handed to libcurl, which would otherwise guess a
// scheme for one without; its protocol list enforces the same again.
bool web_address(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  auto scheme = lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

}  // namespace

bool valid_header_name(std::string_view name) { return !name.empty() && all_of_kind(name, kTokenByte); }

std::optional<std::string> Answer::header(std::string_view name) const {
  auto want = lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return std::nullopt;
}

namespace {

// The most room taken ahead for an answer whose length its peer announces.
constexpr std::size_t kBodyReserveMax = std::size_t{16} << 20;

// The options of a request that follow from these facts alone. A kept handle whose last
// request had the same facts keeps them, and only what differs from one request to the next
// (the address, the headers, the time limits, the body and the pointers into the request's
// own state) is set again; any other handle is reset first.
struct Setup {
  enum class Body { None, Empty, Some };
  std::string method;
  // Whether a write's second sending is guarded (see `on_write_prereq`) or the write goes over a
  // new connection depends on whether its body is empty, so an empty body is a kind of its own.
  Body body = Body::None;
  bool reads_only = false;
  bool abort = false;
  bool connect_to = false;
  std::string ca_file;
  bool operator==(const Setup&) const = default;

  static Setup of(const Exchange& r) {
    Body body = !r.body ? Body::None : r.body->empty() ? Body::Empty : Body::Some;
    return Setup{r.method, body, r.reads_only, static_cast<bool>(r.abort), !r.connect_to.empty(), r.ca_file};
  }
};

// One request in flight: its easy handle and everything libcurl points into.
struct Transfer {
  CURL* easy = nullptr;
  // What `easy` is set up for; none for a new handle or one in an unknown state.
  std::optional<Setup> setup;
  std::size_t index = 0;
  // The request sent: the caller's own, which outlives the transfer, or `owned`.
  const Exchange* request = nullptr;
  Exchange owned;
  Answer answer;
  bool headers_done = false;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* header_list = nullptr;
  curl_slist* connect_list = nullptr;
  // How many times libcurl has been about to send a guarded write (see `on_write_prereq`),
  // and whether a second sending was refused.
  int sendings = 0;
  bool resend_refused = false;
  // The origins `easy` spoke to on its own, most recent first (see `Client::Impl::take`), and
  // the one this request adds when it ends; none when it runs on a multi handle, which keeps
  // its connections itself.
  std::vector<std::string> origins;
  std::string speaks_to;

  void clear_lists() {
    if (header_list) lib().slist_free_all(header_list);
    if (connect_list) lib().slist_free_all(connect_list);
    header_list = connect_list = nullptr;
  }
  ~Transfer() { clear_lists(); }
};

// libcurl sends a request again, unasked, when a kept connection closes before any answer.
// For a write the host may already have carried it out, so a second sending goes ahead only
// when nothing of the first one left; otherwise it is refused and the write fails with its
// outcome unknown. The body itself goes to libcurl whole, so that a small write leaves with
// its head in one segment.
int on_write_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (++t->sendings == 1) return CURL_PREREQFUNC_OK;
  long sent = 0;
  lib().easy_getinfo(t->easy, CURLINFO_REQUEST_SIZE, &sent);
  if (sent == 0) return CURL_PREREQFUNC_OK;
  t->resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

/**
 * A write goes over a kept connection only when it was in use this recently: a host closes
 * idle connections after some seconds (5 s is a common keep-alive), and a write that meets
 * a connection closing under it fails with its outcome unknown.
 */
constexpr long kWriteReuseMaxIdleSeconds = 4;

// How many origins a kept handle remembers: libcurl keeps up to five connections per handle.
constexpr std::size_t kOrigins = 5;

// What a kept connection is good for: the address's scheme and authority, as sent.
std::string_view origin_key(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  return url.substr(0, url.find_first_of("/?#", colon + 3));
}

size_t on_client_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->answer.headers.clear();
    t->headers_done = false;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer (100 Continue) is followed by the real one.
    if (code >= 200 || code < 100) t->headers_done = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    if (t->answer.headers.empty()) t->answer.headers.reserve(16);
    auto& [name, value] = t->answer.headers.emplace_back(header_text(line.substr(0, colon)),
                                                         header_text(line.substr(colon + 1)));
    for (char& ch : name)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return size * n;
}

size_t on_client_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->answer.body.empty()) {
    // The whole body at once when its length is announced: growing it chunk by chunk copies
    // a large answer several times over. The announcement is the peer's word, so it is
    // bounded by the cap and by a size worth holding ahead.
    curl_off_t announced = -1;
    if (lib().easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0) {
      std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(announced), kBodyReserveMax);
      if (t->request->byte_cap) want = std::min(want, *t->request->byte_cap + 1);
      t->answer.body.reserve(want);
    }
  }
  if (t->request->byte_cap) {
    std::size_t keep = *t->request->byte_cap + 1;
    std::size_t room = keep - std::min(keep, t->answer.body.size());
    if (len >= room) {
      t->answer.body.append(data, room);
      if (t->answer.body.size() >= keep) {
        // Past the cap: cap + 1 bytes say so, and the rest is never read.
        t->answer.capped = true;
        return 0;
      }
      return len;
    }
  }
  t->answer.body.append(data, len);
  return len;
}

int on_client_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->request->abort && t->request->abort() ? 1 : 0;
}

bool tls_code(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

Failure::Cause cause_of(CURLcode rc) {
  switch (rc) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Failure::Cause::Lost;
    case CURLE_COULDNT_CONNECT:
      return Failure::Cause::Refused;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failure::Cause::Unresolved;
    default:
      return Failure::Cause::Other;
  }
}

}  // namespace

struct Client::Impl {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex pool_mutex;
  // The encodings libcurl decodes, as the line it would send for them. With this line among
  // a request's headers libcurl sends no line of its own, and still decodes the answer because
  // its decoding is switched on (`CURLOPT_ACCEPT_ENCODING`). Set by `start`.
  std::string accept_encoding;
  // Kept handles with what each was last set up for and the origins it last spoke to.
  struct Idle {
    CURL* easy = nullptr;
    std::optional<Setup> setup;
    std::vector<std::string> origins;
    // The header lines `easy` sent last, still set on it: a request that sends the same lines
    // (a poll sends the same ones every time) uses them as they are.
    curl_slist* headers = nullptr;
  };
  std::vector<Idle> idle;  // the last one given back at the end

  std::once_flag started;
  bool ready = false;

  // Opens the library and makes what every request of this client shares, with the client's
  // first request: a client made at start-up costs nothing until it is used. False when the
  // library cannot be opened; every request then fails in `prepare`.
  bool start() {
    std::call_once(started, [this] {
      if (!global_init()) return;
      const auto* v = lib().version_info(CURLVERSION_NOW);
      std::string list;
      auto add = [&](const char* name) { list += list.empty() ? name : std::string(", ") + name; };
      if (v->features & CURL_VERSION_LIBZ) add("deflate"), add("gzip");
      if (v->features & CURL_VERSION_BROTLI) add("br");
      if (v->features & CURL_VERSION_ZSTD) add("zstd");
      accept_encoding = list.empty() ? std::string("Accept-Encoding: identity") : "Accept-Encoding: " + list;
      share = lib().share_init();
      lib().share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[data].lock();
      });
      lib().share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[data].unlock();
      });
      lib().share_setopt(share, CURLSHOPT_USERDATA, this);
      // Addresses and TLS sessions are shared by every request of the run. Connections are not:
      // libcurl's shared connection cache is unsafe between threads, so each kept handle keeps
      // its own (a reset leaves them open) and the pool hands the last one back first.
      lib().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      lib().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      ready = true;
    });
    return ready;
  }
  ~Impl() {
    if (!ready) return;
    for (CURLM* m : idle_multi) lib().multi_cleanup(m);
    for (auto& i : idle) {
      lib().easy_cleanup(i.easy);
      if (i.headers) lib().slist_free_all(i.headers);
    }
    lib().share_cleanup(share);
  }

  // A batch of `send_all` runs on a multi handle, which owns the connections of its
  // transfers: kept between batches (one per thread at a time), so that a page's next
  // round of reads finds its connections open instead of shaking hands again.
  std::vector<CURLM*> idle_multi;
  CURLM* take_multi() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle_multi.empty()) {
        CURLM* m = idle_multi.back();
        idle_multi.pop_back();
        return m;
      }
    }
    CURLM* m = lib().multi_init();
    // Room for the connections of a whole batch once its transfers are gone.
    if (m) lib().multi_setopt(m, CURLMOPT_MAXCONNECTS, 64L);
    return m;
  }
  void give_back_multi(CURLM* m) {
    if (!m) return;
    std::lock_guard lock(pool_mutex);
    if (idle_multi.size() < 8)
      idle_multi.push_back(m);
    else
      lib().multi_cleanup(m);
  }

  // A kept handle for a request to `origin`, or a new one; whether its options fit the request
  // is the caller's to check. Each handle keeps its own connections, so the one that spoke to
  // `origin` last (of those that did, the one given back last) most likely holds an open
  // connection there. Several threads read different hosts at once: taking simply the last
  // handle given back would hand one host's connection to another thread's request and leave
  // the next request to that host to connect and shake hands again. Without such a handle the
  // one given back longest ago is taken, whose connections are the least likely to be asked
  // for next. An empty `origin` (a request on a multi handle, whose connections are the
  // multi's) takes that one too.
  void take(Transfer& t, std::string_view origin) {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        std::size_t pick = 0, best = kOrigins;
        if (!origin.empty())
          for (std::size_t i = idle.size(); i-- > 0;) {
            const auto& o = idle[i].origins;
            auto at = std::find(o.begin(), o.end(), origin);
            std::size_t rank = static_cast<std::size_t>(at - o.begin());
            if (at != o.end() && rank < best) {
              pick = i, best = rank;
              if (rank == 0) break;
            }
          }
        auto& chosen = idle[pick];
        t.easy = chosen.easy;
        t.setup = std::move(chosen.setup);
        t.origins = std::move(chosen.origins);
        if (t.header_list) lib().slist_free_all(t.header_list);
        t.header_list = chosen.headers;
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(pick));
        return;
      }
    }
    t.easy = lib().easy_init();
    t.setup.reset();
    t.origins.clear();
  }
  // Keeps a handle with its options and its header lines, which it owns from now on. What
  // else it points into dies with the request, so those pointers are cleared; a handle in an
  // unknown state is reset and its lines are dropped.
  void give_back(CURL* c, std::optional<Setup> setup, std::vector<std::string> origins, curl_slist* headers) {
    if (!c) {
      if (headers) lib().slist_free_all(headers);
      return;
    }
    if (setup) {
      lib().easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
      if (setup->connect_to) lib().easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
    } else {
      lib().easy_reset(c);
      if (headers) lib().slist_free_all(headers);
      headers = nullptr;
    }
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() < 64) {
        idle.push_back({c, std::move(setup), std::move(origins), headers});
        return;
      }
    }
    lib().easy_cleanup(c);
    if (headers) lib().slist_free_all(headers);
  }
  void give_back(Transfer& t) {
    if (!t.speaks_to.empty()) {
      std::erase(t.origins, t.speaks_to);
      t.origins.insert(t.origins.begin(), std::move(t.speaks_to));
      if (t.origins.size() > kOrigins) t.origins.resize(kOrigins);
    }
    give_back(t.easy, std::move(t.setup), std::move(t.origins), std::exchange(t.header_list, nullptr));
    t.easy = nullptr;
    t.setup.reset();
    t.origins.clear();
    t.speaks_to.clear();
  }

  // Sets the handle up for `t.request`; a failure here means nothing was sent.
  std::optional<Failure> prepare(Transfer& t) {
    if (!start()) return Failure{FailureKind::Setup, false, false, kNoLibrary};
    const Exchange& r = *t.request;
    for (const auto& h : r.headers)
      if (!valid_header_name(h.name) || !valid_header_value(h.value))
        return Failure{FailureKind::Setup, false, false,
                       h.sensitive ? std::string("failed to parse header value")
                                   : fmt::format("failed to parse header `{}`", valid_header_name(h.name) ? h.name : "")};
    if (!web_address(r.url)) return Failure{FailureKind::Setup, false, false, "invalid URL"};
    // A handle sent again (the next hop of a redirect) keeps its options only when the hop is
    // the same kind of request: a method or body of the hop before must not stay behind. Its
    // connections stay either way.
    Setup want = Setup::of(r);
    if (!t.easy) take(t, t.speaks_to);
    if (!t.easy) return Failure{FailureKind::Setup, false, false, "cannot start an HTTP request"};
    const bool kept = t.setup && *t.setup == want;
    if (!kept && t.setup) lib().easy_reset(t.easy);
    t.setup.reset();
    if (t.connect_list) lib().slist_free_all(t.connect_list);
    t.connect_list = nullptr;
    t.answer = Answer{};
    t.headers_done = false;
    t.sendings = 0;
    t.resend_refused = false;
    t.errbuf[0] = 0;
    CURL* c = t.easy;
    // The address as text: libcurl parses it with the same parser that would read it ahead
    // (and the scheme is already known), so it sends what was checked. A malformed one fails
    // the request before anything is sent (see `finish`).
    if (lib().easy_setopt(c, CURLOPT_URL, r.url.c_str()) != CURLE_OK)
      return Failure{FailureKind::Setup, false, false, "invalid URL"};
    // The user agent and the encodings libcurl decodes are header lines of their own: libcurl
    // would print its own line of each again for every request. A caller's own line of either
    // stands instead.
    auto given = [&](std::string_view name) {
      return std::any_of(r.headers.begin(), r.headers.end(),
                         [&](const Header& h) { return h.name.size() == name.size() && lower(h.name) == name; });
    };
    const bool agent = !r.user_agent.empty() && !given("user-agent") && valid_header_value(r.user_agent);
    const bool encodings = !given("accept-encoding");
    // The lines in the order they are sent. "Name;" is libcurl's way of sending a header with
    // an empty value; libcurl's own "Expect: 100-continue" would delay every larger body by a
    // round trip (it asks for one only for a body).
    auto each_line = [&](auto&& put) {
      if (agent && !put({"User-Agent: ", r.user_agent})) return false;
      if (encodings && !put({accept_encoding})) return false;
      for (const auto& h : r.headers)
        if (!put({h.name, h.value.empty() ? ";" : ": ", h.value})) return false;
      return !r.body || put({"Expect:"});
    };
    // The handle's lines from its last request stand when they are these very lines.
    const curl_slist* at = t.header_list;
    const bool same_lines = at && each_line([&](std::initializer_list<std::string_view> pieces) {
      if (!at) return false;
      const char* text = at->data;
      for (auto piece : pieces) {
        if (std::strncmp(text, piece.data(), piece.size()) != 0) return false;
        text += piece.size();
      }
      at = at->next;
      return *text == '\0';
    }) && !at;
    if (!same_lines) {
      if (t.header_list) lib().slist_free_all(t.header_list);
      t.header_list = nullptr;
      std::string line;
      each_line([&](std::initializer_list<std::string_view> pieces) {
        line.clear();
        for (auto piece : pieces) line.append(piece);
        t.header_list = lib().slist_append(t.header_list, line.c_str());
        return true;
      });
    }
    lib().easy_setopt(c, CURLOPT_HTTPHEADER, t.header_list);
    for (const auto& e : r.connect_to) t.connect_list = lib().slist_append(t.connect_list, e.c_str());
    if (t.connect_list) lib().easy_setopt(c, CURLOPT_CONNECT_TO, t.connect_list);
    lib().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
    lib().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    lib().easy_setopt(c, CURLOPT_ERRORBUFFER, t.errbuf);
    // libcurl sends a request again, unasked, when a kept connection closes before any answer:
    // harmless for a read, but a write might then reach the host twice. A write with a body
    // refuses that second sending once anything of the first left (`on_write_prereq`), so the
    // write stays a failure whose outcome is unknown. A write without a body goes over a new
    // connection.
    const bool write = r.method != "GET" && r.method != "HEAD" && !r.reads_only;
    const bool guarded = write && r.body && !r.body->empty();
    if (!kept) {
      lib().easy_setopt(c, CURLOPT_SHARE, share);
      lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
      lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
      lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      lib().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
      if (!r.ca_file.empty()) {
        lib().easy_setopt(c, CURLOPT_CAINFO, r.ca_file.c_str());
        lib().easy_setopt(c, CURLOPT_CAPATH, nullptr);
      }
      if (r.method == "GET") {
        lib().easy_setopt(c, CURLOPT_HTTPGET, 1L);
      } else if (r.method == "HEAD") {
        lib().easy_setopt(c, CURLOPT_NOBODY, 1L);
      } else {
        lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      }
      if (write && !guarded) lib().easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
      lib().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_client_header);
      lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_client_body);
    }
    if (guarded) {
      if (!kept) {
        lib().easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_write_prereq);
        lib().easy_setopt(c, CURLOPT_MAXAGE_CONN, kWriteReuseMaxIdleSeconds);
        if (r.method != "POST") lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      }
      lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      lib().easy_setopt(c, CURLOPT_POSTFIELDS, r.body->data());
      lib().easy_setopt(c, CURLOPT_PREREQDATA, &t);
    } else if (r.body) {
      lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      lib().easy_setopt(c, CURLOPT_POSTFIELDS, r.body->data());
      if (!kept && r.method != "POST") lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    lib().easy_setopt(c, CURLOPT_HEADERDATA, &t);
    lib().easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (r.abort) {
      if (!kept) {
        lib().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_client_progress);
        lib().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      }
      lib().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }
    t.setup = std::move(want);
    return std::nullopt;
  }

  Outcome finish(Transfer& t, CURLcode rc) {
    if (rc == CURLE_WRITE_ERROR && t.answer.capped) rc = CURLE_OK;
    // A refused second sending of a write fails as libcurl's own refusal to send again does.
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.resend_refused) rc = CURLE_SEND_FAIL_REWIND;
    // The address did not parse: nothing was sent, as when it is refused before sending.
    if (rc == CURLE_URL_MALFORMAT) return std::unexpected(Failure{FailureKind::Setup, false, false, "invalid URL"});
    if (rc == CURLE_OK) {
      lib().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.answer.status);
      return std::move(t.answer);
    }
    Failure f;
    long request_bytes = 0;
    lib().easy_getinfo(t.easy, CURLINFO_REQUEST_SIZE, &request_bytes);
    // A write of which anything left, or whose second sending was refused, may have reached
    // the host.
    f.sent = request_bytes > 0 || rc == CURLE_SEND_FAIL_REWIND;
    f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    if (t.headers_done)
      f.kind = FailureKind::Body;
    else if (tls_code(rc) && !f.sent)
      f.kind = FailureKind::Tls;
    else
      f.kind = FailureKind::Transport;
    f.cause = cause_of(rc);
    if (t.headers_done) lib().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &f.status);
    f.text = lib().easy_strerror(rc);
    std::string_view extra = header_text(t.errbuf);
    if (!extra.empty() && extra != f.text) f.text += fmt::format(": {}", extra);
    return std::unexpected(std::move(f));
  }
};

Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;

Outcome Client::send(const Exchange& request) {
  Transfer t;
  t.request = &request;
  // Only a plain perform keeps its connections with the handle; the stoppable loop below runs
  // on a multi handle of its own, whose connections go with it.
  if (!request.abort) t.speaks_to = std::string(origin_key(request.url));
  if (auto f = impl_->prepare(t)) {
    t.speaks_to.clear();
    impl_->give_back(t);
    return std::unexpected(std::move(*f));
  }
  CURLcode rc = request.abort ? perform_stoppable(t.easy, request.abort) : lib().easy_perform(t.easy);
  auto out = impl_->finish(t, rc);
  impl_->give_back(t);
  return out;
}

std::vector<Outcome> Client::send_all(const std::vector<Exchange>& requests, std::size_t parallel, const Next& next) {
  std::vector<Outcome> out(requests.size(), std::unexpected(Failure{FailureKind::Setup, false, false, "not sent"}));
  if (requests.empty()) return out;
  if (!impl_->start()) {
    for (auto& o : out) o = std::unexpected(Failure{FailureKind::Setup, false, false, kNoLibrary});
    return out;
  }
  parallel = std::max<std::size_t>(1, parallel);
  Impl* impl = impl_.get();
  auto back = [impl](CURLM* m) { impl->give_back_multi(m); };
  std::unique_ptr<CURLM, decltype(back)> multi(impl_->take_multi(), back);
  if (!multi) {
    for (auto& o : out) o = std::unexpected(Failure{FailureKind::Setup, false, false, "cannot start an HTTP request"});
    return out;
  }
  std::vector<std::unique_ptr<Transfer>> running;
  std::size_t queued = 0, active = 0;

  auto start = [&](std::unique_ptr<Transfer> t) {
    if (auto f = impl_->prepare(*t)) {
      out[t->index] = std::unexpected(std::move(*f));
      impl_->give_back(*t);
      return;
    }
    lib().easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
    lib().multi_add_handle(multi.get(), t->easy);
    ++active;
    running.push_back(std::move(t));
  };
  auto fill = [&] {
    while (active < parallel && queued < requests.size()) {
      auto t = std::make_unique<Transfer>();
      t->index = queued;
      t->request = &requests[queued];
      ++queued;
      start(std::move(t));
    }
  };

  fill();
  while (active > 0) {
    int still = 0;
    lib().multi_perform(multi.get(), &still);
    int left = 0;
    while (CURLMsg* msg = lib().multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      Transfer* raw = nullptr;
      lib().easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      lib().multi_remove_handle(multi.get(), easy);
      --active;
      auto it = std::find_if(running.begin(), running.end(), [&](const auto& p) { return p.get() == raw; });
      std::unique_ptr<Transfer> t = std::move(*it);
      running.erase(it);
      auto result = impl_->finish(*t, rc);
      std::optional<Exchange> again;
      if (result && next) again = next(t->index, *result);
      if (again) {
        t->owned = std::move(*again);
        t->request = &t->owned;
        start(std::move(t));
      } else {
        out[t->index] = std::move(result);
        impl_->give_back(*t);
      }
    }
    fill();
    if (active > 0) lib().multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  return out;
}

}  // namespace kivo::http
