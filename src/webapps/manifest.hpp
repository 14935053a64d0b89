#pragma once
// What a site says about itself, read for installing it as an app, and the built-in
// catalogue of well-known services.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/url/url.hpp"
#include "webapps/model.hpp"

namespace kivo::webapps::manifest {

// One candidate icon of a site.
struct IconRef {
  std::string url;
  std::uint32_t size = 0;
  std::string kind;  // icon, apple-touch-icon, favicon, manifest-any, manifest-maskable
  std::optional<std::string> mime;
  nlohmann::ordered_json to_ordered() const;
  bool operator==(const IconRef&) const = default;
};

// What a page's head says about the site.
struct PageMeta {
  std::vector<IconRef> icons;
  std::optional<std::string> title;
  std::optional<std::string> app_name;
  std::optional<std::string> manifest_url;
  std::optional<std::string> theme_color;
};

using Attrs = std::vector<std::pair<std::string, std::string>>;
std::vector<Attrs> tags(std::string_view text, std::string_view name);
std::string decode_entities(std::string_view text);
void read_links(const std::vector<Attrs>& links, const url::Url& base, std::vector<IconRef>& icons,
                std::optional<std::string>& manifest);
std::optional<std::string> resolve(const url::Url& base, std::string_view ref);
std::optional<std::uint32_t> size_of(std::string_view token);
PageMeta parse_head(std::string_view text, std::string_view page_url);
PageMeta error_page_meta(std::string_view page_url);

struct Manifest {
  std::vector<IconRef> icons;
  std::vector<model::Shortcut> shortcuts;
  std::optional<std::string> name, short_name, start_url, scope, theme_color, background_color;
};
std::optional<Manifest> parse_manifest(std::string_view text, std::string_view manifest_url,
                                       std::string_view page_url);
// Best first, each address once.
std::vector<IconRef> rank_icons(std::vector<IconRef> icons);

// The install proposal shown to the user.
struct Candidate {
  std::string name;
  std::string start_url;
  std::string scope;
  std::optional<std::string> theme_color, background_color, manifest_url;
  bool has_manifest = false;
  std::vector<model::Shortcut> shortcuts;
  std::vector<IconRef> icons;
  std::optional<std::string> icon;
  nlohmann::ordered_json to_ordered() const;
};
Candidate candidate(std::string_view page_url, const PageMeta& meta, const std::optional<Manifest>& manifest,
                    const std::optional<std::string>& manifest_url);

// A readable name made from a host: its registrable site's first label, capitalised.
std::string name_from_host(std::string_view host);

struct CatalogEntry {
  std::string id;
  std::string name;
  std::string start_url;
  std::string scope;
  std::string color;
  std::string category;
  std::vector<std::string> extra_scopes;
  std::optional<std::string> site_label;
  std::optional<std::string> site_hint;
  nlohmann::ordered_json to_ordered() const;
};

// A fresh copy of the built-in catalogue, in its order.
std::vector<CatalogEntry> catalog();
// The template with "{site}" and "{org}" filled from what the user typed.
Result<std::string> fill_site(std::string_view tmpl, const std::optional<std::string>& site);
// Further scope patterns the catalogue associates with the origin of `scope` (empty for
// sites it does not know).
std::vector<std::string> service_extras(std::string_view scope);

}  // namespace kivo::webapps::manifest
