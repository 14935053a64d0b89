// The core command group's settings, key-value, secret and immediate commands, called from
// real application pages through the real bridge, with events observed in both windows.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "../secrets/keyring.hpp"
#include "base/perf.hpp"
#include "commands/pipeline.hpp"
#include "files/external.hpp"
#include "app_harness.hpp"
#include "../support/dbus.hpp"
#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/process.hpp"
#include "../support/temp_dir.hpp"
#include "secrets/secrets.hpp"

namespace kivo::core_cmds {
namespace {

namespace fs = std::filesystem;

// Runs before main: this program's own session bus.
const testing::PrivateBusStarter kPrivateBus;
using testing::AppHarness;
using testing::Json;
using testing::slurp;
using testing::spit;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::KeyringEnvironment());

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppHarness::get().ok()) << AppHarness::get().error();
    AppHarness::get().clear();
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("KIVO_SECRETS_BACKEND", "file");
    config = home / "config/com.tarnwick.kivo";
    data = home / "data/com.tarnwick.kivo";
  }
  Json call(const std::string& name, const Json& args = Json::object(), const std::string& label = "main") {
    return AppHarness::get().call(label, name, args);
  }
  // Waits until both windows have seen `n` events of `name`.
  bool both_saw(const std::string& name, std::size_t n) {
    auto& h = AppHarness::get();
    return h.pump_until([&] { return h.events("main", name).size() >= n && h.events("w2", name).size() >= n; }, 10);
  }
  // Gives stray events time to arrive.
  void settle() { AppHarness::get().pump_until([] { return false; }, 1); }

  testing::TempDir home;
  testing::EnvGuard env;
  fs::path config, data;
};

TEST_F(Commands, SettingsPatchWritesTheDocumentAndTellsEveryWindow) {
  auto loaded = call("settings_load");
  ASSERT_TRUE(loaded["ok"]) << loaded.dump();
  EXPECT_EQ(loaded["value"], Json::object());

  auto patched = call("settings_patch", {{"patch", {{"theme", "dark"}}}});
  ASSERT_TRUE(patched["ok"]) << patched.dump();
  EXPECT_EQ(patched["value"], (Json{{"theme", "dark"}}));
  EXPECT_EQ(slurp(config / "settings.json"), "{\n  \"theme\": \"dark\"\n}");

  ASSERT_TRUE(both_saw("settings:changed", 1));
  Json want = {{"settings", {{"theme", "dark"}}}, {"origin", "main"}};
  EXPECT_EQ(AppHarness::get().events("w2", "settings:changed")[0], want);
  EXPECT_EQ(AppHarness::get().events("main", "settings:changed")[0], want);

  // An empty patch rewrites and announces too, from the other window.
  auto empty = call("settings_patch", {{"patch", Json::object()}}, "w2");
  ASSERT_TRUE(empty["ok"]);
  ASSERT_TRUE(both_saw("settings:changed", 2));
  EXPECT_EQ(AppHarness::get().events("main", "settings:changed")[1]["origin"], "w2");
}

TEST_F(Commands, CorruptSettingsAreKeptAsideAndTheEventSaysSo) {
  spit(config / "settings.json", "[1,2]");
  auto loaded = call("settings_load");
  ASSERT_FALSE(loaded["ok"]);
  EXPECT_EQ(loaded["error"], "settings.json is not an object");

  ::testing::internal::CaptureStderr();
  auto patched = call("settings_patch", {{"patch", {{"theme", "light"}}}});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(patched["ok"]) << patched.dump();
  EXPECT_EQ(patched["value"], (Json{{"theme", "light"}})) << "the kept name travels only in the event";
  ASSERT_TRUE(both_saw("settings:changed", 1));
  Json event = AppHarness::get().events("w2", "settings:changed")[0];
  ASSERT_TRUE(event.contains("recovered")) << event.dump();
  std::string kept = event["recovered"];
  EXPECT_TRUE(std::regex_match(kept, std::regex("settings\\.corrupt-[0-9]+\\.json"))) << kept;
  EXPECT_EQ(slurp(config / kept), "[1,2]");
  EXPECT_EQ(event["origin"], "main");
  EXPECT_EQ(err, "kivo: settings.json is not an object; kept as " + kept + " and saved a new settings.json\n");
}

TEST_F(Commands, RefusedPatchesSendNoEvent) {
  for (const Json& bad : {Json(nullptr), Json::array({1}), Json("theme")}) {
    auto r = call("settings_patch", {{"patch", bad}});
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"], "settings patch must be an object");
  }
  auto missing = call("settings_patch", Json::object());
  EXPECT_EQ(missing["error"], "invalid args `patch` for command `settings_patch`: command settings_patch missing required key patch");
  settle();
  EXPECT_TRUE(AppHarness::get().events("main", "settings:changed").empty());
  EXPECT_FALSE(fs::exists(config / "settings.json"));
}

// Arguments nested beyond what any real call needs are refused by the bridge before they
// are parsed, so a small text of brackets cannot become a huge, slow settings document.
TEST_F(Commands, DeeplyNestedArgumentsAreRefusedAndNothingIsWritten) {
  ASSERT_TRUE(call("settings_patch", {{"patch", {{"theme", "dark"}}}})["ok"]);
  std::string before = slurp(config / "settings.json");
  auto r = AppHarness::get().call_js(
      "main", "settings_patch",
      "(function () { var a = []; for (var i = 0; i < 20000; i++) a = [a]; return { patch: { deep: a } }; })()");
  ASSERT_FALSE(r["ok"]) << r.dump().substr(0, 200);
  EXPECT_EQ(r["error"], "invalid args for command `settings_patch`: nesting deeper than 512 levels");
  EXPECT_EQ(slurp(config / "settings.json"), before);
  EXPECT_EQ(call("settings_load")["value"], (Json{{"theme", "dark"}}));

  // As deep as allowed still goes through.
  auto ok = AppHarness::get().call_js(
      "main", "kv_save",
      "(function () { var a = []; for (var i = 0; i < 510; i++) a = [a]; return { key: 'deep', value: a }; })()");
  EXPECT_TRUE(ok["ok"]) << ok.dump().substr(0, 200);
}

// A page's large preference is written whole and read back whole by every page: nothing on
// the reading side limits the document's size, so the writer does not either.
TEST_F(Commands, ALargeSettingsDocumentIsWrittenAndLoadedWhole) {
  const std::string big(5u << 20, 'n');
  auto r = call("settings_patch", {{"patch", {{"notes", big}}}});
  ASSERT_TRUE(r["ok"]) << r.dump().substr(0, 200);
  EXPECT_GT(fs::file_size(config / "settings.json"), big.size());
  auto loaded = call("settings_load", Json::object(), "w2");
  ASSERT_TRUE(loaded["ok"]) << loaded.dump().substr(0, 200);
  EXPECT_EQ(loaded["value"]["notes"], big);
}

TEST_F(Commands, KeyValueStoreLivesInTheConfigurationDirectory) {
  EXPECT_TRUE(call("kv_load", {{"key", "pulls-notify"}})["value"].is_null());
  auto saved = call("kv_save", {{"key", "pulls-notify"}, {"value", {{"seen", {1, 2}}}}});
  ASSERT_TRUE(saved["ok"]) << saved.dump();
  EXPECT_EQ(slurp(config / "store/pulls-notify.json"), R"({"seen":[1,2]})");
  EXPECT_EQ(call("kv_load", {{"key", "pulls-notify"}})["value"], (Json{{"seen", {1, 2}}}));
  EXPECT_FALSE(fs::exists(data / "store")) << "other documents stay out of the data directory";

  // The workspace documents are read where the workspace commands keep them: the data
  // directory's store, whatever a configuration folder holds under the same name.
  spit(data / "store/workspaces.json", R"({"items":[]})");
  spit(config / "store/session.json", R"("not this one")");
  EXPECT_EQ(call("kv_save", {{"key", "workspaces"}, {"value", 1}})["error"], "reserved store key: workspaces");
  EXPECT_EQ(call("kv_load", {{"key", "workspaces"}})["value"], (Json{{"items", Json::array()}}));
  EXPECT_TRUE(call("kv_load", {{"key", "session"}})["value"].is_null());
  EXPECT_TRUE(call("kv_save", {{"key", "Workspaces"}, {"value", 1}})["ok"]) << "reserved names are exact";
  EXPECT_EQ(call("kv_save", {{"key", "a/b"}, {"value", 1}})["error"], "invalid store key: a/b");
  EXPECT_EQ(call("kv_save", {{"key", "k"}})["error"],
            "invalid args `value` for command `kv_save`: command kv_save missing required key value");

  ASSERT_TRUE(call("kv_save", {{"key", "pulls-notify"}, {"value", nullptr}})["ok"]);
  EXPECT_FALSE(fs::exists(config / "store/pulls-notify.json"));
  settle();
  EXPECT_TRUE(AppHarness::get().reports().size() > 0);
  for (auto& r : AppHarness::get().reports()) EXPECT_FALSE(r.contains("event")) << "key-value commands send no event";
}

TEST_F(Commands, SecretsInTheSealedFile) {
  EXPECT_EQ(call("secret_list")["value"], Json::array());
  auto set = call("secret_set", {{"provider", "voice.openai"}, {"value", "  sk-file  "}});
  ASSERT_TRUE(set["ok"]) << set.dump();
  EXPECT_TRUE(set["value"].is_null());
  ASSERT_TRUE(both_saw("secrets:changed", 1));
  EXPECT_TRUE(AppHarness::get().events("w2", "secrets:changed")[0].is_null());
  EXPECT_EQ(call("secret_list")["value"], Json::array({"voice.openai"}));
  EXPECT_EQ(secrets::get(config, "voice.openai")->value_or("?"), "sk-file");
  EXPECT_TRUE(fs::exists(config / "secrets.json")) << "the sealed file holds it";

  auto removed = call("secret_set", {{"provider", "voice.openai"}});
  ASSERT_TRUE(removed["ok"]);
  ASSERT_TRUE(both_saw("secrets:changed", 2));
  EXPECT_EQ(call("secret_list")["value"], Json::array());

  for (const char* bad : {"forge.acct", "oauth.github", ""}) {
    auto r = call("secret_set", {{"provider", bad}, {"value", "v"}});
    EXPECT_EQ(r["error"], std::string("invalid provider id: ") + bad);
  }
  EXPECT_EQ(call("secret_set", {{"provider", "p"}, {"value", 5}})["error"].get<std::string>().rfind(
                "invalid args `value` for command `secret_set`: ", 0),
            0u);
  settle();
  EXPECT_EQ(AppHarness::get().events("main", "secrets:changed").size(), 2u) << "refusals send no event";
  for (auto& r : AppHarness::get().reports()) EXPECT_EQ(r.dump().find("sk-file"), std::string::npos);
}

TEST_F(Commands, SecretsInTheRealKeychain) {
  ASSERT_EQ(testing::Keyring::get().start(), "");
  env.unset("KIVO_SECRETS_BACKEND");
  auto set = call("secret_set", {{"provider", "voice.deepgram"}, {"value", "dg-key-123"}});
  ASSERT_TRUE(set["ok"]) << set.dump();
  EXPECT_EQ(call("secret_list")["value"], Json::array({"voice.deepgram"}));
  auto looked = testing::run({"secret-tool", "lookup", "service", std::string(secrets::kKeychainService), "account",
                              "voice.deepgram"});
  EXPECT_EQ(looked.exit_code, 0);
  EXPECT_EQ(looked.out, "dg-key-123");
  EXPECT_FALSE(fs::exists(config / "secrets.json"));
  ASSERT_TRUE(call("secret_set", {{"provider", "voice.deepgram"}, {"value", nullptr}})["ok"]);
  EXPECT_NE(testing::run({"secret-tool", "lookup", "service", std::string(secrets::kKeychainService), "account",
                          "voice.deepgram"})
                .exit_code,
            0);
}

TEST_F(Commands, SecretStoreCheckAnswersInOrder) {
  spit(home / "u/.ssh/id_rsa", "k");
  spit(home / "u/proj/sub/.npmrc", "_authToken=x\n");
  auto r = call("fs_secret_stores", {{"paths", {(home / "u/.ssh/id_rsa").string(), (home / "u/proj").string()}},
                                     {"deep", {(home / "u/proj").string()}}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  ASSERT_EQ(r["value"].size(), 3u);
  EXPECT_EQ(r["value"][0], (home / "u/.ssh/id_rsa").string() +
                               ": an SSH private key — secret stores are a hard limit, not for agents; ask the user to "
                               "handle it themselves");
  EXPECT_TRUE(r["value"][1].is_null());
  EXPECT_TRUE(r["value"][2].is_string());
  EXPECT_EQ(call("fs_secret_stores", {{"paths", Json::array()}, {"deep", Json::array()}})["value"], Json::array());
}

TEST_F(Commands, AnsweredAtOnce) {
  auto caps = call("platform_caps");
  ASSERT_TRUE(caps["ok"]);
  EXPECT_EQ(caps["value"], (Json{{"os", "linux"},
                                 {"defaultBrowser", false},
                                 {"pageSnapshots", false},
                                 {"passThroughClip", false},
                                 {"cookieCopy", false},
                                 {"quickLook", false},
                                 {"osDropPaths", false},
                                 {"moveTabsBetweenWindows", false},
                                 {"terminalJobStatus", true},
                                 {"headless", false}}));

  perf::mark_run_at();
  auto p = call("app_perf");
  ASSERT_TRUE(p["ok"]);
  EXPECT_TRUE(p["value"]["setupMs"].is_null());
  EXPECT_GT(p["value"]["uptimeMs"].get<double>(), 0.0);
  // The two figures and nothing else, in that order.
  EXPECT_EQ(p["value"].size(), 2u) << p.dump();
  auto keys_of = [](const nlohmann::ordered_json& value) {
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    return keys;
  };
  EXPECT_EQ(keys_of(app_perf_value()), (std::vector<std::string>{"setupMs", "uptimeMs"}));
  EXPECT_EQ(keys_of(platform_caps_value()),
            (std::vector<std::string>{"os", "defaultBrowser", "pageSnapshots", "passThroughClip", "cookieCopy",
                                      "quickLook", "osDropPaths", "moveTabsBetweenWindows", "terminalJobStatus",
                                      "headless"}));

  fs::create_directories(home / "real-home");
  fs::create_directory_symlink(home / "real-home", home / "link-home");
  env.set("HOME", (home / "link-home").string());
  EXPECT_EQ(call("path_home")["value"], (home / "real-home").string());

  EXPECT_EQ(call("drag_dropped_paths", {{"files", Json::array()}})["value"], Json::array());
  Json files = Json::array({{{"names", {"a.txt"}}, {"size", 3}}, Json::array({Json::array({"b"}), 0})});
  EXPECT_EQ(call("drag_dropped_paths", {{"files", files}})["value"], Json::array());
  EXPECT_EQ(call("drag_dropped_paths", {{"files", {{{"size", 1}}}}})["error"],
            "invalid args `files` for command `drag_dropped_paths`: missing field `names`");
  for (const Json& bad_size : {Json(-1), Json(1.5)}) {
    auto r = call("drag_dropped_paths", {{"files", {{{"names", {"a"}}, {"size", bad_size}}}}});
    EXPECT_FALSE(r["ok"]) << bad_size.dump();
  }
}

// Whatever the page describes of a drop, and whatever the window was granted, the answer
// names no path, and asking records nothing for the window: the page reads the dropped
// files' bytes instead. A malformed description is an argument error.
TEST_F(Commands, DroppedPathsNameNothingAndRecordNothing) {
  auto& h = AppHarness::get();
  if (!h.app().try_state<dragdrop::DropGrants>()) h.app().manage(std::make_shared<dragdrop::DropGrants>());
  auto& grants = *h.app().try_state<dragdrop::DropGrants>();
  fs::create_directories(home / "drop" / "folder");
  spit(home / "drop" / "a.txt", "abc");
  const auto a = fs::canonical(home / "drop" / "a.txt"), folder = fs::canonical(home / "drop" / "folder");
  grants.grant("main", a);
  struct Case {
    const char* what;
    Json files;
    std::string window;
  };
  const std::vector<Case> cases = {
      {"a granted file by name and size", Json::array({{{"names", {"a.txt"}}, {"size", 3}}}), "main"},
      {"a folder and a file", Json::array({{{"names", {"folder"}}, {"size", 4096}}, {{"names", {"a.txt"}}, {"size", 3}}}), "main"},
      {"the array form", Json::array({Json::array({Json::array({"a.txt"}), 3})}), "main"},
      {"another window", Json::array({{{"names", {"a.txt"}}, {"size", 3}}}), "w2"},
  };
  for (const auto& c : cases) {
    auto r = call("drag_dropped_paths", {{"files", c.files}}, c.window);
    EXPECT_EQ(r["value"], Json::array()) << c.what << ": " << r.dump();
  }
  EXPECT_FALSE(grants.covers("main", folder)) << "nothing dropped is granted by asking";
  EXPECT_FALSE(grants.covers("w2", a));
  EXPECT_EQ(call("drag_dropped_paths", {{"files", {{{"names", {"a.txt"}}, {"size", nullptr}}}}})["error"],
            "invalid args `files` for command `drag_dropped_paths`: invalid type: null, expected u64");
  EXPECT_EQ(call("drag_dropped_paths", {{"files", {{{"names", {"a.txt"}}}}}})["error"],
            "invalid args `files` for command `drag_dropped_paths`: missing field `size`");
  EXPECT_EQ(call("drag_dropped_paths", {{"files", {"a.txt"}}})["error"],
            "invalid args `files` for command `drag_dropped_paths`: invalid type: string `\"a.txt\"`, expected struct DroppedFile");
  grants.release_window("main");
}

// A response slot that notes whether it was answered, and on which thread.
struct NotedResponder final : shell::Responder {
  std::atomic<bool> answered = false;
  std::thread::id by;
  void note() {
    by = std::this_thread::get_id();
    answered = true;
  }
  void resolve(Json) override { note(); }
  void resolve_json_text(std::string) override { note(); }
  void resolve_bytes(shell::Bytes) override { note(); }
  void reject(std::string) override { note(); }
};

// The six commands answered at once run in the matcher itself, on the main thread that
// delivers the page's calls, and are answered from there: five before it returns, and a post
// of a notification when the notification service's reply comes back to that thread (it
// never waits there for the service).
TEST_F(Commands, CommandsFromMemoryAreAnsweredOnTheDeliveringThread) {
  auto& h = AppHarness::get();
  struct Case {
    const char* name;
    Json args;
    bool before_return;
  };
  const std::vector<Case> cases = {
      {"app_perf", Json::object(), true},
      {"platform_caps", Json::object(), true},
      {"retract_notification", {{"key", "never-posted"}}, true},
      {"path_home", Json::object(), true},
      {"notify_user", {{"title", "t"}, {"body", "b"}}, false},
      {"drag_dropped_paths", {{"files", Json::array()}}, true},
  };
  for (const auto& c : cases) {
    auto slot = std::make_shared<NotedResponder>();
    bool handled = false, answered_on_return = false;
    std::thread::id main_thread;
    shell::call_on_main([&] {
      main_thread = std::this_thread::get_id();
      shell::Invocation call;
      call.name = c.name;
      call.args = c.args;
      call.window = "main";
      call.responder = slot;
      call.app = &h.app();
      handled = handler(call);
      answered_on_return = slot->answered;
    });
    EXPECT_TRUE(handled) << c.name;
    if (c.before_return) EXPECT_TRUE(answered_on_return) << c.name;
    EXPECT_TRUE(h.pump_until([&] { return slot->answered.load(); }, 10)) << c.name << " is answered";
    EXPECT_EQ(slot->by, main_thread) << c.name << " is answered on the delivering thread";
  }
}

TEST_F(Commands, NamesAreMatchedWhole) {
  for (const char* name : {"Settings_load", "settings", "settings_load ", "kv_loadx", "secret_status", "fs_search_text"}) {
    auto r = call(name);
    ASSERT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"], std::string("Command ") + name + " not found");
  }
  auto bytes = AppHarness::get().call_js("main", "kv_load", "new Uint8Array([1,2,3])");
  EXPECT_EQ(bytes["error"],
            "invalid args `key` for command `kv_load`: command kv_load expected a value for key key but the IPC call "
            "used a bytes payload");
  auto extra = call("kv_load", {{"key", "x"}, {"unrelated", true}});
  EXPECT_TRUE(extra["ok"]) << "unknown keys are ignored";
}

}  // namespace
}  // namespace kivo::core_cmds
