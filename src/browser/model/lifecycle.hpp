#pragma once
// The memory saver's pure decisions: what keeps a tab awake, the policy read from the
// settings, which hidden tabs to put to sleep and which web app to restart. Nothing here
// touches the engine or the browser's lock; the callers gather the facts.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::browser::protect {

// Every fact about one tab that decides whether it may sleep now. Times are milliseconds
// since the epoch; 0 means never.
struct Signals {
  std::uint64_t now = 0;
  std::uint64_t shown_at = 0;
  std::uint64_t user_load_at = 0;
  std::uint64_t audio_at = 0;
  std::uint64_t agent_used_at = 0;
  std::uint64_t returns = 0;
  bool visible = false;
  bool playing_audio = false;
  bool capturing = false;
  bool fullscreen = false;
  bool unsent = false;
  bool post_result = false;
  bool inspector_open = false;
  bool downloading = false;
  bool dialog = false;
  bool signin_popup = false;
  bool keep_awake = false;
  bool kept_site = false;
  bool web_app = false;
  bool before_unload = false;
  bool dev_server = false;
  bool dev_servers_awake = false;
  bool clean = false;
  bool pinned = false;
};

inline constexpr std::size_t kReasons = 22;
// The words shown for a tab that stays awake, by reason number.
extern const std::array<const char*, kReasons> kReasonText;

// Class 0: held (never put to sleep by the saver), 1: soft (only critical pressure may),
// 2: free (`reason` then means nothing).
struct Protection {
  std::uint8_t cls = 2;
  std::uint8_t reason = 0;
  bool operator==(const Protection&) const = default;
};
Protection protection(const Signals& s);

// The reasons that refuse sleeping on request (the user or an agent asking for one tab).
bool refuses_request(std::uint8_t reason);

// Whether `host` belongs to the kept sites: an entry covers its host and the subdomains,
// a "*." entry the subdomains only; an entry may be written as a full address.
bool site_kept(std::string_view host, const std::vector<std::string>& sites);
// Whether the address is a page of a local development server (localhost, *.localhost,
// *.test, 127.x.x.x, ::1 over http or https).
bool dev_server(std::string_view url);
// The number of wake times less than two hours before `now`.
std::uint64_t returns_within(const std::vector<std::uint64_t>& wakes, std::uint64_t now);

}  // namespace kivo::browser::protect

namespace kivo::browser::lifecycle {

struct Policy {
  bool timed = true;
  std::uint64_t sleep_after_ms = 14'400'000;
  std::uint64_t budget_bytes = 0;
  std::uint8_t mode = 1;  // 0 off, 1 normal, 2 maximum
};
// Without a RAM figure the budget is this (2.4 GiB).
inline constexpr std::uint64_t kUnknownRamBudget = 2'576'980'377ull;
Policy policy(const nlohmann::json& browser, std::uint64_t ram);

enum class Trigger : std::uint8_t { Pressure = 0, Critical = 1, Budget = 2, Heavy = 3, Timed = 4 };

// When each trigger last chose a tab.
struct Rates {
  std::map<Trigger, std::uint64_t> at;
  void mark(Trigger t, std::uint64_t now) { at[t] = now; }
  // Whether the trigger chose something within the last `window` ms.
  bool acted_within(Trigger t, std::uint64_t now, std::uint64_t window) const;
};

// The memory saver's record in the browser state, kept between its passes.
struct State {
  // The level the platform last signalled; the pressure reading clears it. Nothing on this
  // platform raises it.
  std::uint64_t pressure = 0;
  Rates rates;
  std::map<std::string, std::uint64_t> restarted;  // web-app tab → when the saver last restarted it
  std::uint64_t acted_at = 0;                      // the last notice of tabs put to sleep
  std::uint64_t stuck_at = 0;                      // the last notice of a pass that could free nothing
};

struct Cand {
  std::optional<std::uint64_t> hidden_since;
  std::string id;
  std::uint64_t bytes = 0;
  std::uint64_t shown_at = 0;
  std::uint64_t woken_at = 0;
  protect::Protection prot;
  bool skip = false;  // asleep, or a sleep or wake of it is under way
};

struct AppCand {
  std::optional<std::uint64_t> hidden_since;
  std::optional<std::uint64_t> ceiling;
  std::string id;
  std::uint64_t bytes = 0;
  std::uint64_t restarted_at = 0;
  bool held = false;  // protected hard by anything but its being a web app
};

struct Decision {
  std::vector<std::pair<std::string, Trigger>> acts;
  bool stuck = false;
};

// Level 0 none, 1 raised, anything else critical.
Decision decide(const std::vector<Cand>& cands, int level, const Policy& policy, std::uint64_t now, Rates& rates);
std::optional<std::string> recycle(const std::vector<AppCand>& cands, int level, std::uint64_t now);
// The level a memory report's pressure word stands for.
int level_of(std::string_view pressure);

}  // namespace kivo::browser::lifecycle

namespace kivo::browser::memory {

enum class TabState { Active, Background, Asleep };
std::string_view word(TabState s);

struct TabRow {
  std::string id;
  std::string window;
  std::optional<std::string> app;
  TabState state = TabState::Background;
  std::optional<std::uint64_t> footprint;
  float cpu = 0;
  bool shared = false;
  std::optional<std::string> why;
  std::optional<std::string> tier;
  std::optional<std::uint64_t> freed;
};

struct Report {
  std::vector<TabRow> tabs;
  std::uint64_t browser = 0;
  std::uint64_t apps = 0;
  std::uint64_t kivo = 0;
  std::uint64_t asleep = 0;
  std::uint64_t freed = 0;
  std::string pressure = "normal";
  std::uint64_t budget = 0;
  std::uint64_t ram = 0;
  std::uint64_t at = 0;

  // The report in its published form, members in their fixed order.
  nlohmann::ordered_json to_json() const;
};

// Whether `now` differs enough from `before` to be published.
bool significant(const std::optional<Report>& before, const Report& now);

// One web process's usage and a tab's part of it.
struct Usage {
  std::uint64_t footprint = 0;
  std::uint64_t cpu = 0;
};
struct Share {
  std::uint64_t footprint = 0;
  std::uint64_t cpu = 0;
  bool shared = false;
};
std::map<std::string, Share> split(const std::vector<std::pair<std::string, std::optional<std::int32_t>>>& tabs,
                                   const std::map<std::int32_t, Usage>& usage);

}  // namespace kivo::browser::memory
