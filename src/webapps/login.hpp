#pragma once
// Sign-ins copied between sessions: where one comes from, and the registrable site of a host
// (the table lives with the URL rules, platform/url/site.hpp).
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model.hpp"
#include "platform/expected.hpp"

namespace kivo::webapps::login {

// Where a sign-in would be copied from: a browser tab, or a browser session.
struct Source {
  std::optional<std::string> tab;
  std::optional<browser::model::SessionSpec> session;
  static Result<Source> read(const nlohmann::json& v);
};

// The registrable site of a host name.
std::string site_of(std::string_view host);

}  // namespace kivo::webapps::login
