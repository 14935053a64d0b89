// What typed words become: a search with the engine the settings choose, and with the default
// engine whenever the choice is missing, unknown or a template that is no web address.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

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

// How many times the settings file is opened while `work` runs.
template <typename F>
int settings_opens(const fs::path& file, F work) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The closes are watched too: the kernel folds an event into the one before it when they
  // are the same, and an open is then always preceded by a close.
  if (fd < 0 || inotify_add_watch(fd, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0) {
    ADD_FAILURE() << "cannot watch " << file;
    if (fd >= 0) close(fd);
    return -1;
  }
  work();
  int opens = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (char* at = buf; at < buf + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++opens;
  close(fd);
  return opens;
}

// Every text, whatever it turns out to be, has the engine, the user's template and the
// keywords read afresh: a settings change applies to the next text typed.
TEST_F(Typed, EveryTextReadsTheSettingsThreeTimes) {
  struct Case {
    json settings;
    std::string text, want;
  } cases[] = {
      {json::object(), "example.com/a", "https://example.com/a"},
      {{{"searchEngine", "bing"}}, "http://127.0.0.1:8080/p", "http://127.0.0.1:8080/p"},
      {{{"searchEngine", "bing"}}, "hello world", "https://www.bing.com/search?q=hello+world"},
      {{{"searchEngine", "custom"}, {"searchCustom", "https://s.example/?q=%s"}}, "cats", "https://s.example/?q=cats"},
      {{{"searchKeywords", json::array({{{"keyword", "w"}, {"name", "W"}, {"url", "https://w.example/?q=%s"}}})}},
       "w example.com",
       "https://w.example/?q=example.com"},
      {json::object(), "   ", "empty address"},
  };
  const auto file = home / "config" / "settings.json";
  for (const auto& c : cases) {
    browser_settings(c.settings);
    Result<std::string> got;
    EXPECT_EQ(settings_opens(file, [&] { got = resolve_input(app, c.text); }), 3) << c.text;
    EXPECT_EQ(got.has_value() ? *got : got.error(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace kivo::browser
