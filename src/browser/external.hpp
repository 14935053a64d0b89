#pragma once
// Links to other applications (a meeting, chat or editor link): never loaded in a tab. A
// page's link is launched when the user allowed its site before, else the user is asked
// through the interface; the interface's own app links are always asked about.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model/session.hpp"
#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::browser::external {

inline constexpr std::size_t kMaxLink = 8192;
inline constexpr std::size_t kMaxPending = 16;
inline constexpr std::uint64_t kPendingLife = 120'000, kLaunchedLife = 2'000, kDeclinedLife = 10'000,
                               kNoteLife = 1'500;
// A script navigation counts as the user's when their click or key is this recent, or the
// page's load was started by the user this recently.
inline constexpr std::uint64_t kGestureWindow = 1'500, kUserLoadWindow = 10'000;

// The schemes no app link may use (web pages, local files, our own schemes, shares, shells).
const std::vector<std::string>& refused_schemes();
// The scheme of an app link (lower case), or why the text is none.
Result<std::string> app_scheme(std::string_view url);

struct Pending {
  std::string url;
  std::string scheme;
  std::optional<std::string> tab;
  std::optional<std::pair<std::string, std::string>> site;  // container key, origin
  std::uint64_t created = 0;
};

struct Note {
  std::string url;
  std::uint64_t noted = 0;
  bool gesture = false;
};

// Recent questions, launches, refusals and page reports: one for the process.
struct Book {
  std::unordered_map<std::string, Pending> pending;
  std::unordered_map<std::string, std::uint64_t> launched, declined;
  std::unordered_map<std::string, Note> notes;
  std::uint64_t count = 0;

  void prune(std::uint64_t now);
  bool may_launch(const std::string& tab, std::uint64_t now);
  std::string add(Pending p);
  std::optional<Pending> take(const std::string& id, std::uint64_t now);
  bool may_ask(const std::optional<std::string>& tab, std::uint64_t gesture, std::uint64_t now);
  // Whether the blocked navigation of `tab` to `url` was the user's; a matching note is used up.
  bool user_started(const std::string& tab, const std::string& url, std::uint64_t gesture, std::uint64_t user_load,
                    std::uint64_t now);
};

std::mutex& book_mutex();
Book& book();

// The asking page's context.
struct Context {
  std::string container;
  std::string origin;
  model::SessionSpec session;
};

// The question as the interface sees it.
// Its members in the order the interface is given them.
nlohmann::ordered_json ask(const std::string& id, const std::optional<std::string>& tab, const std::string& url,
                           const std::string& scheme, const std::optional<Context>& context, bool can_remember);

// A navigation the engine will not load: true when it is an app link taken over here
// (launched, asked about or dropped). Main thread; a launch runs there too.
bool on_blocked(shell::App& app, const std::string& tab, const std::string& url);
// A page's word that its top frame is about to follow an app link (`gesture`: by a click).
void note_main_link(const std::string& tab, const std::string& url, bool gesture);
// Hands an app link to the desktop's handler for its scheme.
Status launch(shell::App& app, const std::string& url);

void commands(shell::CommandTable& table);

}  // namespace kivo::browser::external
