// A tab opened at an address the user typed (the address bar of a view without a tab) carries
// the typed mark from its first moment, as a typed navigation of an open tab does; any other
// open carries none, and a mark that is not a boolean is passed over like any key the command
// does not know, while a wrong type under one of the command's own keys still opens nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "../support/env_guard.hpp"
#include "../support/tab_view_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "browser/browser.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;

class TypedOpen : public TabHostFixture {
 protected:
  void SetUp() override {
    vars_.set("XDG_DATA_HOME", (home_ / "data").string());
    vars_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    vars_.set("HOME", home_.path().string());
    builder_.manage(std::make_shared<browser::BrowserState>());
    TabHostFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(browser::ensure_loaded(*app_).has_value());
    browser::tab_commands(table_);
  }

  void TearDown() override {
    for (const auto& id : opened_) host::close_view(id);
    TabHostFixture::TearDown();
  }

  Result<shell::Reply> open(Json args) {
    // A clean session: a profile's web data would outlive this test's home in the engine.
    args["url"] = "about:blank";
    args["session"] = {{"kind", "clean"}};
    shell::Invocation call;
    call.name = "browser_tab_open";
    call.app = app_;
    call.window = "main";
    call.args = {{"args", args}};
    auto r = table_.at(call.name).body(call);
    if (r) {
      auto id = Json::parse(std::get<shell::JsonText>(*r).text).value("id", std::string());
      if (!id.empty()) opened_.push_back(id);
    }
    return r;
  }

  std::uint64_t typed_at(const std::string& id) {
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    return st.inner().tabs.at(id).typed_at;
  }

  kivo::testing::TempDir home_;
  kivo::testing::EnvGuard vars_;
  shell::CommandTable table_;
  std::vector<std::string> opened_;
};

TEST_F(TypedOpen, OnlyATypedOpenMarksTheNewTabAsTyped) {
  struct Case {
    Json args;
    bool typed;
  };
  for (const auto& c : std::vector<Case>{{Json::object(), false},
                                         {{{"typed", nullptr}}, false},
                                         {{{"typed", false}}, false},
                                         {{{"typed", true}}, true},
                                         {{{"typed", "x"}}, false},
                                         {{{"typed", 1}}, false},
                                         {{{"typed", Json::array({true})}}, false},
                                         {{{"typed", {{"on", true}}}}, false}}) {
    auto before = browser::now_ms();
    ASSERT_TRUE(open(c.args).has_value()) << c.args.dump();
    auto at = typed_at(opened_.back());
    if (c.typed) {
      EXPECT_GE(at, before) << c.args.dump();
      EXPECT_LE(at, browser::now_ms()) << c.args.dump();
    } else {
      EXPECT_EQ(at, 0u) << c.args.dump();
    }
  }
  auto count = opened_.size();
  auto refused = open({{"typed", true}, {"chromeless", "yes"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("expected a boolean"), std::string::npos) << refused.error();
  EXPECT_EQ(opened_.size(), count);
}

}  // namespace
}  // namespace kivo::test
