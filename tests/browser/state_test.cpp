// The browser state against a home on disk: the first load, the history it writes and the
// clearing of a session's data.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <thread>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/blocking/blocking.hpp"
#include "settings/settings.hpp"
#include "browser/browser.hpp"
#include "browser/downloads.hpp"
#include "browser/links.hpp"
#include "browser/page_tools.hpp"
#include "browser/profile_cmds.hpp"
#include "browser/model/extensions.hpp"
#include "platform/shell/plugins.hpp"
#include "browser/webkit/host.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the main loop (this thread is the process's first, the GTK main thread) until
// `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class BrowserHome : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    // The blocking preferences are kept for the whole process: each test starts from a home
    // whose settings hold none.
    blocking::settings_changed(json::object());
  }
  // The state's background work refers to the app: it ends before the app does.
  void TearDown() override { ASSERT_TRUE(pump_until([&] { return state(app).jobs() == 0; })); }
  fs::path browser_dir() const { return home / "data" / "browser"; }
  void write(const fs::path& rel, const std::string& text) {
    auto p = browser_dir() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void settings(const json& doc) {
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "settings.json") << doc.dump();
    // As a patch through the settings command tells the kept preferences.
    blocking::settings_changed(doc);
  }

  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

TEST_F(BrowserHome, AFreshHomeLoadsTheDefaultsAndMakesAPrivateSecret) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  EXPECT_EQ(mode_of(browser_dir()), 0700u);
  auto secret = slurp(browser_dir() / "install-secret");
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(mode_of(browser_dir() / "install-secret"), 0600u);
  EXPECT_EQ(slurp(browser_dir() / "profiles.json"), model::ProfileFile::defaults().to_text());
  EXPECT_EQ(mode_of(browser_dir() / "profiles.json"), 0600u);
  EXPECT_EQ(snapshot_state(app).text(),
            R"({"profiles":[{"id":"default","name":"Default","color":"#4f8cff"}],"defaultProfile":"default",)"
            R"("tabs":[],"platform":{"os":"linux","profilesIsolated":true,"snapshots":false,"moveBetweenWindows":false}})");
  {
    // Every origin the interface is served under, the development server's among them, so
    // that no tab loads the interface's pages.
    auto& st = state(app);
    auto lock = st.lock();
    EXPECT_EQ(st.inner().own_origins,
              (std::vector<std::string>{"kivo-app://localhost", "http://kivo-app.localhost", "https://kivo-app.localhost",
                                        "http://localhost:5176"}));
  }
  // A second load touches nothing.
  fs::remove(browser_dir() / "profiles.json");
  ASSERT_TRUE(ensure_loaded(app).has_value());
  EXPECT_FALSE(fs::exists(browser_dir() / "profiles.json"));
}

// Every load writes the profiles file back in its repaired form, also one that already says
// what the load holds.
struct ProfilesAtStart {
  const char* what;
  std::string text;
  unsigned mode;
};

void PrintTo(const ProfilesAtStart& c, std::ostream* os) { *os << c.what; }

class BrowserHomeProfiles : public BrowserHome, public ::testing::WithParamInterface<ProfilesAtStart> {};

TEST_P(BrowserHomeProfiles, EveryStartWritesTheProfilesFileBack) {
  const auto& c = GetParam();
  const fs::path file = browser_dir() / "profiles.json";
  write("profiles.json", c.text);
  fs::permissions(file, static_cast<fs::perms>(c.mode));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(ensure_loaded(app).has_value());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A write is an atomic replacement: a new file in the old one's place.
  EXPECT_NE(after.st_ino, before.st_ino);
  const std::string loaded = c.text.empty() ? model::ProfileFile::defaults().to_text() : model::ProfileFile::parse(c.text).to_text();
  EXPECT_EQ(slurp(file), loaded);
  EXPECT_EQ(mode_of(file), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserHomeProfiles,
    ::testing::Values(
        ProfilesAtStart{"as_the_load_would_write_it", model::ProfileFile::defaults().to_text(), 0600},
        ProfilesAtStart{"the_same_text_readable_by_others", model::ProfileFile::defaults().to_text(), 0644},
        ProfilesAtStart{"a_default_the_load_repairs",
                        R"({"profiles":[{"id":"default","name":"Default","color":"#4f8cff"},{"id":"work","name":"Work","color":"#2fb67c"}],"defaultProfile":"gone"})",
                        0600},
        ProfilesAtStart{"an_empty_file", "", 0600}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(BrowserHome, ASeededHomeIsRepairedOnceAndKeepsNothingStale) {
  const std::string secret = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  write("install-secret", secret + "\n");
  auto stale_dir = model::dir_of(browser_dir(), secret, "profile:gone");
  fs::create_directories(stale_dir / "data");
  std::ofstream(stale_dir / "data" / "cookies") << "x";
  // A key that spells a path outside the containers: it must not delete this folder.
  fs::create_directories(home / "data" / "x-keep");
  write("profiles.json", R"({"profiles":[{"id":"bad id","name":"x","color":"#000000"},)"
                         R"({"id":"work","name":"Work","color":"#2fb67c"},{"id":"work","name":"Again","color":"#111111"}],)"
                         R"("defaultProfile":"missing","staleContainers":["profile:gone","../../x-keep:y"],)"
                         R"("stores":["profile:work","profile:gone"],"extra":1})");
  write("permissions.json", R"([{"profile:work\u0000https://a.example\u0000camera":true}])");
  write("downloads-pending/part.bin", "partial");
  const auto now = now_ms();
  for (int i = 0; i < 25; ++i) {
    tabstate::Meta m;
    m.id = fmt::format("bt{:014x}", i);
    m.url = "https://example.com/";
    m.session = model::SessionSpec::profile("work");
    m.saved_at = now - 100'000;
    m.closed_at = now - 100'000 + i;
    ASSERT_TRUE(tabstate::write(browser_dir() / "tabstate", m, std::string("state"), std::nullopt));
  }
  history::Store old;
  old.entries()["https://old.example/"] = {"https://old.example/", "Old", 1, 0, now - history::kMaxAgeMs - 1000, {}};
  old.entries()["https://new.example/"] = {"https://new.example/", "New", 2, 1, now, {now}};
  write("history/work.json", nlohmann::json::parse(old.to_bytes()).dump(2));

  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto& st = state(app);
  {
    auto lock = st.lock();
    auto& in = st.inner();
    ASSERT_EQ(in.profiles.profiles.size(), 1u);
    EXPECT_EQ(in.profiles.profiles[0].name, "Work");
    EXPECT_EQ(in.profiles.default_profile, "work");
    EXPECT_EQ(in.profiles.stores, std::vector<std::string>{"profile:work"});
    EXPECT_EQ(in.store_env->secret, secret);
    EXPECT_EQ(in.permissions.decide("profile:work", "https://a.example", "camera"), model::PermissionDecision::Allow);
  }
  EXPECT_FALSE(fs::exists(browser_dir() / "downloads-pending"));
  // The stale container's folder goes, and with it the key; the key that names no container
  // leaves the list without touching the disk.
  ASSERT_TRUE(pump_until([&] {
    auto lock = st.lock();
    return st.inner().profiles.stale_containers.empty() && !fs::exists(stale_dir);
  }));
  EXPECT_TRUE(fs::exists(home / "data" / "x-keep"));
  ASSERT_TRUE(pump_until([&] { return !slurp(browser_dir() / "profiles.json").contains("profile:gone"); }));
  // The five oldest closed tabs go with their files; the twenty newest stay.
  ASSERT_TRUE(pump_until([&] { return st.jobs() == 0; }));
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(fs::exists(browser_dir() / "tabstate" / fmt::format("bt{:014x}.state", i))) << i;
  EXPECT_EQ(tabstate::closed(browser_dir() / "tabstate").size(), 20u);
  // The preload dropped the old entry and marked the profile, so the quit's save writes it.
  ASSERT_TRUE(pump_until([&] {
    auto lock = st.lock();
    return st.inner().history.dirty("work");
  }));
  save_all_blocking(app);
  auto written = slurp(browser_dir() / "history" / "work.json");
  EXPECT_EQ(written.find(' '), std::string::npos);
  EXPECT_EQ(written.find("old.example"), std::string::npos);
  EXPECT_NE(written.find("new.example"), std::string::npos);
  EXPECT_EQ(mode_of(browser_dir() / "history" / "work.json"), 0600u);
  EXPECT_EQ(mode_of(browser_dir() / "history"), 0700u);
}

// A stale container's folder that is gone (or deleted now) takes every listing of its key out
// and the profiles are written, also when the key already left the list meanwhile; a key no
// session could make leaves the list the same way, its folder untouched.
TEST_F(BrowserHome, ACleanedUpContainerRewritesTheProfilesWhetherOrNotItWasStillListed) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto& st = state(app);
  struct Case {
    const char* what;
    std::string key;
    int listed;  // times the key stands in the list before the cleanup
    bool folder;
    bool kept;  // the folder outlives the cleanup
  } cases[] = {{"listed once, folder present", "profile:gone", 1, true, false},
               {"listed twice, folder gone", "app:mail", 2, false, false},
               {"no longer listed, folder present", "profile:late", 0, true, false},
               {"no longer listed, folder gone", "app:late", 0, false, false},
               {"no session's key, spelling a folder outside the containers", "../../x-keep:y", 1, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model::StoreEnv env;
    {
      auto lock = st.lock();
      auto& in = st.inner();
      in.profiles.stale_containers = {"profile:other"};
      for (int i = 0; i < c.listed; ++i) in.profiles.stale_containers.push_back(c.key);
      env = in.env();
    }
    auto dir = model::dir_of(env.base, env.secret, c.key);
    if (c.folder) {
      fs::create_directories(dir / "data");
      std::ofstream(dir / "data" / "cookies") << "x";
    }
    fs::remove(browser_dir() / "profiles.json");
    delete_stale(app, env, c.key, false);
    ASSERT_TRUE(pump_until([&] { return fs::exists(browser_dir() / "profiles.json") && st.jobs() == 0; }));
    EXPECT_EQ(fs::exists(dir), c.kept) << dir;
    EXPECT_EQ(model::ProfileFile::parse(slurp(browser_dir() / "profiles.json")).stale_containers,
              std::vector<std::string>{"profile:other"});
    auto lock = st.lock();
    EXPECT_EQ(st.inner().profiles.stale_containers, std::vector<std::string>{"profile:other"});
  }
}

TEST_F(BrowserHome, AFirstLoadThatCannotMakeItsFolderFailsAndALaterOneLoads) {
  // A file where the browser folder belongs: the folder cannot be made.
  fs::create_directories(home / "data");
  std::ofstream(browser_dir()) << "in the way";
  auto failed = ensure_loaded(app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().rfind("cannot create browser data: ", 0), 0u) << failed.error();
  EXPECT_GT(failed.error().size(), std::string("cannot create browser data: ").size());
  {
    auto lock = state(app).lock();
    EXPECT_FALSE(state(app).inner().loaded);
  }
  // A history removal loads first: even one that names nothing answers the load's failure.
  auto removal = history_remove(app, std::nullopt, {});
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error(), failed.error());
  fs::remove(browser_dir());
  // A secret with a letter outside the hexadecimal digits is replaced by a fresh one.
  write("install-secret", std::string(63, 'a') + "g");
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto secret = slurp(browser_dir() / "install-secret");
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(secret, std::string(63, 'a') + "g");
  EXPECT_EQ(mode_of(browser_dir() / "install-secret"), 0600u);
}

// The load's writes that fail (a folder stands where each file goes) say nothing: the load
// succeeds, this run uses the new secret and the profiles held in memory.
TEST_F(BrowserHome, TheLoadsFailedWritesOfTheSecretAndTheProfilesSayNothing) {
  for (const char* name : {"install-secret", "profiles.json"}) write(fs::path(name) / "x", "x");
  ::testing::internal::CaptureStderr();
  auto loaded = ensure_loaded(app);
  auto said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(said, "");
  EXPECT_TRUE(fs::is_directory(browser_dir() / "install-secret"));
  EXPECT_TRUE(fs::is_directory(browser_dir() / "profiles.json"));
  auto& st = state(app);
  auto lock = st.lock();
  EXPECT_EQ(st.inner().store_env->secret.size(), 64u);
  EXPECT_EQ(st.inner().profiles.default_profile, "default");
}

TEST_F(BrowserHome, DocumentsThatDoNotReadAreKeptAsideBeforeTheyAreReplaced) {
  write("profiles.json", R"({"profiles":[{"id":"a","name":"A"}],"defaultProfile":"a"})");
  write("permissions.json", "{not json");
  write("install-secret", "0123456789abcdef0123456789abcde");  // 31 digits: replaced
  ASSERT_TRUE(ensure_loaded(app).has_value());
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(browser_dir())) kept.push_back(e.path().filename().string());
  auto aside = [&](std::string_view stem) {
    return std::count_if(kept.begin(), kept.end(), [&](const std::string& n) {
      return n.starts_with(std::string(stem) + ".corrupt-") && n.ends_with(".json");
    });
  };
  EXPECT_EQ(aside("profiles"), 1);
  EXPECT_EQ(aside("permissions"), 1);
  EXPECT_EQ(slurp(browser_dir() / "profiles.json"), model::ProfileFile::defaults().to_text());
  EXPECT_EQ(slurp(browser_dir() / "install-secret").size(), 64u);
}

// A document whose decisions are null is kept aside like any other unreadable one: read as
// no decisions, the next save would overwrite it.
class NullPermissions : public BrowserHome, public ::testing::WithParamInterface<const char*> {};

TEST_P(NullPermissions, AreKeptAsideAndLoadAsNoDecisions) {
  const std::string text = GetParam();
  write("permissions.json", text);
  ASSERT_TRUE(ensure_loaded(app).has_value());
  {
    auto& st = state(app);
    auto lock = st.lock();
    EXPECT_TRUE(st.inner().permissions.decided.empty());
  }
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(browser_dir()))
    if (e.path().filename().string().starts_with("permissions.corrupt-")) kept.push_back(slurp(e.path()));
  EXPECT_EQ(kept, std::vector<std::string>{text});
}

INSTANTIATE_TEST_SUITE_P(Documents, NullPermissions, ::testing::Values("null", R"({"decided":null})", "[null]"));

// A decision key written twice is no fault of the file: every decision loads, the later value
// of the repeated one holding, and nothing is moved aside.
TEST_F(BrowserHome, ADecisionKeyGivenTwiceLoadsWithEveryOtherDecision) {
  const std::string repeated = R"({"decided":{"profile:default\u0000https://a.example\u0000camera":true,)"
                               R"("profile:default\u0000https://b.example\u0000camera":false,)"
                               R"("profile:default\u0000https://b.example\u0000camera":true}})";
  write("permissions.json", repeated);
  ASSERT_TRUE(ensure_loaded(app).has_value());
  {
    auto& st = state(app);
    auto lock = st.lock();
    const auto& p = st.inner().permissions;
    EXPECT_EQ(p.decided.size(), 2u);
    EXPECT_EQ(p.decide("profile:default", "https://a.example", "camera"), model::PermissionDecision::Allow);
    EXPECT_EQ(p.decide("profile:default", "https://b.example", "camera"), model::PermissionDecision::Allow);
  }
  for (const auto& e : fs::directory_iterator(browser_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("permissions.corrupt-")) << e.path();
  EXPECT_EQ(slurp(browser_dir() / "permissions.json"), repeated);
}

// A second "decided" is a document that does not read: it goes aside, and nothing of it loads.
TEST_F(BrowserHome, ASecondDecidedKeepsThePermissionsFileAside) {
  const std::string twice = R"({"decided":{"profile:default\u0000https://a.example\u0000camera":true},"decided":{}})";
  write("permissions.json", twice);
  ASSERT_TRUE(ensure_loaded(app).has_value());
  {
    auto& st = state(app);
    auto lock = st.lock();
    EXPECT_TRUE(st.inner().permissions.decided.empty());
  }
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(browser_dir()))
    if (e.path().filename().string().starts_with("permissions.corrupt-")) kept.push_back(slurp(e.path()));
  EXPECT_EQ(kept, std::vector<std::string>{twice});
}

TEST_F(BrowserHome, DocumentsThatCanNeitherBeReadNorMovedAreLeftAsTheyAre) {
  write("profiles.json", "{broken");
  const auto text = slurp(browser_dir() / "profiles.json");
  ::chmod(browser_dir().c_str(), 0500);  // no rename inside the folder
  if (::access((browser_dir() / "probe").c_str(), F_OK) == 0 || ::geteuid() == 0) {
    ::chmod(browser_dir().c_str(), 0700);
    GTEST_SKIP() << "permissions do not bind this user";
  }
  ASSERT_TRUE(ensure_loaded(app).has_value());
  ::chmod(browser_dir().c_str(), 0700);
  EXPECT_EQ(slurp(browser_dir() / "profiles.json"), text);
}

// Documents that could not be kept aside at load are not written over then, and are kept
// aside (and written) at the first later write that can do it: the decisions and profile
// changes of the run reach the disk, and the old text is kept.
TEST_F(BrowserHome, DocumentsThatCouldNotBeKeptAsideAtLoadAreKeptAsideAndWrittenLater) {
  write("profiles.json", "{broken profiles");
  write("permissions.json", "{broken permissions");
  // Folders in the way of every name the next seconds would give the kept copies: the
  // renames fail while they stand.
  std::vector<fs::path> blockers;
  const auto from = now_ms();
  for (std::uint64_t ms = from; ms < from + 4000; ++ms)
    for (const char* stem : {"profiles", "permissions"}) {
      auto p = browser_dir() / fmt::format("{}.corrupt-{}.json", stem, ms);
      fs::create_directory(p);
      blockers.push_back(p);
    }
  ASSERT_TRUE(ensure_loaded(app).has_value());
  ASSERT_LT(now_ms(), from + 4000) << "the load took too long for this test";
  EXPECT_EQ(slurp(browser_dir() / "profiles.json"), "{broken profiles");
  EXPECT_EQ(slurp(browser_dir() / "permissions.json"), "{broken permissions");
  // While the way is blocked, a decision is kept in memory only.
  auto& st = state(app);
  const auto camera = model::Permissions::key("profile:default", "https://a.example", "camera");
  {
    auto lock = st.lock();
    st.inner().permissions.decided[camera] = true;
    EXPECT_FALSE(permissions_to_write(st.inner()));
  }
  EXPECT_EQ(slurp(browser_dir() / "permissions.json"), "{broken permissions");
  for (const auto& p : blockers) fs::remove(p);
  // The next writes keep the old text aside first.
  const auto mic = model::Permissions::key("profile:default", "https://a.example", "microphone");
  std::optional<PermissionsCopy> decisions;
  {
    auto lock = st.lock();
    st.inner().permissions.decided[mic] = false;
    decisions = permissions_to_write(st.inner());
    st.inner().profiles.stale_containers.push_back("profile:gone");
    save_profiles_of(st.inner());
  }
  ASSERT_TRUE(decisions);
  decisions->save();
  auto decided = model::Permissions::parse(slurp(browser_dir() / "permissions.json"));
  ASSERT_TRUE(decided.has_value());
  EXPECT_EQ(decided->decide("profile:default", "https://a.example", "camera"), model::PermissionDecision::Allow);
  EXPECT_EQ(decided->decide("profile:default", "https://a.example", "microphone"), model::PermissionDecision::Deny);
  EXPECT_NE(slurp(browser_dir() / "profiles.json").find("profile:gone"), std::string::npos);
  std::map<std::string, std::string> kept;
  for (const auto& e : fs::directory_iterator(browser_dir()))
    if (e.path().filename().string().find(".corrupt-") != std::string::npos && e.is_regular_file())
      kept[e.path().filename().string().substr(0, e.path().filename().string().find('.'))] = slurp(e.path());
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"permissions", "{broken permissions"}, {"profiles", "{broken profiles"}}));
}

// Documents the user keeps elsewhere and links into the browser's folder are read through
// their links: the profiles, the secret that names the containers and the decisions all load,
// nothing is set aside, and the files the links name keep their text.
TEST_F(BrowserHome, DocumentsLinkedInFromElsewhereAreReadThroughTheirLinks) {
  const fs::path elsewhere = home / "dotfiles";
  fs::create_directories(elsewhere);
  fs::create_directories(browser_dir());
  const std::string profiles = R"({"profiles":[{"id":"work","name":"Work","color":"#2fb67c"},)"
                               R"({"id":"default","name":"Default","color":"#4f8cff"}],"defaultProfile":"work"})";
  const std::string secret = "0123456789ABCDEF0123456789abcdef01234567";
  const std::string decisions = R"({"decided":{"profile:work\u0000https://a.example\u0000camera":true}})";
  const std::map<std::string, std::string> docs = {
      {"profiles.json", profiles}, {"install-secret", secret}, {"permissions.json", decisions}};
  for (const auto& [name, text] : docs) {
    std::ofstream(elsewhere / name, std::ios::binary) << text;
    fs::create_symlink(elsewhere / name, browser_dir() / name);
  }
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto& st = state(app);
  {
    auto lock = st.lock();
    auto& in = st.inner();
    ASSERT_EQ(in.profiles.profiles.size(), 2u);
    EXPECT_EQ(in.profiles.profiles[0].name, "Work");
    EXPECT_EQ(in.profiles.profiles[1].name, "Default");
    EXPECT_EQ(in.profiles.default_profile, "work");
    EXPECT_EQ(in.store_env->secret, secret);
    EXPECT_EQ(in.permissions.decide("profile:work", "https://a.example", "camera"), model::PermissionDecision::Allow);
  }
  for (const auto& e : fs::directory_iterator(browser_dir()))
    EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
  // The write-back at load holds both profiles; the secret, already sound, is not written.
  EXPECT_EQ(model::ProfileFile::parse(slurp(browser_dir() / "profiles.json")).to_text(), model::ProfileFile::parse(profiles).to_text());
  EXPECT_TRUE(fs::is_symlink(browser_dir() / "install-secret"));
  for (const auto& [name, text] : docs) EXPECT_EQ(slurp(elsewhere / name), text) << name;
}

// A profiles file is read whole however long it is: one larger than any bound a reader might
// set still loads its profiles, and the write-back keeps them.
TEST_F(BrowserHome, AProfilesFileOfAnySizeLoadsWhole) {
  const std::string profiles = R"({"profiles":[{"id":"work","name":"Work","color":"#2fb67c"},)"
                               R"({"id":"default","name":"Default","color":"#4f8cff"}],"defaultProfile":"work"})";
  write("profiles.json", std::string((64u << 20) + 1, ' ') + profiles);
  ASSERT_TRUE(ensure_loaded(app).has_value());
  {
    auto lock = state(app).lock();
    ASSERT_EQ(state(app).inner().profiles.profiles.size(), 2u);
    EXPECT_EQ(state(app).inner().profiles.profiles[0].name, "Work");
  }
  EXPECT_EQ(slurp(browser_dir() / "profiles.json"), model::ProfileFile::parse(profiles).to_text());
}

// The extension list is read through a link and whatever its length; a change then keeps
// every entry, and a linked list stays a link, the file it names holding the change.
struct ExtensionListAtStart {
  const char* what;
  bool linked;
  std::size_t padding;
};

void PrintTo(const ExtensionListAtStart& c, std::ostream* os) { *os << c.what; }

class BrowserHomeExtensions : public BrowserHome, public ::testing::WithParamInterface<ExtensionListAtStart> {};

TEST_P(BrowserHomeExtensions, TheListIsReadWholeAndAChangeKeepsEveryEntry) {
  const auto& c = GetParam();
  std::vector<extensions::Installed> list = {
      {"kivoext-00000000000000a1", "/ext/tidy", "Tidy", "1.0", true, {"https://*/*"}, {}},
      {"kivoext-00000000000000b2", "/ext/dark", "Dark", "2.1", true, {}, {"Its options page can't be opened in kivo yet."}},
  };
  const std::string text = std::string(c.padding, '\n') + extensions::to_text(list);
  const fs::path file = browser_dir() / "extensions.json";
  const fs::path target = c.linked ? home / "dotfiles" / "extensions.json" : file;
  fs::create_directories(target.parent_path());
  fs::create_directories(browser_dir());
  std::ofstream(target, std::ios::binary) << text;
  if (c.linked) fs::create_symlink(target, file);

  shell::CommandTable table;
  extension_commands(table);
  auto run = [&](const char* name, json args) {
    shell::Invocation call;
    call.name = name;
    call.app = &app;
    call.args = std::move(args);
    auto answer = table.at(name).body(call);
    EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
    if (!answer || !std::holds_alternative<shell::JsonText>(*answer)) return json();
    return json::parse(std::get<shell::JsonText>(*answer).text);
  };
  auto view = run("browser_extensions", json::object());
  ASSERT_EQ(view["items"].size(), 2u);
  EXPECT_EQ(view["items"][1]["name"], "Dark");
  auto off = run("browser_extension_enable", {{"id", "kivoext-00000000000000a1"}, {"on", false}});
  ASSERT_EQ(off["items"].size(), 2u);
  EXPECT_EQ(off["items"][0]["enabled"], false);
  list[0].enabled = false;
  EXPECT_EQ(extensions::parse(slurp(file)), list);
  EXPECT_EQ(fs::is_symlink(file), c.linked);
  EXPECT_EQ(slurp(target), extensions::to_text(list));
  EXPECT_EQ(mode_of(target), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserHomeExtensions,
                         ::testing::Values(ExtensionListAtStart{"a_linked_list", true, 0},
                                           ExtensionListAtStart{"a_list_longer_than_four_mebibytes", false, (4u << 20) + 1},
                                           ExtensionListAtStart{"a_long_linked_list", true, (4u << 20) + 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(BrowserHome, SettingsReadersFallBackToTheirDefaults) {
  EXPECT_TRUE(settings_flag(app, "browser", "saveHistory", true));
  settings({{"browser", {{"saveHistory", "false"}, {"searchEngine", "kagi"}, {"keepAwakeSites", {"a.com", 3, "", "b.com"}}}}});
  EXPECT_TRUE(settings_flag(app, "browser", "saveHistory", true));
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "kagi");
  EXPECT_FALSE(settings_str(app, "links", "openIn"));
  auto prefs = AwakePrefs::of(browser_settings(app));
  EXPECT_EQ(prefs.keep_awake_sites, (std::vector<std::string>{"a.com", "", "b.com"}));
  EXPECT_TRUE(AwakePrefs::of(json{{"keepAwakeSites", "a.com"}}).keep_awake_sites.empty());
  settings({{"browser", {{"saveHistory", false}}}});
  EXPECT_FALSE(settings_flag(app, "browser", "saveHistory", true));
  EXPECT_EQ(b64("abc"), "YWJj");
  EXPECT_EQ(b64("ab"), "YWI=");
  EXPECT_EQ(b64(""), "");
}

// Every read of a setting reads the file again: every way the file changes reaches the
// next read.
TEST_F(BrowserHome, SettingsReadersSeeEveryChangeOfTheFile) {
  const auto file = home / "config" / "settings.json";
  auto age = [&] {
    timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  };
  // Written in place twice within one step of a coarse file clock (the same time), the same
  // size: the second text is read.
  settings({{"browser", {{"searchEngine", "kagi"}}}});
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "kagi");
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  settings({{"browser", {{"searchEngine", "bing"}}}});
  timespec same[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), same, 0), 0);
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "bing");
  // A file last written long ago is kept; replaced whole, the new one is read.
  age();
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "bing");
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "bing");
  std::ofstream(home / "config" / "next.json") << json{{"browser", {{"searchEngine", "kagi"}}}}.dump();
  fs::rename(home / "config" / "next.json", file);
  age();
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "kagi");
  // Written in place later, with a time of its own.
  settings({{"browser", {{"searchEngine", "duckduckgo"}}}});
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "duckduckgo");
  // Long settled, then written in place with the same size and given its old time back:
  // nothing of the file tells the change, and the next read still sees it.
  age();
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "duckduckgo");
  struct stat settled {};
  ASSERT_EQ(::stat(file.c_str(), &settled), 0);
  settings({{"browser", {{"searchEngine", "duckduckgX"}}}});
  timespec back[2] = {settled.st_atim, settled.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), back, 0), 0);
  EXPECT_EQ(*settings_str(app, "browser", "searchEngine"), "duckduckgX");
  fs::remove(file);
  EXPECT_FALSE(settings_str(app, "browser", "searchEngine"));
}

// Puts an open tab in the state, as tab opening does.
void open_tab(shell::App& app, const std::string& id, const model::SessionSpec& session, const std::string& url) {
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  model::TabInfo info;
  info.id = id;
  info.window = "main";
  info.session = session;
  info.url = url;
  auto c = model::container_for(session, in.profiles, in.env(), in.window_runs, ++in.clean_seq);
  in.tabs.emplace(id, TabRec::make(std::move(info), "nonce", c ? c->key : "", now_ms()));
  in.order.push_back(id);
}

void navigate(shell::App& app, const std::string& id, const std::string& url, const std::string& title) {
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& rec = st.inner().tabs.at(id);
    rec.info.url = url;
    rec.info.title = title;
  }
  record_visit(app, id);
}

TEST_F(BrowserHome, VisitsAreRecordedAndWrittenOnceFourSecondsLater) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  open_tab(app, "bt00000000000001", model::SessionSpec::profile("default"), "about:blank");
  open_tab(app, "bt00000000000002", model::SessionSpec::clean(), "about:blank");
  auto started = std::chrono::steady_clock::now();
  navigate(app, "bt00000000000001", "https://a.example/", "  A  ");
  navigate(app, "bt00000000000001", "https://a.example/", "A");  // the same address again
  navigate(app, "bt00000000000001", "https://b.example/", "B");
  navigate(app, "bt00000000000001", "https://a.example/", "");
  navigate(app, "bt00000000000002", "https://clean.example/", "C");
  auto file = browser_dir() / "history" / "default.json";
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(pump_until([&] { return fs::exists(file); }, 10s));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 4s);
  auto store = history::Store::parse(slurp(file));
  ASSERT_EQ(store.entries().size(), 2u);
  EXPECT_EQ(store.entries().at("https://a.example/").visits, 2u);
  EXPECT_EQ(store.entries().at("https://a.example/").title, "A");
  EXPECT_EQ(store.entries().at("https://b.example/").visits, 1u);
  // One write for the three visits: nothing else is pending.
  auto& st = state(app);
  auto lock = st.lock();
  EXPECT_FALSE(st.inner().history_pending);
  EXPECT_FALSE(st.inner().history.dirty("default"));
}

// What a visit adds to its entry: typed within 30 s only, a title cut to 300 characters and
// kept when the page names none, the ten newest times; with history off the tab still
// notes the address and spends its typed mark.
TEST_F(BrowserHome, AVisitCountsTypedOnlyWithinThirtySecondsAndKeepsItsBounds) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  const std::string id = "bt00000000000001";
  open_tab(app, id, model::SessionSpec::profile("default"), "about:blank");
  auto typed_ago = [&](std::uint64_t ms) {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().tabs.at(id).typed_at = now_ms() - ms;
  };
  auto entry = [&](const std::string& url) {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    return in.history.store(in.browser_dir / "history", "default", now_ms()).entries().at(url);
  };
  typed_ago(20'000);
  navigate(app, id, "https://a.example/", std::string(500, 'x'));
  EXPECT_EQ(entry("https://a.example/").typed, 1u);
  EXPECT_EQ(entry("https://a.example/").title, std::string(300, 'x'));
  typed_ago(31'000);
  navigate(app, id, "https://b.example/", "B");
  EXPECT_EQ(entry("https://b.example/").typed, 0u);
  for (int i = 0; i < 10; ++i) {
    navigate(app, id, "https://a.example/", i == 0 ? "   " : "A");
    navigate(app, id, "https://c.example/", "C");
  }
  auto a = entry("https://a.example/");
  EXPECT_EQ(a.visits, 11u);
  EXPECT_EQ(a.times.size(), 10u);
  EXPECT_EQ(a.typed, 1u);  // the mark was spent by the first load
  EXPECT_EQ(a.title, "A");

  settings({{"browser", {{"saveHistory", false}}}});
  typed_ago(1'000);
  navigate(app, id, "https://d.example/", "D");
  settings({{"browser", {{"saveHistory", true}}}});
  navigate(app, id, "https://d.example/", "D");  // the same address: no visit
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    EXPECT_EQ(in.tabs.at(id).typed_at, 0u);
    EXPECT_FALSE(in.history.store(in.browser_dir / "history", "default", now_ms()).entries().count("https://d.example/"));
  }
  navigate(app, id, "https://d.example/next", "D");
  EXPECT_EQ(entry("https://d.example/next").typed, 0u);
  EXPECT_EQ(entry("https://d.example/next").visits, 1u);
}

// The blocking report reads the preferences as the settings hold them: only real booleans
// count, and only the string entries of the lists, as written.
TEST_F(BrowserHome, TheBlockingReportReadsThePreferencesAsStored) {
  auto report = [&] { return blocking::status(app, std::nullopt); };
  auto r = report();
  EXPECT_EQ(r["on"], true);
  EXPECT_EQ(r["httpsUpgrade"], true);
  EXPECT_EQ(r["offSites"], json::array());
  settings({{"browser",
             {{"blockTrackers", "false"},
              {"httpsUpgrade", false},
              {"blockingOffSites", {3, nullptr, " News.example ", "b.example"}},
              {"blockingOffProfiles", "p1"}}}});
  r = report();
  EXPECT_EQ(r["on"], true);
  EXPECT_EQ(r["httpsUpgrade"], false);
  EXPECT_EQ(r["offSites"], (json{" News.example ", "b.example"}));
  EXPECT_EQ(r["offProfiles"], json::array());
  EXPECT_EQ(r["available"], false);
  EXPECT_EQ(r["state"], "unavailable");
  EXPECT_EQ(r["rules"], 0);
  ASSERT_EQ(r["lists"].size(), 3u);
  EXPECT_EQ(r["lists"][0]["id"], "seed");
  EXPECT_FALSE(r["lists"][0].contains("url"));
  EXPECT_EQ(r["lists"][1]["id"], "easylist");
  EXPECT_EQ(r["lists"][2]["id"], "easyprivacy");
  for (const auto& l : r["lists"]) EXPECT_EQ(l["ready"], false);
  EXPECT_FALSE(blocking::status(app, std::string("bt00000000000009")).contains("tab"));
  ASSERT_TRUE(ensure_loaded(app).has_value());
  open_tab(app, "bt00000000000009", model::SessionSpec::profile("default"), "https://news.example/");
  EXPECT_EQ(blocking::status(app, std::string("bt00000000000009"))["tab"],
            (json{{"id", "bt00000000000009"}, {"url", ""}, {"site", nullptr}, {"reason", "off"}, {"blocking", false}, {"blocked", 0}}));
  settings({{"browser", {{"blockTrackers", false}}}});
  EXPECT_EQ(report()["on"], false);
  // The report keeps the preferences the last settings change gave it: a file written behind
  // the settings command's back is seen at the next patch.
  std::ofstream(home / "config" / "settings.json") << json{{"browser", {{"blockTrackers", true}}}}.dump();
  EXPECT_EQ(report()["on"], false);
  blocking::follow_settings();  // as the app does at start-up
  kivo::settings::tell_patched(json{{"browser", {{"blockTrackers", true}}}});
  EXPECT_EQ(report()["on"], true);
}

TEST(HistoryValues, IconsAreKeptOnlyAsWebOrImageAddressesWithinTheirLengths) {
  auto https = "https://a.example/" + std::string(2048 - 18, 'i');
  auto png = "data:image/png;base64," + std::string(65'536 - 22, 'A');
  struct Case {
    std::string icon;
    bool kept;
  } cases[] = {{https, true},
               {https + "i", false},
               {" http://a.example/i.ico ", true},
               {png, true},
               {png + "A", false},
               {"ftp://a.example/i.ico", false},
               {"data:text/plain,x", false},
               {"HTTPS://a.example/i.ico", false}};
  for (const auto& c : cases) EXPECT_EQ(clean_icon(c.icon).has_value(), c.kept) << c.icon.substr(0, 40);
  EXPECT_EQ(*clean_icon(" http://a.example/i.ico "), "http://a.example/i.ico");

  tabstate::Meta m;
  m.id = "bt00000000000001";
  m.url = "https://a.example/";
  m.session = model::SessionSpec::profile("default");
  m.closed_at = 9;
  // A closed row's keys are written in alphabetical order, its session's too ("id" before "kind").
  EXPECT_EQ(closed_row(m).dump(),
            R"({"closedAt":9,"favicon":null,"id":"bt00000000000001","session":{"id":"default","kind":"profile"},)"
            R"("title":"","url":"https://a.example/"})");
  m.closing = tabstate::Closing{true, "v1", 2, "g", "agent"};
  EXPECT_EQ(closed_row(m).dump(),
            R"({"closedAt":9,"closedBy":"agent","favicon":null,"group":"g","id":"bt00000000000001","index":2,)"
            R"("pinned":true,"session":{"id":"default","kind":"profile"},"title":"","url":"https://a.example/","view":"v1"})");
}

TEST_F(BrowserHome, TheClosedTabsAnswerWritesEachRowsKeysInAlphabeticalOrder) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto dir = browser_dir() / "tabstate";
  tabstate::Meta older;
  older.id = "bt00000000000011";
  older.url = "https://b.example/";
  older.title = "B";
  older.favicon = "https://b.example/i.ico";
  older.session = model::SessionSpec::project("/w/p");
  older.saved_at = 5;
  older.closed_at = 10;
  older.closing = tabstate::Closing{false, "browser#2", 0, std::nullopt, "user"};
  tabstate::Meta newer;
  newer.id = "bt00000000000012";
  newer.url = "https://a.example/";
  newer.session = model::SessionSpec::profile("default");
  newer.saved_at = 6;
  newer.closed_at = 20;
  ASSERT_TRUE(tabstate::write(dir, older, std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(tabstate::write(dir, newer, std::nullopt, std::nullopt).has_value());

  shell::CommandTable table;
  page_commands(table);
  shell::Invocation call;
  call.name = "browser_tabs_closed";
  call.app = &app;
  call.args = json::object();
  auto answer = table.at("browser_tabs_closed").body(call);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Newest first; a JSON value, so every row and its session reach the interface with their
  // keys in alphabetical order.
  ASSERT_TRUE(std::holds_alternative<json>(*answer));
  EXPECT_EQ(std::get<json>(*answer).dump(),
            R"([{"closedAt":20,"favicon":null,"id":"bt00000000000012","session":{"id":"default","kind":"profile"},)"
            R"("title":"","url":"https://a.example/"},)"
            R"({"closedAt":10,"closedBy":"user","favicon":"https://b.example/i.ico","id":"bt00000000000011","index":0,)"
            R"("session":{"kind":"project","root":"/w/p"},"title":"B","url":"https://b.example/","view":"browser#2"}])");
}

// A write that fails says nothing and leaves the profile marked, so the quit (which writes
// only marked stores) still writes the visits once the folder can be written again.
TEST_F(BrowserHome, AHistoryWriteThatFailsIsSilentAndStaysMarkedForTheNextSave) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  const auto folder = browser_dir() / "history";
  struct Case {
    const char* what;
    std::function<void()> block;
  };
  const Case cases[] = {
      // A folder where the file goes: the write cannot replace it.
      {"a folder in the file's place", [&] { fs::create_directories(folder / "default.json" / "x"); }},
      // A plain file where the history folder goes: nothing can be written under it.
      {"a file in the folder's place", [&] { std::ofstream(folder) << "x"; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    c.block();
    auto tab = fmt::format("bt0000000000000{}", ++n);
    open_tab(app, tab, model::SessionSpec::profile("default"), "about:blank");
    auto& st = state(app);
    ::testing::internal::CaptureStderr();
    navigate(app, tab, fmt::format("https://a{}.example/", n), "A");
    bool done = pump_until([&] {
      auto lock = st.lock();
      return !st.inner().history_pending && st.jobs() == 0;
    }, 10s);
    auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    EXPECT_EQ(said, "");
    {
      auto lock = st.lock();
      EXPECT_TRUE(st.inner().history.dirty("default"));
    }
    // The quit's save fails the same way, as silently, and leaves the mark for the next one.
    ::testing::internal::CaptureStderr();
    save_all_blocking(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    {
      auto lock = st.lock();
      EXPECT_TRUE(st.inner().history.dirty("default"));
    }
    fs::remove_all(folder);
    save_all_blocking(app);
    EXPECT_EQ(history::Store::parse(slurp(folder / "default.json")).entries().size(), static_cast<std::size_t>(n));
    auto lock = st.lock();
    EXPECT_FALSE(st.inner().history.dirty("default"));
  }
}

TEST_F(BrowserHome, RecentLinksKeepTheHundredNewest) {
  for (int i = 1; i <= 101; ++i) record_link(app, fmt::format("https://x/{}", i), "builtin", "ui");
  record_link(app, "https://x/101", "system", "agent");
  auto links = recent_links(app);
  ASSERT_EQ(links.size(), 100u);
  EXPECT_EQ(links.front().url, "https://x/3");
  EXPECT_EQ(links.back().target, "system");
  EXPECT_GT(links.back().at, 0u);
}

TEST_F(BrowserHome, ALinkTheBackEndSendsToTheSystemBrowserIsNotARecentLink) {
  settings({{"links", {{"openIn", "system"}}}});
  // No system opener in this run: the opener's refusal is the answer.
  EXPECT_FALSE(open_link_detached(app, "https://sign.example/in", "forge").has_value());
  std::vector<std::string> opened;
  auto opener = shell::plugins::opener([&](std::string_view what) { opened.emplace_back(what); return true; }, nullptr);
  ASSERT_TRUE(opener->init(app).has_value());
  ASSERT_TRUE(open_link_detached(app, "https://user:secret@sign.example/in", "forge").has_value());
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(recent_links(app).empty());
  // The link router's own road still records what it opened there, without the password.
  ASSERT_TRUE(open_link(app, "https://user:secret@sign.example/in", "system", "ui", std::nullopt, std::nullopt));
  auto links = recent_links(app);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].url, "https://user@sign.example/in");
  EXPECT_EQ(links[0].target, "system");
  EXPECT_EQ(links[0].source, "ui");
}

TEST_F(BrowserHome, CancelMarksARunningRowAndTurnsAKeptStagedDownloadIntoADiscardedOne) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto& st = state(app);
  auto row = [](const char* id, const char* state) {
    downloads::DownloadItem r;
    r.id = id;
    r.tab = "bt00000000000001";
    r.url = std::string("https://a.example/") + id;
    r.name = id;
    r.state = state;
    return r;
  };
  {
    auto lock = st.lock();
    st.inner().downloads.push(row("kept", "downloading"));
    st.inner().downloads.push(row("done", "done"));
    st.inner().staged.records["kept"] =
        downloads::Staged{"bt00000000000001", "https://a.example/kept", "/nowhere/kept/f", true, false, false};
  }
  auto gone = download_cancel(app, "nothing");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "this download is gone");
  EXPECT_TRUE(download_cancel(app, "done").has_value());
  EXPECT_TRUE(download_cancel(app, "kept").has_value());
  auto lock = st.lock();
  EXPECT_EQ(st.inner().downloads.get("done")->state, "done");
  EXPECT_EQ(st.inner().downloads.get("kept")->state, "canceled");
  const auto& staged = st.inner().staged.records.at("kept");
  EXPECT_FALSE(staged.kept);  // its end deletes the file instead of moving it
  EXPECT_TRUE(staged.discarded);
}

// The keep decides under the lock and marks the row after it: a transfer that ended in between
// (its failure handled, the row failed) keeps its failed row; a row still waiting turns
// "downloading", and a second keep leaves it so.
TEST_F(BrowserHome, KeepMarksOnlyAWaitingRowDownloading) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto& st = state(app);
  auto staged = [](const char* id) {
    downloads::DownloadItem r;
    r.id = id;
    r.tab = "bt00000000000001";
    r.url = std::string("https://a.example/") + id;
    r.name = id;
    return r;
  };
  {
    auto lock = st.lock();
    auto waiting = staged("waiting");
    waiting.state = "confirm";
    auto ended = staged("ended");
    ended.state = "failed";
    st.inner().downloads.push(waiting);
    st.inner().downloads.push(ended);
    for (const char* id : {"waiting", "ended"})
      st.inner().staged.records[id] = downloads::Staged{"bt00000000000001", std::string("https://a.example/") + id,
                                                        std::string("/nowhere/") + id + "/f", false, false, false};
  }
  EXPECT_TRUE(download_keep(app, "ended").has_value());
  EXPECT_TRUE(download_keep(app, "waiting").has_value());
  EXPECT_TRUE(download_keep(app, "waiting").has_value());
  auto lock = st.lock();
  EXPECT_EQ(st.inner().downloads.get("ended")->state, "failed");
  EXPECT_EQ(st.inner().downloads.get("waiting")->state, "downloading");
}

TEST_F(BrowserHome, HistoryCommandsAnswerAndRemove) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  open_tab(app, "bt00000000000001", model::SessionSpec::profile("default"), "about:blank");
  navigate(app, "bt00000000000001", "https://a.example/", "A");
  navigate(app, "bt00000000000001", "https://www.b.example/", "B");
  auto rows = history_visits(app, std::nullopt, {});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((*rows)["profile"], "default");
  EXPECT_EQ((*rows)["visits"].size(), 2u);
  EXPECT_EQ(history_visits(app, "nope", {}).error(), "no browser profile nope — list them with browser.profiles");
  EXPECT_EQ(history_remove(app, std::nullopt, {}).error(), "say what to delete: urls, site, from / to, or all: true");
  history::Removal site;
  site.site = "b.example";
  auto removed = history_remove(app, std::nullopt, site);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->entries.size(), 1u);
  std::lock_guard lock(app.events_mutex);
  ASSERT_FALSE(app.events.empty());
  EXPECT_EQ(app.events.back().first, "browser:history");
  EXPECT_EQ(app.events.back().second, json({{"profile", "default"}}));
}

TEST_F(BrowserHome, AgentHistoryActionsReadTheirArguments) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  open_tab(app, "bt00000000000002", model::SessionSpec::profile("default"), "about:blank");
  for (int i = 0; i < 120; ++i) navigate(app, "bt00000000000002", fmt::format("https://p{}.example/", i), "P");
  auto rows = agent_history::visits(app, json::object());
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ((*rows)["visits"].size(), 50u);
  EXPECT_EQ((*rows)["more"], true);
  EXPECT_EQ((*agent_history::visits(app, json::parse(R"({"query":"p7","limit":3})")))["visits"].size(), 3u);
  EXPECT_EQ((*agent_history::visits(app, json::parse(R"({"limit":0})")))["visits"].size(), 1u);
  EXPECT_EQ((*agent_history::visits(app, json::parse(R"({"limit":5000,"profile":""})")))["more"], false);
  EXPECT_EQ(agent_history::visits(app, json::parse(R"({"profile":"nope"})")).error(),
            "no browser profile \xE2\x80\x9Cnope\xE2\x80\x9D — list them with browser.profiles");
  EXPECT_EQ(agent_history::visits(app, json::parse(R"({"limit":-1})")).error().rfind("limit: ", 0), 0u);
  auto removal = agent_history::removal_of(json::parse(R"({"url":"https://p1.example/","urls":["https://p2.example/"],"all":"yes"})"));
  ASSERT_TRUE(removal.has_value());
  EXPECT_EQ(removal->urls, (std::vector<std::string>{"https://p2.example/", "https://p1.example/"}));
  EXPECT_FALSE(removal->all);
  auto removed = agent_history::remove(app, json::parse(R"({"url":"https://p1.example/"})"));
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ((*removed)["removed"], 1);
  EXPECT_EQ((*removed)["entries"][0]["url"], "https://p1.example/");
  EXPECT_EQ(agent_history::remove(app, json::object()).error(), "say what to delete: urls, site, from / to, or all: true");
  std::vector<LinkRecord> links = {{"https://a/", "builtin", "page", 1}, {"https://b/", "system", "terminal", 2},
                                   {"https://c/", "builtin", "web app Mail", 3}, {"https://d/", "builtin", "user", 4}};
  auto seen = agent_history::links_for_agents(links);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].url, "https://b/");
}

// A page on 127.0.0.1 that sets a cookie.
class CookiePage {
 public:
  CookiePage() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        std::string body = "<title>cookie</title>set";
        auto answer = fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: kept=yes; Max-Age=86400; Path=/\r\n"
            "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
            body.size(), body);
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~CookiePage() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::vector<std::string> cookies_of(WebKitWebContext* ctx, const std::string& url) {
  struct Wait {
    bool done = false;
    std::vector<std::string> names;
  } wait;
  webkit_cookie_manager_get_cookies(
      webkit_web_context_get_cookie_manager(ctx), url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), res, nullptr);
        for (GList* l = list; l; l = l->next) w->names.push_back(soup_cookie_get_name(static_cast<SoupCookie*>(l->data)));
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        w->done = true;
      },
      &wait);
  pump_until([&] { return wait.done; });
  return wait.names;
}

TEST_F(BrowserHome, ClearingAProfileWithoutOpenTabsDeletesItsDataAndCookies) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  ASSERT_TRUE(ensure_loaded(app).has_value());
  CookiePage page;
  model::Container c;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    c = *model::container_for(model::SessionSpec::profile("default"), in.profiles, in.env(), in.window_runs, 0);
    in.profiles.stores.push_back(c.key);  // as the first tab of the profile lists it
    in.permissions.decided[model::Permissions::key(c.key, "https://a.example", "camera")] = true;
  }
  auto* ctx = webkit::context_for(c);
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(ctx)));
  webkit_web_view_load_uri(view, page.url().c_str());
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_title(view); }));
  ASSERT_TRUE(pump_until([&] { return cookies_of(ctx, page.url()) == std::vector<std::string>{"kept"}; }));
  ASSERT_TRUE(pump_until([&] { return fs::exists(c.dir / "cookies.sqlite"); }));
  g_object_unref(view);

  std::optional<Result<std::size_t>> answer;
  std::thread caller([&] { answer = clear_session(app, model::SessionSpec::profile("default")); });
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  caller.join();
  ASSERT_TRUE(answer->has_value()) << answer->error();
  EXPECT_EQ(**answer, 0u);
  EXPECT_FALSE(fs::exists(c.dir));
  {
    auto& st = state(app);
    auto lock = st.lock();
    EXPECT_EQ(st.inner().permissions.decide(c.key, "https://a.example", "camera"), model::PermissionDecision::Ask);
  }
  // A context made again for the profile starts without the cookie.
  auto* again = webkit::context_for(c);
  EXPECT_TRUE(cookies_of(again, page.url()).empty());
  webkit::drop_context(c.key);

  EXPECT_EQ(clear_session(app, model::SessionSpec::profile("nope")).error(), "no browser profile nope");
  EXPECT_EQ(*clear_session(app, model::SessionSpec::window("nowhere")), 0u);
}

}  // namespace
}  // namespace kivo::browser

namespace kivo::browser {
namespace {

TEST(TabRecords, LoadWaitsDownloadsAndSavedDescriptions) {
  Inner in;
  model::TabInfo info;
  info.id = "bt00000000000001";
  info.favicon = std::string(4096, 'f');
  auto rec = TabRec::make(info, "n", "profile:default", 5);
  EXPECT_EQ(rec.hidden_since, 5u);
  EXPECT_EQ(rec.meta(9).favicon->size(), 4096u);
  rec.info.favicon = std::string(4097, 'f');
  EXPECT_FALSE(rec.meta(9).favicon);
  EXPECT_EQ(rec.meta(9).saved_at, 9u);
  in.tabs.emplace(info.id, rec);
  EXPECT_TRUE(in.load_settled("bt00000000000009", 0));
  EXPECT_FALSE(in.load_settled(info.id, 0));
  in.tabs.at(info.id).ended_load = 1;
  EXPECT_TRUE(in.load_settled(info.id, 0));
  EXPECT_FALSE(in.load_settled(info.id, 1));
  in.tabs.at(info.id).info.dialog = page_dialog::PageDialog{.id = 1, .kind = page_dialog::DialogKind::Alert};
  EXPECT_TRUE(in.load_settled(info.id, 1));
  in.tabs.at(info.id).info.dialog =
      page_dialog::PageDialog{.id = 1, .kind = page_dialog::DialogKind::File, .popup = true};
  EXPECT_FALSE(in.load_settled(info.id, 1));
  // Behind the engine's own dialog nothing loads: the wait ends, though no dialog is recorded.
  in.tabs.at(info.id).info.dialog.reset();
  in.tabs.at(info.id).engine_dialog = TabRec::EngineDialog{"alert", "Hello"};
  EXPECT_TRUE(in.load_settled(info.id, 1));

  auto work = model::SessionSpec::profile("work");
  std::vector<TabRow> rows = {{work, "a", true}, {model::SessionSpec::clean(), "c", false}, {work, "b", false}};
  EXPECT_EQ(resume_tab(rows, "b", work), "b");
  EXPECT_EQ(resume_tab(rows, "a", work), "b");  // its own tab sleeps: another of the session
  EXPECT_FALSE(resume_tab(rows, "gone", model::SessionSpec::clean()));
  EXPECT_FALSE(resume_tab(rows, "gone", std::nullopt));
  EXPECT_FALSE(resume_tab(rows, "gone", model::SessionSpec::profile("other")));
}

TEST(TabRecords, TheAgentsTabTestFollowsPauseAnnounceAndOpener) {
  TabRec r;
  EXPECT_FALSE(r.agents_tab());
  r.info.opened_by = "agent";
  EXPECT_TRUE(r.agents_tab());
  r.user_load_at = 10;
  EXPECT_FALSE(r.agents_tab());
  r.info.agent.active = true;
  r.agent_used_at = 20;
  EXPECT_TRUE(r.agents_tab());
  r.info.agent.paused = true;
  EXPECT_FALSE(r.agents_tab());
}

}  // namespace
}  // namespace kivo::browser

namespace kivo::browser {
namespace {

class TabSaving : public BrowserHome {};

TEST_F(TabSaving, ATabWithoutALiveViewWritesNothingAndAHiddenOneIsSavedLater) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  ASSERT_TRUE(ensure_loaded(app).has_value());
  open_tab(app, "bt00000000000001", model::SessionSpec::profile("default"), "https://a.example/");
  open_tab(app, "bt00000000000002", model::SessionSpec::profile("default"), "https://b.example/");
  auto dir = browser_dir() / "tabstate";
  std::atomic<bool> done = false;
  std::thread t([&] {
    save_state_blocking(app, "bt00000000000001");
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  t.join();
  EXPECT_FALSE(fs::exists(dir / "bt00000000000001.json"));

  // A live view: the save writes the description, owner-only, with the view's address.
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  webkit_web_view_load_uri(view, "about:blank");
  webkit::register_view("bt00000000000001", view);
  webkit::register_view("bt00000000000002", view);
  save_soon(app, "bt00000000000001");
  save_soon(app, "bt00000000000002");
  {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().tabs.at("bt00000000000002").visible = true;  // shown again within the 5 s
  }
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return fs::exists(dir / "bt00000000000001.json"); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
  ASSERT_TRUE(pump_until([&] { return state(app).jobs() == 0; }));
  EXPECT_FALSE(fs::exists(dir / "bt00000000000002.json"));
  auto meta = tabstate::read_meta(dir, "bt00000000000001");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->url, "https://a.example/");
  EXPECT_EQ(mode_of(dir / "bt00000000000001.json"), 0600u);
  // The view is not asked for its session state: the save writes the description only.
  EXPECT_FALSE(fs::exists(dir / "bt00000000000001.state"));
  {
    auto& st = state(app);
    auto lock = st.lock();
    EXPECT_FALSE(st.inner().tabs.at("bt00000000000001").saved_state);
  }

  // A duplicate of a live tab with nothing kept: the view is not asked for its history, so
  // the copy starts without state, though the view has a page behind it.
  webkit_web_view_load_uri(view, "about:blank#second");
  ASSERT_TRUE(pump_until([&] { return webkit_web_view_can_go_back(view); }));
  std::optional<Result<Duplicate>> dup;
  std::thread d([&] { dup = duplicate_state(app, "bt00000000000001"); });
  ASSERT_TRUE(pump_until([&] { return dup.has_value(); }));
  d.join();
  ASSERT_TRUE(dup->has_value()) << dup->error();
  EXPECT_FALSE((*dup)->state);
  EXPECT_EQ((*dup)->meta.id, "bt00000000000001");
  EXPECT_EQ(duplicate_state(app, "bt0000000000000f").error(), "no tab bt0000000000000f — list them with browser.tabs");
  webkit::unregister_view("bt00000000000001");
  webkit::unregister_view("bt00000000000002");
  g_object_unref(view);

  // An awake tab without a live view, and an asleep one, hand over the state kept in their
  // entry, else the one saved on disk.
  std::ofstream(dir / "bt00000000000002.state", std::ios::binary) << "saved history";
  {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().tabs.at("bt00000000000001").saved_state = "kept history";
  }
  for (bool asleep : {false, true}) {
    {
      auto& st = state(app);
      auto lock = st.lock();
      for (auto id : {"bt00000000000001", "bt00000000000002"}) st.inner().tabs.at(id).info.asleep = asleep;
    }
    for (auto [id, want] : {std::pair{"bt00000000000001", "kept history"}, {"bt00000000000002", "saved history"}}) {
      std::optional<Result<Duplicate>> got;
      std::thread g([&, id = id] { got = duplicate_state(app, id); });
      ASSERT_TRUE(pump_until([&] { return got.has_value(); }));
      g.join();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->state, std::optional<std::string>(want)) << id << (asleep ? " asleep" : " awake");
    }
  }
}

}  // namespace
}  // namespace kivo::browser

namespace kivo::browser {
namespace {

TEST(TabRecords, WindowRowsAndPopupRows) {
  Inner in;
  for (auto [id, window] : {std::pair{"bt00000000000001", "main"}, {"bt00000000000002", "other"}}) {
    model::TabInfo info;
    info.id = id;
    info.window = window;
    in.tabs.emplace(id, TabRec::make(info, std::string("nonce-") + id, "", 1));
  }
  EXPECT_EQ(window_tabs(in, "main"), (std::vector<std::pair<std::string, std::string>>{{"bt00000000000001", "nonce-bt00000000000001"}}));
  EXPECT_TRUE(window_tabs(in, "empty").empty());
  std::vector<Popup> popups = {{"a", "p1", "https://x/", "X"}, {"b", "p2", "https://y/", "Y"}};
  // Rows keep their members in the order id, url, title.
  EXPECT_EQ(popup_rows(popups, "a", true).dump(), R"([{"id":"p1","url":"https://x/","title":"X"}])");
  EXPECT_EQ(popup_rows(popups, "c", true).dump(), "[]");
  auto hidden = popup_rows(popups, "a", false);
  EXPECT_EQ(hidden.dump(), std::string(R"([{"id":"p1","url":")") + kHiddenFromAgents + R"(","title":")" +
                               kHiddenFromAgents + R"("}])");
  EXPECT_EQ(hidden[0]["id"], "p1");
  EXPECT_EQ(hidden[0]["url"], kHiddenFromAgents);
  EXPECT_EQ(std::string(kHiddenFromAgents).size(), 68u);
}

TEST(DownloadRows, AGestureOrUserLoadOfTheLastTenSecondsMakesADownloadTheUsersOwn) {
  const std::uint64_t now = 5'000'000;
  EXPECT_TRUE(own_download(now, now));
  EXPECT_TRUE(own_download(now - 10'000, now));
  EXPECT_FALSE(own_download(now - 10'001, now));
  EXPECT_FALSE(own_download(now + 1, now));  // a clock set back
  EXPECT_FALSE(own_download(0, now));
}

TEST(DownloadRows, OnlyAFailedRowThatKeptItsPlaceCanBeResumed) {
  struct Case {
    const char* state;
    bool resumable;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"done", true, "download d1 is done: only a failed download can be resumed"},
      {"downloading", false, "download d1 is downloading: only a failed download can be resumed"},
      {"refused", false, "download d1 is refused: only a failed download can be resumed"},
      {"Failed", true, "download d1 is Failed: only a failed download can be resumed"},
      {"failed", false, "download d1 kept no place to go on from — download it again"},
      {"failed", true, std::nullopt},
  };
  for (const auto& c : cases) {
    downloads::DownloadItem row;
    row.id = "d1";
    row.state = c.state;
    row.resumable = c.resumable;
    EXPECT_EQ(resume_refusal(row), c.want) << c.state << c.resumable;
  }
}

TEST(DownloadRows, AFreeNameIsTheNameElseItsStemNumberedFromTwo) {
  testing::TempDir dir;
  const auto& d = dir.path();
  auto take = [&](const std::string& name) { std::ofstream(d / name) << "x"; };
  struct Case {
    const char* wanted;
    std::vector<std::string> taken;
    const char* want;
  };
  const Case cases[] = {
      {"free.pdf", {}, "free.pdf"},
      {"report.pdf", {"report.pdf"}, "report 2.pdf"},
      {"report.pdf", {"report 2.pdf"}, "report 3.pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
      {".bashrc", {".bashrc"}, ".bashrc 2"},
      {"notes.", {"notes."}, "notes 2."},
      {"README", {"README"}, "README 2"},
      // The stem is numbered as it stands, even when it ends in a number of its own.
      {"a 3.pdf", {"a 3.pdf"}, "a 3 2.pdf"},
  };
  for (const auto& c : cases) {
    for (const auto& t : c.taken) take(t);
    EXPECT_EQ(unique_path(d, c.wanted), d / c.want) << c.wanted;
  }
}

}  // namespace
}  // namespace kivo::browser
