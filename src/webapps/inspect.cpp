/*
 * Fetches a site's page, manifest and icon and turns them into an install candidate. inspect
 * prefers the head of an open tab and otherwise fetches the typed address; manifest and icons
 * follow through the same SiteClient. That client's page_private flag decides whether its requests
 * may reach private addresses, so the page has to be fetched, or the flag set, before anything
 * else is requested.
 */
#include "webapps/inspect.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "platform/url/url.hpp"
#include "webapps/running.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.4 "
    "Safari/605.1.15";

}  // namespace

bool private_address(std::string_view ip) {
  std::string s(ip);
  unsigned char b[16];
  if (inet_pton(AF_INET, s.c_str(), b) == 1) {
    return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 100 && (b[1] & 0xC0) == 64) || b[0] >= 224;
  }
  if (inet_pton(AF_INET6, s.c_str(), b) == 1) {
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char any[16] = {};
    if (!std::memcmp(b, loop, 16) || !std::memcmp(b, any, 16)) return true;
    if ((b[0] & 0xFE) == 0xFC) return true;                // unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local
    if (b[0] == 0xFF) return true;                          // multicast
    bool mapped = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; }) && b[10] == 0xFF && b[11] == 0xFF;
    if (mapped) return private_address(fmt::format("{}.{}.{}.{}", b[12], b[13], b[14], b[15]));
    return false;
  }
  return true;  // not a numeric address: treated as not public
}

http::Request SiteClient::request(std::string url, std::size_t cap) const {
  http::Request r;
  r.url = std::move(url);
  r.headers = {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
               {"Accept-Language", "en-US,en;q=0.9"}};
  r.timeout = std::chrono::seconds(10);
  r.allow_http = true;
  r.byte_cap = cap;
  r.max_redirects = 8;
  // Nothing of an error answer is used: its page is never waited for.
  r.error_body = false;
  r.user_agent = kUserAgent;
  r.allow_peer = [state = page_private](std::string_view peer) {
    bool priv = private_address(peer);
    if (!state->has_value()) *state = priv;
    return **state || !priv;
  };
  return r;
}

Result<SiteClient> site_client() { return SiteClient{}; }

// An answer outside 200 to 299 is still a success here, with `text` left empty, so the caller
// keeps the final address and can treat it as an error page.
Result<FetchedPage> fetch_page(const SiteClient& client, std::string_view address, std::size_t cap) {
  auto got = http::fetch(client.request(std::string(address), cap));
  if (!got) {
    // Once the answer's head has come the site was reached: a body that breaks off is named
    // by the read's own error.
    if (got.error().in_body) return fail(std::move(got.error().text));
    return fail(fmt::format("couldn't reach {}: {}", address, got.error().text));
  }
  FetchedPage p;
  p.final_url = got->final_url.empty() ? std::string(address) : got->final_url;
  if (auto u = url::parse(p.final_url)) p.final_url = u->href();
  p.peer = got->peer;
  if (got->status >= 200 && got->status <= 299) p.text = utf8::lossy(got->body);
  return p;
}

std::optional<std::string> icon_mime(std::string_view d, std::string_view declared) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
  if (d.size() >= 4 && at(0) == 0x89 && d.substr(1, 3) == "PNG") return "image/png";
  if (d.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "image/jpeg";
  if (d.size() >= 4 && d.substr(0, 4) == "GIF8") return "image/gif";
  if (d.size() >= 13 && d.substr(0, 4) == "RIFF" && d.substr(8, 4) == "WEBP") return "image/webp";
  if (d.size() >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 1 && at(3) == 0) return "image/x-icon";
  if (utf8::lossy(d.substr(0, std::min<std::size_t>(d.size(), 512))).find("<svg") != std::string::npos)
    return "image/svg+xml";
  // An unrecognised format is taken at its declared image type only when its first 64 bytes hold
  // something other than plain ASCII text, so an HTML error page labelled image/png is refused.
  // The byte order mark is removed first because its bytes would count as binary.
  if (declared.starts_with("image/")) {
    auto rest = d;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    rest = rest.substr(0, std::min<std::size_t>(rest.size(), 64));
    bool text_only = std::all_of(rest.begin(), rest.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
    });
    if (!text_only) return std::string(declared);
  }
  return std::nullopt;
}

std::optional<std::string> fetch_icon(std::string_view address, const SiteClient& client) {
  if (address.size() >= 5 && address.starts_with("data:")) return model::clean_icon(address);
  auto got = http::get(client.request(std::string(address), kIconCap));
  if (!got || got->status < 200 || got->status > 299) return std::nullopt;
  std::string declared;
  // A header with bytes outside printable ASCII and tab counts as absent. Otherwise parameters are
  // cut off and case is folded: "Image/PNG; q=1" becomes image/png.
  if (auto ct = got->header("content-type"); ct && std::all_of(ct->begin(), ct->end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c >= 0x20 && c <= 0x7E) || c == '\t';
      }))
    declared = text::ascii_lower(text::trim(std::string_view(*ct).substr(0, ct->find(';'))));
  const auto& bytes = got->body;
  // Base64 turns 3 bytes into 4 characters, so 196,608 bytes would make 262,144 characters, the
  // 256 kB that icon_input's messages speak of.
  if (bytes.size() < 32 || bytes.size() >= 196'608) return std::nullopt;
  auto mime = icon_mime(bytes, declared);
  if (!mime) return std::nullopt;
  return model::clean_icon("data:" + *mime + ";base64," + browser::b64(bytes));
}

Result<std::string> icon_input(std::string_view input) {
  auto t = text::trim_unicode(input);
  // Blank input is a success with an empty text, not a refusal.
  if (t.empty()) return std::string();
  if (t.size() >= 5 && t.starts_with("data:")) {
    if (auto ok = model::clean_icon(t)) return *ok;
    return fail("icon: a data:image/\u2026;base64 URL under 256 kB is expected");
  }
  auto web = model::web_url(t);
  if (!web) return fail("icon: give an http(s) image address or a data:image/\u2026;base64 URL");
  auto client = TRY(site_client());
  if (auto icon = fetch_icon(*web, client)) return *icon;
  return fail(fmt::format("icon: no image under 256 kB at {}", *web));
}

Result<manifest::Candidate> inspect(shell::App& app, std::string_view address, const std::optional<std::string>& tab) {
  auto client = TRY(site_client());
  FetchedPage page;
  std::optional<LiveHead> live;
  if (tab) live = head_of_tab(app, *tab);
  if (live) {
    // The page the user is looking at: the typed address is not used at all. Its host
    // decides, as a fetched page's server would, whether local servers may be reached.
    *client.page_private = live->local;
    page = {live->url, std::move(live->html), {}};
  } else {
    auto typed = TRY(install_url(address));
    auto first = fetch_page(client, typed, kPageCap);
    if (first) {
      page = std::move(*first);
    } else if (tab) {
      // A tab was named but gave no head, so the failed fetch is reported. Without a tab the
      // candidate is still built from the typed address alone, by way of error_page_meta.
      return fail(first.error());
    } else {
      page = {typed, std::nullopt, {}};
    }
  }
  // Redirects may have moved the page, so the final address is the one checked and used from here
  // on.
  auto web = model::web_url(page.final_url);
  if (!web) return fail("only http(s) pages can be installed");
  auto meta = page.text ? manifest::parse_head(*page.text, *web) : manifest::error_page_meta(*web);
  std::optional<manifest::Manifest> man;
  if (meta.manifest_url) {
    // A manifest that can't be fetched or answers with an error does not stop the install; the
    // candidate is then built without one.
    if (auto m = fetch_page(client, *meta.manifest_url, kManifestCap); m && m->text)
      man = manifest::parse_manifest(*m->text, *meta.manifest_url, *web);
  }
  auto c = manifest::candidate(*web, meta, man, meta.manifest_url);
  // The first usable icon wins, in the candidate's order. The limit of six bounds the waiting, as
  // each request has a timeout of ten seconds.
  for (std::size_t i = 0; i < c.icons.size() && i < 6; ++i) {
    if (auto icon = fetch_icon(c.icons[i].url, client)) {
      c.icon = std::move(icon);
      break;
    }
  }
  return c;
}

}  // namespace kivo::webapps
