// The "ws_" commands called from real pages in two windows: start-up, catalogue changes
// reaching the other window, concurrent edits, recovery of an unreadable catalogue, and the
// presence of a window that goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "ws_harness.hpp"
#include "../support/files.hpp"

namespace fs = std::filesystem;
using kivo::testing::ws::AppHarness;
using Json = nlohmann::json;

namespace {

class WsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.ok()) << h.error();
    fs::remove_all(h.store());
    // Each test starts with no documents, so what earlier tests in this process
    // deleted or showed does not carry over.
    auto& state = h.app().state<kivo::workspaces::WsState>();
    std::lock_guard lock(state.mutex);
    state.deleting.clear();
    state.presence.entries.clear();
    h.clear();
  }

  std::string read(const fs::path& p) { return kivo::testing::slurp(p); }

  // Calls and expects success; answers the value.
  Json ok(const std::string& label, const std::string& name, const Json& args) {
    Json r = h.call(label, name, args);
    EXPECT_TRUE(r.value("ok", false)) << name << ": " << r.dump();
    return r.value("value", Json());
  }
  std::string err(const std::string& label, const std::string& name, const Json& args) {
    Json r = h.call(label, name, args);
    EXPECT_FALSE(r.value("ok", true)) << name << ": " << r.dump();
    return r.value("error", "");
  }

  // Waits until `label` saw `n` "workspaces:changed" events; answers them.
  std::vector<Json> changed(const std::string& label, std::size_t n) {
    h.pump_until([&] { return h.events(label, "workspaces:changed").size() >= n; }, 10);
    return h.events(label, "workspaces:changed");
  }

  void init_two() {
    Json catalog = {{"items", {{"w-a", {{"name", "A"}}}, {"w-b", {{"name", "B"}}}}}};
    Json r = ok("main", "ws_init", {{"catalog", catalog}, {"session", Json::object()}});
    ASSERT_EQ(r["created"], true);
    // Both windows hear of the new catalogue; wait for both, so that neither event lands in
    // what a test collects after this.
    changed("main", 1);
    changed("w2", 1);
    h.clear();
  }

  AppHarness& h = AppHarness::get();
};

TEST_F(WsCommands, InitOnAnEmptyConfigurationCreatesTheCatalogue) {
  Json loaded = ok("w2", "ws_load", Json::object());
  EXPECT_EQ(loaded, Json({{"catalog", nullptr},
                          {"session", {{"v", 1}, {"windows", Json::object()}, {"arrangements", Json::object()}}}}));
  EXPECT_EQ(ok("main", "ws_catalog_load", Json::object()), Json());
  EXPECT_EQ(ok("main", "ws_legacy_session", Json::object()), Json());

  Json catalog = {{"items", {{"w-1a2b3c4d", {{"name", "Home"}, {"projects", {"/p"}}, {"webApps", Json::array()}}}}},
                  {"order", {"w-1a2b3c4d"}}};
  Json session = {{"windows", {{"main", {{"workspace", "w-1a2b3c4d"}}}}}};
  std::string made = h.call_text("main", "ws_init", {{"catalog", catalog}, {"session", session}});
  Json r = Json::parse(made, nullptr, false);
  // The members in their order: catalog, session, created, catalogUnreadable, keptAside.
  auto at = [&](const char* key) { return made.find("\"" + std::string(key) + "\":"); };
  EXPECT_EQ(at("catalog"), 1u) << made;
  EXPECT_LT(at("catalog"), at("session")) << made;
  EXPECT_TRUE(made.ends_with(R"(},"created":true,"catalogUnreadable":false,"keptAside":[]})")) << made;
  EXPECT_EQ(r["created"], true);
  EXPECT_EQ(r["catalogUnreadable"], false);
  EXPECT_EQ(r["keptAside"], Json::array());
  // The stored document: compact JSON with every object's keys in ascending byte order.
  EXPECT_EQ(read(h.store() + "/workspaces.json"),
            R"({"items":{"w-1a2b3c4d":{"name":"Home","projects":["/p"],"webApps":[]}},"order":["w-1a2b3c4d"],"v":1})");
  EXPECT_EQ(read(h.store() + "/workspace-session.json"),
            R"({"arrangements":{},"v":1,"windows":{"main":{"workspace":"w-1a2b3c4d"}}})");
  EXPECT_FALSE(fs::exists(h.config_store())) << "the workspace documents live in the data directory";
  for (const char* label : {"main", "w2"}) {
    auto events = changed(label, 1);
    ASSERT_EQ(events.size(), 1u) << label;
    EXPECT_EQ(events[0], Json({{"origin", "main"}, {"rev", 0}}));
  }
  // The second window to start finds the catalogue and changes nothing; the answers keep
  // their members in order.
  std::string text = h.call_text("w2", "ws_init", {{"catalog", 5}, {"session", 6}});
  EXPECT_EQ(text.substr(0, 12), R"({"catalog":{)") << text;
  EXPECT_NE(text.find(R"(},"session":{)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"(},"created":false})")) << text;
  Json again = ok("w2", "ws_init", {{"catalog", 5}, {"session", 6}});
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(again["catalog"], r["catalog"]);
  EXPECT_EQ(ok("w2", "ws_load", Json::object())["catalog"], r["catalog"]);
  h.pump_until([] { return false; }, 1);
  EXPECT_EQ(h.events("w2", "workspaces:changed").size(), 1u);
}

TEST_F(WsCommands, ACreateReachesTheOtherWindowWithOriginAndRev) {
  EXPECT_EQ(err("main", "ws_catalog_create", {{"entry", {{"id", "w-x"}, {"name", "X"}}}}),
            "workspaces are not initialized");
  init_two();
  Json created = ok("main", "ws_catalog_create", {{"entry", {{"id", "w-c"}, {"name", " C "}, {"color", "#A1b2C3"}}}});
  EXPECT_EQ(created["rev"], 1);
  EXPECT_EQ(created["order"], Json({"w-a", "w-b", "w-c"}));
  auto seen = changed("w2", 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], Json({{"origin", "main"}, {"rev", 1}}));
  EXPECT_EQ(ok("w2", "ws_catalog_load", Json::object()), created);
  // A change that changes nothing is answered but neither written nor announced.
  Json same = ok("w2", "ws_catalog_patch", {{"id", "w-c"}, {"patch", {{"name", "C"}}}});
  EXPECT_EQ(same, created);
  Json patched = ok("w2", "ws_catalog_patch", {{"id", "w-c"}, {"patch", {{"name", "See"}}}});
  EXPECT_EQ(patched["rev"], 2);
  seen = changed("main", 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], Json({{"origin", "w2"}, {"rev", 2}}));
  EXPECT_EQ(changed("w2", 2).size(), 2u);
  // Arguments are read by key before anything runs.
  EXPECT_EQ(err("main", "ws_show", Json::object()), "invalid args `id` for command `ws_show`: command ws_show missing required key id");
  Json unknown = h.call("main", "ws_Show", {{"id", "w-a"}});
  EXPECT_EQ(unknown["error"], "Command ws_Show not found");
}

TEST_F(WsCommands, ConcurrentMembershipChangesFromTwoWindowsEachRaiseRevOnce) {
  init_two();
  constexpr int kCalls = 100;
  for (int i = 0; i < kCalls; ++i) {
    std::string label = i % 2 ? "w2" : "main";
    Json args = {{"id", "w-a"}, {"op", {{"kind", "projects"}, {"op", "add"}, {"value", "/p/" + std::to_string(i)}}}};
    h.app().window(label)->eval("window.__call(" + Json("c" + std::to_string(i)).dump() +
                                ",'ws_catalog_member_op'," + args.dump() + ")");
  }
  std::set<std::uint64_t> revs;
  ASSERT_TRUE(h.pump_until([&] {
    revs.clear();
    for (auto& r : h.reports())
      if (r.value("call", "").starts_with("c") && r.value("ok", false)) revs.insert(r["value"]["rev"].get<std::uint64_t>());
    return revs.size() == kCalls;
  })) << "answers: " << revs.size();
  // Every call saw its own revision: 1 to 100, each once.
  EXPECT_EQ(*revs.begin(), 1u);
  EXPECT_EQ(*revs.rbegin(), static_cast<std::uint64_t>(kCalls));
  Json stored = kivo::testing::read_json(h.store() + "/workspaces.json");
  EXPECT_EQ(stored["rev"], kCalls);
  EXPECT_EQ(stored["items"]["w-a"]["projects"].size(), static_cast<std::size_t>(kCalls));
  for (const char* label : {"main", "w2"}) {
    auto events = changed(label, kCalls);
    std::set<std::uint64_t> seen;
    for (auto& e : events) seen.insert(e["rev"].get<std::uint64_t>());
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCalls)) << label;
  }
}

TEST_F(WsCommands, AnUnreadableCatalogueIsKeptAsideAtStartUp) {
  fs::create_directories(h.store());
  std::ofstream(h.store() + "/workspaces.json") << "{";
  std::ofstream(h.store() + "/workspace-session.json") << R"({"windows":{"main":{"workspace":"old"}}})";
  EXPECT_EQ(ok("main", "ws_load", Json::object())["catalog"], Json());
  EXPECT_EQ(err("main", "ws_catalog_last_used", {{"id", "w-a"}}), "workspaces are not initialized");
  EXPECT_EQ(read(h.store() + "/workspaces.json"), "{");

  testing::internal::CaptureStderr();
  Json r = ok("main", "ws_init", {{"catalog", {{"items", {{"w-a", {{"name", "A"}}}}}}}, {"session", Json::object()}});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r["created"], true);
  EXPECT_EQ(r["catalogUnreadable"], true);
  ASSERT_EQ(r["keptAside"].size(), 2u);
  std::string cat = r["keptAside"][0], ses = r["keptAside"][1];
  EXPECT_TRUE(cat.starts_with("workspaces.corrupt-")) << cat;
  EXPECT_TRUE(ses.starts_with("workspace-session.kept-")) << ses;
  EXPECT_EQ(read(h.store() + "/" + cat), "{");
  EXPECT_EQ(read(h.store() + "/" + ses), R"({"windows":{"main":{"workspace":"old"}}})");
  EXPECT_NE(log.find("kivo: workspaces kept as " + h.store() + "/" + cat + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("kivo: workspace-session kept as " + h.store() + "/" + ses + "\n"), std::string::npos) << log;
  EXPECT_EQ(ok("w2", "ws_catalog_load", Json::object())["items"].size(), 1u);
}

TEST_F(WsCommands, AWorkspaceShownElsewhereCannotBeDeletedUntilThatWindowIsGone) {
  init_two();
  EXPECT_EQ(ok("w2", "ws_show", {{"id", "w-b"}}), Json());
  changed("main", 1);
  EXPECT_EQ(changed("main", 1)[0], Json({{"origin", "w2"}, {"presence", true}}));
  EXPECT_EQ(err("main", "ws_show", {{"id", "w-zz"}}), "unknown workspace: w-zz");
  EXPECT_EQ(ok("main", "ws_show", {{"id", "w-a"}, {"satellite", nullptr}}), Json());
  EXPECT_EQ(ok("main", "ws_report", {{"mounted", {"w-a", "w-b", "no such id!"}}, {"activity", {{"w-b", {{"busy", 1}}}}}}),
            Json());
  Json presence = ok("w2", "ws_presence", Json::object());
  EXPECT_EQ(presence["main"], Json({{"activity", {{"w-b", {{"busy", 1}}}}}, {"mounted", {"w-a", "w-b"}},
                                    {"satellite", false}, {"shown", "w-a"}}));
  EXPECT_EQ(presence["w2"]["shown"], "w-b");

  // Having it mounted does not hold a delete back; showing it does.
  EXPECT_EQ(err("main", "ws_catalog_delete", {{"id", "w-b"}}), "workspace_shown_elsewhere: w-b is shown in window w2");
  EXPECT_TRUE(fs::exists(h.store() + "/workspaces.json"));
  EXPECT_EQ(ok("main", "ws_catalog_load", Json::object())["items"].size(), 2u);

  changed("main", 3);  // w2's show, main's show and main's report have all arrived
  h.clear();
  ASSERT_TRUE(h.destroy_window("w2"));
  auto gone = changed("main", 1);
  ASSERT_FALSE(gone.empty());
  EXPECT_EQ(gone[0], Json({{"origin", "w2"}, {"presence", true}}));
  EXPECT_FALSE(ok("main", "ws_presence", Json::object()).contains("w2"));
  Json after = ok("main", "ws_catalog_delete", {{"id", "w-b"}});
  EXPECT_FALSE(after["items"].contains("w-b"));
  EXPECT_EQ(after["order"], Json({"w-a"}));
  EXPECT_EQ(err("main", "ws_show", {{"id", "w-b"}}), "unknown workspace: w-b");
  EXPECT_EQ(err("main", "ws_catalog_delete", {{"id", "w-a"}}), "the last workspace cannot be deleted");
  ASSERT_TRUE(h.open_window("w2"));  // later tests in this process expect both windows
}

TEST_F(WsCommands, ADeleteWhoseSessionStepFailsStillTellsEveryWindow) {
  init_two();
  fs::remove(h.store() + "/workspace-session.json");
  fs::create_directories(h.store() + "/workspace-session.json");  // the session cannot be read
  std::string e = err("main", "ws_catalog_delete", {{"id", "w-b"}});
  EXPECT_TRUE(e.starts_with("cannot read workspace-session: ")) << e;
  auto seen = changed("w2", 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], Json({{"origin", "main"}, {"rev", 1}}));
  EXPECT_FALSE(ok("w2", "ws_catalog_load", Json::object())["items"].contains("w-b"));
  fs::remove_all(h.store() + "/workspace-session.json");
}

TEST_F(WsCommands, WindowSessionCommands) {
  init_two();
  EXPECT_EQ(ok("w2", "ws_window_put", {{"entry", {{"workspace", "w-b"}}}}), Json());
  EXPECT_EQ(err("w2", "ws_window_put", {{"entry", 5}}), "window entry must be an object");
  EXPECT_EQ(ok("w2", "ws_arrangement_put", {{"id", "w-b"}, {"entry", {{"stage", 1}}}}), Json());
  EXPECT_EQ(err("w2", "ws_arrangement_put", {{"id", "w-q"}, {"entry", Json::object()}}), "unknown workspace: w-q");
  EXPECT_EQ(ok("w2", "ws_window_close", Json::object()), Json());
  Json session = ok("main", "ws_load", Json::object())["session"];
  EXPECT_FALSE(session["windows"].contains("w2"));
  EXPECT_EQ(session["arrangements"]["w-b"], Json({{"main", {{"stage", 1}}}}));
  EXPECT_EQ(ok("main", "ws_session_prune", Json::object()), false);
  EXPECT_EQ(ok("main", "ws_catalog_backfill_web_apps", {{"installed", {"app1"}}})["items"]["w-a"]["webApps"],
            Json({"app1"}));
}

TEST_F(WsCommands, BrowserProfilesFollowTheShownWorkspace) {
  namespace ws = kivo::workspaces;
  init_two();
  EXPECT_EQ(ws::browser_profile_of_window(h.app(), "w2"), std::nullopt);  // shows nothing yet
  ok("main", "ws_catalog_patch", {{"id", "w-a"}, {"patch", {{"browserProfile", "work"}}}});
  ok("main", "ws_catalog_patch", {{"id", "w-b"}, {"patch", {{"browserProfile", "work"}}}});
  ok("w2", "ws_show", {{"id", "w-a"}});
  EXPECT_EQ(ws::browser_profile_of_window(h.app(), "w2"), "work");
  // Showing changes w2's presence; let that event arrive before counting the next ones.
  h.pump_until([&] {
    for (const auto& e : h.events("main", "workspaces:changed"))
      if (e.value("presence", false)) return true;
    return false;
  }, 10);
  h.clear();
  ws::forget_browser_profile(h.app(), "nobody");  // names no workspace: nothing written or sent
  ws::forget_browser_profile(h.app(), "work");
  EXPECT_EQ(ws::browser_profile_of_window(h.app(), "w2"), std::nullopt);
  auto seen = changed("main", 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], Json({{"origin", ""}, {"rev", 3}}));
  Json catalog = ok("main", "ws_catalog_load", Json::object());
  EXPECT_FALSE(catalog["items"]["w-a"].contains("browserProfile"));
  EXPECT_FALSE(catalog["items"]["w-b"].contains("browserProfile"));
}

}  // namespace

namespace {

// Collects one answer of a call handed to the group directly (not from a page).
struct Collect : kivo::shell::Responder {
  std::optional<std::pair<bool, Json>> got;
  void resolve(Json v) override { got = {true, std::move(v)}; }
  void resolve_bytes(kivo::shell::Bytes) override { got = {false, "bytes"}; }
  void reject(std::string m) override { got = {false, Json(m)}; }
};

}  // namespace

// Only the commands that read or write the documents hold a blocking worker; the report is
// a task, answered by its main-thread step.
TEST(WsCommandTable, EachCommandRunsWhereItsWorkBelongs) {
  using kivo::shell::Place;
  const std::map<std::string_view, Place> want = {
      {"ws_load", Place::Blocking},           {"ws_catalog_load", Place::Blocking},
      {"ws_legacy_session", Place::Blocking}, {"ws_init", Place::Blocking},
      {"ws_catalog_create", Place::Blocking}, {"ws_catalog_patch", Place::Blocking},
      {"ws_catalog_delete", Place::Blocking}, {"ws_catalog_member_op", Place::Blocking},
      {"ws_catalog_order", Place::Blocking},  {"ws_catalog_last_used", Place::Blocking},
      {"ws_catalog_backfill_web_apps", Place::Blocking},
      {"ws_arrangement_put", Place::Blocking}, {"ws_window_put", Place::Blocking},
      {"ws_window_close", Place::Blocking},   {"ws_session_prune", Place::Blocking},
      {"ws_show", Place::Blocking},           {"ws_report", Place::Task},
      {"ws_presence", Place::Inline},
  };
  const auto& table = kivo::workspaces::commands();
  ASSERT_EQ(table.size(), want.size());
  for (const auto& [name, place] : want) {
    auto it = table.find(name);
    ASSERT_NE(it, table.end()) << name;
    EXPECT_EQ(it->second.place, place) << name;
  }
}

// A report runs as a task (which must never wait: the tests abort on a wait there) and is
// answered from the main thread: from an open window it changes the entry and announces it,
// from a window that is gone it answers null and leaves no entry.
TEST_F(WsCommands, AReportIsAnsweredWithoutAWorkerWaitingOnTheMainThread) {
  init_two();
  struct Case {
    std::string window;
    bool entry;
  };
  for (const Case& c : {Case{"w2", true}, Case{"no-such-window", false}}) {
    h.clear();
    auto r = std::make_shared<Collect>();
    kivo::shell::Invocation inv;
    inv.name = "ws_report";
    inv.window = c.window;
    inv.app = &h.app();
    inv.responder = r;
    inv.args = {{"mounted", {"w-b"}}, {"activity", Json::object()}};
    ASSERT_TRUE(kivo::workspaces::handler(inv));
    ASSERT_TRUE(h.pump_until([&] { return r->got.has_value(); })) << c.window;
    EXPECT_EQ(*r->got, std::make_pair(true, Json())) << c.window;
    Json presence = ok("main", "ws_presence", Json::object());
    EXPECT_EQ(presence.contains(c.window), c.entry) << presence.dump();
    if (c.entry) {
      EXPECT_EQ(presence[c.window]["mounted"], Json({"w-b"}));
      auto seen = changed("main", 1);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen[0], Json({{"origin", c.window}, {"presence", true}}));
    }
  }
}
