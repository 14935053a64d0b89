// Commands called from a real page through the application's router with an argument text
// that gives a key twice: a name no group knows is "not found" as it would be with any other
// arguments; a known one is refused with its argument error before its body runs.
#include <string>
#include <vector>

#include "../support/shell_fixture.hpp"
#include "app/router.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::test {
namespace {

class RouterPageCalls : public ShellFixture {};

TEST_F(RouterPageCalls, ARepeatedKeyLeavesAnUnknownNameNotFound) {
  pages_["/index.html"] = "<!doctype html><html><body>router</body></html>";
  plugins_.push_back(shell::plugins::init_script("raw-arguments", kRawArgumentsScript));
  command_ = [](shell::Invocation& call) { return route_command(call); };
  start();
  auto& w = open("main", "index.html");

  struct Case {
    std::string name;
    std::string arguments;
    std::string rejected;
  };
  const std::vector<Case> cases = {
      {"git_push", R"({"root":"/a","root":"/b"})", "Command git_push not found"},
      {"git_push", R"({"root":"/a"})", "Command git_push not found"},
      {"pty_nope", R"({"a":{"k":1,"k":2}})", "Command pty_nope not found"},
      {"window_nope", R"({"x":1,"x":1})", "Command window_nope not found"},
      {"no_such_command", R"({"x":1,"x":2})", "Command no_such_command not found"},
      {"Window_list", R"({"x":1,"x":2})", "Command Window_list not found"},
      {"git_status", R"({"root":"/a","root":"/b"})",
       "invalid args `root` for command `git_status`: duplicate field `root`"},
      {"fs_read_text", R"({"root":"/a","path":"x","path":"y"})",
       "invalid args `path` for command `fs_read_text`: duplicate field `path`"},
  };
  for (const auto& c : cases) {
    Json got = run_js(w, "try { const a = await window.__KIVO_INTERNALS__.invoke(" + Json(c.name).dump() +
                             ", { __rawArguments: " + Json(c.arguments).dump() +
                             " }); return ['resolved', JSON.stringify(a)]; } catch (e) { return ['rejected', e]; }");
    EXPECT_EQ(got, Json::array({"rejected", c.rejected})) << c.name << " " << c.arguments;
  }
}

}  // namespace
}  // namespace kivo::test
