// Command-line dispatch and verbs: which invocations are command-line calls, the options,
// and each verb with its exit code.
#include "control/cli.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <limits>
#include <string_view>
#include <sstream>

#include <fmt/format.h>

#include "base/config/config.hpp"
#include "control/cli/agents.hpp"
#include "control/mcp/mcp.hpp"
#include "files/fsops.hpp"
#include "platform/text.hpp"
#include "platform/json/json.hpp"

namespace kivo::control::cli {
namespace {

// Words that are a command-line call under any program name.
constexpr std::string_view kVerbs[] = {"ls",       "-h",    "-V",    "run",     "list",   "show",      "call",
                                       "help",     "guide", "setup", "agent",   "status", "--help",    "actions",
                                       "describe", "settings", "--version", "session-start"};
// Action ids that look like file names.
constexpr std::string_view kFileLikeActions[] = {"browser.pdf", "git.log", "webapps.pdf"};
// An argument with one of these extensions is a file to open, not an action.
constexpr std::string_view kFileExtensions[] = {
    "js",  "mjs", "cjs",  "ts",   "tsx", "jsx", "json", "md",     "markdown", "html", "htm", "css", "txt", "csv",
    "png", "jpg", "jpeg", "gif",  "svg", "webp", "pdf", "canvas", "yaml",     "yml",  "toml", "rs", "py",  "sh",
    "log", "xml", "go",   "rb",   "java", "swift", "c", "h",      "cpp",      "zip",  "dxf",  "ipynb"};
// The words accepted before the first dot of an action id by looks_like_action.
constexpr std::string_view kAreas[] = {"ai",     "app",      "git",     "file",    "help",     "pref",    "view",
                                       "board",  "files",    "pulls",   "stage",   "state",    "canvas",  "window",
                                       "browser", "control", "project", "webapps", "settings", "terminal", "workspace"};
// session-start must not delay the agent's start by long.
constexpr std::uint64_t kSessionStartTimeoutMs = 3000;
// Used by `settings open` in place of the --timeout option, which that verb does not read.
constexpr std::uint64_t kSettingsOpenTimeoutMs = 10'000;

// Compares whole words and minds case, so callers that want case ignored must lower the word
// first.
template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Whether an argument given under another program name reads as an action id.
bool looks_like_action(const std::string& word) {
  // Paths and options are ruled out first, before the disk is looked at.
  if (word.find('/') != std::string::npos || word.find('\\') != std::string::npos || word.starts_with("-"))
    return false;
  struct stat st;
  // Anything that exists under this name in the current directory wins over an action, even the
  // names in kFileLikeActions.
  if (::stat(word.c_str(), &st) == 0) return false;
  // Must come before the extension test: "git.log" ends in "log" and would be turned down there as
  // a file.
  if (one_of(word, kFileLikeActions)) return true;
  // The extension is what follows the last dot, in lower case, so "app.notes.MD" counts as a file
  // through "md".
  if (auto dot = word.rfind('.'); dot != std::string::npos && one_of(text::ascii_lower(word.substr(dot + 1)), kFileExtensions))
    return false;
  // The area ends at the first dot: "files.read.all" gives the area "files" and the rest
  // "read.all". A word without a dot is no action id here.
  auto dot = word.find('.');
  if (dot == std::string::npos) return false;
  if (!one_of(std::string_view(word).substr(0, dot), kAreas)) return false;
  auto rest = std::string_view(word).substr(dot + 1);
  if (rest.empty()) return false;
  // One character outside letters, digits and dots is enough to refuse: "app.my-notes" fails on
  // the dash.
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
  });
}

// A variable that is set but empty comes back as an empty string, not as nullopt, so callers that
// treat the two alike must test for both.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// An empty role counts as no role, so connect is never handed an empty one from here.
std::optional<std::string> role_from_env() {
  auto r = env("KIVO_ROLE");
  return r && !r->empty() ? r : std::nullopt;
}

// The current directory can be unreadable, for instance after it was deleted; the error code form
// avoids a throw and gives the fallback.
std::string cwd_text(std::string_view fallback) {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string(fallback) : p.string();
}

// A call can succeed and still carry an "error" member in its answer. The help and guide verbs
// print such an answer and then exit with kExitUsage.
bool has_error_member(const json& v) { return v.is_object() && v.contains("error"); }

// What run_with gathers from the arguments. The first positional is the verb, and the rest are
// that verb's own words.
struct Options {
  std::vector<std::string> positionals;
  bool json_out = false;
  std::optional<std::string> out_path;
  std::optional<std::string> args_text;
  std::optional<std::string> window;
  std::optional<std::uint64_t> timeout_ms;
};

// A value after an option: present, and not an option itself ("-" alone is a value).
bool usable_value(const std::vector<std::string>& args, std::size_t i) {
  // With this rule "--out --json" is refused instead of writing to a file called "--json". The
  // size test lets "-" through, which --args needs to mean stdin.
  return i < args.size() && !(args[i].size() >= 2 && args[i][0] == '-');
}

// Turns seconds into whole milliseconds, dropping what is left over: "1.5" gives 1500 and "2.0005"
// gives 2000.
std::optional<std::uint64_t> parse_seconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // The whole text must be read, so "5s" is refused, as are zero, negative numbers and NaN.
  if (end != text.c_str() + text.size() || std::isnan(v) || !(v > 0)) return std::nullopt;
  double ms = v * 1000.0;
  // Casting a double that does not fit the integer is undefined, so "1e30" and "inf" become the
  // largest value instead.
  if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Carries out one parsed command line. It owns its options but only refers to the streams and the
// resolver, so those must outlive it.
class Session {
 public:
  Session(Options o, std::ostream& out, std::ostream& err, std::istream& in, const Resolver& resolve)
      : o_(std::move(o)), out_(out), err_(err), in_(in), resolve_(resolve) {}

  int run();

 private:
  int connected(client::Client& c);
  int status_verb(client::Client& c);
  int actions_verb(client::Client& c);
  int describe_verb(client::Client& c);
  int help_verb(client::Client& c);
  int run_verb(client::Client& c);
  int action_call(client::Client& c, const std::string& id, std::vector<std::string> pairs);
  int guide_verb();
  int settings_verb();
  int session_start();

  // Needs at least one positional; run_with makes sure of that before it builds a Session.
  const std::string& verb() const { return o_.positionals.front(); }

  Options o_;
  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
  const Resolver& resolve_;
};

// Alone, the guide is printed whether or not kivo can be reached. With an area it depends on the
// application's answer and fails without one.
int Session::guide_verb() {
  mcp::State state;
  if (o_.positionals.size() < 2) {
    // The lambda turns a failure at any of the three steps into a value. The guide text receives
    // either the map or the reason it is not there, and the exit code is kExitOk in both cases.
    Result<std::string> map = [&]() -> Result<std::string> {
      auto target = resolve_();
      if (!target) return fail(target.error());
      auto c = client::Client::connect(*target, kClientName, std::nullopt);
      if (!c) return fail(c.error().message);
      auto answer = c->call("app.help", json::object(), std::nullopt, o_.timeout_ms);
      if (!answer) return fail(answer.error().message);
      return mcp::help_markdown(*answer);
    }();
    out_ << text::trim_end(mcp::guide_markdown(map)) << '\n';
    return kExitOk;
  }
  const std::string& area = o_.positionals[1];
  // One message for all ways of not getting an answer, with the reason in brackets; it gives back
  // the exit code so that callers can return it directly.
  auto failed = [&](const std::string& why) {
    err_ << fmt::format("kivo: `kivo guide {}` needs a running kivo ({}); `kivo guide` alone works without it.", area,
                        why)
         << '\n';
    return kExitUnreachable;
  };
  auto target = resolve_();
  if (!target) return failed(target.error());
  auto c = client::Client::connect(*target, kClientName, std::nullopt);
  if (!c) return failed(c.error().message);
  auto answer = c->call("app.help", json{{"area", area}}, std::nullopt, o_.timeout_ms);
  if (!answer) return failed(answer.error().message);
  out_ << text::trim_end(mcp::help_markdown(*answer)) << '\n';
  return has_error_member(*answer) ? kExitUsage : kExitOk;
}

// Returns kExitOk on every path, so a kivo that is missing or slow does not show up as a failed
// command.
int Session::session_start() {
  // Only kivo's own terminals carry the control socket; anywhere else the facts below would
  // be false, so the text says where it runs instead.
  if (auto socket = env("KIVO_CONTROL_SOCKET"); !socket || socket->empty()) {
    out_ << agents::outside_session_text();
    return kExitOk;
  }
  // Stays empty when resolving, connecting or the call fails. No message is printed for that; the
  // text is built from what there is.
  std::optional<json> snapshot;
  if (auto target = resolve_())
    if (auto c = client::Client::connect(*target, kClientName, role_from_env()))
      if (auto answer = c->call("state.snapshot", json::object(), std::nullopt, kSessionStartTimeoutMs))
        snapshot = std::move(*answer);
  out_ << agents::session_start_text(snapshot, cwd_text(""), env("KIVO_ROLE"));
  return kExitOk;
}

int Session::settings_verb() {
  // Each name brings its own leading comma because both messages print the list right after the
  // word "agents".
  std::string names;
  for (auto s : {"general", "defaultApps", "dock", "agentControl", "codeHosting", "voice", "projects", "browser",
                 "webapps", "updates", "shortcuts"})
    names += fmt::format(", {}", s);
  const auto& p = o_.positionals;
  if (p.size() < 2 || p.size() > 3 || p[1] != "open") {
    err_ << fmt::format(
                "kivo: usage: kivo settings open [section]  (agents{}). To read or change preferences: `kivo "
                "settings.get`, `kivo settings.set`.",
                names)
         << '\n';
    return kExitUsage;
  }
  std::string section = "general";
  if (p.size() == 3) {
    auto s = settings_section(p[2]);
    if (!s) {
      err_ << fmt::format("kivo: no Settings section `{}`: agents{}", p[2], names) << '\n';
      return kExitUsage;
    }
    // From here on the name given by settings_section is used, not the word as typed.
    section = *s;
  }
  // Sections without an entry are shown under their own name, so "dock" is titled "dock".
  std::string title = section == "voice"          ? "Dictation"
                      : section == "webapps"      ? "Web apps"
                      : section == "defaultApps"  ? "Default apps"
                      : section == "codeHosting"  ? "Code hosting"
                      : section == "agentControl" ? "Connect agents"
                                                  : section;
  std::string note = section == "agentControl"
                         ? "\nOnly the user turns on \"Allow agents outside kivo\" there; this command does not change it."
                         : "";
  // Decides the rest of the verb: without a terminal on stdin the caller is treated as an agent,
  // which gets the control call first and the "by=agent" link after it.
  const bool tty = ::isatty(STDIN_FILENO) == 1;
  if (!tty) {
    if (auto target = resolve_()) {
      auto c = client::Client::connect(*target, kClientName, std::nullopt);
      // A failed connect is put into the same result type as a failed call, so the code below
      // handles both in one place.
      protocol::RpcResult<json> answer =
          c ? c->call("settings.open", json{{"section", section}}, std::nullopt, kSettingsOpenTimeoutMs)
            : protocol::RpcResult<json>(std::unexpected(c.error()));
      if (answer) {
        out_ << fmt::format(
                    "kivo shows Settings \u203a {} to the user (while they are typing, it waits as an offer in kivo's "
                    "Activity panel).{}",
                    title, note)
             << '\n';
        return kExitOk;
      }
      // Only an unreachable kivo goes on to the link. Code -32001 maps to kExitUnreachable and
      // continues, while -32003 maps to kExitRefused and ends here, so a refusal is not bypassed
      // by opening the link.
      if (exit_code(answer.error().code) != kExitUnreachable) return report(err_, answer.error());
    }
  }
  if (!kivo_running()) {
    err_ << fmt::format("kivo: kivo is not running. Open kivo, then Settings \u203a {}.", title) << '\n';
    return kExitUnreachable;
  }
  const std::string link = tty ? fmt::format("kivo://settings/{}", section)
                               : fmt::format("kivo://settings/{}?by=agent", section);
  if (auto opened = open_link(link); !opened) {
    err_ << fmt::format("kivo: cannot open kivo Settings \u203a {}: {}. Open it in kivo: Settings \u203a {}.", title,
                        opened.error(), title)
         << '\n';
    return kExitFailed;
  }
  out_ << fmt::format("Opened kivo Settings \u203a {}{}.{}", title,
                      tty ? "" : " in the background (kivo does not come to the front; the user sees it when they "
                                 "switch to kivo)",
                      note)
       << '\n';
  return kExitOk;
}

// Verbs that can answer without a connection, or that make their own, are handled first. The
// others share the one connection made at the end, which is passed to connected.
int Session::run() {
  const std::string v = verb();
  if (v == "mcp") {
    mcp::run_stdio();
    return kExitOk;
  }
  if (v == "setup") {
    // A missing agent and an unknown one both end as nullopt and get the same usage line.
    auto agent = o_.positionals.size() >= 2 ? agents::parse_agent(o_.positionals[1]) : std::nullopt;
    if (!agent) {
      err_ << "kivo: setup <claude-code|codex|opencode|claude-desktop>\n";
      return kExitUsage;
    }
    auto [text, where] = agents::snippet(*agent, setup_exe().value_or("kivo"));
    out_ << fmt::format("# {} \u2014 {}", agents::display_name(*agent), where) << '\n' << text << '\n';
    return kExitOk;
  }
  if (v == "guide") return guide_verb();
  if (v == "settings") return settings_verb();
  if (v == "session-start") return session_start();
  const bool lone_help = v == "help" && o_.positionals.size() == 1;
  // Printed before the target is resolved, so plain `help` is useful with kivo closed. With --json
  // it is left out to keep the output pure JSON.
  if (lone_help && !o_.json_out) out_ << mcp::cli_help() << '\n';

  auto target = resolve_();
  if (!target) {
    // Plain help has already been printed, so a missing kivo only adds a note and still exits with
    // kExitOk. The JSON form has nothing else to give and reports kExitUnreachable.
    if (lone_help) {
      if (o_.json_out) {
        print_json(out_, json{{"connected", false}, {"error", target.error()}});
        return kExitUnreachable;
      }
      out_ << '\n' << fmt::format("(The map of actions by area needs a running kivo: {})", target.error()) << '\n';
      return kExitOk;
    }
    err_ << "kivo: " << target.error() << '\n';
    return kExitUnreachable;
  }
  auto c = client::Client::connect(*target, kClientName, role_from_env());
  if (!c) return report(err_, c.error());
  return connected(*c);
}

// The verbs that talk to the running application, each with the words that name it.
int Session::connected(client::Client& c) {
  struct Verb {
    std::initializer_list<std::string_view> names;
    int (Session::*body)(client::Client&);
  };
  // Hides the outer list of the same name, which only decides whether an invocation is a
  // command-line call. A new verb for the running application needs an entry here to be carried
  // out.
  static const Verb kVerbs[] = {
      {{"status"}, &Session::status_verb},
      {{"actions", "ls", "list"}, &Session::actions_verb},
      {{"describe", "show"}, &Session::describe_verb},
      {{"help"}, &Session::help_verb},
      {{"run", "call"}, &Session::run_verb},
  };
  const std::string v = verb();
  for (const auto& entry : kVerbs)
    for (auto name : entry.names)
      if (v == name) return (this->*entry.body)(c);
  // A bare action id ("files.read path=...") is run like `kivo run`.
  const auto& p = o_.positionals;
  // Tested after the table, so named verbs come first. The pairs start right after the id, at
  // index 1, where `run` has them from index 2.
  if (v.find('.') != std::string::npos) return action_call(c, v, std::vector<std::string>(p.begin() + 1, p.end()));
  err_ << fmt::format("kivo: unknown command `{}`. Try `kivo --help`.", v) << '\n';
  return kExitUsage;
}

// Being connected is enough for kExitOk. If app.info fails, the JSON carries a null "app" and the
// text leaves out the line of windows.
int Session::status_verb(client::Client& c) {
  auto info = c.call("app.info", json::object(), o_.window, o_.timeout_ms);
  if (o_.json_out) {
    print_json(out_, json{{"connected", true}, {"hello", c.hello_answer()}, {"app", info ? *info : json(nullptr)}});
    return kExitOk;
  }
  const json& h = c.hello_answer();
  // A missing key, a value of another type and an object that is not one all give nullopt, which
  // is printed as "?" or left out.
  auto str_at = [](const json& o, const char* k) -> std::optional<std::string> {
    if (o.is_object() && o.contains(k) && o[k].is_string()) return o[k].get<std::string>();
    return std::nullopt;
  };
  const json caller = h.is_object() && h.contains("caller") ? h["caller"] : json(nullptr);
  const std::string protocol_text =
      h.is_object() && h.contains("protocolVersion") ? h["protocolVersion"].dump() : std::string("null");
  auto pty = str_at(caller, "pty");
  out_ << fmt::format("kivo {} is running (protocol {}). You are: {} {}", str_at(h, "version").value_or("?"),
                      protocol_text, str_at(caller, "kind").value_or("?"),
                      pty ? fmt::format("(terminal {})", *pty) : std::string())
       << '\n';
  if (info && info->is_object() && info->contains("windows") && (*info)["windows"].is_array()) {
    auto labels = mcp::window_labels((*info)["windows"]);
    std::string joined;
    for (auto& l : labels) joined += (joined.empty() ? "" : ", ") + l;
    out_ << "Windows: " << (labels.empty() ? "none ready" : joined) << '\n';
  }
  return kExitOk;
}

int Session::actions_verb(client::Client& c) {
  const auto& p = o_.positionals;
  std::vector<std::string> words;
  // The verb at index 0 is skipped; with no further words the search is given an empty list.
  for (std::size_t i = 1; i < p.size(); ++i) words.push_back(mcp::lower_text(p[i]));
  auto listing = c.list(std::nullopt, o_.window);
  if (!listing) return report(err_, listing.error());
  auto kept = mcp::search_actions(listing->actions, words, mcp::SearchFields::command_line);
  if (o_.json_out) {
    json arr = json::array();
    for (const json* a : kept) arr.push_back(*a);
    print_json(out_, arr);
  } else {
    // An entry without a text id gives an empty string, so it can still be measured and printed.
    auto id_of = [](const json* a) {
      return a->is_object() && a->contains("id") && (*a)["id"].is_string() ? (*a)["id"].get<std::string>() : "";
    };
    // The longest id sets the column, counted in bytes. With "app.info" (8) and "state.snapshot"
    // (14), the first is padded with six spaces.
    std::size_t width = 0;
    for (const json* a : kept) width = std::max(width, id_of(a).size());
    for (const json* a : kept) {
      std::string title = a->is_object() && a->contains("title") && (*a)["title"].is_string()
                              ? (*a)["title"].get<std::string>()
                              : "";
      std::string flags;
      if (a->is_object() && a->contains("confirm") && (*a)["confirm"] == json(true)) flags += "  [asks user]";
      if (a->is_object() && a->contains("available") && (*a)["available"] == json(false))
        flags += "  [not available now]";
      std::string id = id_of(a);
      id.resize(width, ' ');
      out_ << id << "  " << title << flags << '\n';
    }
    // The count goes to the error stream, so a pipe on the output receives only the actions.
    err_ << fmt::format("{} actions. `kivo describe <action>` shows arguments.", kept.size()) << '\n';
  }
  // A listing can arrive with a warning; what was received is printed first, and the exit code is
  // settled afterwards.
  return listing_status(err_, *listing);
}

int Session::describe_verb(client::Client& c) {
  const auto& p = o_.positionals;
  if (p.size() < 2) {
    err_ << "kivo: describe <action>\n";
    return kExitUsage;
  }
  const std::string& id = p[1];
  auto listing = c.list(std::nullopt, o_.window);
  if (!listing) return report(err_, listing.error());
  for (const auto& a : listing->actions)
    if (a.is_object() && a.contains("id") && a["id"] == json(id)) {
      print_json(out_, a);
      return kExitOk;
    }
  // Only a listing without a warning lets the command say that the action does not exist. With a
  // warning the listing's own status is reported.
  if (!listing->warning) {
    // The hint searches by area: "files.raed" suggests `kivo actions files`. An id without a dot
    // is used whole.
    err_ << fmt::format("kivo: no action {}. `kivo actions {}` lists similar ones.", id, id.substr(0, id.find('.')))
         << '\n';
    return kExitUsage;
  }
  int code = listing_status(err_, *listing);
  // The action was not found, so a status of 0 must not pass as success.
  return code == 0 ? kExitFailed : code;
}

int Session::help_verb(client::Client& c) {
  const auto& p = o_.positionals;
  json params = p.size() >= 2 ? json{{"area", p[1]}} : json::object();
  auto answer = c.call("app.help", std::move(params), o_.window, o_.timeout_ms);
  if (!answer) return report(err_, answer.error());
  if (o_.json_out) {
    print_json(out_, *answer);
    return kExitOk;
  }
  out_ << text::trim_end(mcp::help_markdown(*answer)) << '\n';
  return has_error_member(*answer) ? kExitUsage : kExitOk;
}

int Session::run_verb(client::Client& c) {
  const auto& p = o_.positionals;
  if (p.size() < 2) {
    err_ << "kivo: run <action> [key=value...]\n";
    return kExitUsage;
  }
  return action_call(c, p[1], std::vector<std::string>(p.begin() + 2, p.end()));
}

// Builds the arguments, calls the action, saves the answer if a file was named, and prints it
// last. Both `run` and a bare action id end here.
int Session::action_call(client::Client& c, const std::string& id, std::vector<std::string> pairs) {
  auto args = build_args(o_.args_text, pairs, in_);
  if (!args) {
    err_ << "kivo: " << args.error() << '\n';
    return kExitUsage;
  }
  // Has to come before the call, which moves the arguments away.
  if (o_.out_path) pdf_data_for_out(id, *args);
  auto answer = c.call(id, std::move(*args), o_.window, o_.timeout_ms);
  if (!answer) return report(err_, answer.error());
  // Saving comes before printing, so when it fails the answer is not printed and the command ends
  // with kExitFailed.
  if (o_.out_path)
    if (auto saved = save_image(*answer, *o_.out_path); !saved) {
      err_ << "kivo: " << saved.error() << '\n';
      return kExitFailed;
    }
  // Text is printed bare, without JSON quotes. A null answer prints nothing unless --json asks for
  // it.
  if (!o_.json_out && answer->is_string()) {
    out_ << answer->get<std::string>() << '\n';
  } else if (o_.json_out || !answer->is_null()) {
    print_json(out_, *answer);
  }
  return kExitOk;
}

}  // namespace

// Folds error codes into the few exit codes a script can test; a code with no case here becomes
// kExitFailed. settings_verb also uses it to tell an unreachable kivo from other errors.
int exit_code(std::int64_t code) {
  switch (code) {
    case -32602:
    case -32002: return kExitUsage;
    case -32009:
    case -32008:
    case -32003: return kExitRefused;
    case -32005:
    case -32001: return kExitUnreachable;
    default: return kExitFailed;
  }
}

// Hands back the exit code so that a verb can print and return in one statement. The second line
// appears only when next_step has a hint.
int report(std::ostream& err, const protocol::RpcError& error) {
  err << "kivo: " << error.message << '\n';
  if (auto hint = mcp::next_step(error, true)) err << "kivo: next: " << *hint << '\n';
  return exit_code(error.code);
}

void usage(std::ostream& err) { err << "kivo: --args needs a JSON object, or - to read it from stdin\n"; }

// Compared by address: the real stdin is read through its descriptor, other streams through their
// buffer. Nothing should be taken from std::cin beforehand, since bytes it has already buffered
// would be missed.
Result<std::string> read_input(std::istream& in) {
  if (&in == &std::cin) return read_descriptor(STDIN_FILENO);
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fail("read error");
  return buf.str();
}

// Reads until the end of the input and then returns everything. A read broken off by a signal
// (EINTR) is repeated; another error drops the text read so far.
Result<std::string> read_descriptor(int fd) {
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return fail(fsops::FsError::os(errno).text);
    }
  }
}

// Starts from the --args object, or an empty one, and lays the pairs over it. With --args
// {"a":1,"b":2} and the pair a=5 the result is a 5 and b 2.
Result<json> build_args(const std::optional<std::string>& args_text, const std::vector<std::string>& pairs,
                        std::istream& in) {
  json args = json::object();
  if (args_text) {
    std::string text;
    if (*args_text == "-") {
      auto read = read_input(in);
      if (!read) return fail(fmt::format("cannot read stdin: {}", read.error()));
      text = std::move(*read);
    } else {
      text = *args_text;
    }
    auto read = kivo::json::parse_outside(text);
    if (!read) return fail(fmt::format("--args is not valid JSON: {}", read.error()));
    json parsed = std::move(*read);
    // Arrays, numbers and the like are refused because the pairs below are stored by key.
    if (!parsed.is_object()) return fail("--args must be a JSON object");
    args = std::move(parsed);
  }
  for (const auto& pair : pairs) {
    // Only the first equals sign splits, so "q=a=b" gives the key "q" and the value "a=b".
    auto eq = pair.find('=');
    if (eq == std::string::npos) return fail(fmt::format("expected key=value, got `{}`", pair));
    if (eq == 0) return fail(fmt::format("empty key in `{}`", pair));
    std::string value = pair.substr(eq + 1);
    // A value that does not read as JSON (a word, or a number out of range) is text.
    auto read = kivo::json::parse_outside(value);
    // "n=3" sends the number 3 and "n=abc" the text abc. To send the digit as text, the value
    // needs its JSON quotes: n="3", with the quotes kept from the shell.
    json v = read ? std::move(*read) : json(value);
    // A key given twice keeps its last value.
    args[pair.substr(0, eq)] = std::move(v);
  }
  return args;
}

// Expects the arguments without the program name. The `agent` verb is handed over before any
// option is read, so what follows it is left to agent_cli.
int run_with(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in,
             const Resolver& resolve) {
  if (!args.empty() && args.front() == "agent")
    return agents::agent_cli(std::vector<std::string>(args.begin() + 1, args.end()), out, err, in,
                             ::isatty(STDIN_FILENO) == 1, setup_exe().value_or("kivo"), cwd_text("."));

  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The help and version options count only before the first positional. In `run x -h` the "-h"
    // is kept as a positional.
    const bool first = o.positionals.empty();
    if ((a == "-h" || a == "--help") && first) {
      out << mcp::cli_help() << '\n';
      return kExitOk;
    }
    if ((a == "-V" || a == "--version") && first) {
      out << fmt::format("{} {}", config::kProductName, config::kVersion) << '\n';
      return kExitOk;
    }
    if (a == "--json") {
      o.json_out = true;
    } else if (a == "-o" || a == "--out") {
      if (!usable_value(args, i + 1)) {
        err << "kivo: --out needs a file name\n";
        return kExitUsage;
      }
      // Moving the index here keeps the value from being read again as a positional; the other
      // options with a value do the same.
      o.out_path = args[++i];
    } else if (a == "--args") {
      if (!usable_value(args, i + 1)) {
        usage(err);
        return kExitUsage;
      }
      o.args_text = args[++i];
    } else if (a == "--window") {
      if (!usable_value(args, i + 1)) {
        err << "kivo: --window needs a window label (see `kivo status`)\n";
        return kExitUsage;
      }
      o.window = args[++i];
    } else if (a == "--timeout") {
      // Needs no usable_value test: parse_seconds already refuses "-5" and "--json".
      auto ms = i + 1 < args.size() ? parse_seconds(args[i + 1]) : std::nullopt;
      if (!ms) {
        err << "kivo: --timeout needs seconds\n";
        return kExitUsage;
      }
      o.timeout_ms = *ms;
      ++i;
    } else {
      // Options and positionals may be mixed: `run x --json k=v` leaves "run", "x" and "k=v" here.
      o.positionals.push_back(a);
    }
  }
  // Reached with no arguments or with options alone, such as just --json. The help is printed, but
  // the exit code says that no command was given.
  if (o.positionals.empty()) {
    out << mcp::cli_help() << '\n';
    return kExitUsage;
  }
  return Session(std::move(o), out, err, in, resolve).run();
}

// Takes the arguments with the program name first. Under the name "kivo" everything is a
// command-line call, whatever the folder or extension: "/usr/bin/kivo" has the stem "kivo". Under
// another name the first argument decides, and without one it is not a call.
bool is_cli_call(const std::vector<std::string>& args) {
  if (!args.empty() && std::filesystem::path(args.front()).stem() == "kivo") return true;
  if (args.size() < 2) return false;
  const std::string& first = args[1];
  return first == "mcp" || first == "ctl" || first == "cli" || one_of(first, kVerbs) || looks_like_action(first);
}

// Gives nullopt when this is not a command-line call, otherwise the exit code of the command that
// ran.
std::optional<int> dispatch(const std::vector<std::string>& args) {
  if (!is_cli_call(args)) return std::nullopt;
  // There is a first element to skip, because is_cli_call turns down an empty list.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const Resolver resolve = [] { return discovery::resolve_target(); };
  auto run = [&](const std::vector<std::string>& a) { return run_with(a, std::cout, std::cerr, std::cin, resolve); };
  if (std::filesystem::path(args.front()).stem() == "kivo") return run(rest);
  // Under another program name is_cli_call has required a second argument, so the front exists.
  const std::string& first = rest.front();
  if (first == "mcp") {
    mcp::run_stdio();
    return kExitOk;
  }
  // Only the prefix word is dropped: "ctl list" runs as "list". With nothing after it, run_with
  // prints the help and returns kExitUsage.
  if (first == "ctl" || first == "cli") return run(std::vector<std::string>(rest.begin() + 1, rest.end()));
  return run(rest);
}

}  // namespace kivo::control::cli
