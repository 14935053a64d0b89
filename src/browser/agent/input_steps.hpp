#pragma once
// The page-side routines the input actions share: the in-page answer mark, the click that
// option choosing reuses, the option chooser, the form filler, element targets and the
// input site of an element an action names.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/agent/page.hpp"
#include "browser/agent_input.hpp"

namespace kivo::browser::agent {

// An object answer gets `input` "dom"; any other value is returned as it is.
Json dom_input(Json answer);

// The element target of an argument object: its ref, selector, text, role and name that are
// set, when one of the first four is; else none.
std::optional<Json> target_of(const Json& args);
Json with_values(Json target, const std::vector<std::string>& values);
std::string no_option(const std::string& value, const std::string& where, const std::vector<std::string>& available);

// The click page call (in-page; `native` is never set on this platform).
Result<Json> click_on(const Page& page, const Json& args, bool native);

// Chooses options in a native select, an ARIA combobox or a list.
Result<Json> choose(const Page& page, const Json& args, bool native, bool password_ok);

// Fills a form field by field, each step dispatched as an action of its own on `label`.
Result<std::pair<std::string, Json>> fill_step(const std::string& kind, const Json& field);
Result<Json> fill(const std::vector<Json>& fields, shell::App& app, const Page& page, const std::string& label,
                  const std::string& actor);

// The registered frame the element refs of `args` route to (none for the top document).
Result<std::optional<FrameNo>> routed_frame(const Page& page, const Json& args);
// The input site of the element the arguments name.
Result<agent_input::Site> page_site(const Page& page, const Json& args);
// One op of the agent page script at the site (its frame, or the top document).
Result<Json> site_call(const agent_input::Site& site, const std::string& op, const Json& args, std::chrono::seconds limit);

}  // namespace kivo::browser::agent
