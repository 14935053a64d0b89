#pragma once
// What a site says about itself, read for installing it as an app, and the built-in
// catalogue of well-known services.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::webapps::manifest {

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
