// Saving one tab now: the save asks the main thread for the view's address without any thread
// waiting for the answer, so saves made while the main thread is busy hold no worker, and the
// description is written once the main thread has answered.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/blocking/blocking.hpp"
#include "browser/browser.hpp"
#include "browser/webkit/host.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SaveNow : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    blocking::settings_changed(nlohmann::json::object());
  }
  void TearDown() override {
    for (const auto& id : views) webkit::unregister_view(id);
    if (view) g_object_unref(view);
    ASSERT_TRUE(test::pump_until([&] { return state(app).jobs() == 0; }));
  }
  fs::path tabstate_dir() const { return home / "data" / "browser" / "tabstate"; }

  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
  WebKitWebView* view = nullptr;
  std::vector<std::string> views;
};

TEST_F(SaveNow, SavesHoldNoWorkerWhileTheMainThreadIsBusyAndWriteOnceItAnswers) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  ASSERT_TRUE(ensure_loaded(app).has_value());
  ASSERT_TRUE(test::pump_until([&] { return state(app).jobs() == 0; }));
  view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  webkit_web_view_load_uri(view, "about:blank");
  // More saves than the blocking pool has threads, each for an awake tab with a live view.
  const int saved = static_cast<int>(runtime::kBlockingThreads) + 4;
  auto id_of = [](int i) { return fmt::format("bt{:014x}", i); };
  for (int i = 0; i < saved; ++i) {
    testing::put_tab(app, id_of(i), fmt::format("https://a.example/{}", i),
                     [](TabRec& rec) { rec.info.session = model::SessionSpec::profile("default"); });
    webkit::register_view(id_of(i), view);
    views.push_back(id_of(i));
  }
  // Asleep, and without a live view: neither is written.
  const auto asleep = id_of(100), viewless = id_of(101);
  testing::put_tab(app, asleep, "https://b.example/", [](TabRec& rec) {
    rec.info.session = model::SessionSpec::profile("default");
    rec.info.asleep = true;
  });
  webkit::register_view(asleep, view);
  views.push_back(asleep);
  testing::put_tab(app, viewless, "https://c.example/",
                   [](TabRec& rec) { rec.info.session = model::SessionSpec::profile("default"); });

  for (const auto& id : views) save_state(app, id);
  save_state(app, viewless);
  // The main thread has not turned since: a job for the blocking pool still runs at once.
  std::atomic<bool> ran = false;
  runtime::spawn_blocking([&ran] { ran = true; });
  auto until = std::chrono::steady_clock::now() + 3s;
  while (!ran && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran.load()) << "a save held a blocking-pool thread waiting for the main thread";
  EXPECT_FALSE(fs::exists(tabstate_dir() / (id_of(0) + ".json")));

  // The main thread answers: every awake tab with a view gets its description.
  ASSERT_TRUE(test::pump_until([&] { return state(app).jobs() == 0; }, 10s));
  for (int i = 0; i < saved; ++i) {
    auto meta = tabstate::read_meta(tabstate_dir(), id_of(i));
    ASSERT_TRUE(meta) << id_of(i);
    EXPECT_EQ(meta->url, fmt::format("https://a.example/{}", i));
    EXPECT_FALSE(meta->closed_at);
  }
  EXPECT_FALSE(fs::exists(tabstate_dir() / (asleep + ".json")));
  EXPECT_FALSE(fs::exists(tabstate_dir() / (viewless + ".json")));
  auto& st = state(app);
  auto lock = st.lock();
  const auto& rec = st.inner().tabs.at(id_of(0));
  EXPECT_GT(rec.saved_at, 0u);
  // The view's own address is the saved one.
  EXPECT_EQ(rec.saved_url, "about:blank");
  EXPECT_EQ(st.inner().tabs.at(viewless).saved_at, 0u);
}

}  // namespace
}  // namespace kivo::browser
