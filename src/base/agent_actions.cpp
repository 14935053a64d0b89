/*
 * Keeps a process-wide list of actions behind a reader-writer lock and builds the JSON pieces that
 * describe them. Entries are immutable once stored: adding swaps in a whole new entry under the
 * exclusive lock, while lookup and listing hold the shared lock only long enough to copy pointers.
 * The JSON builders and the argument reader touch no shared state.
 */
#include "base/agent_actions.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

namespace kivo::agent_actions {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<const Action>> actions;  // in the order added
};

Registry& registry() {
  static Registry* r = new Registry();  // lives to the process's end: bodies may run at exit
  return *r;
}

}  // namespace

void add(Action action) {
  auto& r = registry();
  auto entry = std::make_shared<const Action>(std::move(action));
  std::unique_lock lock(r.mutex);
  for (auto& a : r.actions)
    if (a->id == entry->id) {
      // The replacement takes the old entry's slot, so it keeps its place among equal ranks. A
      // caller that already got the old entry from find keeps it alive through its own pointer.
      a = std::move(entry);
      return;
    }
  r.actions.push_back(std::move(entry));
}

std::shared_ptr<const Action> find(std::string_view id) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  for (const auto& a : r.actions)
    if (a->id == id) return a;
  return nullptr;
}

Json descriptors() {
  std::vector<std::shared_ptr<const Action>> listed;
  {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    for (const auto& a : r.actions)
      if (!a->descriptor.is_null()) listed.push_back(a);
  }
  // Must be stable: ranks 1000, 10, 1000 come out as 10, then the two 1000s in the order added.
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a->rank < b->rank; });
  Json out = Json::array();
  for (const auto& a : listed) out.push_back(a->descriptor);
  return out;
}

Json schema(Json properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }

Json prop(const char* type, const char* description) {
  Json p = {{"type", type}};
  if (description) p["description"] = description;
  return p;
}

Json descriptor(const char* id, const char* title, bool read_only, bool tool, const char* description, Json params,
                const char* returns) {
  Json d = {{"id", id},
            {"title", title},
            {"group", "App"},
            {"readOnly", read_only},
            {"description", description},
            {"params", std::move(params)},
            {"source", "native"}};
  if (tool) d["tool"] = true;
  if (returns) d["returns"] = returns;
  return d;
}

// Unknown keys are refused before the value is read, so a misspelt flag fails instead of reading
// as false. For the name "all", {"all": null} gives false, while {"all": 1} and {"al": true} fail.
std::expected<bool, Failure> flag_arg(std::string_view action, const Json& args, std::string_view name) {
  if (args.is_null()) return false;
  if (!args.is_object()) return invalid_params(fmt::format("{}: args must be an object", action));
  for (auto it = args.begin(); it != args.end(); ++it)
    if (it.key() != name)
      return invalid_params(fmt::format("{}: unknown argument {} (expected: {})", action, it.key(), name));
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) return invalid_params(fmt::format("{}: {} must be boolean", action, name));
  return it->get<bool>();
}

}  // namespace kivo::agent_actions
