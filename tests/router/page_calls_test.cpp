// Commands called from a real page through the application's router with an argument text
// that gives a key twice: the router looks at the name only, so a name no group knows is
// "not found" as it would be with any other arguments; a known command refuses a repeat in an
// argument it reads, with that argument's error, and runs when the repeat is in a key it does
// not read.
#include <string>
#include <vector>

#include "../support/shell_fixture.hpp"
#include "app/router.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::test {
namespace {

class RouterPageCalls : public ShellFixture {};

TEST_F(RouterPageCalls, ARepeatedKeyIsRefusedOnlyByTheCommandThatReadsIt) {
  pages_["/index.html"] = "<!doctype html><html><body>router</body></html>";
  plugins_.push_back(shell::plugins::init_script("raw-arguments", kRawArgumentsScript));
  command_ = [](shell::Invocation& call) { return route_command(call); };
  start();
  auto& w = open("main", "index.html");

  struct Case {
    std::string name;
    std::string arguments;
    Json answer;  // ["rejected", text] or ["resolved", the start of the answer's JSON text]
  };
  auto rejected = [](std::string text) { return Json::array({"rejected", std::move(text)}); };
  auto resolved = [](std::string text) { return Json::array({"resolved", std::move(text)}); };
  const std::vector<Case> cases = {
      // names no group knows: "not found", repeated keys or not
      {"git_push", R"({"root":"/a","root":"/b"})", rejected("Command git_push not found")},
      {"git_push", R"({"root":"/a"})", rejected("Command git_push not found")},
      {"pty_nope", R"({"a":{"k":1,"k":2}})", rejected("Command pty_nope not found")},
      {"window_nope", R"({"x":1,"x":1})", rejected("Command window_nope not found")},
      {"no_such_command", R"({"x":1,"x":2})", rejected("Command no_such_command not found")},
      {"Window_list", R"({"x":1,"x":2})", rejected("Command Window_list not found")},
      // a key the command reads, given twice: refused by its reader, naming it
      {"git_status", R"({"root":"/a","root":"/b"})",
       rejected("invalid args `root` for command `git_status`: duplicate field `root`")},
      {"fs_read_text", R"({"root":"/a","path":"x","path":"y"})",
       rejected("invalid args `path` for command `fs_read_text`: duplicate field `path`")},
      {"text_match", R"({"pattern":"a","text":"abc","pattern":"z"})",
       rejected("invalid args `pattern` for command `text_match`: duplicate field `pattern`")},
      {"window_send", R"({"label":"main","payload":1,"label":"other"})",
       rejected("invalid args `label` for command `window_send`: duplicate field `label`")},
      {"window_send", R"({"label":"main","payload":{"k":1,"k":2}})",
       rejected("invalid args `payload` for command `window_send`: duplicate field `k`")},
      // keys the command does not read, given twice (at the top or deeper): it runs
      {"text_match", R"({"pattern":"b","text":"abc","extra":1,"extra":2})", resolved(R"({"matched":true})")},
      {"text_match", R"({"pattern":"z","text":"abc","more":{"k":1,"k":[{"j":1,"j":2}]}})",
       resolved(R"({"matched":false})")},
      {"window_list", R"({"x":1,"x":2})", resolved(R"([{"label":"main",)")},
      // past its arguments: the body finds no project state in this bare application
      {"git_status", R"({"root":"/a","repo":"","zz":1,"zz":2})", rejected("application state is not ready")},
  };
  for (const auto& c : cases) {
    Json got = run_js(w, "try { const a = await window.__KIVO_INTERNALS__.invoke(" + Json(c.name).dump() +
                             ", { __rawArguments: " + Json(c.arguments).dump() +
                             " }); return ['resolved', JSON.stringify(a)]; } catch (e) { return ['rejected', e]; }");
    ASSERT_EQ(got.size(), 2u) << got.dump();
    EXPECT_EQ(got[0], c.answer[0]) << c.name << " " << c.arguments << " " << got.dump();
    if (c.answer[0] == "rejected")
      EXPECT_EQ(got[1], c.answer[1]) << c.name << " " << c.arguments;
    else
      EXPECT_TRUE(got[1].get<std::string>().starts_with(c.answer[1].get<std::string>()))
          << c.name << " " << c.arguments << " " << got.dump();
  }
}

}  // namespace
}  // namespace kivo::test
