#pragma once
// The kinds of file whose default application the settings show, and what this system says
// about each: kivo cannot make itself the default from here, so every kind answers that no
// program is known and kivo is not it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::default_apps {

// One row of the fixed table.
struct Category {
  const char* id;        // the key the interface sends back
  const char* label;     // the row's title
  const char* examples;  // the row's hint
  // The desktop's names for this kind of file (one to seven). Nothing here reads the desktop's
  // choice of program, so nothing reads these yet; they keep the table whole for when one does.
  std::vector<const char*> types;
};

// What one kind of file opens in now.
struct CategoryStatus {
  std::string id, label, examples;
  std::optional<std::string> current;  // the program that opens it now; never known here
  bool is_kivo = false;
  // {"id", "label", "examples", "current", "isKivo"}, in that order.
  nlohmann::ordered_json to_json() const;
};

// The answer of both default-app commands.
struct DefaultApps {
  bool supported = false;
  std::optional<std::string> reason;
  std::vector<CategoryStatus> categories;  // one per table row, in table order
  // {"supported", "reason", "categories"}, in that order.
  nlohmann::ordered_json to_json() const;
};

// The six rows, in the order the settings show them.
const std::vector<Category>& table();
// A fresh status: nothing is cached, no file is touched, and it cannot fail.
DefaultApps status();
// The row whose id is exactly `id` (letter case included), or none.
const Category* category(std::string_view id);

}  // namespace kivo::default_apps
