// The browser commands that answer inside the matcher: a tab's pin and keep-awake marks, the
// memory watcher count, whether typed text is a search, the action catalogue, where an agent
// action would run and the user's answers in the agent banner have answered when
// `browser::handler` returns, on the main thread that page calls arrive on, and nothing
// answers them a second time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/responder_recorder.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using testing::Answer;
using testing::record_answers;

class MatcherCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
  }
  // Hands the call to the browser's matcher on this (the main) thread; answers how the call
  // stood the moment the matcher returned, and checks no later answer follows.
  std::shared_ptr<Answer> call(const std::string& name, json args, int* at_return) {
    shell::Invocation c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    c.app = &app;
    auto answers = record_answers(c);
    EXPECT_TRUE(shell::on_main_thread());
    EXPECT_TRUE(handler(c));
    *at_return = answers->answers();
    test::pump_for(100ms);
    return answers;
  }
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

// A key given twice in a browser call: a name the matcher does not know stays unknown, a command
// refuses a repeated key only once it reads it (the first such key in its reading order), and a
// repeated key it does not read is ignored.
TEST_F(MatcherCommands, ARepeatedKeyIsRefusedOnlyByACommandThatReadsIt) {
  const std::string tab = "bt00000000000073";
  testing::put_tab(app, tab);
  auto run = [&](const std::string& name, json args, std::vector<std::pair<std::string, std::string>> repeated,
                 bool* taken) {
    shell::Invocation c;
    c.name = name;
    c.args = std::move(args);
    c.repeated = std::move(repeated);
    c.window = "main";
    c.app = &app;
    auto answers = record_answers(c);
    *taken = handler(c);
    test::pump_for(100ms);
    return answers;
  };
  bool taken = true;
  auto unknown = run("browser_nope", {{"id", tab}}, {{"id", "id"}}, &taken);
  EXPECT_FALSE(taken);
  EXPECT_EQ(unknown->answers(), 0);
  struct Case {
    const char* name;
    json args;
    std::vector<std::pair<std::string, std::string>> repeated;
    std::optional<std::string> error;
  } cases[] = {
      {"browser_tab_pin", {{"id", tab}, {"on", true}, {"url", "x"}}, {{"url", "url"}}, std::nullopt},
      {"browser_tab_pin", {{"id", tab}, {"on", true}}, {{"on", "on"}},
       "invalid args `on` for command `browser_tab_pin`: duplicate field `on`"},
      {"browser_tab_pin", {{"id", tab}, {"on", true}}, {{"on", "on"}, {"id", "id"}},
       "invalid args `id` for command `browser_tab_pin`: duplicate field `id`"},
      {"browser_input_is_search", {{"input", "cats"}}, {{"input", "input"}},
       "invalid args `input` for command `browser_input_is_search`: duplicate field `input`"},
      {"browser_agent_target", {{"action", {{"action", "snapshot"}, {"tab", tab}}}}, {{"action", "tab"}},
       "invalid args `action` for command `browser_agent_target`: duplicate field `tab`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto answers = run(c.name, c.args, c.repeated, &taken);
    EXPECT_TRUE(taken);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->error, c.error);
  }
}

// A call that came with a bytes payload has no argument object: a command refuses it at the
// first key it reads, also where that key may be left out, and reads nothing further.
TEST_F(MatcherCommands, ABytesPayloadIsRefusedAtTheFirstKeyRead) {
  for (auto [name, key] : {std::pair{"browser_dictation_key", "key"}, std::pair{"browser_window_keys", "keys"},
                           std::pair{"browser_tabs_restore", "tabs"}, std::pair{"browser_tab_pin", "id"}}) {
    SCOPED_TRACE(name);
    shell::Invocation c;
    c.name = name;
    c.raw = shell::Bytes{1, 2, 3};
    c.window = "main";
    c.app = &app;
    auto answers = record_answers(c);
    EXPECT_TRUE(handler(c));
    ASSERT_TRUE(answers->turn_until_answered(1, 5s));
    test::pump_for(50ms);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->error, fmt::format("invalid args `{0}` for command `{1}`: command {1} expected a value for key {0} "
                                          "but the IPC call used a bytes payload",
                                          key, name));
  }
  auto& st = state(app);
  auto lock = st.lock();
  EXPECT_FALSE(st.inner().dictation.current().is_object()) << "no shortcut was set";
}

TEST_F(MatcherCommands, AnswerBeforeTheMatcherReturns) {
  const std::string tab = "bt00000000000071";
  testing::put_tab(app, tab);
  struct Case {
    const char* name;
    json args;
    std::optional<std::string> error;
  } cases[] = {
      {"browser_tab_pin", {{"id", tab}, {"on", true}}, std::nullopt},
      {"browser_tab_keep_awake", {{"id", tab}, {"on", true}}, std::nullopt},
      {"browser_tab_pin", {{"id", "bt00000000000072"}, {"on", true}}, "no tab bt00000000000072"},
      {"browser_memory_watch", {{"on", true}}, std::nullopt},
      {"browser_memory_watch", {{"on", false}}, std::nullopt},
      {"browser_memory_watch", json::object(),
       "invalid args `on` for command `browser_memory_watch`: command browser_memory_watch missing required key on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    int at_return = -1;
    auto answers = call(c.name, c.args, &at_return);
    EXPECT_EQ(at_return, 1);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->error, c.error);
    if (!c.error) EXPECT_EQ(answers->value, std::optional<json>(nullptr));
  }
  // The typed-text question, the action catalogue, where an action would run and the user's
  // answers in the agent banner answer in the call too, with their values.
  struct Asked {
    const char* name;
    json args;
    std::function<bool(const json&)> value;
    std::optional<std::string> error;
  } asked[] = {
      {"browser_input_is_search", {{"input", "cats and dogs"}}, [](const json& v) { return v == true; }, std::nullopt},
      {"browser_input_is_search", {{"input", "example.com"}}, [](const json& v) { return v == false; }, std::nullopt},
      {"browser_input_is_search", {{"input", "   "}}, nullptr, "empty address"},
      {"browser_agent_schema", json::object(), [](const json& v) { return v.is_array() && !v.empty(); }, std::nullopt},
      {"browser_agent_target", {{"action", {{"action", "snapshot"}, {"tab", tab}}}},
       [&](const json& v) { return v.is_object() && v["tab"] == tab; }, std::nullopt},
      {"browser_agent_takeover", {{"id", tab}, {"paused", true}}, [](const json& v) { return v.is_null(); }, std::nullopt},
      {"browser_agent_handoff", {{"id", tab}, {"done", true}}, nullptr, "no hand-off is waiting on tab " + tab},
  };
  for (const auto& c : asked) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    int at_return = -1;
    auto answers = call(c.name, c.args, &at_return);
    EXPECT_EQ(at_return, 1);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->error, c.error);
    if (c.value) EXPECT_TRUE(answers->value && c.value(*answers->value)) << (answers->value ? answers->value->dump() : "none");
  }
  auto& st = state(app);
  auto lock = st.lock();
  const auto& info = st.inner().tabs.at(tab).info;
  EXPECT_TRUE(info.pinned);
  EXPECT_TRUE(info.keep_awake);
  EXPECT_TRUE(info.agent.paused);
  EXPECT_EQ(info.agent.last, "You took over");
  EXPECT_EQ(st.inner().memory_watchers, 0);
}

// The downloads panel's listing, clearing and discard, the recent links and the passkey
// notice's answer are answered in the call too: a clearing followed at once by a listing
// shows only the rows that were left, and a discarded row reads "canceled" in the next listing.
TEST_F(MatcherCommands, DownloadsLinksAndPasskeyAnswerInTheCall) {
  const std::string tab = "bt00000000000073";
  const auto staged = home / "pending" / "d3" / "c.bin";
  std::filesystem::create_directories(staged.parent_path());
  std::ofstream(staged) << "staged";
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    for (const char* s : {"done", "confirm", "failed", "downloading", "canceled", "refused"}) {
      downloads::DownloadItem row;
      row.id = std::string("d-") + s;
      row.tab = tab;
      row.url = "https://a.example/" + std::string(s);
      row.name = s;
      row.state = s;
      in.downloads.rows.push_back(row);
    }
    downloads::DownloadItem waiting;
    waiting.id = "d3";
    waiting.tab = tab;
    waiting.url = "https://a.example/c.bin";
    waiting.name = "c.bin";
    waiting.state = "confirm";
    in.downloads.rows.push_back(waiting);
    in.staged.records["d3"] = downloads::Staged{.tab = tab, .url = waiting.url, .path = staged, .finished = true};
    in.links.push_back(LinkRecord{.url = "https://b.example/", .target = "builtin", .source = "terminal", .at = 5});
  }
  testing::put_tab(app, tab, "https://a.example/", [](TabRec& rec) {
    rec.info.passkey = nlohmann::ordered_json{{"origin", "https://a.example"}, {"op", "get"}, {"browser", nullptr}, {"at", 1}};
  });
  auto ids = [](const json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.at("id").get<std::string>() + "=" + r.at("state").get<std::string>());
    return out;
  };
  struct Step {
    const char* name;
    json args;
    std::function<bool(const json&)> value;
  } steps[] = {
      {"browser_download_discard", {{"id", "d3"}}, [](const json& v) { return v.is_null(); }},
      {"browser_downloads", json::object(),
       [&](const json& v) {
         return ids(v) == std::vector<std::string>{"d-done=done", "d-confirm=confirm", "d-failed=failed",
                                                   "d-downloading=downloading", "d-canceled=canceled",
                                                   "d-refused=refused", "d3=canceled"};
       }},
      {"browser_downloads_clear", json::object(), [](const json& v) { return v.is_null(); }},
      {"browser_downloads", json::object(),
       [&](const json& v) {
         return ids(v) == std::vector<std::string>{"d-confirm=confirm", "d-downloading=downloading"};
       }},
      {"browser_download_discard", {{"id", "nothing-staged"}}, [](const json& v) { return v.is_null(); }},
      {"browser_links_recent", json::object(),
       [](const json& v) { return v.size() == 1 && v[0]["url"] == "https://b.example/" && v[0]["source"] == "terminal"; }},
      {"browser_passkey_answer", {{"id", tab}, {"open", false}}, [](const json& v) { return v.is_null(); }},
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    int at_return = -1;
    auto answers = call(c.name, c.args, &at_return);
    EXPECT_EQ(at_return, 1);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->error, std::nullopt);
    EXPECT_TRUE(answers->value && c.value(*answers->value)) << (answers->value ? answers->value->dump() : "none");
  }
  EXPECT_FALSE(std::filesystem::exists(staged)) << "the discarded download's staged file is deleted";
  auto& st = state(app);
  auto lock = st.lock();
  EXPECT_FALSE(st.inner().tabs.at(tab).info.passkey.has_value());
}

// Where an action would run is answered with its five keys in their sorted order, the session's
// kind first as in a tab's record.
TEST_F(MatcherCommands, AgentTargetKeysInOrder) {
  const std::string tab = "bt00000000000074";
  testing::put_tab(app, tab, "https://a.example/", [](TabRec& rec) { rec.info.session = model::SessionSpec::profile("default"); });
  int at_return = -1;
  auto answers = call("browser_agent_target", {{"action", {{"action", "snapshot"}, {"tab", tab}}}}, &at_return);
  std::lock_guard lock(answers->mutex);
  ASSERT_TRUE(answers->text) << answers->error.value_or("no text");
  EXPECT_EQ(*answers->text, R"({"needsConsent":false,"profile":"default","profileName":"Default",)"
                            R"("session":{"kind":"profile","id":"default"},"tab":"bt00000000000074"})");
}

// A navigation is a task: the matcher starts it and returns before anything is answered, also
// for a whole web address sent to an awake tab, and the task reads the arguments and answers
// once, afterwards. This tab has no view, so each load ends in the engine's refusal, after which
// the tab's record no longer shows it loading.
TEST_F(MatcherCommands, NavigateAnswersFromItsTask) {
  const std::string tab = "bt00000000000075";
  testing::put_tab(app, tab);
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"id", tab}, {"input", "https://b.example/"}}, "no tab " + tab},
      {{{"id", tab}, {"input", "b.example"}}, "no tab " + tab},
      {{{"input", "https://b.example/"}},
       "invalid args `id` for command `browser_navigate`: command browser_navigate missing required key id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    int at_return = -1;
    auto answers = call("browser_navigate", c.args, &at_return);
    test::pump_for(400ms);
    std::lock_guard lock(answers->mutex);
    // The answer comes from the task on the pool, never from the matcher on the main thread
    // (the task may finish before the matcher returns on a busy machine).
    EXPECT_FALSE(answers->on_main);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->error, std::optional<std::string>(c.error));
  }
  auto& st = state(app);
  auto lock = st.lock();
  EXPECT_FALSE(st.inner().tabs.at(tab).info.loading);
}

// Nothing adds to the store of links other programs handed over, so a take from any window
// answers two empty lists. With entries in the store (put there by the test), another
// window's take answers empty lists and leaves them, the front window's takes them all in
// their order, and a take after that finds nothing.
TEST_F(MatcherCommands, IncomingGoesToTheFrontWindowOnly) {
  set_front_window([](shell::App&) -> std::optional<std::string> { return "w2"; });
  auto take = [&](const std::string& window) {
    shell::Invocation c;
    c.name = "browser_incoming_take";
    c.args = json::object();
    c.window = window;
    c.app = &app;
    auto answers = record_answers(c);
    EXPECT_TRUE(handler(c));
    test::pump_for(100ms);
    std::lock_guard lock(answers->mutex);
    return answers->text.value_or(answers->error.value_or("no answer"));
  };
  const std::string empty = R"({"links":[],"files":[]})";
  for (const char* window : {"main", "w2", "w3"}) EXPECT_EQ(take(window), empty) << window;
  {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().incoming = {{"https://handed.example/a", "https://handed.example/b"}, {"/tmp/handed.pdf"}};
  }
  EXPECT_EQ(take("main"), empty);
  EXPECT_EQ(take("w2"), R"({"links":["https://handed.example/a","https://handed.example/b"],"files":["/tmp/handed.pdf"]})");
  EXPECT_EQ(take("w2"), empty);
  // With no window open, any caller takes the store.
  set_front_window([](shell::App&) -> std::optional<std::string> { return std::nullopt; });
  {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().incoming = {{"https://handed.example/c"}, {}};
  }
  EXPECT_EQ(take("main"), R"({"links":["https://handed.example/c"],"files":[]})");
  set_front_window(nullptr);
}

}  // namespace
}  // namespace kivo::browser
