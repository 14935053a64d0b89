// A tab's emulation and routes reach each new document by one script that calls the page
// helper with the tab's nonce and call id 0: the script's exact text, and in a real tab view
// that the helper takes it and the page then sees the emulated environment, while a call
// under another nonce changes nothing.
#include <gtest/gtest.h>

#include "../support/tab_view_fixture.hpp"
#include "browser/devtools/devtools.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;
namespace devtools = browser::devtools;

TEST(EmulationPushScript, TheNonceIsAStringLiteralAndTheArgumentsTheirJsonText) {
  const struct {
    std::string nonce;
    const char* op;
    std::string args;
    std::string script;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", "emulate",
       R"({"colorScheme":"dark","media":null,"offline":true,"reducedMotion":null})",
       R"(window.__kivoagent && window.__kivoagent("0123456789abcdef0123456789abcdef", 0, 'emulate', )"
       R"({"colorScheme":"dark","media":null,"offline":true,"reducedMotion":null}))"},
      {"ab", "routes", R"({"routes":[]})", R"(window.__kivoagent && window.__kivoagent("ab", 0, 'routes', {"routes":[]}))"},
      // Whatever a nonce held, it stays inside its string.
      {"a\"); evil(\"", "emulate", "{}", R"(window.__kivoagent && window.__kivoagent("a\"); evil(\"", 0, 'emulate', {}))"},
  };
  for (const auto& c : cases) EXPECT_EQ(devtools::push_script(c.nonce, c.op, c.args), c.script);
}

class EmulationPush : public TabHostFixture {
 protected:
  PageServer server_{{{"/p.html", "<title>p</title><body>p</body>"}}};
  static constexpr const char* kTab = "bt00000000000e01";

  // The view registry is the process's: the tests after this one find no view of it.
  void TearDown() override {
    browser::host::close_view(kTab);
    TabHostFixture::TearDown();
  }

  bool page_sees(const std::string& body, const std::string& want) {
    return pump_until(
        [&] {
          auto got = call(kTab, false, body, Json::object());
          return got && *got == want;
        },
        10s);
  }
};

TEST_F(EmulationPush, TheHelperTakesThePushedEmulationUnderTheTabsNonceOnly) {
  if (IsSkipped()) return;
  open_tab(kTab, server_.url("/p.html"));
  const std::string online = "return String(navigator.onLine)";
  ASSERT_TRUE(page_sees(online, "\"true\""));
  // Another nonce: the helper refuses the call and the page stays online.
  devtools::push_op(kTab, "ffffffffffffffffffffffffffffffff", "emulate",
                    {{"offline", true}, {"reducedMotion", nullptr}, {"colorScheme", "dark"}, {"media", nullptr}});
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(call(kTab, false, online, Json::object()), "\"true\"");
  devtools::push_op(kTab, kNonce, "emulate",
                    {{"offline", true}, {"reducedMotion", nullptr}, {"colorScheme", "dark"}, {"media", nullptr}});
  EXPECT_TRUE(page_sees(online, "\"false\""));
  EXPECT_TRUE(page_sees("return String(matchMedia('(prefers-color-scheme: dark)').matches)", "\"true\""));
  // The default undoes it.
  devtools::push_op(kTab, kNonce, "emulate", devtools::Emulation{}.page_args());
  EXPECT_TRUE(page_sees(online, "\"true\""));
}

}  // namespace
}  // namespace kivo::test
