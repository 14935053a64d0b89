#pragma once
// What the agent input actions share below their bodies: where an input goes (a tab, one of
// its pop-ups, a frame), the hold that marks a tab as driven by an agent while an action
// runs and for a moment after, the choice between native input and in-page simulation, the
// checks of files an agent hands a page and their payloads, and the password rule for keys.
//
// Native input is not available on this platform: `use_native` never chooses it, and the
// native steps of `Site::view` answer the refusal.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/input.hpp"
#include "platform/expected.hpp"

namespace kivo::shell {
class App;
}

namespace kivo::browser::agent_input {

// A tab stays driven by an agent this long after its last input action let go.
inline constexpr std::uint64_t kQuietMs = 1500;
// All files of one upload or drop together.
inline constexpr std::uint64_t kMaxPayloadBytes = 52428800;

struct Site {
  std::optional<std::uint32_t> popup;
  shell::App* app = nullptr;
  std::string tab;
  // The frames enclosing the site's frame, innermost first: (the frame number of the
  // document holding the frame element, none for the top document; the element's ref).
  std::vector<std::pair<std::optional<std::uint32_t>, std::string>> chain;
  std::optional<std::uint32_t> frame;

  static Site main(shell::App& app, std::string tab, std::optional<std::uint32_t> popup);
  // The answer with the frame prefix on its element references when the site is a frame.
  nlohmann::json prefixed(nlohmann::json answer) const;
  // The native steps (press and release, key, wheel): the refusal here, after the checks
  // that the site still exists.
  enum class Step { Hold, PressRelease, Key, Wheel };
  Result<std::optional<std::uint64_t>> view(Step step) const;
};

// Marks the site's tab as driven by agent input until dropped; the tab stays so for
// `kQuietMs` after the last hold is dropped.
class Held {
 public:
  explicit Held(Site site);
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  const Site& site() const { return site_; }

 private:
  Site site_;
  std::optional<std::uint64_t> held_;
};
// Lowers the tab's agent-input count; at zero the quiet time starts from `now_ms`.
void let_go(shell::App& app, const std::string& tab, std::uint64_t now_ms);

// False (in-page simulation) for nothing, "auto" and "dom"; the refusal for "native".
Result<bool> use_native(const std::optional<std::string>& input);

nlohmann::json with(nlohmann::json base, const nlohmann::json& extra);
Result<std::pair<double, double>> xy(const nlohmann::json& answer);
bool holds(std::string_view have, std::string_view want, bool cleared);
bool pressed(const nlohmann::json& answer);
bool missed_click(input::Button button, unsigned count, const nlohmann::json& answer);

// Whether pressing `chord` puts text into the focused field.
bool types_text(std::string_view chord);
Status refuse_password(const nlohmann::json& focus, const std::vector<std::string>& keys);

Status check_files(const std::vector<std::string>& paths);
Result<nlohmann::json> file_payload(const std::vector<std::string>& paths);
std::string mime_of(std::string_view name);

// Where a file an agent names stands before it is handed to a page: its real path (links
// followed) and whether it lies outside every open project, where only the user's agreement
// lets it go. Hidden files and folders and credential stores are refused here, wherever
// they lie, so the user is never asked about them.
struct HandOver {
  std::string real;
  bool outside = false;
};
Result<HandOver> hand_over_of(const std::string& path, const std::vector<std::string>& roots,
                              const std::vector<std::filesystem::path>& own_dirs);

// Whether an agent may hand the page `path`: files inside one of `roots` (the open projects)
// and files outside them whose real path the user agreed to hand over for this call (`agreed`).
Status may_hand_over(const std::string& path, const std::vector<std::string>& roots,
                     const std::vector<std::filesystem::path>& own_dirs, const std::vector<std::string>& agreed = {});

// The real paths of the files in `paths` that lie outside every open project and would be
// handed over once the user agrees; nothing when any path is refused outright (the action
// then answers that refusal without asking anyone).
std::vector<std::string> needing_agreement(const std::vector<std::string>& paths, const std::vector<std::string>& roots,
                                           const std::vector<std::filesystem::path>& own_dirs);

}  // namespace kivo::browser::agent_input
