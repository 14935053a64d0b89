/*
 * Checks the input of two picker commands, a JSON rectangle and a tab's address, and answers
 * either the usable value or a failure text.
 */
#include "browser/pickers.hpp"

#include "platform/json/fields.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::pickers {

Result<Anchor> read_anchor(const nlohmann::json& v) {
  auto members = TRY(fields::Members::of(v, "struct Anchor", {"x", "y", "w", "h"}, 4));
  double out[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* m = members.at(i);
    // The index ties slot, key and message together: a missing fourth member is reported as "h".
    if (!m) return fail(fields::missing_field(std::string(1, "xywh"[i])));
    if (!m->is_number()) return fail(fields::invalid_type(*m, "f64"));
    out[i] = m->get<double>();
  }
  return Anchor{out[0], out[1], out[2], out[3]};
}

Result<std::string> shareable(std::string_view address) {
  auto u = url::parse(address);
  if (u && (u->scheme == "http" || u->scheme == "https" || u->scheme == "file")) return u->href();
  return fail("this tab shows no page to share");
}

}  // namespace kivo::browser::pickers
