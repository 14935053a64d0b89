// The routing table: which group each command name reaches, with recording matchers in
// place of the real groups; and the argument readers' failure texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/router.hpp"
#include "platform/shell/args.hpp"

namespace kivo {
namespace {

using Json = nlohmann::json;

// The group whose matcher was called last, and what the recording matchers answer.
thread_local std::string g_called;
// A test that sets this to false must put true back before it ends, because the routing test above
// all expects a matcher that says it took the call.
thread_local bool g_answer = true;

// The name is a template argument rather than a captured value, so each group gets a plain
// function of its own whose address fits a field of the matchers. One shared function could not
// tell which group it stood for.
template <const char* Name>
bool record(shell::Invocation&) {
  // The name is stored before the answer is given, so a matcher that declines the call still
  // leaves its trace.
  g_called = Name;
  return g_answer;
}

// A string literal cannot be a template argument, while the address of a constant array at
// namespace scope can. The texts must equal the group names in the table's rows, since the tests
// compare the two.
constexpr char kGit[] = "git", kPty[] = "pty", kWindows[] = "windows", kForge[] = "forge", kBrowser[] = "browser",
               kControl[] = "control", kVoice[] = "voice", kWebapps[] = "webapps", kWorkspaces[] = "workspaces",
               kUpdates[] = "updates", kOpenfile[] = "openfile", kCore[] = "core";

// Rows, names and order come from the same make_table the real matchers go through, and just the
// functions behind them are replaced. The tests therefore check the real routing rules without
// running a command.
std::vector<router::Row> recording_table() {
  return router::make_table(router::Matchers{
      .git = &record<kGit>,
      .pty = &record<kPty>,
      .windows = &record<kWindows>,
      .forge = &record<kForge>,
      .browser = &record<kBrowser>,
      .control = &record<kControl>,
      .voice = &record<kVoice>,
      .webapps = &record<kWebapps>,
      .workspaces = &record<kWorkspaces>,
      .updates = &record<kUpdates>,
      .openfile = &record<kOpenfile>,
      .core = &record<kCore>,
  });
}

// Each name is checked twice: row_for tells which row the lookup picks, and route shows which
// matcher is then really called. The two must agree.
TEST(Router, EachNameReachesExactlyOneGroup) {
  // The underscore belongs to a prefix: "git_" reaches git with nothing after it, while "git"
  // falls to core. The app_menu names match whole, so one letter less ("app_menu_item") or more
  // ("app_menu_picks") goes to core. Letter case and a leading space count too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git_status", "git"},           {"git_push", "git"},
      {"git_", "git"},                 {"git", "core"},
      {"pty_spawn", "pty"},            {"pty_", "pty"},
      {"window_list", "windows"},      {"window_", "windows"},
      {"windowlist", "core"},          {"Window_list", "core"},
      {"window", "core"},              {"app_menu_items", "windows"},
      {"app_menu_pick", "windows"},    {"app_menu_item", "core"},
      {"app_menu_picks", "core"},      {"app_perf", "core"},
      {"pr_", "forge"},                {"pr_inbox", "forge"},
      {"pr", "core"},                  {"browser_state", "browser"},
      {"browser_", "browser"},         {"browser", "core"},
      {"control_status", "control"},   {"control_", "control"},
      {"voice_", "voice"},             {"voice_start", "voice"},
      {"voice", "core"},               {"webapps_list", "webapps"},
      {"webapps", "core"},             {"ws_", "workspaces"},
      {"ws_load", "workspaces"},       {"ws", "core"},
      {"updates_status", "updates"},   {"updates", "core"},
      {"openfile_take", "openfile"},   {"openfile", "core"},
      {"", "core"},                    {"a", "core"},
      {"ab", "core"},                  {"project_open", "core"},
      {"fs_read_text", "core"},        {"plugin_x", "core"},
      {"GIT_status", "core"},          {" git_status", "core"},
  };
  auto table = recording_table();
  for (const auto& [name, group] : cases) {
    EXPECT_EQ(router::row_for(table, name).group, group) << "name: '" << name << "'";
    // Neighbouring cases often share a group, such as git_status and git_push. Without the reset,
    // a name left by the earlier case would pass for a call that never happened.
    g_called.clear();
    shell::Invocation call;
    call.name = name;
    EXPECT_TRUE(router::route(table, call));
    EXPECT_EQ(g_called, group) << "name: '" << name << "'";
  }
}

TEST(Router, AnUnknownNameUnderAPrefixIsNotOfferedElsewhere) {
  auto table = recording_table();
  // Every recording matcher now declines, as a real group does with a name it does not know.
  g_answer = false;
  for (const std::string name : {"git_push", "pty_nope", "pr_", "ws_", "voice_"}) {
    g_called.clear();
    shell::Invocation call;
    call.name = name;
    EXPECT_FALSE(router::route(table, call)) << name;
    // The recorder keeps the last matcher called, so a router that went on to core after the
    // refusal would leave "core" here.
    EXPECT_NE(g_called, "core") << name;
  }
  // The checks in the loop are of the EXPECT kind, which do not leave the test on failure, so this
  // reset is reached either way.
  g_answer = true;
}

TEST(Router, TheRealTableHasTwelveRowsEndingWithTheCoreGroup) {
  auto table = router::make_table(router::default_matchers());
  // This one has to stop the test, because back() on an empty table is undefined.
  ASSERT_EQ(table.size(), 12u);
  EXPECT_EQ(table.back().group, "core");
  for (const auto& row : table) EXPECT_NE(row.matcher, nullptr) << row.group;
}

// The argument readers answer the router's texts.
class Answer : public shell::Responder {
 public:
  // Successful answers are dropped, since these tests look at refusals alone.
  void resolve(Json) override {}
  void resolve_bytes(shell::Bytes) override {}
  void reject(std::string message) override { rejected = std::move(message); }
  std::string rejected;
};

// The router looks at nothing but the name: a call whose arguments give a key twice reaches
// its group's matcher unrefused and unchanged, known name or not, whichever group it is.
TEST(Router, AKeyGivenTwiceReachesTheGroupUnlooked) {
  auto table = recording_table();
  for (const auto& [name, group] : std::vector<std::pair<std::string, std::string>>{
           {"browser_tab_wake", "browser"}, {"browser_nope", "browser"}, {"git_status", "git"},
           {"git_push", "git"}, {"pty_spawn", "pty"}, {"app_menu_pick", "windows"}, {"ws_load", "workspaces"},
           {"fs_read_text", "core"}, {"no_such_command", "core"}, {"", "core"}}) {
    // The matcher's own answer must come back from route unchanged, whether it takes the call or
    // declines it.
    for (bool known : {true, false}) {
      g_called.clear();
      g_answer = known;
      auto answer = std::make_shared<Answer>();
      shell::Invocation call;
      call.name = name;
      call.responder = answer;
      // Each pair holds the argument first and then the key repeated in it: "kind" occurs twice
      // somewhere inside "spec", while "root" is itself given twice.
      call.repeated = {{"spec", "kind"}, {"root", "root"}};
      EXPECT_EQ(router::route(table, call), known) << name;
      EXPECT_EQ(g_called, group) << name;
      EXPECT_EQ(answer->rejected, "") << name;
      EXPECT_EQ(call.repeated.size(), 2u) << name;
    }
  }
  g_answer = true;
}

TEST(Args, ReadersAnswerTheRouterTexts) {
  shell::Invocation call;
  call.name = "fs_read_text";
  // One member for each outcome: a string that reads, a number where a string is wanted, a null
  // and a whole number.
  call.args = Json{{"root", "/p"}, {"path", 3}, {"noDownload", nullptr}, {"maxBytes", 10}};

  EXPECT_EQ(args::required<std::string>(call, "root").value(), "/p");
  EXPECT_EQ(args::required<std::uint64_t>(call, "maxBytes").value(), 10u);

  auto missing = args::required<std::string>(call, "where");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `where` for command `fs_read_text`: command fs_read_text missing required key where");

  // A null is a value of the wrong type for a required key, and absent for an optional one.
  EXPECT_EQ(args::required<bool>(call, "noDownload").error(),
            "invalid args `noDownload` for command `fs_read_text`: invalid type: null, expected a boolean");
  // The same null is asked for as two more types, so only the expected type in the text changes.
  call.args["n"] = nullptr;
  EXPECT_EQ(args::required<std::uint32_t>(call, "n").error(),
            "invalid args `n` for command `fs_read_text`: invalid type: null, expected u32");
  EXPECT_EQ(args::required<std::string>(call, "n").error(),
            "invalid args `n` for command `fs_read_text`: invalid type: null, expected a string");
  EXPECT_EQ(args::optional<bool>(call, "noDownload").value(), std::nullopt);
  EXPECT_EQ(args::optional<bool>(call, "absent").value(), std::nullopt);

  auto wrong = args::required<std::string>(call, "path");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("invalid args `path` for command `fs_read_text`: ")) << wrong.error();
  // The JSON library starts its exception texts with this mark, so finding it would mean a raw
  // library message had reached the page.
  EXPECT_EQ(wrong.error().find("[json.exception"), std::string::npos) << wrong.error();

  auto answer = std::make_shared<Answer>();
  call.responder = answer;
  // True means the refusal has been handed to the responder and the command should stop. With a
  // value that was read, as in the last check, it is false.
  EXPECT_TRUE(args::rejected(call, wrong));
  EXPECT_EQ(answer->rejected, wrong.error());
  EXPECT_FALSE(args::rejected(call, args::required<std::string>(call, "root")));
}

// A member that holds a key given twice is refused by every reader that reads it, before its
// value is looked at (a null one too); members that hold none read as ever.
TEST(Args, ARepeatedKeyIsRefusedOnlyWhereItIsRead) {
  shell::Invocation call;
  call.name = "browser_tab_pin";
  call.args = Json{{"id", "bt1"}, {"on", true}, {"url", "x"}, {"place", nullptr}};
  // "id" is left out on purpose, as the member that must still read. "place" is null and would
  // otherwise count as absent for an optional reader, yet its repeat of "view" is reported.
  call.repeated = {{"url", "url"}, {"on", "on"}, {"place", "view"}};
  EXPECT_EQ(args::required<std::string>(call, "id").value(), "bt1");
  const std::string on = "invalid args `on` for command `browser_tab_pin`: duplicate field `on`";
  EXPECT_EQ(args::required<bool>(call, "on").error(), on);
  EXPECT_EQ(args::optional<bool>(call, "on").error(), on);
  EXPECT_EQ(args::given(call, "on").error(), on);
  EXPECT_EQ(args::optional<Json>(call, "place").error(),
            "invalid args `place` for command `browser_tab_pin`: duplicate field `view`");
  EXPECT_EQ(args::repeat_in(call, "url"), "invalid args `url` for command `browser_tab_pin`: duplicate field `url`");
  EXPECT_EQ(args::repeat_in(call, "id"), std::nullopt);
  // A reader that finds the member itself asks the same question.
  EXPECT_EQ(args::unrepeated(call, "on").error(), on);
  EXPECT_TRUE(args::unrepeated(call, "id").has_value());
  // A missing key passes, because this asks about repeats and not about presence.
  EXPECT_TRUE(args::unrepeated(call, "absent").has_value());
  // The shell's own commands, which read their arguments whole, refuse the first of them.
  auto answer = std::make_shared<Answer>();
  call.responder = answer;
  // First means first in the list of repeats: "url" is named although "on" sorts before it among
  // the arguments.
  EXPECT_TRUE(args::refuse_repeats(call));
  EXPECT_EQ(answer->rejected, "invalid args `url` for command `browser_tab_pin`: duplicate field `url`");
  call.repeated.clear();
  EXPECT_FALSE(args::refuse_repeats(call));
}

}  // namespace
}  // namespace kivo
