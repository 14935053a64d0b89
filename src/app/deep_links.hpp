#pragma once
// Links of the application's own URL scheme, and the second launch of the desktop
// application that hands its arguments to the running one. The only links acted on open
// the settings at a section: kivo://settings/<section>, optionally with ?by=agent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace kivo {

inline constexpr const char* kLinkScheme = "kivo";
// Longest section name a link may carry.
inline constexpr std::size_t kMaxSectionBytes = 32;


// The "menu" payload a link asks for ("settings:voice", "settings-agent:agentControl"),
// or nothing when the link is not an acceptable settings link.
std::optional<std::string> settings_link_payload(std::string_view url);

// Acts on one delivery of links (a JSON array of URL texts): each accepted link sends
// "menu" to the window that menu commands address. Anything else is ignored silently.
void handle_settings_link(shell::App& app, const shell::Json& links);

// Subscribes to delivered links and, outside headless mode, registers the URL schemes
// with the desktop (stopping at the first failure; failures are dropped).
void install_deep_links(shell::App& app);

// The link a second launch's lone argument delivers: nothing unless it parses as a URL of one of
// `schemes`; its scheme in lower case, the rest as given (escapes kept).
std::optional<std::string> second_launch_link(const std::string& raw, const std::vector<std::string>& schemes);

// The running instance's side of a second launch (main thread): a lone URL argument of a
// configured scheme becomes a delivered link (any other, a web address too, is ignored);
// every other argument (a file path too) is ignored; the front window is restored and focused.
void on_second_launch(shell::App& app, std::vector<std::string> argv, std::string cwd);

}  // namespace kivo
