#pragma once
// Where a tab keeps its web data (SessionSpec) and the addresses an app-like tab keeps to
// itself (NavScope).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::browser::model {

struct SessionSpec {
  enum class Kind { Profile, Project, Window, Clean, App };
  Kind kind = Kind::Clean;
  std::string value;  // the profile id, project root, window label or app id; empty for Clean

  static SessionSpec profile(std::string id) { return {Kind::Profile, std::move(id)}; }
  static SessionSpec project(std::string root) { return {Kind::Project, std::move(root)}; }
  static SessionSpec window(std::string label) { return {Kind::Window, std::move(label)}; }
  static SessionSpec clean() { return {Kind::Clean, {}}; }
  static SessionSpec app(std::string id) { return {Kind::App, std::move(id)}; }

  std::string_view word() const;  // "profile", "project", …
  std::string_view field() const;  // "id", "root", "label", or "" for Clean
  void write(std::string& out) const;
  std::string text() const;
  nlohmann::json to_json() const;
  // Reads the object form (or the array form [word, field]). `allow_index` takes a whole
  // number 0..4 for the word, as agent action arguments may.
  static Result<SessionSpec> read(const nlohmann::json& v, bool allow_index = false);
  static Result<SessionSpec> parse(std::string_view text);
  bool operator==(const SessionSpec&) const = default;
};

struct NavScope {
  std::string origin;
  std::optional<std::string> path_prefix;
  std::vector<std::string> also;

  // Whether `url` stays inside the scope; an address that does not parse is outside.
  bool contains(std::string_view url) const;
  void write(std::string& out) const;
  nlohmann::json to_json() const;
  bool operator==(const NavScope&) const = default;
};

// An optional scope: null, or the scope.
void write_scope(std::string& out, const std::optional<NavScope>& scope);
Result<std::optional<NavScope>> read_scope(const nlohmann::json& v);

}  // namespace kivo::browser::model
