// The browser commands whose every step is a lock, a store read or write or an event run as
// tasks: the state snapshot, the history, the site permissions, the page dialog answers and
// keeping, cancelling and resuming a download answer while every thread of the blocking pool
// is taken up by other work (files, git, a slow page), and do what they did there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/responder_recorder.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using testing::Answer;
using testing::record_answers;

class StoreCommandPools : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
    auto lock = state(app).lock();
    pending = state(app).inner().browser_dir / "downloads-pending";
  }
  void TearDown() override {
    release();
    test::pump_until([&] { return state(app).jobs() == 0; }, 10s);
  }
  // Every thread of the blocking pool waits until `release` (a minute at most, so that a
  // failing test cannot keep them for good).
  void hold_pool() {
    for (unsigned i = 0; i < runtime::kBlockingThreads; i++)
      runtime::spawn_blocking([free = free, held = held] {
        held->fetch_add(1);
        auto end = std::chrono::steady_clock::now() + 60s;
        while (!free->load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        held->fetch_sub(1);
      });
    ASSERT_TRUE(test::pump_until([&] { return held->load() == runtime::kBlockingThreads; }, 10s));
  }
  void release() {
    free->store(true);
    test::pump_until([&] { return held->load() == 0; }, 10s);
  }
  // The call as a window sends it: handed to the matcher on the main thread, then the loop
  // turns until it is answered (a few seconds at most).
  std::shared_ptr<Answer> call(const std::string& name, json args) {
    shell::Invocation c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    c.app = &app;
    auto answer = record_answers(c);
    EXPECT_TRUE(handler(c));
    EXPECT_TRUE(answer->turn_until_answered(1, 5s)) << name << " did not answer while the blocking pool was busy";
    return answer;
  }
  void add_row(const std::string& id, const std::string& row_state) {
    auto lock = state(app).lock();
    downloads::DownloadItem row;
    row.id = id;
    row.tab = kTab;
    row.url = "https://a.example/" + id;
    row.name = id + ".bin";
    row.state = row_state;
    state(app).inner().downloads.rows.push_back(row);
  }
  std::optional<downloads::DownloadItem> row(const std::string& id) {
    auto lock = state(app).lock();
    return state(app).inner().downloads.get(id);
  }

  static constexpr const char* kTab = "bt00000000000051";
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
  fs::path pending;
  std::shared_ptr<std::atomic<bool>> free = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<unsigned>> held = std::make_shared<std::atomic<unsigned>>(0);
};

TEST_F(StoreCommandPools, StateHistoryPermissionsAndDialogsAnswerWhileTheBlockingPoolIsBusy) {
  testing::put_tab(app, kTab, "https://a.example/", [](TabRec& rec) {
    rec.info.asleep = true;
    rec.info.window = "main";
  });
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    in.order.push_back(kTab);
    auto container = model::container_for(model::SessionSpec::profile("default"), in.profiles, in.env(), in.window_runs, 0);
    ASSERT_TRUE(container.has_value()) << container.error();
    in.permissions.decided[model::Permissions::key(container->key, "https://a.example", "camera")] = true;
  }
  hold_pool();
  const json profile = {{"kind", "profile"}, {"id", "default"}};
  const json entry = {{"url", "https://b.example/page"}, {"title", "Page B"}, {"visits", 2u}, {"typed", 0u},
                      {"last", 1700000000000ull}, {"times", {1700000000000ull}}};
  struct Case {
    const char* name;
    json args;
    std::function<bool(const json&)> value;  // unset: the call fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"browser_state", json::object(),
       [](const json& v) { return v["defaultProfile"] == "default" && v["tabs"].size() == 1 && v["tabs"][0]["id"] == kTab; }},
      {"browser_history", {{"query", json::object()}},
       [](const json& v) { return v == json{{"profile", "default"}, {"visits", json::array()}, {"more", false}}; }},
      {"browser_history_restore", {{"profile", "default"}, {"entries", {entry}}}, [](const json& v) { return v.is_null(); }},
      {"browser_history", {{"query", {{"text", "page b"}}}},
       [](const json& v) { return v["visits"].size() == 1 && v["visits"][0]["url"] == "https://b.example/page"; }},
      {"browser_history_suggest", {{"input", "b.ex"}},
       [](const json& v) { return v.contains("inline") && v["items"].is_array() && !v["items"].empty(); }},
      {"browser_history_delete", {{"removal", {{"all", true}}}},
       [](const json& v) { return v["profile"] == "default" && v["removed"] == 1 && v["entries"][0]["url"] == "https://b.example/page"; }},
      {"browser_history", {{"profile", "nobody"}, {"query", json::object()}}, nullptr,
       "no browser profile nobody — list them with browser.profiles"},
      {"browser_permissions", {{"session", profile}},
       [](const json& v) {
         return v == json::array({{{"allow", true}, {"kind", "camera"}, {"origin", "https://a.example"}}});
       }},
      {"browser_permissions_reset", {{"session", profile}}, [](const json& v) { return v.is_null(); }},
      {"browser_permissions", {{"session", profile}}, [](const json& v) { return v == json::array(); }},
      {"browser_dialog_answer", {{"tab", kTab}, {"id", 1}, {"answer", {{"accept", true}}}}, nullptr,
       std::string("no dialog is open in tab ") + kTab},
      {"browser_dialog_choose", {{"tab", kTab}, {"id", 1}}, nullptr,
       "file choosers are not available on Linux in this version of kivo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto answer = call(c.name, c.args);
    std::lock_guard lock(answer->mutex);
    if (!c.value) {
      EXPECT_EQ(answer->error, std::optional<std::string>(c.error));
      continue;
    }
    EXPECT_EQ(answer->error, std::nullopt);
    EXPECT_TRUE(answer->value && c.value(*answer->value)) << (answer->value ? answer->value->dump() : "none");
  }
  // Restoring and deleting each told the windows, and the reset is on disk.
  EXPECT_EQ(app.sent("browser:history").size(), 2u);
  fs::path dir;
  {
    auto lock = state(app).lock();
    dir = state(app).inner().browser_dir;
  }
  std::ifstream file(dir / "permissions.json");
  std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(text.find("a.example"), std::string::npos) << text;
}

TEST_F(StoreCommandPools, KeepingCancellingAndResumingADownloadAnswerWhileTheBlockingPoolIsBusy) {
  // A finished staged download waiting for the user's decision, one running, one done.
  auto staged = pending / "k1" / "k1.bin";
  fs::create_directories(staged.parent_path());
  std::ofstream(staged) << "kept bytes";
  add_row("k1", "confirm");
  {
    auto lock = state(app).lock();
    state(app).inner().staged.records["k1"] =
        downloads::Staged{.tab = kTab, .url = "https://a.example/k1", .path = staged, .finished = true};
  }
  add_row("r1", "downloading");
  add_row("d1", "done");
  hold_pool();
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> error;  // unset: answered null
  };
  const Case cases[] = {
      {"browser_download_keep", "k1", std::nullopt},
      {"browser_download_keep", "k1", "this download is gone"},
      {"browser_download_cancel", "r1", std::nullopt},
      {"browser_download_cancel", "d1", std::nullopt},
      {"browser_download_cancel", "none", "this download is gone"},
      {"browser_download_resume", "d1", "download d1 is done: only a failed download can be resumed"},
      {"browser_download_resume", "none", "this download is gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.id);
    auto answer = call(c.name, {{"id", c.id}});
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->error, c.error);
    if (!c.error) {
      EXPECT_EQ(answer->value, std::optional<json>(json(nullptr)));
    }
  }
  // The kept file is in the download folder under its own name, its row done; the running one
  // is canceled; the finished one is as it was.
  auto kept = row("k1");
  ASSERT_TRUE(kept && kept->path);
  EXPECT_EQ(kept->state, "done");
  EXPECT_EQ(fs::path(*kept->path).filename(), "k1.bin");
  EXPECT_TRUE(fs::exists(*kept->path));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(row("r1")->state, "canceled");
  EXPECT_EQ(row("d1")->state, "done");
}

}  // namespace
}  // namespace kivo::browser
