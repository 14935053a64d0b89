#pragma once
// The blocking status, the per-site switch and the browser_blocking command.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"

namespace kivo::browser::blocking {

// The site of an http(s) address: its host, lower case, without trailing dots and one "www.".
std::optional<std::string> site_of(std::string_view address);
// Whether a kept entry covers the host (the host itself and its subdomains).
bool site_matches(std::string_view host, std::string_view entry);
// The site a caller named (a host or an address), or why it is none.
Result<std::string> site_arg(std::string_view text);
// The list with the site switched: its own and its parents' entries go, and it joins when off.
std::vector<std::string> with_site(const std::vector<std::string>& list, const std::string& site, bool on);
// What the browser data folder's "blocking/meta.json" records of the filter lists: when they
// were last checked and, per list, its rule figures and download. Read once, never written
// here (no list is downloaded on this platform).
struct ListMeta {
  std::string identifier;
  std::uint64_t rules = 0;
  std::uint64_t skipped = 0;
  std::uint64_t fetched_at = 0;
  std::optional<std::string> etag, last_modified;
};
struct StoredMeta {
  std::uint64_t checked_at = 0;
  std::map<std::string, ListMeta> lists;
};
// Reads the document; any repeated key of a record, wrong type or trailing text refuses it
// whole. A list id given twice keeps its later record.
Result<StoredMeta> read_meta(std::string_view text);
// The first call of the process makes the folder "blocking" under the browser data folder
// and reads its "meta.json" (an unreadable one counts as empty and is left as it is); later
// calls change nothing.
void start(const std::filesystem::path& browser_dir);
// Keeps the blocking preferences of a new settings document (the whole document) for the
// status report; called after each successful patch of the settings.
void settings_changed(const nlohmann::json& settings);
// Hands every successful patch through the settings command to `settings_changed`, from the
// first one on, a patch before any browser load included. The app calls it at start-up.
void follow_settings();
// The metadata read by `start` (empty before it).
StoredMeta stored_meta();
nlohmann::json status(shell::App& app, const std::optional<std::string>& tab);
// Writes the switch into the settings (only `blockingOffSites` changes) and reloads the given
// tab, or with `site_tabs` every open tab of the site (web apps aside).
Result<std::vector<std::string>> set_site(shell::App& app, const std::string& site, bool on,
                                          const std::optional<std::string>& reload, bool site_tabs = false);

void commands(shell::CommandTable& table);

}  // namespace kivo::browser::blocking
