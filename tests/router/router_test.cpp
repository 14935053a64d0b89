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
thread_local bool g_answer = true;

template <const char* Name>
bool record(shell::Invocation&) {
  g_called = Name;
  return g_answer;
}

constexpr char kGit[] = "git", kPty[] = "pty", kWindows[] = "windows", kForge[] = "forge", kBrowser[] = "browser",
               kControl[] = "control", kVoice[] = "voice", kWebapps[] = "webapps", kWorkspaces[] = "workspaces",
               kUpdates[] = "updates", kOpenfile[] = "openfile", kCore[] = "core";

// The names the recording groups know, whichever group each belongs to.
bool knows_fake(std::string_view name) {
  for (std::string_view known : {"git_status", "pty_spawn", "window_list", "app_menu_pick", "pr_inbox",
                                 "browser_tab_wake", "control_status", "voice_start", "webapps_list", "ws_load",
                                 "updates_status", "openfile_take", "fs_read_text"})
    if (name == known) return true;
  return false;
}

std::vector<router::Row> recording_table() {
  return router::make_table(router::Matchers{
      .git = {&record<kGit>, &knows_fake},
      .pty = {&record<kPty>, &knows_fake},
      .windows = {&record<kWindows>, &knows_fake},
      .forge = {&record<kForge>, &knows_fake},
      .browser = {&record<kBrowser>, &knows_fake},
      .control = {&record<kControl>, &knows_fake},
      .voice = {&record<kVoice>, &knows_fake},
      .webapps = {&record<kWebapps>, &knows_fake},
      .workspaces = {&record<kWorkspaces>, &knows_fake},
      .updates = {&record<kUpdates>, &knows_fake},
      .openfile = {&record<kOpenfile>, &knows_fake},
      .core = {&record<kCore>, &knows_fake},
  });
}

TEST(Router, EachNameReachesExactlyOneGroup) {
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
    g_called.clear();
    shell::Invocation call;
    call.name = name;
    EXPECT_TRUE(router::route(table, call));
    EXPECT_EQ(g_called, group) << "name: '" << name << "'";
  }
}

TEST(Router, AnUnknownNameUnderAPrefixIsNotOfferedElsewhere) {
  auto table = recording_table();
  g_answer = false;
  for (const std::string name : {"git_push", "pty_nope", "pr_", "ws_", "voice_"}) {
    g_called.clear();
    shell::Invocation call;
    call.name = name;
    EXPECT_FALSE(router::route(table, call)) << name;
    EXPECT_NE(g_called, "core") << name;
  }
  g_answer = true;
}

TEST(Router, TheRealTableHasTwelveRowsEndingWithTheCoreGroup) {
  auto table = router::make_table(router::default_matchers());
  ASSERT_EQ(table.size(), 12u);
  EXPECT_EQ(table.back().group, "core");
  for (const auto& row : table) {
    EXPECT_NE(row.matcher, nullptr) << row.group;
    EXPECT_NE(row.knows, nullptr) << row.group;
  }
}

// The argument readers answer the router's texts.
class Answer : public shell::Responder {
 public:
  void resolve(Json) override {}
  void resolve_bytes(shell::Bytes) override {}
  void reject(std::string message) override { rejected = std::move(message); }
  std::string rejected;
};

// A call whose arguments give a key twice reaches the browser's matcher, whose commands refuse
// only a repeated key they read (an unknown name stays unknown); every other group's call of a
// name it knows is refused before its matcher sees it, naming the argument that holds the repeat.
TEST(Router, AKeyGivenTwiceToAKnownNameReachesOnlyTheBrowserMatcher) {
  auto table = recording_table();
  for (const auto& [name, reaches] : std::vector<std::pair<std::string, bool>>{
           {"browser_tab_wake", true}, {"browser_nope", true}, {"git_status", false}, {"fs_read_text", false}}) {
    g_called.clear();
    auto answer = std::make_shared<Answer>();
    shell::Invocation call;
    call.name = name;
    call.responder = answer;
    call.repeated = {{"spec", "kind"}, {"id", "id"}};
    EXPECT_TRUE(router::route(table, call)) << name;
    EXPECT_EQ(!g_called.empty(), reaches) << name;
    EXPECT_EQ(answer->rejected, reaches ? "" : "invalid args `spec` for command `" + name + "`: duplicate field `kind`")
        << name;
  }
}

// A key given twice is refused only for a name its group knows; a name no group knows is
// offered to its group's matcher, which answers false, so the shell says "not found" whatever
// the arguments were; a known name without a repeat runs.
TEST(Router, ARepeatIsRefusedOnlyForAKnownName) {
  struct Case {
    std::string name;
    bool repeated;
    std::string group;  // the matcher that sees the call, or "" when the router refuses it
    bool answer;        // what route answers
  };
  const std::vector<Case> cases = {
      // known names with a repeat: refused, the matcher never sees them
      {"git_status", true, "", true},
      {"pty_spawn", true, "", true},
      {"app_menu_pick", true, "", true},
      {"ws_load", true, "", true},
      {"fs_read_text", true, "", true},
      // unknown names with a repeat: their group answers that it does not know them
      {"git_push", true, "git", false},
      {"pty_nope", true, "pty", false},
      {"window_nope", true, "windows", false},
      {"pr_", true, "forge", false},
      {"voice_", true, "voice", false},
      {"updates_nope", true, "updates", false},
      {"openfile_nope", true, "openfile", false},
      {"no_such_command", true, "core", false},
      {"Window_list", true, "core", false},
      {"", true, "core", false},
      // known names without a repeat: they run
      {"git_status", false, "git", true},
      {"window_list", false, "windows", true},
      {"fs_read_text", false, "core", true},
  };
  auto table = recording_table();
  for (const auto& c : cases) {
    g_called.clear();
    g_answer = knows_fake(c.name);
    auto answer = std::make_shared<Answer>();
    shell::Invocation call;
    call.name = c.name;
    call.responder = answer;
    if (c.repeated) call.repeated = {{"root", "root"}};
    EXPECT_EQ(router::route(table, call), c.answer) << c.name;
    EXPECT_EQ(g_called, c.group) << c.name;
    EXPECT_EQ(answer->rejected, c.group.empty() ? "invalid args `root` for command `" + c.name + "`: duplicate field `root`" : "")
        << c.name;
  }
  g_answer = true;
}

// The real groups: each row's test of known names agrees with its matcher, so a name outside a
// group's table with a key given twice stays unknown and nothing answers it.
TEST(Router, TheRealGroupsKnowTheirOwnNames) {
  auto table = router::make_table(router::default_matchers());
  const auto& git = router::row_for(table, "git_status");
  for (std::string_view name : {"git_op", "git_log", "git_diff", "git_tags", "git_init", "git_repos", "git_status",
                                "git_remotes", "git_stashes", "git_branches", "git_stash_files", "git_commit_files"})
    EXPECT_TRUE(git.knows(name)) << name;
  for (std::string_view name : {"git_push", "git_", "git_Status"}) EXPECT_FALSE(git.knows(name)) << name;
  EXPECT_TRUE(router::row_for(table, "window_list").knows("window_list"));
  EXPECT_TRUE(router::row_for(table, "app_menu_items").knows("app_menu_items"));
  EXPECT_TRUE(router::row_for(table, "fs_read_text").knows("fs_read_text"));
  EXPECT_FALSE(router::row_for(table, "nope").knows("nope"));

  for (const std::string name : {"git_push", "pty_nope", "window_nope", "ws_", "updates_nope", "no_such_command", ""}) {
    auto answer = std::make_shared<Answer>();
    shell::Invocation call;
    call.name = name;
    call.responder = answer;
    call.repeated = {{"root", "root"}};
    EXPECT_FALSE(route_command(call)) << name;
    EXPECT_EQ(answer->rejected, "") << name;
  }
  // A known name is still refused before its body runs.
  auto answer = std::make_shared<Answer>();
  shell::Invocation call;
  call.name = "git_status";
  call.responder = answer;
  call.repeated = {{"root", "root"}};
  EXPECT_TRUE(route_command(call));
  EXPECT_EQ(answer->rejected, "invalid args `root` for command `git_status`: duplicate field `root`");
}

TEST(Args, ReadersAnswerTheRouterTexts) {
  shell::Invocation call;
  call.name = "fs_read_text";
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
  EXPECT_EQ(wrong.error().find("[json.exception"), std::string::npos) << wrong.error();

  auto answer = std::make_shared<Answer>();
  call.responder = answer;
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
  // A command that reads its arguments whole is refused for the first of them.
  auto answer = std::make_shared<Answer>();
  call.responder = answer;
  EXPECT_TRUE(args::refuse_repeats(call));
  EXPECT_EQ(answer->rejected, "invalid args `url` for command `browser_tab_pin`: duplicate field `url`");
  call.repeated.clear();
  EXPECT_FALSE(args::refuse_repeats(call));
}

}  // namespace
}  // namespace kivo
