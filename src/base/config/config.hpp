#pragma once
// The application's fixed configuration: identity, the main window, the content security
// policy of the interface's pages, plugin settings and packaging metadata. Everything here
// is a constant compiled into the executable; nothing is read from disk and nothing changes
// while the process runs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::config {

using Json = nlohmann::json;

// Identity.
inline constexpr std::string_view kProductName = "kivo";
inline constexpr std::string_view kVersion = "1.1.3";
inline constexpr std::string_view kIdentifier = "com.tarnwick.kivo";
// The identifier of earlier releases; per-user directories named after it are migrated.
inline constexpr std::string_view kOldIdentifier = "com.kivo.desktop";
inline constexpr std::string_view kDescription = "kivo Spatial IDE for repository documentation & architecture";
inline constexpr std::string_view kPackageName = "kivo-desktop";

// Development builds load the interface from Vite on the loopback interface instead of the
// embedded table; release builds never use it.
inline constexpr std::string_view kDevServerUrl = "http://localhost:5176";

// The deep-link scheme the desktop registers for itself.
inline constexpr std::string_view kDeepLinkScheme = "kivo";

// Cursor's own handler for installing a tool-protocol server; the agent installer builds
// its links on this prefix and the opener's scope admits exactly this prefix.
inline constexpr std::string_view kCursorDeepLinkPrefix = "cursor://anysphere.cursor-deeplink";

// Update server: the updater substitutes the four placeholders before every check.
inline constexpr std::string_view kUpdateEndpoint =
    "https://updates.kivo.dev/kivo/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}";

// The minisign public key (comment line and key line) that verifies update packages,
// Base64-encoded as one string.
inline constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0FBOTAxRkQ2QzU1NzdFRgpSV1R2ZDFWcy9RR3BlbnU5Mm9UMFRYbGUxczZnL3ErOURUUis5MlBQV09aY21lb3dsQXAvNUpQbQo=";

// Packaging (used when packages are built, not at run time).
inline constexpr std::string_view kBundleIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",    "icons/kivo.icon"};
inline constexpr std::string_view kMacosMinimumSystemVersion = "15.0";

// A semantic version (major.minor.patch[-pre][+build]).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // empty when none
  std::string build;  // empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
Result<SemVer> parse_semver(std::string_view text);

// One directive of the content security policy with its sources as one string.
using CspDirective = std::pair<std::string, std::string>;

// Settings of the main window that the shell's WindowSettings has no field for; they take
// effect only on other platforms or are the shell's defaults here, but belong to the record.
struct MainWindowExtras {
  bool create = true;
  bool hidden_title = true;
  std::string_view title_bar_style = "overlay";
  bool focusable = true, shadow = true, transparent = false;
  bool always_on_bottom = false, visible_on_all_workspaces = false, content_protected = false;
  bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool accept_first_mouse = false;
};

// The immutable record, built once at start-up.
class Config {
 public:
  const std::string& identifier() const { return identifier_; }
  const std::string& product_name() const { return product_name_; }
  const std::string& version() const { return version_; }
  const SemVer& semver() const { return semver_; }
  const std::string& package_name() const { return package_name_; }
  const std::string& description() const { return description_; }
  const shell::WindowSettings& main_window() const { return windows_.front(); }
  const MainWindowExtras& main_window_extras() const { return extras_; }
  const std::vector<shell::WindowSettings>& windows() const { return windows_; }
  // The ten directives, sorted by name.
  const std::vector<CspDirective>& csp() const { return csp_; }
  // The policy as sent: "name sources" joined by "; ".
  const std::string& csp_header() const { return csp_header_; }
  // Directives to which the shell adds no nonce and no hash.
  const std::vector<std::string>& csp_locked_directives() const { return locked_; }
  // A plugin's settings, nothing when the plugin has none.
  std::optional<Json> plugin_config(std::string_view plugin) const;
  const std::map<std::string, Json>& plugins() const { return plugins_; }

 private:
  friend const Config& get();
  Config();
  std::string identifier_, product_name_, version_, package_name_, description_;
  SemVer semver_;
  std::vector<shell::WindowSettings> windows_;
  MainWindowExtras extras_;
  std::vector<CspDirective> csp_;
  std::string csp_header_;
  std::vector<std::string> locked_;
  std::map<std::string, Json> plugins_;
};

// The process-wide record (built on first use; thread-safe).
const Config& get();

// Convenience forms of the accessors above.
inline const std::string& csp_header() { return get().csp_header(); }
inline std::optional<Json> plugin_config(std::string_view plugin) { return get().plugin_config(plugin); }

// The start-up context handed to the window shell: identity, windows, the embedded asset
// server and the permission check for the shell's built-in commands.
shell::Context build_context();

}  // namespace kivo::config
