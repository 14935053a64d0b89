/*
 * Turns the JSON description of where a sign-in comes from into a Source, and passes host-to-site
 * lookups on to the URL rules.
 */
#include "platform/json/json.hpp"
#include "webapps/login.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/fields.hpp"
#include "platform/text.hpp"
#include "platform/url/site.hpp"

namespace kivo::webapps::login {

Result<Source> Source::read(const nlohmann::json& v) {
  // Exactly one key is accepted, so a Source returned from here has either tab or session set.
  if (!v.is_object() || v.size() != 1) return fail(fields::invalid_type(v, "enum Source"));
  Source s;
  auto it = v.begin();
  if (it.key() == "tab") {
    if (!it->is_string()) return fail(fields::invalid_type(*it, "a string"));
    s.tab = it->get<std::string>();
  } else if (it.key() == "session") {
    s.session = TRY(browser::model::SessionSpec::read(*it));
  } else {
    return fail(fields::unknown_variant(it.key(), "`tab`, `session`"));
  }
  return s;
}

std::string site_of(std::string_view host) { return url::site_of(host); }

}  // namespace kivo::webapps::login
