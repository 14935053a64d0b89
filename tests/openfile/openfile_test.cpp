// Files outside the projects that a window may show: grants kept in "opened-files.json",
// the opened-file commands called from real pages through the real bridge, and the
// default-app status with its fixed refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/page_app.hpp"
#include "../support/temp_dir.hpp"
#include "base/dirs.hpp"
#include "commands/core_cmds.hpp"
#include "files/app_state.hpp"
#include "files/external/default_apps.hpp"
#include "files/external/openfile.hpp"
#include "files/secret_paths.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::openfile {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using Json = nlohmann::json;

class Harness : public testing::PageApp {
 public:
  static Harness& get() {
    static Harness* h = new Harness();
    return *h;
  }

 private:
  Harness() {
    static shell::Builder builder;
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<OpenFiles>());
    builder.command_handler(recording([](shell::Invocation& inv) {
      if (inv.name.starts_with("openfile_")) return handler(inv);
      return core_cmds::handler(inv);
    }));
    if (!build(builder, context(testing::report_page({})))) return;
    for (const char* label : {"main", "w2"})
      if (!open(small_window(label))) return;
    if (!pump_until([&] { return ready_total() >= 2; })) fail("the test pages did not load");
  }
};

void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OpenedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h().ok()) << h().error();
    home = fs::canonical(scratch.path()) / "home";
    fs::create_directories(home);
    env.set("HOME", home.string());
    env.set("XDG_DATA_HOME", (home / ".local" / "share").string());
    restart();
  }
  void TearDown() override {
    for (const char* label : {"main", "w2"})
      for (auto& r : h().app().state<AppState>().roots_held_by(label)) call("project_close", {{"root", r}}, label);
  }
  static Harness& h() { return Harness::get(); }
  // What a new run of the application starts with: nothing loaded yet.
  void restart() { h().app().manage(std::make_shared<OpenFiles>()); }
  Json call(const std::string& name, const Json& args, const std::string& label = "main") {
    return h().call(label, name, args);
  }
  std::string error_of(const Json& r) { return r.value("error", std::string("(no error: ") + r.dump() + ")"); }
  fs::path file() { return *grants_file(h().app()); }

  EnvGuard env;
  TempDir scratch;
  fs::path home;
};

TEST_F(OpenedFiles, GrantsKeepTheNewestTwoHundredWithoutRepeats) {
  auto& app = h().app();
  fs::path dir = home / "docs";
  std::vector<fs::path> files;
  for (int i = 0; i < 201; ++i) {
    files.push_back(dir / ("f" + std::to_string(i) + ".txt"));
    spit(files.back(), "x");
  }
  grant(app, files[0]);
  grant(app, files[1]);
  grant(app, files[0]);
  EXPECT_EQ(slurp(file()), Json({files[1].string(), files[0].string()}).dump());
  for (int i = 2; i < 201; ++i) grant(app, files[i]);
  Json written = Json::parse(slurp(file()));
  ASSERT_EQ(written.size(), 200u);
  EXPECT_EQ(written.front(), files[0].string());  // files[1] was the oldest
  EXPECT_EQ(written.back(), files[200].string());
  EXPECT_FALSE(granted(app, files[1]));
  EXPECT_TRUE(granted(app, files[0]));
  // A link is granted as its target; the link itself is not granted.
  fs::create_symlink(files[5], dir / "link.txt");
  grant(app, dir / "link.txt");
  EXPECT_TRUE(granted(app, files[5]));
  EXPECT_FALSE(granted(app, dir / "link.txt"));
  // A file that does not exist records nothing.
  grant(app, dir / "missing.txt");
  EXPECT_EQ(Json::parse(slurp(file())).back(), files[5].string());
}

TEST_F(OpenedFiles, GrantsFileIsReadOnceAndDamagedOnesCountAsEmpty) {
  auto& app = h().app();
  Json many = Json::array();
  for (int i = 0; i < 250; ++i) many.push_back("/p/" + std::to_string(i));
  spit(file(), many.dump(2));
  EXPECT_TRUE(granted(app, "/p/249"));
  EXPECT_TRUE(granted(app, "/p/50"));
  EXPECT_FALSE(granted(app, "/p/49"));

  fs::path kept = home / "kept.txt";
  spit(kept, "k");
  for (std::string damaged : {"", "{}", "[\"/a\"] trailing", "[1]", "\xEF\xBB\xBF[\"/a\"]"}) {
    restart();
    spit(file(), damaged);
    EXPECT_FALSE(granted(app, "/a")) << damaged;
    EXPECT_EQ(slurp(file()), damaged) << "left untouched until the next grant";
    grant(app, kept);
    EXPECT_EQ(slurp(file()), Json({kept.string()}).dump()) << damaged;
  }
  // White space around and between the entries is part of a good list.
  restart();
  spit(file(), " \n\t[ \"/a\" ,\r\n\"/b\" ]\n ");
  EXPECT_TRUE(granted(app, "/a"));
  EXPECT_TRUE(granted(app, "/b"));
}

TEST_F(OpenedFiles, GrantedPathsCompareComponentByComponent) {
  auto& app = h().app();
  spit(file(), Json({"/x/y/t.txt", "/w/dir/"}).dump());
  struct Case {
    std::string path;
    bool granted;
  } cases[] = {
      {"/x/y/t.txt", true},       {"/x/y/t.txt/", true},     {"/x//y///t.txt", true},
      {"/w/dir", true},           {"/w//dir//", true},       {"/x/Y/t.txt", false},
      {"/x/y/T.txt", false},      {"/x/z/../y/t.txt", false}, {"/x/y/./t.txt", false},
      {"/x/y", false},            {"/x/y/t.txt/more", false}, {"x/y/t.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(granted(app, c.path), c.granted) << c.path;
}

TEST_F(OpenedFiles, ConcurrentGrantsLeaveTheNewestListOnDisk) {
  auto& app = h().app();
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(home / "c" / ("f" + std::to_string(i)));
    spit(files.back(), "x");
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 40; i += 4) grant(app, files[i]);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Json::parse(slurp(file())).size(), 40u);
}

TEST(OpenFilesRoots, ContainingRoot) {
  struct Case {
    std::vector<std::string> roots;
    std::string path;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {{"/p", "/p/sub"}, "/p/sub/a.txt", std::make_pair("/p/sub", "a.txt")},
      {{"/p", "/p/sub"}, "/p/sub", std::make_pair("/p", "sub")},
      {{"/p", "/p/sub"}, "/p", std::nullopt},
      {{"/p/"}, "/p//x/y.md", std::make_pair("/p/", "x/y.md")},
      {{"/pa"}, "/pab/x", std::nullopt},
      {{"/q", "/q"}, "/q/z", std::make_pair("/q", "z")},
      {{"/p/sub/"}, "/p/sub/", std::nullopt},
      {{"/p//sub"}, "/p/sub/a//b/", std::make_pair("/p//sub", "a/b")},
      // ".." is a name like any other: it is neither collapsed in the path nor in the root.
      {{"/p"}, "/p/sub/../a.txt", std::make_pair("/p", "sub/../a.txt")},
      {{"/p/sub/.."}, "/p/a.txt", std::nullopt},
      {{"/p/sub"}, "/p/sub/../a.txt", std::make_pair("/p/sub", "../a.txt")},
      {{"/P"}, "/p/a.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(containing_root(c.roots, c.path), c.want) << c.path;
}

TEST_F(OpenedFiles, ResolveShowsProjectFilesAndGrantedOnesOnly) {
  fs::path project = home / "proj";
  spit(project / "notes" / "a.md", "# a");
  fs::path outside = home / "Downloads" / "report.txt";
  spit(outside, "r");
  ASSERT_TRUE(call("project_open", {{"path", project.string()}})["ok"]);

  Json inside = call("openfile_resolve", {{"path", (project / "notes" / "a.md").string()}});
  EXPECT_EQ(inside["value"], Json({{"root", project.string()}, {"path", "notes/a.md"}, {"loose", false}}));
  // The project is held by "main" only: for "w2" its file is an outside file, not granted.
  EXPECT_EQ(error_of(call("openfile_resolve", {{"path", (project / "notes" / "a.md").string()}}, "w2")),
            "kivo shows files you open with it from the file manager or download in kivo");
  EXPECT_EQ(error_of(call("openfile_resolve", {{"path", outside.string()}})),
            "kivo shows files you open with it from the file manager or download in kivo");
  EXPECT_EQ(error_of(call("openfile_resolve", {{"path", project.string()}})),
            "only files open in the viewer (open a folder as a project)");
  EXPECT_EQ(error_of(call("openfile_resolve", {{"path", (home / "nope").string()}})),
            "can't open " + (home / "nope").string() + ": No such file or directory");

  // An agent's request grants the file; the user's later resolve answers the same.
  Json agent = call("openfile_agent", {{"path", outside.string()}});
  Json want = {{"root", outside.parent_path().string()}, {"path", "report.txt"}, {"loose", true}};
  EXPECT_EQ(agent["value"], want);
  EXPECT_EQ(call("openfile_resolve", {{"path", outside.string()}})["value"], want);
  EXPECT_EQ(call("openfile_resolve", {{"path", outside.string()}}, "w2")["value"], want);
  // The grant survives a restart.
  restart();
  EXPECT_EQ(call("openfile_resolve", {{"path", outside.string()}})["value"], want);
  // The loose file can now be read through the file commands, with its folder as the root.
  auto loose = h().app().state<AppState>().loose_files();
  EXPECT_NE(std::find(loose.begin(), loose.end(), outside.string()), loose.end()) << Json(loose).dump();
}

TEST_F(OpenedFiles, AgentsAreRefusedHiddenFoldersAndFolders) {
  fs::path hidden = home / ".config" / "tool" / "settings.txt";
  spit(hidden, "s");
  EXPECT_EQ(error_of(call("openfile_agent", {{"path", hidden.string()}})),
            hidden.string() +
                " is in a hidden or system folder (keys, passwords and app data are not for agents); ask the user to "
                "open it themselves");
  EXPECT_FALSE(granted(h().app(), hidden));
  EXPECT_EQ(error_of(call("openfile_resolve", {{"path", hidden.string()}})),
            "kivo shows files you open with it from the file manager or download in kivo");
  EXPECT_EQ(error_of(call("openfile_agent", {{"path", hidden.parent_path().string()}})),
            "only files open in the viewer (open a folder as a project with project.open)");
  // A credential store answers its own refusal.
  fs::path key = home / ".ssh" / "id_ed25519";
  spit(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  std::string refused = error_of(call("openfile_agent", {{"path", key.string()}}));
  EXPECT_NE(refused.find("not for agents"), std::string::npos) << refused;
}

// An agent's request, step by step: the path as given names a missing file, a credential store
// in a hidden folder answers its own refusal before the hidden-folder one, kivo's own data
// folder is no refusal (its secret store still is), a file of a project the calling window holds is answered as the
// project's and not granted, and a link is granted as its target.
TEST_F(OpenedFiles, AgentOpenTakesItsStepsInOrder) {
  fs::path given = home / "Downloads" / ".." / "gone.txt";
  EXPECT_EQ(error_of(call("openfile_agent", {{"path", given.string()}})),
            "can't open " + given.string() + ": No such file or directory");

  fs::path key = home / ".ssh" / "id_ed25519";
  spit(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  auto secret = secret_paths::refusal(key, false, {});
  ASSERT_TRUE(secret);
  EXPECT_EQ(error_of(call("openfile_agent", {{"path", key.string()}})), *secret);
  EXPECT_FALSE(granted(h().app(), key));

  // kivo's own data folder: a log there is no hidden-folder refusal; its secret store and the
  // browser's sign-ins (each session's cookies and site data) answer the secret refusal.
  fs::path own = home / ".local" / "share" / "com.tarnwick.kivo" / "logs" / "kivo.log";
  spit(own, "n");
  EXPECT_EQ(call("openfile_agent", {{"path", own.string()}})["value"],
            Json({{"root", own.parent_path().string()}, {"path", "kivo.log"}, {"loose", true}}));
  fs::path data = home / ".local" / "share" / "com.tarnwick.kivo";
  for (const auto& [store, description] : std::vector<std::pair<fs::path, std::string>>{
           {data / "secrets.json", "kivo's secret store"},
           {data / "browser" / "containers" / "profile-1" / "cookies.sqlite", "kivo's web sign-ins (cookies and site data)"},
       }) {
    spit(store, "{}");
    EXPECT_EQ(error_of(call("openfile_agent", {{"path", store.string()}})),
              store.string() + ": " + description + std::string(secret_paths::kRefusalTail));
    EXPECT_FALSE(granted(h().app(), store));
  }
  auto hidden_text = [](const fs::path& p) {
    return p.string() +
           " is in a hidden or system folder (keys, passwords and app data are not for agents); ask the user to "
           "open it themselves";
  };
  for (const fs::path& refused :
       {home / "Library" / "Application Support" / "com.tarnwick.kivo" / "notes.txt",
        home / "Library" / "Preferences" / "x.txt", home / ".local" / "share" / "other" / "x.txt"}) {
    spit(refused, "p");
    EXPECT_EQ(error_of(call("openfile_agent", {{"path", refused.string()}})), hidden_text(refused));
    EXPECT_FALSE(granted(h().app(), refused));
  }

  fs::path project = home / "proj";
  spit(project / "a.md", "# a");
  ASSERT_TRUE(call("project_open", {{"path", project.string()}}, "w2")["ok"]);
  // Held by w2: the project's file there, ungranted; an outside file for main, granted.
  EXPECT_EQ(call("openfile_agent", {{"path", (project / "a.md").string()}}, "w2")["value"],
            Json({{"root", project.string()}, {"path", "a.md"}, {"loose", false}}));
  EXPECT_FALSE(granted(h().app(), project / "a.md"));
  EXPECT_EQ(call("openfile_agent", {{"path", (project / "a.md").string()}})["value"],
            Json({{"root", project.string()}, {"path", "a.md"}, {"loose", true}}));
  EXPECT_TRUE(granted(h().app(), project / "a.md"));

  fs::path target = home / "docs" / "real.txt";
  spit(target, "r");
  fs::create_directories(home / "links");
  fs::create_symlink(target, home / "links" / "alias.txt");
  EXPECT_EQ(call("openfile_agent", {{"path", (home / "links" / "alias.txt").string()}})["value"],
            Json({{"root", target.parent_path().string()}, {"path", "real.txt"}, {"loose", true}}));
  EXPECT_TRUE(granted(h().app(), target));
  EXPECT_EQ(Json::parse(slurp(file())).back(), target.string());
}

TEST_F(OpenedFiles, TakeAnswersNothingHere) {
  EXPECT_EQ(call("openfile_take", Json::object())["value"], Json::array());
  auto& st = state(h().app());
  {
    std::lock_guard lock(st.mutex);
    st.pending = {{"/x/a.txt", false}, {"/x/dir", true}};
    st.owner = "w2";
  }
  EXPECT_EQ(call("openfile_take", Json::object())["value"], Json::array()) << "w2 owns them and exists";
  EXPECT_EQ(call("openfile_take", Json::object(), "w2")["value"],
            Json::parse(R"([{"path":"/x/a.txt","dir":false},{"path":"/x/dir","dir":true}])"));
  EXPECT_EQ(call("openfile_take", Json::object(), "w2")["value"], Json::array());
}

// The take is answered inside the matcher, on the main thread a page's call arrives on:
// the answer is there when the matcher returns.
TEST_F(OpenedFiles, TakeIsAnsweredBeforeTheMatcherReturns) {
  struct Answer final : shell::Responder {
    std::shared_ptr<std::optional<Json>> out;
    explicit Answer(std::shared_ptr<std::optional<Json>> o) : out(std::move(o)) {}
    void resolve(Json value) override { *out = std::move(value); }
    void resolve_bytes(shell::Bytes) override { *out = Json("bytes"); }
    void reject(std::string message) override { *out = Json{{"error", message}}; }
  };
  {
    auto& st = state(h().app());
    std::lock_guard lock(st.mutex);
    st.pending = {{"/x/a.txt", false}};
  }
  for (Json expected : {Json::parse(R"([{"path":"/x/a.txt","dir":false}])"), Json::array()}) {
    auto out = std::make_shared<std::optional<Json>>();
    shell::Invocation c;
    c.name = "openfile_take";
    c.args = Json::object();
    c.window = "main";
    c.app = &h().app();
    c.responder = std::make_shared<Answer>(out);
    ASSERT_TRUE(shell::on_main_thread());
    ASSERT_TRUE(handler(c));
    ASSERT_TRUE(out->has_value()) << "not answered when the matcher returned";
    EXPECT_EQ(**out, expected);
  }
}

// The page reads these records as JSON text; their members arrive in the records' own order.
TEST_F(OpenedFiles, ThePageGetsEachRecordWithItsMembersInOrder) {
  {
    auto& st = state(h().app());
    std::lock_guard lock(st.mutex);
    st.pending = {{"/x/a.txt", false}, {"/x/dir", true}};
    st.owner = "w2";
  }
  EXPECT_EQ(h().call_text("w2", "openfile_take", Json::object()),
            R"([{"path":"/x/a.txt","dir":false},{"path":"/x/dir","dir":true}])");
  fs::path doc = home / "Downloads" / "zeta.md";
  spit(doc, "# z");
  grant(h().app(), doc);
  EXPECT_EQ(h().call_text("main", "openfile_resolve", {{"path", doc.string()}}),
            R"({"root":)" + Json(doc.parent_path().string()).dump() + R"(,"path":"zeta.md","loose":true})");
  auto keys = [](const nlohmann::ordered_json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
  };
  auto defaults = nlohmann::ordered_json::parse(h().call_text("main", "openfile_defaults", Json::object()));
  EXPECT_EQ(keys(defaults), (std::vector<std::string>{"supported", "reason", "categories"}));
  ASSERT_EQ(defaults["categories"].size(), 6u);
  for (const auto& c : defaults["categories"])
    EXPECT_EQ(keys(c), (std::vector<std::string>{"id", "label", "examples", "current", "isKivo"})) << c.dump();
}

TEST_F(OpenedFiles, SavedDocumentsAreWrittenAtomicallyAndFoldersRefused) {
  fs::path folder = home / "box";
  fs::create_directories(folder);
  auto refused = write_saved(folder, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), folder.string() + " is a folder");
  auto saved = write_saved(home / "new.md", "# new\n");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, home / "new.md");
  EXPECT_EQ(slurp(home / "new.md"), "# new\n");
}

TEST_F(OpenedFiles, DefaultAppsAnswerTheFixedStatusAndRefusals) {
  Json status = call("openfile_defaults", Json::object())["value"];
  EXPECT_EQ(status["supported"], false);
  EXPECT_EQ(status["reason"],
            "Choose kivo in your system's \u201cOpen with\u201d settings; making it the default from kivo is "
            "not available on Linux in this version of kivo.");
  std::vector<std::string> ids;
  for (const auto& c : status["categories"]) {
    ids.push_back(c["id"]);
    EXPECT_EQ(c["current"], nullptr);
    EXPECT_EQ(c["isKivo"], false);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"markdown", "text", "data", "tables", "logs", "models"}));
  EXPECT_EQ(status["categories"][1]["examples"], "\u002Etxt, shell, Python, JavaScript, Swift, C\u2026");
  EXPECT_EQ(error_of(call("openfile_set_default", {{"id", "Markdown"}})), "unknown category Markdown");
  EXPECT_EQ(error_of(call("openfile_set_default", {{"id", ""}})), "unknown category ");
  EXPECT_EQ(error_of(call("openfile_set_default", {{"id", "markdown"}})),
            "Making kivo the default app is not available on Linux in this version of kivo.");
}

TEST(DefaultAppCategories, EachKindNamesItsFileTypesAndIsFoundByItsExactId) {
  struct Case {
    const char* id;
    const char* first_type;
  } cases[] = {{"markdown", "text/markdown"}, {"text", "text/plain"},  {"data", "application/json"},
               {"tables", "text/csv"},        {"logs", "text/x-log"},   {"models", "model/stl"}};
  ASSERT_EQ(default_apps::table().size(), std::size(cases));
  for (const auto& c : cases) {
    const default_apps::Category* found = default_apps::category(c.id);
    ASSERT_NE(found, nullptr) << c.id;
    EXPECT_STREQ(found->id, c.id);
    EXPECT_GE(found->types.size(), 1u) << c.id;
    EXPECT_LE(found->types.size(), 7u) << c.id;
    EXPECT_STREQ(found->types.front(), c.first_type) << c.id;
  }
  for (const char* unknown : {"Markdown", "", "text ", "model"}) EXPECT_EQ(default_apps::category(unknown), nullptr) << unknown;
}

TEST(DefaultAppCategories, TheStatusIsWrittenWithItsMembersInOrder) {
  default_apps::DefaultApps status = default_apps::status();
  EXPECT_FALSE(status.supported);
  ASSERT_TRUE(status.reason);
  ASSERT_EQ(status.categories.size(), 6u);
  EXPECT_EQ(status.categories[5].label, "3D models and drawings");
  nlohmann::ordered_json written = status.to_json();
  std::vector<std::string> keys, row;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  for (auto it = written["categories"][0].begin(); it != written["categories"][0].end(); ++it) row.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "reason", "categories"}));
  EXPECT_EQ(row, (std::vector<std::string>{"id", "label", "examples", "current", "isKivo"}));
  EXPECT_EQ(written["categories"][0]["current"], nullptr);
}

TEST(OpenedFileCommands, QuickWorkRunsAsTasksAndTheSavePanelOnTheBlockingPool) {
  using shell::Place;
  const std::pair<const char*, Place> places[] = {
      {"openfile_take", Place::AtOnce},        {"openfile_resolve", Place::Task}, {"openfile_agent", Place::Task},
      {"openfile_save_as", Place::Blocking},   {"openfile_defaults", Place::Task}, {"openfile_set_default", Place::Task},
  };
  ASSERT_EQ(commands().size(), std::size(places));
  for (const auto& [name, place] : places) {
    auto it = commands().find(name);
    ASSERT_NE(it, commands().end()) << name;
    EXPECT_EQ(it->second.place, place) << name;
  }
}

}  // namespace
}  // namespace kivo::openfile
