// What typed words become: a search with the engine the settings choose, and with the default
// engine whenever the choice is missing, unknown or a template that is no web address.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "browser/tabs.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Typed : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
  }
  void browser_settings(const json& section) {
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "settings.json") << json{{"browser", section}}.dump();
  }
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

TEST_F(Typed, WordsSearchWithTheChosenEngineElseWithGoogle) {
  const std::string google = "https://www.google.com/search?q=hello+world";
  struct Case {
    json settings;
    std::string want;
  } cases[] = {
      {json::object(), google},
      {{{"searchEngine", "bing"}}, "https://www.bing.com/search?q=hello+world"},
      {{{"searchEngine", "Bing"}}, google},
      {{{"searchEngine", "nope"}}, google},
      {{{"searchEngine", 5}}, google},
      {{{"searchEngine", "bing"}, {"searchCustom", "https://s.example/?q=%s"}}, "https://www.bing.com/search?q=hello+world"},
      {{{"searchEngine", "custom"}, {"searchCustom", "https://s.example/?q=%s"}}, "https://s.example/?q=hello+world"},
      {{{"searchEngine", "custom"}, {"searchCustom", "HTTP://s.example/find/%s"}}, "HTTP://s.example/find/hello+world"},
      // Every "%s" is put to the test; only the first is filled.
      {{{"searchEngine", "custom"}, {"searchCustom", "https://s.example/?q=%s&r=%s"}}, "https://s.example/?q=hello+world&r=%s"},
      {{{"searchEngine", "custom"}, {"searchCustom", "https://%s/"}}, "https://hello+world/"},
      // The template is used as it stands: white space around it is no reason to refuse it.
      {{{"searchEngine", "custom"}, {"searchCustom", " https://s.example/?q=%s"}}, " https://s.example/?q=hello+world"},
      {{{"searchEngine", "custom"}, {"searchCustom", "ftp://s.example/?q=%s"}}, google},
      {{{"searchEngine", "custom"}, {"searchCustom", "https://s.example/"}}, google},
      {{{"searchEngine", "custom"}, {"searchCustom", "%s"}}, google},
      {{{"searchEngine", "custom"}, {"searchCustom", "https://[/?q=%s"}}, google},
      {{{"searchEngine", "custom"}}, google},
  };
  for (const auto& c : cases) {
    browser_settings(c.settings);
    auto got = resolve_input(app, "hello world");
    ASSERT_TRUE(got.has_value()) << c.settings.dump() << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.settings.dump();
  }
}

TEST_F(Typed, UnreadableSettingsSearchWithGoogleAndRefusalsStayRefusals) {
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "settings.json") << "{not json";
  EXPECT_EQ(resolve_input(app, "hello world").value_or(""), "https://www.google.com/search?q=hello+world");
  browser_settings({{"searchEngine", "nope"}});
  auto refused = resolve_input(app, "   ");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "empty address");
}

}  // namespace
}  // namespace kivo::browser
