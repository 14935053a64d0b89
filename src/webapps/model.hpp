#pragma once
// The installed web-app record, the list kept in webapps.json, the cleaning every record
// passes, the address rules that decide which pages belong to an app, and the small rule
// sets applied to what a page says about itself (notifications, title badges, error titles).
// Nothing here does file or network work or waits: the runtime calls it under its lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model.hpp"
#include "platform/expected.hpp"

namespace kivo::webapps::model {

inline constexpr std::size_t kMaxApps = 64;
inline constexpr std::size_t kMaxExtraScopes = 8;
inline constexpr std::size_t kMaxShortcuts = 10;
inline constexpr std::size_t kMaxIconBytes = 262'144;

struct Shortcut {
  std::string name;
  std::string url;
  bool operator==(const Shortcut&) const = default;
};

// Where an app's sign-ins live: its own store, or a browser profile's.
struct AppSession {
  bool own = true;
  std::string profile_id;  // with own == false
  static AppSession own_store() { return {}; }
  static AppSession profile(std::string id) { return {false, std::move(id)}; }
  bool operator==(const AppSession& o) const { return own == o.own && (own || profile_id == o.profile_id); }
};

enum class NameSource { Site, User };

struct WebApp {
  std::string id;
  std::string name;
  std::string start_url;
  std::string scope;
  std::vector<std::string> extra_scopes;
  std::optional<std::string> icon;
  std::optional<std::string> theme_color;
  std::optional<std::string> background_color;
  std::optional<std::string> manifest_url;
  std::vector<Shortcut> shortcuts;
  std::optional<std::string> account;
  std::optional<std::string> catalog;
  std::optional<std::string> last_url;
  bool restore_last = true;
  bool notifications = true;
  bool background = false;
  double zoom = 1.0;
  std::uint64_t installed_at = 0;
  AppSession session;
  NameSource name_source = NameSource::Site;
  std::optional<std::uint64_t> restart_above_mb;

  // "Name · Account", or the name alone.
  std::string label() const;
  // The cleaned record, or none when its id, name or start address is unusable.
  std::optional<WebApp> sanitized() const;
  // The extra-scope patterns with the catalogue's own for this site appended.
  std::vector<std::string> extras() const;
  // `scope` first, then extras().
  std::vector<std::string> scopes() const;
  // Whether the address belongs to the app.
  bool contains(std::string_view address) const;

  // The compact written form, keys in field order.
  std::string to_text() const;
  nlohmann::ordered_json to_ordered() const;
  bool operator==(const WebApp&) const = default;
};

// Strict readers: a value of the wrong type refuses the whole record.
Result<WebApp> read_app(const nlohmann::json& v);
Result<AppSession> read_session(const nlohmann::json& v);
Result<std::vector<Shortcut>> read_shortcuts(const nlohmann::json& v);
nlohmann::json session_json(const AppSession& s);

// Field cleaners.
std::optional<std::string> clean_name(std::string_view s);
std::optional<std::string> clean_color(std::string_view s);
std::optional<std::string> clean_icon(std::string_view s);

// Address rules.
std::optional<std::string> web_url(std::string_view text);
std::string default_scope(std::string_view start, bool keep_directory);
bool in_scope(std::string_view address, std::string_view scope);
bool pattern_match(std::string_view address, std::string_view pattern);
bool valid_pattern(std::string_view pattern);
std::optional<std::string> origin_of(std::string_view text);
browser::model::NavScope nav_scope(const WebApp& app);
bool is_identity_url(std::string_view address);

// Notifications a page may raise: a rate bound, tags that replace, cleaned texts.
struct AdmittedNotice {
  std::string title;
  std::string body;
  std::string tag;
  bool replaces = false;
};
class NotifyLimiter {
 public:
  std::optional<AdmittedNotice> admit(std::uint64_t now, std::string_view title, std::string_view body,
                                      std::string_view tag);

 private:
  std::map<std::string, std::uint64_t> tags_;
  std::uint64_t window_start_ = 0;
  std::uint32_t count_ = 0;
};

// The unread count in a page title: none, 0 for a bare "new activity" flag, or 1 to 99,999.
std::optional<std::uint32_t> title_badge(std::string_view title);
// Whether a title is an error or refusal page rather than a site's name.
bool bad_site_name(std::string_view name);

// The notice of a damaged list, naming the copy kept of it (the first is "webapps.json.bak").
inline constexpr std::string_view kDamagedNotice = "The web apps list was damaged \u2014 a copy was kept as webapps.json.bak";
std::string damaged_notice(std::string_view kept_as);

// The installed apps and the outcome of reading webapps.json.
struct AppsFile {
  std::vector<WebApp> apps;
  std::uint32_t version = 2;
  std::optional<std::string> read_only;
  std::optional<std::string> notice;
  bool back_up = false;
  bool rewrite = false;
  bool migrated = false;

  // What the runtime found on disk.
  struct Input {
    enum Kind { Text, NoFile, ReadFailure } kind = NoFile;
    std::string text;  // the file's text, or the failure's message
  };
  static AppsFile load(const Input& in);
  static AppsFile parse(std::string_view text);
  static AppsFile from_value(nlohmann::json value);

  Result<WebApp> add(WebApp app);
  const WebApp* find(std::string_view query) const;
  WebApp* find(std::string_view query);
  void reorder(const std::vector<std::string>& ids);
  std::vector<std::string> repair_names();
  // The written form: indent 2, `version` then `apps`.
  std::string write() const;
};

}  // namespace kivo::webapps::model
