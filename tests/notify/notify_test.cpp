// Desktop notifications against a real notification server on the test's session bus,
// watched with dbus-monitor, and clicks travelling back into a real application window.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <limits>

#include "../commands/app_harness.hpp"
#include "../support/dbus.hpp"
#include "../support/files.hpp"
#include "../support/process.hpp"
#include "../support/temp_dir.hpp"
#include "notify/notify.hpp"
#include "notify_server.hpp"

namespace kivo::notify {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs before main: this program's own session bus.
const testing::PrivateBusStarter kPrivateBus;
using testing::AppHarness;
using testing::NotifyServer;

// dbus-monitor watching the notification calls on the session bus, for as long as it lives.
class Monitor {
 public:
  Monitor() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'", nullptr};
    posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // dbus-monitor prints the bus's greeting once its match rules are in place.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (testing::slurp(dir_ / "out").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Monitor() { stop(); }
  // Everything seen so far, once the monitor has caught up.
  std::string text() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return testing::slurp(dir_ / "out");
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  testing::TempDir dir_;
  pid_t pid_ = -1;
};

// Posts as the command does and waits for the service's answer.
Status post(shell::App& app, const std::string& window, NotifyState& state, std::string_view title,
            std::string_view body, std::optional<std::string> key, std::optional<std::string> terminal_id) {
  std::optional<Status> outcome;
  notify_user(app, window, state, title, body, std::move(key), std::move(terminal_id),
              [&](Status s) { outcome = std::move(s); });
  if (!AppHarness::get().pump_until([&] { return outcome.has_value(); }, 10)) return fail("no answer");
  return *outcome;
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NotifyServer::get().error(), "");
    ASSERT_TRUE(AppHarness::get().ok()) << AppHarness::get().error();
    NotifyServer::get().clear();
    AppHarness::get().clear();
  }
  shell::App& app() { return AppHarness::get().app(); }
  NotifyState state;
};

TEST_F(Notifications, IdsKeysAndReplacement) {
  ASSERT_TRUE(post(app(), "main", state, "one", "b", std::nullopt, std::nullopt));
  ASSERT_TRUE(post(app(), "main", state, "two", "b", std::nullopt, std::nullopt));
  EXPECT_EQ(state.next_id, 2);
  EXPECT_EQ(state.targets.size(), 2u);

  ASSERT_TRUE(post(app(), "main", state, "first", "b", std::string("t1"), std::string("pty-1")));
  ASSERT_TRUE(post(app(), "main", state, "second", "b", std::string("t1"), std::string("pty-2")));
  ASSERT_TRUE(post(app(), "w2", state, "other window", "b", std::string("t1"), std::nullopt));
  EXPECT_EQ(state.keys.at({"main", "t1"}), 3);
  EXPECT_EQ(state.keys.at({"w2", "t1"}), 4);
  EXPECT_EQ(state.targets.at(3).terminal_id, "pty-2") << "the later post's target wins";

  auto posted = NotifyServer::get().posted();
  ASSERT_EQ(posted.size(), 5u);
  EXPECT_EQ(posted[2].replaces_id, 0u);
  EXPECT_EQ(posted[3].replaces_id, posted[2].id) << "a repost under the key replaces the one on screen";
  EXPECT_EQ(posted[3].id, posted[2].id) << "both posts share one server id";
  EXPECT_NE(posted[4].id, posted[2].id) << "the same key from another window is another notification";
  EXPECT_EQ(posted[0].app_name, "kivo");
  EXPECT_EQ(posted[0].actions, (std::vector<std::string>{"default", "Open"}));
}

TEST_F(Notifications, TextIsCutAndSentAsPlainText) {
  Monitor monitor;
  std::string title(200, 't');
  std::string body300(300, 'b');
  ASSERT_TRUE(post(app(), "main", state, title, body300, std::nullopt, std::nullopt));
  ASSERT_TRUE(post(app(), "main", state, "\xc3\xa9" + std::string(130, 'x'), body300 + "!", std::nullopt,
                          std::nullopt));
  ASSERT_TRUE(post(app(), "main", state, "<b>bold</b>", "<i>x</i> & <a href=\"u\">y</a>", std::nullopt,
                          std::nullopt));
  auto posted = NotifyServer::get().posted();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].summary, std::string(120, 't'));
  EXPECT_EQ(posted[0].body, body300);
  EXPECT_EQ(posted[1].summary, "\xc3\xa9" + std::string(119, 'x')) << "characters, not bytes";
  EXPECT_EQ(posted[1].body, body300) << "the 301st character is dropped";
  EXPECT_EQ(posted[2].summary, "<b>bold</b>");
  EXPECT_EQ(posted[2].body, "&lt;i&gt;x&lt;/i&gt; &amp; &lt;a href=\"u\"&gt;y&lt;/a&gt;");

  std::string seen = monitor.text();
  EXPECT_NE(seen.find("member=Notify"), std::string::npos) << seen;
  EXPECT_NE(seen.find("&lt;i&gt;x&lt;/i&gt; &amp;"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("<i>x</i>"), std::string::npos) << "no markup reaches the bus";
}

TEST_F(Notifications, IdsWrapAndMapsClearAtTheCap) {
  state.next_id = std::numeric_limits<std::int32_t>::max();
  ASSERT_TRUE(post(app(), "main", state, "t", "b", std::nullopt, std::nullopt));
  EXPECT_EQ(state.next_id, 1);

  ASSERT_TRUE(post(app(), "main", state, "t", "b", std::string("early"), std::nullopt));
  std::int32_t early = state.keys.at({"main", "early"});
  for (std::size_t i = state.keys.size(); i < kMaxEntries; ++i) state.keys[{"w", std::to_string(i)}] = 0;
  std::int32_t last = state.next_id;
  ASSERT_TRUE(post(app(), "main", state, "t", "b", std::nullopt, std::nullopt));
  EXPECT_EQ(state.keys.size(), 0u) << "both maps are cleared when a new id is needed";
  EXPECT_EQ(state.targets.size(), 1u);
  EXPECT_EQ(state.next_id, last + 1) << "ids continue";
  ASSERT_TRUE(post(app(), "main", state, "t", "b", std::string("early"), std::nullopt));
  EXPECT_NE(state.keys.at({"main", "early"}), early) << "a key from before the clearing gets a new id";
}

TEST_F(Notifications, RetractClosesOnlyWhatTheWindowPosted) {
  retract_notification(app(), "main", state, "never");
  ASSERT_TRUE(post(app(), "main", state, "t", "b", std::string("k"), std::nullopt));
  retract_notification(app(), "w2", state, "k");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(NotifyServer::get().closed().empty());

  retract_notification(app(), "main", state, "k");
  auto posted = NotifyServer::get().posted();
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_TRUE(AppHarness::get().pump_until([&] { return !NotifyServer::get().closed().empty(); }, 5));
  EXPECT_EQ(NotifyServer::get().closed(), (std::vector<std::uint32_t>{posted[0].id}));

  // The key stays known: posting again reuses the id.
  ASSERT_TRUE(post(app(), "main", state, "t", "b", std::string("k"), std::nullopt));
  EXPECT_EQ(state.keys.size(), 1u);
  EXPECT_EQ(state.next_id, 1);
}

TEST_F(Notifications, ClickReachesThePostingWindowOnly) {
  auto& h = AppHarness::get();
  auto answer = h.call("main", "notify_user", {{"title", "Build done"}, {"body", "ok"}, {"terminalId", "pty-3"}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_TRUE(answer["value"].is_null());
  auto silent = h.call("main", "notify_user", {{"title", "No target"}, {"body", "x"}, {"key", nullptr}});
  ASSERT_TRUE(silent["ok"].get<bool>()) << silent.dump();
  auto posted = NotifyServer::get().posted();
  ASSERT_EQ(posted.size(), 2u);

  NotifyServer::get().invoke(posted[0].id, "other-button");
  NotifyServer::get().invoke(posted[1].id, "default");
  NotifyServer::get().invoke(posted[0].id, "default");
  ASSERT_TRUE(h.pump_until([&] { return !h.events("main", "notification-clicked").empty(); }))
      << "the click did not reach the window";
  h.pump_until([] { return false; }, 1);  // time for anything that should not arrive
  auto events = h.events("main", "notification-clicked");
  ASSERT_EQ(events.size(), 1u) << "a click without a terminal id and other actions send nothing";
  EXPECT_EQ(events[0], (nlohmann::json{{"terminalId", "pty-3"}}));
  EXPECT_TRUE(h.events("w2", "notification-clicked").empty());
}

// Another client of the session bus sending ActionInvoked as if it were the notification
// service, to everyone and straight to our own connection.
class Impostor {
 public:
  Impostor() {
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (err) g_error_free(err);
  }
  ~Impostor() {
    if (conn_) g_object_unref(conn_);
  }
  bool ok() const { return conn_ != nullptr; }
  void invoke(const char* destination, std::uint32_t id, const char* action) {
    g_dbus_connection_emit_signal(conn_, destination, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, action),
                                  nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  GDBusConnection* conn_ = nullptr;
};

TEST_F(Notifications, ClicksAreTakenOnlyFromTheNotificationService) {
  auto& h = AppHarness::get();
  auto answer = h.call("main", "notify_user", {{"title", "Tests done"}, {"body", "ok"}, {"terminalId", "pty-7"}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  auto posted = NotifyServer::get().posted();
  ASSERT_EQ(posted.size(), 1u);

  Impostor impostor;
  ASSERT_TRUE(impostor.ok());
  GDBusConnection* ours = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(ours, nullptr);
  impostor.invoke(nullptr, posted[0].id, "default");
  impostor.invoke(g_dbus_connection_get_unique_name(ours), posted[0].id, "default");
  g_object_unref(ours);
  h.pump_until([] { return false; }, 1);  // time for the forged clicks to arrive, if they would
  EXPECT_TRUE(h.events("main", "notification-clicked").empty()) << "a click from another client was taken";

  NotifyServer::get().invoke(posted[0].id, "default");
  ASSERT_TRUE(h.pump_until([&] { return !h.events("main", "notification-clicked").empty(); }))
      << "the service's own click did not arrive";
  h.pump_until([] { return false; }, 1);
  auto events = h.events("main", "notification-clicked");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (nlohmann::json{{"terminalId", "pty-7"}}));
}

TEST_F(Notifications, CommandArguments) {
  auto& h = AppHarness::get();
  auto missing = h.call("main", "notify_user", {{"body", "b"}});
  ASSERT_FALSE(missing["ok"].get<bool>());
  EXPECT_EQ(missing["error"], "invalid args `title` for command `notify_user`: command notify_user missing required key title");
  auto retract = h.call("w2", "retract_notification", {{"key", "never-used"}});
  ASSERT_TRUE(retract["ok"].get<bool>());
  EXPECT_TRUE(retract["value"].is_null());
}

// Whether the call `tag` has been answered yet, without waiting.
bool answered(const std::string& tag) {
  for (auto& r : AppHarness::get().reports())
    if (r.value("call", "") == tag) return true;
  return false;
}

// The page's post waits for the notification service's answer without holding the window's
// thread: while the service sits on it, the same window's other calls are answered, and the
// post is answered once the service answers.
TEST_F(Notifications, APostIsAnsweredWhenTheServiceAnswersAndTheWindowGoesOnMeanwhile) {
  auto& h = AppHarness::get();
  NotifyServer::get().hold(true);
  auto tag = h.start("main", "notify_user", {{"title", "Slow"}, {"body", "b"}});
  ASSERT_TRUE(h.pump_until([] { return NotifyServer::get().posted().size() == 1; }, 10));
  auto caps = h.call("main", "platform_caps", Json::object());
  EXPECT_TRUE(caps["ok"].get<bool>()) << caps.dump();
  h.pump_for(300);
  EXPECT_FALSE(answered(tag)) << "answered before the service did";
  NotifyServer::get().hold(false);
  auto answer = h.answer(tag, "notify_user");
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_TRUE(answer["value"].is_null());
}

// Posts and a retraction of one key sent while the first post is still on its way reach the
// service in their order: the repost replaces the notification just shown, and the
// retraction closes it.
TEST_F(Notifications, RepostsAndRetractionsWaitForThePostOnItsWay) {
  auto& h = AppHarness::get();
  NotifyServer::get().hold(true);
  auto first = h.start("main", "notify_user", {{"title", "one"}, {"body", "b"}, {"key", "job"}});
  auto second = h.start("main", "notify_user", {{"title", "two"}, {"body", "b"}, {"key", "job"}});
  auto retract = h.start("main", "retract_notification", {{"key", "job"}});
  ASSERT_TRUE(h.answer(retract, "retract_notification")["ok"].get<bool>());
  ASSERT_TRUE(h.pump_until([] { return NotifyServer::get().posted().size() == 1; }, 10));
  h.pump_for(300);
  EXPECT_EQ(NotifyServer::get().posted().size(), 1u) << "the repost went out before the first post's answer";
  NotifyServer::get().hold(false);
  ASSERT_TRUE(h.pump_until([] { return NotifyServer::get().posted().size() == 2; }, 10));
  ASSERT_TRUE(h.answer(first, "notify_user")["ok"].get<bool>());
  ASSERT_TRUE(h.answer(second, "notify_user")["ok"].get<bool>());
  ASSERT_TRUE(h.pump_until([] { return !NotifyServer::get().closed().empty(); }, 10));
  auto posted = NotifyServer::get().posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].summary, "one");
  EXPECT_EQ(posted[1].summary, "two");
  EXPECT_EQ(posted[1].replaces_id, posted[0].id) << "the repost replaces the one on screen";
  EXPECT_EQ(NotifyServer::get().closed(), (std::vector<std::uint32_t>{posted[0].id}));
}

TEST_F(Notifications, AServiceThatRefusesAPostIsReported) {
  auto& h = AppHarness::get();
  NotifyServer::get().refuse_next("too many notifications");
  auto refused = h.call("main", "notify_user", {{"title", "t"}, {"body", "b"}, {"key", "r"}});
  ASSERT_FALSE(refused["ok"].get<bool>()) << refused.dump();
  auto error = refused["error"].get<std::string>();
  EXPECT_EQ(error.rfind("notification failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("too many notifications"), std::string::npos) << error;
  auto again = h.call("main", "notify_user", {{"title", "t"}, {"body", "b"}, {"key", "r"}});
  EXPECT_TRUE(again["ok"].get<bool>()) << again.dump();
}

// Runs in a child process started with KIVO_HEADLESS=1 (see the test below).
TEST(NotificationsHeadlessChild, PostsNothing) {
  if (!std::getenv("KIVO_TEST_HEADLESS_CHILD")) GTEST_SKIP() << "only run as a child";
  ASSERT_TRUE(AppHarness::get().ok()) << AppHarness::get().error();
  NotifyState state;
  std::optional<Status> r;
  notify_user(AppHarness::get().app(), "main", state, "t", "b", std::string("k"), std::nullopt,
              [&](Status s) { r = std::move(s); });
  ASSERT_TRUE(r.has_value()) << "answered before it returns";
  EXPECT_TRUE(*r);
  EXPECT_TRUE(state.keys.empty());
}

TEST(NotificationsHeadless, SkipsWithOneLine) {
  ASSERT_EQ(NotifyServer::get().error(), "");
  NotifyServer::get().clear();
  auto self = fs::read_symlink("/proc/self/exe").string();
  auto r = testing::run({self, "--gtest_filter=NotificationsHeadlessChild.*"},
                        {"KIVO_TEST_HEADLESS_CHILD=1", "KIVO_HEADLESS=1"}, "", 60);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kivo headless: not doing a system notification\n"), std::string::npos) << r.err;
  EXPECT_TRUE(NotifyServer::get().posted().empty());
}

}  // namespace
}  // namespace kivo::notify
