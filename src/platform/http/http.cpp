#include "platform/http/http.hpp"
#include "platform/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace kivo::http {
namespace {

// A status reason or header field without the blanks around it and the line end after it.
std::string_view header_text(std::string_view s) { return text::trim_end(text::trim_start(s, " \t"), " \t\r\n"); }

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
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
};

int on_prereq(void* user, char* ip, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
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
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue) starts over.
    ex->response.headers.clear();
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      ex->response.reason = sp2 == std::string_view::npos ? std::string() : std::string(header_text(line.substr(sp2 + 1)));
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    ex->response.headers.emplace_back(lower(std::string(header_text(line.substr(0, colon)))), std::string(header_text(line.substr(colon + 1))));
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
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

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

Result<Response> get(const Request& request, const ChunkFn& chunk) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("cannot start an HTTP request");
  for (const auto& [k, v] : request.headers)
    if (!valid_header_value(v) || !valid_header_value(k)) return fail("failed to parse header value");

  Exchange ex;
  ex.chunk = &chunk;
  ex.max_body = request.max_body;
  ex.cap = request.byte_cap;
  ex.allow_peer = &request.allow_peer;
  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) list = curl_slist_append(list, fmt::format("{}: {}", k, v).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &ex);
  const char* protocols = request.allow_http ? "https,http" : "https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  CURLcode rc = curl_easy_perform(c);
  if (ex.too_large) return fail("the response is too large");
  if (ex.peer_refused) return fail("address refused");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.response.capped)) return fail(curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.response.status);
  char* final_url = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) ex.response.final_url = final_url;
  return std::move(ex.response);
}

}  // namespace kivo::http
