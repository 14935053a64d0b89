#pragma once
// One fuzz input through what installing a site as an app reads from it: the page's head
// (icons, title, manifest link), the manifest it links, the ranking of their icons and the
// install proposal made of them, and the sniffing of an icon's bytes. The input is
// "PAGE\xff\xfeMANIFEST\xff\xfeICON". Whatever a site serves, every icon named must be an
// address the icon fetch can take, the app must start and stay on the page's own origin,
// and no shortcut may lead out of its scope.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"
#include "platform/utf8.hpp"
#include "webapps/inspect.hpp"
#include "webapps/manifest.hpp"
#include "webapps/model.hpp"

namespace kivo::fuzz {

inline constexpr std::string_view kFuzzPage = "https://app.example/work/home?x=1";

inline std::optional<std::string> icon_faults(const std::vector<webapps::manifest::IconRef>& icons) {
  for (const auto& i : icons) {
    auto u = url::parse(i.url);
    if (!u) return "an icon address that does not read: " + i.url;
    if (u->scheme != "http" && u->scheme != "https" && u->scheme != "data")
      return "an icon address of another scheme: " + i.url;
  }
  return std::nullopt;
}

inline std::optional<std::string> webapp_manifest_input(std::string_view data) {
  namespace m = webapps::manifest;
  auto cut = [&data]() {
    auto at = data.find("\xff\xfe");
    auto part = data.substr(0, at);
    data = at == std::string_view::npos ? std::string_view() : data.substr(at + 2);
    return part;
  };
  // Fetched text reaches the readers as UTF-8, every invalid sequence replaced.
  const std::string page = utf8::lossy(cut()), manifest_text = utf8::lossy(cut());
  const std::string_view icon = data;

  auto meta = m::parse_head(page, kFuzzPage);
  if (auto f = icon_faults(meta.icons)) return f;
  std::string manifest_url = meta.manifest_url.value_or("https://app.example/manifest.json");
  auto manifest = m::parse_manifest(manifest_text, manifest_url, kFuzzPage);
  const auto origin = url::parse(kFuzzPage)->origin();
  if (manifest) {
    if (auto f = icon_faults(manifest->icons)) return f;
    if (manifest->shortcuts.size() > 10) return "more than ten shortcuts";
  }
  auto c = m::candidate(kFuzzPage, meta, manifest, meta.manifest_url);
  auto start = url::parse(c.start_url);
  if (!start || start->origin() != origin) return "an app that starts elsewhere: " + c.start_url;
  if (!webapps::model::in_scope(c.start_url, c.scope)) return "an app that starts outside its scope: " + c.start_url + " " + c.scope;
  for (const auto& s : c.shortcuts)
    if (!webapps::model::in_scope(s.url, c.scope)) return "a shortcut outside the scope: " + s.url;
  std::set<std::string> seen;
  for (const auto& i : c.icons)
    if (!seen.insert(i.url).second) return "an icon proposed twice: " + i.url;
  if (auto f = icon_faults(c.icons)) return f;
  try {
    (void)c.to_ordered().dump();
  } catch (const std::exception& e) {
    return std::string("a proposal that does not write as JSON: ") + e.what();
  }
  if (auto mime = webapps::icon_mime(icon, "image/png"); mime && !mime->starts_with("image/"))
    return "an icon kind that is no image: " + *mime;
  (void)webapps::model::clean_icon(icon);
  return std::nullopt;
}

}  // namespace kivo::fuzz
