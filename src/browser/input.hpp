#pragma once
// The vocabulary of native input: modifier sets, mouse buttons, key strokes as a native text
// system receives them, the page's report on a key just sent, wheel steps, and the planning
// of a text to type (the typing mode, key-by-key pieces, insertion chunks).
//
// Native input into a web view is not available on this platform: the in-page simulation of
// the agent page script parses keys itself. These are pure operations, kept exact so that
// the choice of a typing mode and the refusals read the same everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::browser::input {

inline constexpr const char* kNativeRefused =
    "native input is not available on Linux in this version of kivo — pass input: \"dom\" (or mode: \"dom\") for in-page simulation";

// Native modifier flags.
inline constexpr std::uint64_t kShift = 0x20000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kAlt = 0x80000;
inline constexpr std::uint64_t kMeta = 0x100000;
inline constexpr std::uint64_t kNumericPad = 0x200000;
inline constexpr std::uint64_t kFunction = 0x800000;

struct Mods {
  bool meta = false, ctrl = false, alt = false, shift = false;
  // Adds the modifier `name` names; false (and no change) for anything else.
  static bool set(Mods& mods, std::string_view name);
  static Result<Mods> from_names(const std::vector<std::string>& names);
  bool operator==(const Mods&) const = default;
};

enum class Button { Left, Right, Middle };
Result<Button> parse_button(const std::optional<std::string>& name);
std::string_view button_name(Button b);

struct StrokeEdit {
  enum class Kind { None, Insert, Command, LineBreak };
  Kind kind = Kind::None;
  std::string text;  // the inserted text, or the command's name
  bool operator==(const StrokeEdit&) const = default;
};

struct Stroke {
  std::string key;        // the DOM key value
  std::string text;       // with modifiers applied
  std::string base_text;  // without modifiers
  StrokeEdit edit;
  std::uint64_t flags = 0;
  std::uint16_t key_code = 0;
  Stroke clone() const { return *this; }
};

struct KeySeen {
  bool seen = false, taken = false, edited = false, single_line = false;
  static KeySeen from_json(const nlohmann::json& answer);
};

Result<Stroke> stroke(std::string_view key, Mods mods);
Result<Stroke> chord(std::string_view text);
std::vector<std::pair<std::int32_t, std::int32_t>> wheel_steps(double dx, double dy, double step);

// Text entry planning.
enum class TypeMode { Keys, Insert, Paste, Dom };
std::string_view mode_name(TypeMode m);
Result<TypeMode> choose_mode(const std::optional<std::string>& mode, std::string_view text, bool combobox, bool frame,
                             bool native);

struct Piece {
  std::variant<std::string, Stroke> v;  // a text run, or one key stroke
  bool is_text() const { return v.index() == 0; }
};
std::vector<Piece> plan_text(std::string_view text);
std::vector<std::string> chunks(std::string_view text, std::size_t size);

}  // namespace kivo::browser::input
