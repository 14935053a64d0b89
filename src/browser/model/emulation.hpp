#pragma once
// How a tab looks to its pages when it stands in for another environment: the record kept in
// the tab's public record, the change that callers ask for, and the pure rules between them.
// Applying it to a live tab is the devtools' part.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::browser::model {

struct Emulation {
  std::optional<std::string> color_scheme;    // "dark" or "light"
  std::optional<std::string> reduced_motion;  // "reduce" or "no-preference"
  bool offline = false;
  std::optional<std::string> media;       // "print"
  std::optional<std::string> user_agent;  // a preset id or a whole user-agent string
  std::optional<double> device_scale_factor;

  bool operator==(const Emulation&) const = default;
  bool is_default() const { return *this == Emulation{}; }
  // The stored form: only the fields that are set, offline only when true, in field order.
  nlohmann::ordered_json to_json() const;
  // Reads the stored form without checking the values: null is no emulation, a value that is
  // not an object or a field of the wrong type is refused, unknown keys are passed over. A key
  // given twice is refused where the text is read (json::parse_unique_keys).
  static Result<Emulation> read(const nlohmann::json& v);
  // The change applied to a copy, or the first refused value's message.
  Result<Emulation> changed(const struct EmulationChange& change) const;
  nlohmann::ordered_json describe() const;
  nlohmann::json page_args() const;
  std::optional<std::string> ua_string() const;
};

struct EmulationChange {
  std::optional<std::string> color_scheme, reduced_motion, media, user_agent;
  std::optional<bool> offline;
  std::optional<double> device_scale_factor;
  // An object only (unknown keys ignored; a key twice is refused where the text is read).
  static Result<EmulationChange> read(const nlohmann::json& v);
};

inline constexpr const char* kPresetIds[] = {"chrome", "firefox", "edge", "iphone-safari", "ipad-safari",
                                             "android-chrome"};
std::optional<std::string_view> preset_agent(std::string_view id);

}  // namespace kivo::browser::model
