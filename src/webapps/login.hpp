#pragma once
// Registrable sites: a public suffix plus one label, from a small table of suffixes
// compiled into the program (country second levels, a few multi-label suffixes, hosting
// platforms whose every customer is a site of its own).
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model.hpp"
#include "platform/expected.hpp"

namespace kivo::webapps::login {

struct Suffixes {
  std::vector<std::string> cc_public_sld;
  std::vector<std::string> icann;
  std::vector<std::string> wildcards;
  std::vector<std::string> hosting;
};

// The shared table, read on first use.
const Suffixes& suffixes();

// Where a sign-in would be copied from: a browser tab, or a browser session.
struct Source {
  std::optional<std::string> tab;
  std::optional<browser::model::SessionSpec> session;
  static Result<Source> read(const nlohmann::json& v);
};

// The registrable site of a host name.
std::string site_of(std::string_view host);

}  // namespace kivo::webapps::login
