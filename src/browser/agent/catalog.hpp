#pragma once
// The action catalogue: one record per browser agent action, {action, description,
// inputSchema}, telling an agent what each action does and which arguments it takes. It is
// built anew on every call, the same everywhere (descriptions that speak of macOS are part of
// the text on every platform), and its objects serialise with their keys in ascending order.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::browser::agent {

// The whole catalogue: a JSON array of the 75 records, in catalogue order.
nlohmann::json schema();

// The properties of a record that acts on one element: `tab` (the given tab property),
// `ref`, `selector` and `text`, then the record's own properties (`own`, when an object),
// an own property replacing one of the four of the same name.
nlohmann::json target_properties(const nlohmann::json& tab, nlohmann::json own);

// One record: {action, description, inputSchema: {type: "object", properties, required}}.
nlohmann::json action_record(std::string_view action, std::string_view description, nlohmann::json properties,
                             const std::vector<std::string_view>& required);

}  // namespace kivo::browser::agent
