// The full catalogue answer: the actions an agent asked for, with each fact said once. An
// agent reads the whole answer at once, so what most entries share is said at the top and
// left out of the entries, and an argument schema several actions share is defined once and
// referred to by name, the way JSON Schema documents share definitions.
#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "control/mcp/mcp.hpp"

namespace kivo::control::mcp {
namespace {

// Members with one value per entry that many entries share. The value most entries of the
// answer have is stated once; "effect", "title" and "needs" have rules of their own below.
constexpr const char* kShared[] = {"available", "confirm", "destructive", "readOnly",
                                   "reveals",   "source",  "tool",        "group"};

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The value most of the listed values are, when at least two are; ties go to the one seen
// first, so the answer does not depend on how values sort.
std::optional<json> most_common(const std::vector<const json*>& values) {
  struct Count {
    std::string text;
    const json* value;
    std::size_t n;
  };
  std::vector<Count> counts;
  for (const json* v : values) {
    if (!v) continue;
    std::string text = dump(*v);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const Count& c) { return c.text == text; });
    if (it == counts.end())
      counts.push_back({std::move(text), v, 1});
    else
      ++it->n;
  }
  const auto best =
      std::max_element(counts.begin(), counts.end(), [](const Count& a, const Count& b) { return a.n < b.n; });
  if (best == counts.end() || best->n < 2) return std::nullopt;
  return *best->value;
}

std::string spaced(std::string id) {
  std::replace(id.begin(), id.end(), '.', ' ');
  return id;
}

bool is_true(const json& row, const char* key) {
  const json* v = member(row, key);
  return v && *v == json(true);
}

// Leaves `key` out of the row when it has the usual value. A row without the member while
// the answer states a usual value says null, so no entry seems to have what it has not.
void drop_usual(json& row, const json& original, const char* key, const std::optional<json>& usual, bool& used) {
  if (!usual) return;
  const json* v = member(original, key);
  if (!v) {
    row[key] = nullptr;
    return;
  }
  if (*v == *usual) {
    row.erase(key);
    used = true;
  }
}

// A name `$ref` can point at without escaping.
bool plain_name(const std::string& name) {
  return !name.empty() && name.find_first_of("~/%#\"\\") == std::string::npos;
}

std::string ref_to(const std::string& name) { return "#/$defs/" + name; }

// Argument schemas (by argument name and schema) that more than one entry gives, defined once
// where that makes the answer shorter; the rows then point at them.
json share_arguments(json& rows) {
  std::map<std::pair<std::string, std::string>, std::size_t> uses;
  std::map<std::pair<std::string, std::string>, json> schemas;
  std::vector<std::pair<std::string, std::string>> order;
  for (auto& row : rows) {
    const json* params = member(row, "params");
    const json* props = params ? member(*params, "properties") : nullptr;
    if (!props || !props->is_object()) continue;
    for (auto& [name, schema] : props->items()) {
      auto key = std::pair{name, dump(schema)};
      if (uses[key]++ == 0) {
        order.push_back(key);
        schemas.emplace(key, schema);
      }
    }
  }
  // What a definition saves: each use shrinks to a reference, and the schema is written once
  // more under its name.
  struct Candidate {
    std::pair<std::string, std::string> key;
    long saved;
  };
  std::vector<Candidate> candidates;
  for (const auto& key : order) {
    const std::size_t n = uses[key];
    if (n < 2 || !plain_name(key.first)) continue;
    const long schema = static_cast<long>(key.second.size());
    const long ref = static_cast<long>(dump(json{{"$ref", ref_to(key.first)}}).size());
    const long saved = static_cast<long>(n) * (schema - ref) - (static_cast<long>(key.first.size()) + 4 + schema);
    if (saved > 0) candidates.push_back({key, saved});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.saved > b.saved; });
  json defs = json::object();
  std::map<std::pair<std::string, std::string>, std::string> names;
  for (const auto& c : candidates) {
    std::string name = c.key.first;
    for (int n = 2; defs.contains(name); ++n) name = fmt::format("{}{}", c.key.first, n);
    defs[name] = schemas.at(c.key);
    names.emplace(c.key, name);
  }
  if (names.empty()) return defs;
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    auto params = row.find("params");
    if (params == row.end() || !params->is_object()) continue;
    auto props = params->find("properties");
    if (props == params->end() || !props->is_object()) continue;
    for (auto& [name, schema] : props->items())
      if (auto it = names.find({name, dump(schema)}); it != names.end()) schema = json{{"$ref", ref_to(it->second)}};
  }
  return defs;
}

}  // namespace

json catalogue(const std::vector<const json*>& actions) {
  json usual = json::object();
  std::vector<const json*> objects;
  for (const json* a : actions)
    if (a->is_object()) objects.push_back(a);
  // One entry shares nothing with another: a fact stated once at the top would only be said
  // in two places instead of one. It is the descriptor, its argument schema compacted.
  if (objects.size() == 1 && actions.size() == 1) {
    json row = *objects.front();
    json p = json{{"type", "object"}};
    if (const json* given = member(row, "params"); given && given->is_object()) p = *given;
    SeenArguments fresh;
    compact_schema(p, fresh, true);
    if (auto extra = p.find("additionalProperties"); extra != p.end() && *extra == json(true)) p.erase(extra);
    row["params"] = std::move(p);
    // What an available action would need is beside the point.
    if (is_true(row, "available")) row.erase("needs");
    return json{{"actions", json::array({std::move(row)})}};
  }

  std::map<std::string, std::optional<json>> common;
  for (const char* key : kShared) {
    std::vector<const json*> values;
    for (const json* a : objects) values.push_back(member(*a, key));
    common[key] = most_common(values);
  }
  // What an entry does when it is not read-only: mostly one thing per area.
  std::vector<const json*> effects, needs;
  for (const json* a : objects) {
    if (!is_true(*a, "readOnly")) effects.push_back(member(*a, "effect"));
    if (!is_true(*a, "available")) needs.push_back(member(*a, "needs"));
  }
  const json effect_else = most_common(effects).value_or(json("change"));
  const bool with_effects =
      std::any_of(objects.begin(), objects.end(), [](const json* a) { return member(*a, "effect") != nullptr; });
  const auto usual_needs = most_common(needs);
  // Arguments are an object; whether unknown members are refused is mostly one answer.
  static const json open = true;
  std::vector<json> tidied;
  std::vector<const json*> closed;
  for (const json* a : objects) {
    json p = json{{"type", "object"}};
    if (const json* given = member(*a, "params"); given && given->is_object()) p = *given;
    SeenArguments fresh;
    compact_schema(p, fresh, true);
    tidied.push_back(std::move(p));
    const json* extra = member(tidied.back(), "additionalProperties");
    closed.push_back(extra ? extra : &open);
  }
  const json usual_extra = most_common(closed).value_or(json(true));

  bool used_effect = false, used_title = false, used_needs = false, used_params = false;
  std::map<std::string, bool> used;
  json rows = json::array();
  std::size_t i = 0;
  for (const json* a : actions) {
    if (!a->is_object()) {
      rows.push_back(*a);
      continue;
    }
    json row = *a;
    for (const char* key : kShared) drop_usual(row, *a, key, common[key], used[key]);
    const bool read_only = is_true(*a, "readOnly");
    if (with_effects) drop_usual(row, *a, "effect", read_only ? json("read") : effect_else, used_effect);
    if (const json* id = member(*a, "id"); id && id->is_string())
      if (const json* title = member(*a, "title"); title && *title == json(spaced(*id))) {
        row.erase("title");
        used_title = true;
      }
    // What an available action would need is beside the point.
    if (is_true(*a, "available"))
      row.erase("needs");
    else
      drop_usual(row, *a, "needs", usual_needs, used_needs);
    json p = std::move(tidied[i++]);
    if (auto t = p.find("type"); t != p.end() && *t == "object") p.erase(t);
    const json extra = p.contains("additionalProperties") ? p["additionalProperties"] : json(true);
    if (extra == usual_extra)
      p.erase("additionalProperties");
    else
      p["additionalProperties"] = extra;
    if (auto props = p.find("properties"); props != p.end() && props->is_object() && props->empty()) p.erase(props);
    if (p.empty())
      row.erase("params");
    else
      row["params"] = std::move(p);
    used_params = true;
    rows.push_back(std::move(row));
  }

  for (const char* key : kShared)
    if (used[key]) usual[key] = *common[key];
  if (used_effect)
    usual["effect"] = fmt::format("read when readOnly, else {}",
                                  effect_else.is_string() ? effect_else.get<std::string>() : dump(effect_else));
  if (used_title) usual["title"] = "the id with spaces for dots";
  if (used_needs) usual["needs"] = *usual_needs;
  if (used_params) {
    json p = {{"type", "object"}, {"properties", json::object()}};
    if (usual_extra != json(true)) p["additionalProperties"] = usual_extra;
    usual["params"] = std::move(p);
  }
  json defs = share_arguments(rows);
  json answer = {{"actions", std::move(rows)}};
  if (!usual.empty()) answer["unlessSaid"] = std::move(usual);
  if (!defs.empty()) answer["$defs"] = std::move(defs);
  return answer;
}

std::string catalogue_text(const std::vector<const json*>& actions) {
  if (actions.empty()) return "[]";
  const json answer = catalogue(actions);
  // One entry a line, its id first: what an agent scans for.
  std::string text = "{";
  if (auto u = answer.find("unlessSaid"); u != answer.end()) text += "\"unlessSaid\":" + dump(*u) + ",\n";
  if (auto d = answer.find("$defs"); d != answer.end()) {
    text += "\"$defs\":{";
    bool first = true;
    for (auto& [name, schema] : d->items()) {
      text += first ? "\n" : ",\n";
      text += dump(json(name)) + ":" + dump(schema);
      first = false;
    }
    text += "},\n";
  }
  text += "\"actions\":[";
  bool first = true;
  for (const auto& row : answer["actions"]) {
    text += first ? "\n" : ",\n";
    first = false;
    const json* id = member(row, "id");
    if (!id) {
      text += dump(row);
      continue;
    }
    json rest = row;
    rest.erase("id");
    text += "{\"id\":" + dump(*id);
    if (!rest.empty()) text += "," + dump(rest).substr(1);
    else text += "}";
  }
  text += "\n]}";
  return text;
}

}  // namespace kivo::control::mcp
