/*
 * Cuts a host name down to its public suffix plus one label. The host is split at its dots, the
 * longest suffix that matches the built-in table is measured in labels, and that many labels plus
 * one are joined again. The table is read from the embedded JSON on first use and kept for the
 * life of the process.
 */
#include "platform/url/site.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::url {

namespace {

// public_suffixes.json: the hosting domains are a selection from the private section of
// the Public Suffix List (publicsuffix.org): static-site and application hosts, serverless
// and edge platforms, a tunnelling service, a content-delivery network, a blog host and a
// notes-publishing host.
constexpr const char* kSuffixesDocument = R"({
  "ccPublicSld": ["ac", "co", "com", "edu", "gen", "go", "gob", "gov", "govt", "ltd", "mil", "ne", "net", "nom",
                  "or", "org", "plc", "sch"],
  "icann": ["me.uk", "lg.jp", "id.au", "idv.tw"],
  "wildcards": ["sch.uk"],
  "hosting": ["github.io", "gitlab.io", "netlify.app", "vercel.app", "pages.dev", "workers.dev", "herokuapp.com",
              "fly.dev", "onrender.com", "web.app", "firebaseapp.com", "azurewebsites.net", "azurestaticapps.net",
              "appspot.com", "deno.dev", "glitch.me", "surge.sh", "ngrok.io", "ngrok-free.app", "cloudfront.net",
              "blogspot.com", "notion.site"]
})";

std::vector<std::string> list(const nlohmann::json& doc, const char* key) {
  return doc.at(key).get<std::vector<std::string>>();
}

std::size_t label_count(std::string_view s) {
  std::size_t n = 1;
  for (char c : s) n += c == '.';
  return n;
}

}  // namespace

const Suffixes& suffixes() {
  static const Suffixes table = [] {
    // A missing key or a value of the wrong type throws from list and ends the process here, so no
    // caller gets a half-filled table.
    try {
      auto doc = kivo::json::parse_text(kSuffixesDocument);
      return Suffixes{list(doc, "ccPublicSld"), list(doc, "icann"), list(doc, "wildcards"), list(doc, "hosting")};
    } catch (const std::exception&) {
      std::fputs("kivo: the built-in public_suffixes.json does not read\n", stderr);
      std::abort();
    }
  }();
  return table;
}

std::string site_of(std::string_view host) {
  auto h = text::ascii_lower(text::trim(host, "."));
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    auto dot = h.find('.', start);
    labels.push_back(std::string_view(h).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  auto n = labels.size();
  if (n < 3) return h;
  if (g_hostname_is_ip_address(h.c_str())) return h;
  const auto& t = suffixes();
  auto last = [&](std::size_t w) {
    std::string out;
    // Joined by "." whatever a label holds: an empty one still has its dot.
    for (std::size_t i = n - w; i < n; ++i) {
      if (i > n - w) out += '.';
      out += labels[i];
    }
    return out;
  };
  // How many trailing labels form the public suffix; with no match in the table the last label
  // alone counts.
  std::size_t keep = 1;
  if (labels[n - 1].size() == 2 &&
      std::find(t.cc_public_sld.begin(), t.cc_public_sld.end(), labels[n - 2]) != t.cc_public_sld.end())
    keep = 2;
  for (const auto* group : {&t.icann, &t.hosting})
    for (const auto& e : *group) {
      // w < n leaves a label in front of the suffix, which the final keep + 1 needs:
      // "a.b.github.io" has n = 4 and w = 2, giving "b.github.io".
      auto w = label_count(e);
      if (w < n && w > keep && last(w) == e) keep = w;
    }
  for (const auto& e : t.wildcards) {
    auto w = label_count(e) + 1;
    if (w < n && w > keep && last(w - 1) == e) keep = w;
  }
  return last(keep + 1);
}

}  // namespace kivo::url
