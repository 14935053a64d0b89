// Window hooks, deep links, the second launch into this process, and closing windows
// whose page is alive, hung or gone.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>

#include "../support/raw_http.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "files/app_state.hpp"
#include "base/config/config.hpp"
#include "app/deep_links.hpp"
#include "app/hooks.hpp"
#include "app/quit.hpp"
#include "platform/http/media_server.hpp"
#include "platform/shell/plugins.hpp"
#include "process.hpp"
#include "windows/windows.hpp"

namespace kivo::test {
namespace {

TEST(SettingsLinks, PayloadsOfAcceptedLinks) {
  struct Case {
    const char* url;
    std::optional<std::string> payload;
  };
  const std::vector<Case> cases = {
      {"kivo://settings/voice", "settings:voice"},
      {"kivo://settings/Voice", "settings:voice"},
      {"kivo://settings/agent-control?by=agent", "settings-agent:agentControl"},
      {"kivo://settings/agents", "settings:agentControl"},
      {"kivo://settings/connect_agents", "settings:agentControl"},
      {"kivo://settings", "settings:general"},
      {"kivo://settings/", "settings:general"},
      {"kivo:settings/dock", "settings:dock"},
      {"kivo:///settings/dock", "settings:dock"},
      {"kivo:settings", "settings:general"},
      {"kivo://settings/no-such-section", "settings:general"},
      {"kivo://settings/voice?by=Agent", "settings:voice"},
      {"kivo://settings/voice?x=1&by=agent", "settings-agent:voice"},
      {"kivo://settings/voice?by=agent&by=other", "settings-agent:voice"},
      {"kivo://settings/voice?by=other&by=agent", "settings-agent:voice"},
      // The scheme is compared as written, not as the parser lower-cases it.
      {"KIVO://settings/voice", std::nullopt},
      {"Kivo:settings/dock", std::nullopt},
      {"kivO://settings", std::nullopt},
      {"kivo://settings/voice/extra", std::nullopt},
      {"kivo://settings/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::nullopt},  // 33 bytes
      {"kivo://settings/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "settings:general"},  // 32 bytes
      {"kivo://settings/vo%20ice", std::nullopt},
      // The checks read the link as written: an escape is a character the section may not hold,
      // and the query is form-decoded once only.
      {"kivo://settings/vo%69ce", std::nullopt},
      {"kivo:settings/vo%69ce", std::nullopt},
      {"kivo://sett%69ngs/voice", std::nullopt},
      {"kivo://settings/voice?x=a%26by%3Dagent", "settings:voice"},
      {"kivo://settings/voice?by=ag%65nt", "settings-agent:voice"},
      {"kivo://settings/voice?by=agent#top", "settings-agent:voice"},
      {"kivo://settings/voice#?by=agent", "settings:voice"},
      {"kivo://user@settings:9/dock", "settings:dock"},
      {"kivo://settings?by=agent", "settings-agent:general"},
      {"kivo://other/voice", std::nullopt},
      {"kivo:settingsdock", std::nullopt},
      {"https://settings/voice", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_link_payload(c.url), c.payload) << c.url;
}

// A second launch hands on its link with the scheme in lower case and every escape as given, so
// the settings link's own reading sees what the user's link said.
TEST(DeepLinks, ASecondLaunchDeliversItsLinkWithItsEscapesKept) {
  const std::vector<std::string> schemes = {"kivo"};
  struct Case {
    std::string raw;
    std::optional<std::string> link;
    std::optional<std::string> payload;
  };
  const Case cases[] = {
      {"kivo://settings/voice", "kivo://settings/voice", "settings:voice"},
      {"KIVO://settings/voice", "kivo://settings/voice", "settings:voice"},
      {"kivo://settings/vo%69ce", "kivo://settings/vo%69ce", std::nullopt},
      {"kivo://settings/dock?x=a%26by%3Dagent", "kivo://settings/dock?x=a%26by%3Dagent", "settings:dock"},
      {"kivo://settings/dock?by=agent", "kivo://settings/dock?by=agent", "settings-agent:dock"},
      {"https://example.com/", std::nullopt, std::nullopt},
      {"not a url", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto link = second_launch_link(c.raw, schemes);
    EXPECT_EQ(link, c.link) << c.raw;
    if (link) EXPECT_EQ(settings_link_payload(*link), c.payload) << c.raw;
  }
}

// A page that records the "menu" events it receives.
constexpr const char* kMenuPage = R"(<!doctype html><script>
window.__menus = [];
window.__KIVO_INTERNALS__.listen('menu', (e) => window.__menus.push(e.payload));
</script>)";

class Hooks : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/menu.html"] = kMenuPage;
    window_hook_ = &window_event_hook;
    allow_ = config::build_context().allow_plugin_command;
    app_state_ = std::make_shared<AppState>();
    quit_ = std::make_shared<quit::QuitState>();
    windows_ = std::make_shared<windows::WindowState>();
    builder_.manage(app_state_);
    builder_.manage(quit_);
    builder_.manage(windows_);
  }
  Json menus(const std::string& label) { return run_js(*app_->window(label), "return window.__menus;"); }

  std::shared_ptr<AppState> app_state_;
  std::shared_ptr<quit::QuitState> quit_;
  std::shared_ptr<windows::WindowState> windows_;
};

TEST_F(Hooks, DestroyedWindowsLetGoOfTheirProjectsMediaAndQuitAndFocusEntries) {
  start();
  open("main", "menu.html");
  open("w2", "menu.html");
  app_state_->hold("/shared", "main");
  app_state_->hold("/shared", "w2");
  app_state_->hold("/own", "w2");
  quit_->ready("main");
  quit_->ready("w2");
  shell::WindowEvent focus{shell::WindowEventKind::Focused, Json::object()};
  window_event_hook(*app_, "w2", focus);
  window_event_hook(*app_, "main", focus);
  window_event_hook(*app_, "main", focus);
  EXPECT_EQ(windows_->recency(), (std::vector<std::string>{"main", "w2"}));
  // Each window streams a clip from the media server.
  ::kivo::testing::TempDir dir;
  std::ofstream(dir.path() / "clip.webm") << "clip";
  auto media = [&](const std::string& label) {
    auto url = http::media::shared().add(label, ::open((dir.path() / "clip.webm").c_str(), O_RDONLY | O_CLOEXEC), "clip.webm");
    EXPECT_TRUE(url) << url.error();
    return url ? url->substr(url->find('/', 17)) : std::string();
  };
  auto status = [&](const std::string& target) {
    return ::kivo::testing::raw_http(*http::media::shared().port(), "GET", target).status;
  };
  std::string main_clip = media("main"), w2_clip = media("w2");
  EXPECT_EQ(status(w2_clip), 200);

  app_->window("w2")->destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("w2") == nullptr; }));
  EXPECT_EQ(status(w2_clip), 404);
  EXPECT_EQ(status(main_clip), 200);
  EXPECT_EQ(app_state_->open_roots(), std::vector<std::string>{"/shared"});
  EXPECT_EQ(app_state_->roots_held_by("main"), std::vector<std::string>{"/shared"});
  EXPECT_EQ(quit_->ready_windows(), std::vector<std::string>{"main"});
  EXPECT_EQ(windows_->recency(), std::vector<std::string>{"main"});

  app_->window("main")->destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("main") == nullptr; }));
  EXPECT_TRUE(app_state_->open_roots().empty());
}

TEST_F(Hooks, SettingsLinksGoToTheMenuTargetInOrder) {
  start();
  open("main", "menu.html");
  open("w2", "menu.html");
  shell::WindowEvent focus{shell::WindowEventKind::Focused, Json::object()};
  window_event_hook(*app_, "w2", focus);
  // No window has the keyboard focus under a bare X server: the most recently focused wins.
  handle_settings_link(*app_, Json::array({"kivo://settings/voice", "https://example.com", "kivo://settings/dock?by=agent"}));
  ASSERT_TRUE(pump_until([&] { return menus("w2").size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(menus("w2"), Json::array({"settings:voice", "settings-agent:dock"}));
  EXPECT_EQ(menus("main"), Json::array());
  // A delivery that is not a list of links is ignored as a whole.
  handle_settings_link(*app_, Json("kivo://settings/voice"));
  handle_settings_link(*app_, Json::array({"kivo://settings/voice", 7}));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(menus("w2").size(), 2u);
}

TEST_F(Hooks, MenuItemsForTheInterfaceReachTheMenuTarget) {
  builder_.on_menu_event(&menu_event_hook);
  start();
  open("main", "menu.html");
  shell::WindowEvent focus{shell::WindowEventKind::Focused, Json::object()};
  window_event_hook(*app_, "main", focus);
  app_->menu_event("stage_zoom");
  app_->menu_event("not_an_item");
  ASSERT_TRUE(pump_until([&] { return menus("main").size() == 1; }, std::chrono::seconds(5)));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(menus("main"), Json::array({"stage_zoom"}));
}

// The second launch of the real executable, handed to this process over a private bus.
class SecondLaunchHere : public Hooks {
 protected:
  void SetUp() override {
    Hooks::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(bus_.address().empty());
    // Each test runs in a process of its own, so the session bus is not connected yet.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    plugins_.push_back(shell::plugins::single_instance("com._tarnwick.kivo", &on_second_launch));
    plugins_.push_back(shell::plugins::deep_link());
    plugin_settings_["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({"kivo"})}}}};
  }

  void TearDown() override {
    // The private bus ends with the test; a session connection that would end this whole
    // process with it must not outlive it when all tests share one process.
    if (GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(conn, FALSE);
      g_object_unref(conn);
    }
    Hooks::TearDown();
  }

  int launch(const std::vector<std::string>& args) {
    Child second(KIVO_DESKTOP_BIN, args,
                 {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"KIVO_HEADLESS", std::nullopt},
                  {"HOME", home_.path().string()}});
    std::optional<int> code;
    // This process answers the hand-over on its main loop, so the loop runs while waiting.
    EXPECT_TRUE(pump_until([&] { return (code = second.wait(std::chrono::milliseconds(1))).has_value(); },
                           std::chrono::seconds(20)));
    EXPECT_EQ(second.err().find("kivo:"), std::string::npos) << second.err();
    return code.value_or(-1);
  }

  PrivateBus bus_;
  TempDir home_;
};

TEST_F(SecondLaunchHere, ALoneKivoLinkBecomesASettingsMenuEvent) {
  start();
  install_deep_links(*app_);
  open("main", "menu.html");
  // Links go to the window the user worked in last; let this one take the focus for real.
  app_->window("main")->focus();
  ASSERT_TRUE(pump_until([&] { return !windows_->recency().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(launch({"kivo://settings/agents?by=agent"}), 0);
  ASSERT_TRUE(pump_until([&] { return menus("main").size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(menus("main"), Json::array({"settings-agent:agentControl"}));
  EXPECT_EQ(app_->try_state<shell::plugins::DeepLinkState>()->current(),
            std::vector<std::string>{"kivo://settings/agents?by=agent"});

  // The link is passed on as parsed: a scheme typed in capitals reads in lower case, and the
  // link is acted on like any other.
  EXPECT_EQ(launch({"KIVO://settings/dock"}), 0);
  ASSERT_TRUE(pump_until([&] { return menus("main").size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(menus("main"), Json::array({"settings-agent:agentControl", "settings:dock"}));
  EXPECT_EQ(app_->try_state<shell::plugins::DeepLinkState>()->current(), std::vector<std::string>{"kivo://settings/dock"});

  // Not a lone link of our scheme: no event, the launch still ends with 0.
  const std::vector<std::vector<std::string>> others = {
      {"kivo://settings/voice", "--extra"}, {"https://example.com/settings/voice"}, {}};
  for (const auto& args : others) EXPECT_EQ(launch(args), 0);
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(menus("main"), Json::array({"settings-agent:agentControl", "settings:dock"}));
}

// Close requests: the page's veto holds only while the page can answer.
constexpr const char* kVetoPage = R"(<!doctype html><script>
window.__closes = 0;
window.__KIVO_INTERNALS__.listen('kivo://close-requested', () => { window.__closes++; });
</script>)";

class Closing : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/veto.html"] = kVetoPage;
    pages_["/plain.html"] = "<!doctype html><p>plain</p>";
    allow_ = config::build_context().allow_plugin_command;
  }
  shell::Window& vetoing(const std::string& label) {
    auto& w = open(label, "veto.html");
    // The page's listen call tells the back end asynchronously; one round trip settles it.
    run_js(w, "await window.__KIVO_INTERNALS__.invoke('plugin:app|version', {}); return 0;");
    return w;
  }
  bool gone(const std::string& label) {
    return pump_until([&] { return app_->window(label) == nullptr; }, std::chrono::seconds(5));
  }
};

TEST_F(Closing, ALivePageKeepsItsWindowOnEveryRequest) {
  start();
  auto& w = vetoing("main");
  for (int i = 1; i <= 3; ++i) {
    w.close();
    ASSERT_TRUE(pump_until([&] { return run_js(w, "return window.__closes;") == i; }, std::chrono::seconds(5)));
  }
  EXPECT_NE(app_->window("main"), nullptr);
}

TEST_F(Closing, APageWithoutListenerClosesAtOnce) {
  start();
  open("main", "plain.html");
  app_->window("main")->close();
  EXPECT_TRUE(gone("main"));
}

TEST_F(Closing, AHungPageCannotHoldItsWindowPastASecondRequest) {
  start();
  auto& w = vetoing("main");
  // Busy for a long while: the close request cannot run.
  w.eval("{ const t = Date.now(); while (Date.now() - t < 8000) {} }");
  pump_for(std::chrono::milliseconds(200));
  w.close();
  pump_for(std::chrono::milliseconds(300));
  ASSERT_NE(app_->window("main"), nullptr);
  app_->window("main")->close();
  EXPECT_TRUE(gone("main"));
}

TEST_F(Closing, AWindowWhoseWebProcessEndedClosesOnTheFirstRequest) {
  start();
  auto& w = vetoing("main");
  WebKitWebView* view = shell::gtk::view(w);
  webkit_web_view_terminate_web_process(view);
  pump_for(std::chrono::milliseconds(300));
  app_->window("main")->close();
  EXPECT_TRUE(gone("main"));
}

}  // namespace
}  // namespace kivo::test
