#pragma once
// The public record of one open tab, with the agent's hold on it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model/emulation.hpp"
#include "browser/model/page_dialog.hpp"
#include "browser/model/session.hpp"
#include "platform/expected.hpp"

namespace kivo::browser::model {

struct AgentState {
  static constexpr std::size_t kMaxLog = 50;
  bool active = false;
  bool paused = false;
  std::string by;
  std::string last;
  std::vector<std::string> log;  // oldest first
  std::optional<std::string> handoff;

  // An agent named `agent` (empty: the last name stays) did `action` on the tab.
  void record(std::string_view agent, std::string action);
  void write(std::string& out) const;
  nlohmann::json to_json() const;
  static Result<AgentState> read(const nlohmann::json& v);
  bool operator==(const AgentState&) const = default;
};

struct TabInfo {
  std::string id;
  std::string window;
  SessionSpec session;
  std::string url;
  std::string title;
  bool loading = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  double zoom = 1.0;
  std::string opened_by = "user";
  bool crashed = false;
  AgentState agent;
  std::optional<NavScope> scope;
  bool chromeless = false;
  std::optional<std::string> favicon;
  std::optional<std::string> load_error;
  std::optional<page_dialog::PageDialog> dialog;
  bool asleep = false;
  bool waking = false;
  bool keep_awake = false;
  std::optional<Emulation> emulation;
  bool audible = false;
  bool muted = false;
  std::optional<std::string> camera;
  std::optional<std::string> microphone;
  bool pinned = false;
  std::optional<std::string> content_type;
  // A record another area defines, kept in the key order it writes it.
  std::optional<nlohmann::ordered_json> passkey;

  // Compact text, keys in declaration order, empty optional members left out.
  void write(std::string& out) const;
  std::string text() const;
  // The same members as a JSON value (keys in ascending order).
  nlohmann::json to_json() const;
  static Result<TabInfo> read(const nlohmann::json& v);
  static Result<TabInfo> parse(std::string_view text);
  bool operator==(const TabInfo&) const = default;
};

// "[" record "," record … "]".
std::string write_tabs(const std::vector<TabInfo>& tabs);

}  // namespace kivo::browser::model
