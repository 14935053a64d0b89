#pragma once
// Remembered answers to sites' permission requests, per container, origin and kind.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "browser/model/save_order.hpp"
#include "platform/expected.hpp"

namespace kivo::browser::model {

enum class PermissionDecision { Allow, Deny, Ask, EngineDefault };

struct Permissions {
  // "{container}\0{origin}\0{kind}" → allowed.
  std::map<std::string, bool> decided;

  static std::string key(std::string_view container, std::string_view origin, std::string_view kind);
  PermissionDecision decide(std::string_view container, std::string_view origin, std::string_view kind) const;
  // Only the decisions that outlive the run (not those of window guest or clean sessions).
  Permissions persistent() const;
  void forget_container(std::string_view container);
  // The file's text: pretty-printed, two-space indentation, no final newline.
  std::string to_text() const;
  // {"decided": {…}} or [{…}]; a missing "decided" is no decisions.
  static Result<Permissions> parse(std::string_view text);
};

// Writes "permissions.json" in `dir` from the persistent decisions; failures are dropped.
void save_permissions(const std::filesystem::path& dir, const Permissions& p);

// The order of the file's writes: an older copy never goes back over newer answers.
using PermissionSaveOrder = SaveOrder<Permissions, save_permissions>;

}  // namespace kivo::browser::model
