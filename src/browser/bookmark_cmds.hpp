#pragma once
// The process-wide bookmark store and the bookmark, bookmarklet and share commands.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/model/bookmarks.hpp"
#include "platform/shell/command_table.hpp"

namespace kivo::browser::bookmarks {

struct StoreRef {
  Tree* tree;
};

// Takes the store's lock, loading the tree from its file the first time, and runs
// `operation` with it.
Result<nlohmann::json> with_store(shell::App& app, const std::function<Result<nlohmann::json>(StoreRef)>& operation);
// One request of the bookmarks command ({"op": "get"}, {"op": "add", …}); its answer as JSON text.
Result<shell::Reply> run(shell::App& app, const nlohmann::json& op);
// The address of the node `id` (none for a folder or a missing node).
std::optional<std::string> bookmark_url(shell::App& app, const std::string& id, std::string* failure);

void commands(shell::CommandTable& table);

}  // namespace kivo::browser::bookmarks
