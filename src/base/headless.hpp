#pragma once
// Headless mode: the whole desktop application for automated use (agents, test
// harnesses) with nothing on the user's screen and nothing touching the user's own
// files, secrets or control endpoint. Decided once per process from KIVO_HEADLESS.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::shell {
class Plugin;
class Window;
struct WindowSettings;
}  // namespace kivo::shell

namespace kivo::headless {

// Where windows go: far outside any monitor.
inline constexpr int kOffscreen = -30000;

inline constexpr const char* kCaptureUnsupported = "kivo UI screenshots are not available on Linux in this version";
inline constexpr const char* kRecordName = "headless.json";

// Whether headless mode is on; the first call decides from KIVO_HEADLESS, later calls
// answer the same. Any thread.
bool on();
// The decision for one value of KIVO_HEADLESS (null when unset): on for valid UTF-8 that
// is neither empty nor exactly "0".
bool enabled_by(const char* value);

// Start-up preparation (main thread, before any other thread exists): creates the
// headless home with its parents (the umask decides the modes; a failure is ignored),
// resolves it, points HOME, KIVO_REAL_HOME, CFFIXED_USER_HOME, KIVO_SECRETS_BACKEND and
// KIVO_CONTROL_DIR at it and writes "kivo headless: home {}". Fails, and start-up must
// stop, when the environment cannot be set, when KIVO_HEADLESS_HOME is set but empty, or
// when the home, or a link standing at its name, belongs to another user.
Status prepare();

// The headless home, once prepare() stored it.
std::optional<std::filesystem::path> home();

// Reads "{width}x{height}" (lowercase x, spaces around either number allowed), each a
// decimal number used as read. Answers nothing unless both parts read as numbers.
std::optional<std::pair<double, double>> parse_size(std::string_view text);

// Puts every configured window off-screen, hidden, unfocused, not centred, not full
// screen, not maximised, and sized by KIVO_HEADLESS_SIZE when that is usable.
void adjust_windows(std::vector<shell::WindowSettings>& windows);

// Moves an existing window off-screen, shows it there, and moves it again (main thread).
void show_offscreen(shell::Window& window);

// Rewrites {home}/headless.json for the harness: {"controlDir","home","pid","windows"}.
// Does nothing unless headless mode is on and the home is set; errors are ignored.
void record_windows();

// The part of a window a snapshot takes, in the window's own pixels.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// A snapshot of the window with this label, of `rect` when given and scaled to `width` when
// given. Window snapshots are not available on this platform: always kCaptureUnsupported, at
// once and without touching the window.
Result<std::vector<std::uint8_t>> capture(std::string_view window, std::optional<Rect> rect = std::nullopt,
                                          std::optional<double> width = std::nullopt);

// Writes "kivo headless: not doing {what}" for an action that would show native
// interface outside the application's windows.
void skip(std::string_view what);

// The plugin "kivo-headless": marks every page with a read-only window.__KIVO_HEADLESS__.
std::unique_ptr<shell::Plugin> marker_plugin();
// The marker's script, for the web views the shell does not make (browser tabs, pop-ups).
const std::string& marker_script();

}  // namespace kivo::headless
