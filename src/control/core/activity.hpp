#pragma once
// The activity record: one entry per agent call or user act on the agents' work, the
// pause of all agents, the log file "activity.jsonl" beside its previous generation, the
// agents' activity query and the cleaners for what windows report about an action.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/protocol/protocol.hpp"
#include "platform/expected.hpp"

namespace kivo::control {

// One activity entry; the same record in the ring, the event, the query and the log line.
struct AuditEntry {
  std::uint64_t id = 0;
  std::uint64_t at = 0;
  std::string caller;
  std::optional<std::string> caller_kind;
  std::optional<std::string> pty;
  std::string action;
  std::string args = "{}";
  std::optional<std::string> window;
  bool ok = true;
  std::optional<std::string> error;
  std::uint64_t ms = 0;
  std::optional<std::string> call_id;
  std::optional<std::string> summary;
  std::optional<nlohmann::json> target;
  std::optional<std::string> effect;
  std::optional<nlohmann::json> undo;
  std::string actor = "agent";

  // Members in their fixed order, absent ones left out.
  nlohmann::ordered_json to_json() const;
  // The compact one-line text of to_json().
  std::string line() const;
  // Reads one record: any member order, unknown members ignored, a member given twice refused.
  static Result<AuditEntry> from_json_text(std::string_view text);

  bool operator==(const AuditEntry&) const = default;
};

namespace activity {

inline constexpr std::string_view kLogName = "activity.jsonl";
inline constexpr std::string_view kPreviousLogName = "activity.1.jsonl";
// The log rotates past 4 MiB, so the two generations stay a little over 8 MiB.
inline constexpr std::uintmax_t kRotateBytes = 4'194'304;
// The ring and the loaded history hold the newest 2,000 entries: enough for a long session
// of agent work, small enough to filter on every query.
inline constexpr std::size_t kRingSize = 2'000;
// An activity query answers 50 rows unless asked for more.
inline constexpr std::uint64_t kDefaultRows = 50;

inline constexpr std::uint32_t kLogMode = 0600;

// What a window reports beside an action's result.
struct Meta {
  std::optional<std::string> summary;
  std::optional<std::string> effect;
  std::optional<nlohmann::json> target;
  std::optional<nlohmann::json> undo;
  // Reads an object (null gives an empty meta); a string member of another type fails.
  static Result<Meta> from_json(const nlohmann::json& value);
};

// The pause of all agents.
struct Pause {
  std::string by;
  std::string who;
  std::uint64_t at = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const Pause&) const = default;
};
// The pause as written ({"by", "who", "at"}, in that order), null when agents run.
nlohmann::ordered_json pause_json(const std::optional<Pause>& pause);

// The arguments of "activity.list".
struct Filter {
  std::optional<std::string> area;
  std::optional<std::uint64_t> limit;
  bool failed = false;
  std::optional<std::string> actor;
  std::optional<std::uint64_t> since;
  bool reads = false;
  // Null members count as absent; a member of the wrong type fails with a reader's message.
  static Result<Filter> from_json(const nlohmann::json& value);
};

Status append(const std::filesystem::path& dir, const AuditEntry& entry);
std::vector<AuditEntry> load(const std::filesystem::path& dir);
void clear(const std::filesystem::path& dir);

std::optional<std::string> clean_effect(const std::optional<std::string>& effect);
std::optional<nlohmann::json> clean_target(const nlohmann::json& value);
std::optional<nlohmann::json> clean_undo(const nlohmann::json& value);

std::string area_of(std::string_view action);
bool matches(const AuditEntry& entry, const Filter& filter);
nlohmann::json row(const AuditEntry& entry);
nlohmann::json rows(const std::deque<AuditEntry>& ring, const Filter& filter);
std::string sentence(const AuditEntry& entry);
inline std::string agent_actor() { return "agent"; }

// The pause gate: nothing when the call may go on, else the refusal.
std::optional<protocol::RpcError> pause_gate(const std::optional<Pause>& pause, std::string_view id);
std::string paused_message(const Pause& pause);

}  // namespace activity
}  // namespace kivo::control
