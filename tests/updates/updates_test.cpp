// The updater against a release host on loopback: status and preferences, checks and the
// release policy, signed downloads, installs into a private folder, the command group and
// the scheduler's timing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <thread>

#include <asio/io_context.hpp>

#include "base/dirs.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"
#include "platform/shell/shell.hpp"
#include "release_server.hpp"
#include "settings/settings.hpp"
#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "updates/minisign.hpp"
#include "updates/updates.hpp"
#include "../support/files.hpp"
#include "../support/process.hpp"
#include "platform/base64.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;
using kivo::testing::slurp;
using Json = nlohmann::json;
using namespace kivo::updates;

// Takes the length from the view, so package contents with zero bytes survive whole.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// An application with no windows that records what it emits.
class UpdApp : public WindowlessApp {
 public:
  // The phase of each state event in the order sent, repeats included, so that a test can compare
  // the whole course of a check with one list.
  std::vector<Json> phases() {
    std::lock_guard lock(events_mutex);
    std::vector<Json> out;
    for (auto& [e, p] : events)
      if (e == kStateEvent) out.push_back(p["phase"]);
    return out;
  }
  std::size_t event_count() {
    std::lock_guard lock(events_mutex);
    return events.size();
  }
  // The payload of the newest event whatever its name, or a null value when nothing was sent yet.
  Json last() {
    std::lock_guard lock(events_mutex);
    return events.empty() ? Json() : events.back().second;
  }
};

// The world of one test: a private folder, a release host, a key pair and an application. Nothing
// is installed until start() or install_with() is called, so a test can write settings and publish
// releases first. Members are destroyed in reverse order, so the folder, declared first, goes
// last, after the state and the host.
struct Fixture : ::testing::Test {
  TempDir dir;
  ReleaseServer server;
  minisign::KeyPair keys = minisign::generate();
  UpdApp app;
  std::shared_ptr<UpdatesState> st;
  // Counted by the relaunch hook from overrides(), which stands in for starting the program again.
  int relaunches = 0;
  // What the busy hook answers. It is read at each call, so a test may change it after the start.
  std::vector<std::string> busy;
  // Only a path: neither the file nor its folder exists until a test creates them, and tests rely
  // on that to see that nothing was installed. It is built from `dir`, which must therefore be
  // declared before it.
  fs::path exe = dir / "bin" / "kivo-desktop";

  // Settings that keep an installed updater inside this fixture: its own host, key and folders,
  // with hooks instead of a real relaunch or a look at terminals. Tests change single members
  // before handing it to install_with(). The hooks capture the fixture, so they also count for a
  // second application a test creates.
  Overrides overrides(InstallKind kind = InstallKind::Executable) {
    Overrides o;
    o.platform.endpoint = server.endpoint();
    o.platform.pubkey = keys.public_text;
    o.platform.version = "1.0.0";
    o.platform.kind = kind;
    o.platform.executable = exe;
    // The test host speaks plain HTTP.
    o.platform.allow_http = true;
    o.platform.timeout = std::chrono::seconds(5);
    o.data_dir = dir / "data";
    o.config_dir = dir / "config";
    o.relaunch = [this](shell::App&) { ++relaunches; };
    o.busy_programs = [this](shell::App&) { return busy; };
    return o;
  }
  void start(InstallKind kind = InstallKind::Executable) { st = install_with(app, overrides(kind)); }

  // Replaces the whole settings file; nothing of an earlier document is merged. The stream is a
  // temporary, so the file is closed and complete when this returns.
  void settings(Json doc) {
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "settings.json") << doc.dump();
  }

  // Publishes `version` with a package signed for `signed_version`.
  void publish(const std::string& version, const std::string& package, Json extra = Json::object(),
               std::optional<std::string> signed_version = std::nullopt, bool tamper = false) {
    // The signature is made over `package`, while the host serves `served`. With `tamper` the two
    // differ by one byte, so the signature itself is sound but belongs to other bytes. The version
    // goes into the trusted comment, which is how a package signed for one version can be offered
    // as another.
    auto sig = minisign::sign(keys, bytes_of(package),
                              "timestamp:1700000000 file:kivo.deb version:" + signed_version.value_or(version));
    std::string served = tamper ? package + "x" : package;
    Json rel = {{"version", version},
                {"notes", "Fixes things"},
                {"pub_date", "2024-03-05T07:08:09.120Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", server.base() + "/pkg/" + version}, {"signature", base64::encode(bytes_of(sig))}}}}}};
    // Top-level members of `extra` replace those above or are added: {"notes", null} removes the
    // text, {"required", true} adds a flag.
    rel.update(extra);
    // Publishing again replaces the description, since the prefix is the same, while package
    // routes of earlier versions stay. After 1.0.1 and then 1.0.2 the endpoint names only 1.0.2.
    server.route("/kivo/update/", Reply{200, "OK", rel.dump()});
    server.route("/pkg/" + version, Reply{200, "OK", served, true, "application/octet-stream"});
  }
  // Status 204 has no body, so no length is sent either. Package routes are left in place.
  void no_release() { server.route("/kivo/update/", Reply{204, "No Content", "", false}); }

  // Needs an installed state, since the result is taken without a look at its failure.
  Json status() { return *status_json(app); }

  // Whether a wake-up of the scheduler is waiting (it is used up), asked as the scheduler asks.
  bool woken() {
    asio::io_context io;
    bool out = false;
    // The deadline is already reached, so the wait ends at once: true when a wake-up was stored,
    // false otherwise. The task runs on a private io_context, and run() returns when it has
    // finished, which makes the reference captures valid throughout.
    runtime::spawn_task(io, [&]() -> runtime::Task<> { out = co_await st->wait_until(std::chrono::steady_clock::now()); });
    io.run();
    return out;
  }

  // Runs a command's body directly on the calling thread and returns its answer, with no responder
  // and no choice of thread. Tests of the routing itself go through handler() instead.
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = &app;
    inv.window = "main";
    return call_body(inv);
  }
};

// ---------------------------------------------------------------------------------------
// Status, preferences and memo.

TEST_F(Fixture, StatusBeforeAnyCheckHasItsKeysInOrder) {
  start();
  auto s = status_json(app);
  ASSERT_TRUE(s);
  // nlohmann::json sorts the keys of an object, so the order can't be seen in `s`; it is read from
  // the status's own ordered form.
  auto ordered = st->inner.status.to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "active", "inactiveReason", "channel", "autoDownload", "phase",
                                            "available", "progress", "lastCheck", "error", "whenIdle", "whatsNew",
                                            "installedNotes", "needsMove"}));
  EXPECT_EQ((*s)["phase"], "idle");
  EXPECT_TRUE((*s)["lastCheck"].is_null());
  EXPECT_TRUE((*s)["available"].is_null());
  EXPECT_EQ((*s)["version"], "1.0.0");
  EXPECT_EQ((*s)["active"], true);
  EXPECT_TRUE((*s)["inactiveReason"].is_null());
}

TEST_F(Fixture, NotInstalledIsInactiveAndChecksDoNothing) {
  // A newer signed release is on offer, so the silence below comes from the install kind and not
  // from a lack of updates.
  publish("1.0.1", "PKG");
  start(InstallKind::None);
  EXPECT_EQ(status()["active"], false);
  EXPECT_EQ(status()["inactiveReason"], kNotInstalled);
  // Taken after the start, so that only events of the check would change it.
  auto before = app.event_count();
  auto answer = call("updates_check");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["phase"], "idle");
  EXPECT_EQ(app.event_count(), before);
  // Not even the endpoint was asked.
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(Fixture, PreferencesReadFromSettings) {
  // The defaults are automatic download on and beta off, and a value of the wrong type or spelling
  // falls back to them. "no" is no boolean, "Beta" and "beta " are not exactly "beta", and an
  // "updates" that is a string carries no preferences at all. Only the third case changes both
  // answers.
  struct Case {
    Json doc;
    bool auto_download, beta;
  } cases[] = {
      {Json::object(), true, false},
      {{{"updates", {{"autoDownload", "no"}, {"channel", "Beta"}}}}, true, false},
      {{{"updates", {{"autoDownload", false}, {"channel", "beta"}}}}, false, true},
      {{{"updates", "beta"}}, true, false},
      {{{"updates", {{"autoDownload", nullptr}, {"channel", "beta "}}}}, true, false},
  };
  start();
  for (const auto& c : cases) {
    // Written after the start: the preferences are read from the file at each call, so no restart
    // is needed between cases.
    settings(c.doc);
    auto [a, b] = read_prefs(app);
    EXPECT_EQ(a, c.auto_download) << c.doc;
    EXPECT_EQ(b, c.beta) << c.doc;
  }
  // A file that can't be parsed counts as one without preferences.
  std::ofstream(dir / "config" / "settings.json") << "{ not json";
  EXPECT_EQ(read_prefs(app), std::make_pair(true, false));
}

TEST(MemoRules, Table) {
  // A fixed id in place of a random one, so that the expected memos can be written out.
  auto fresh = [] { return std::string("11111111-2222-4333-8444-555555555555"); };
  Notes n113{"1.1.3", "Better"};
  // Each case is a memo as loaded and as it must be once version 1.1.3 has started, with `changed`
  // telling whether it needs saving. The members are the install id, the last version run, the
  // notes of an installed update, the notes to show and the refused move. An id of 16 lower-case
  // hex digits is kept, while upper case or 15 digits gets a new one. Installed notes become notes
  // to show only when an earlier version ran before.
  struct Case {
    const char* name;
    Memo in;
    bool changed;
    Memo out;
  } cases[] = {
      {"first start", Memo{}, true, Memo{fresh(), "1.1.3", {}, {}, false}},
      {"same version", Memo{"abcdef0123456789", "1.1.3", {}, Notes{"1.1.0", "x"}, false}, false,
       Memo{"abcdef0123456789", "1.1.3", {}, Notes{"1.1.0", "x"}, false}},
      {"upper-case id", Memo{"ABCDEF0123456789", "1.1.3", {}, {}, false}, true, Memo{fresh(), "1.1.3", {}, {}, false}},
      {"short id", Memo{"abcdef012345678", "1.1.3", {}, {}, false}, true, Memo{fresh(), "1.1.3", {}, {}, false}},
      {"after an update", Memo{"abcdef0123456789", "1.1.2", n113, {}, false}, true,
       Memo{"abcdef0123456789", "1.1.3", n113, n113, false}},
      {"notes without a previous run", Memo{"abcdef0123456789", {}, n113, {}, false}, true,
       Memo{"abcdef0123456789", "1.1.3", n113, {}, false}},
      {"stale what's new", Memo{"abcdef0123456789", "1.1.2", {}, Notes{"1.1.2", "old"}, false}, true,
       Memo{"abcdef0123456789", "1.1.3", {}, {}, false}},
  };
  for (auto& c : cases) {
    // A copy, since the rules change the memo in place.
    Memo m = c.in;
    EXPECT_EQ(apply_memo_rules(m, "1.1.3", fresh), c.changed) << c.name;
    EXPECT_EQ(m, c.out) << c.name;
  }
  // The real generator makes a random UUID in text form: 36 characters with the version digit 4 at
  // index 14 and the variant digit, one of 8, 9, a or b, at index 19. In the fixed id above these
  // are the first digits of "4333" and "8444".
  auto id = new_install_id();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

TEST(MemoRules, ShapeChecks) {
  // Anything but an object gives an empty memo.
  EXPECT_EQ(Memo::from_json(Json::array()), Memo{});
  // Notes without their text spoil the whole memo: the good install id is dropped with them rather
  // than kept alone.
  EXPECT_EQ(Memo::from_json(Json{{"installId", "abcdef0123456789"}, {"whatsNew", {{"version", "1"}}}}), Memo{});
  // An unknown member does no harm, and a missing moveDeclined counts as false.
  auto m = Memo::from_json(Json{{"installId", "abcdef0123456789"}, {"other", 1}});
  EXPECT_EQ(m.install_id, "abcdef0123456789");
  EXPECT_FALSE(m.move_declined);
  // Through text and back, as the store does it. The id "a" survives because from_json checks only
  // the shape; the rules for ids belong to apply_memo_rules.
  auto round = Memo::from_json(Json::parse(Memo{"a", "1.0.0", Notes{"1", "n"}, {}, true}.to_json().dump()));
  EXPECT_EQ(round, (Memo{"a", "1.0.0", Notes{"1", "n"}, {}, true}));
}

TEST_F(Fixture, FirstStartSavesAMemoAndCarriesNotesAfterAnUpdate) {
  start();
  auto saved = settings::kv_load(dir / "data", kMemoKey);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["lastRunVersion"], "1.0.0");
  EXPECT_EQ((*saved)["installId"].get<std::string>().size(), 36u);
  // The next version starts with the notes recorded before its install.
  auto memo = Memo::from_json(*saved);
  // Stands for what an install of 1.0.1 leaves behind just before the program is started again.
  memo.installed_notes = Notes{"1.0.1", "New things"};
  ASSERT_TRUE(settings::kv_save(dir / "data", kMemoKey, Json::parse(memo.to_json().dump())));
  // A second application over the same data folder plays the restarted program. The saved memo
  // says 1.0.0 ran last and this one is 1.0.1, so the recorded notes become the ones to show.
  UpdApp next;
  auto o = overrides();
  o.platform.version = "1.0.1";
  install_with(next, o);
  Json s = *status_json(next);
  EXPECT_EQ(s["whatsNew"], (Json{{"version", "1.0.1"}, {"notes", "New things"}}));
  EXPECT_EQ(s["installedNotes"], (Json{{"version", "1.0.1"}, {"notes", "New things"}}));
}

// Start-up in its order: the memo with its rules before the install kind is asked, and the
// state registered after that, already carrying the preferences.
TEST_F(Fixture, StartUpAsksTheKindAfterTheMemoAndRegistersAfterward) {
  // Values that differ from both defaults, so the status below can only have them from this file.
  settings(Json{{"updates", {{"channel", "beta"}, {"autoDownload", false}}}});
  auto o = overrides();
  int asked = 0;
  // Called during the start in the place where the install kind is looked up. The checks inside it
  // see the state of things at that moment, which could not be told apart once install_with() has
  // returned.
  o.ask_kind = [&](Platform& p) {
    ++asked;
    auto memo = settings::kv_load(dir / "data", kMemoKey);
    EXPECT_TRUE(memo && memo->is_object() && (*memo)["lastRunVersion"] == "1.0.0") << "the memo is settled first";
    EXPECT_EQ(app.try_state<UpdatesState>(), nullptr) << "the state is registered after the kind is known";
    // Overrides() asked for Executable; the inactive status below shows that the answer given here
    // counts.
    p.kind = InstallKind::None;
  };
  st = install_with(app, o);
  // The kind is looked up once per start.
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(app.try_state<UpdatesState>(), st);
  Json s = *status_json(app);
  EXPECT_EQ(s["active"], false);
  EXPECT_EQ(s["channel"], "beta");
  EXPECT_EQ(s["autoDownload"], false);
}

// The memo file is written with its members in a fixed order, absent values as null.
TEST_F(Fixture, TheMemoFileKeepsItsMembersInOrder) {
  start();
  fs::path file = dir / "data" / "store" / "updates.json";
  // Parsed as ordered_json, because the plain type would sort the keys and hide the order in the
  // file.
  auto memo = nlohmann::ordered_json::parse(slurp(file));
  std::vector<std::string> keys;
  for (const auto& [k, v] : memo.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"installId", "lastRunVersion", "installedNotes", "whatsNew", "moveDeclined"}));
  // Compared as text, so added spaces or a final line break would fail too. Only the install id is
  // random and is taken from the file itself.
  EXPECT_EQ(slurp(file), R"({"installId":)" + memo["installId"].dump() +
                             R"(,"lastRunVersion":"1.0.0","installedNotes":null,"whatsNew":null,"moveDeclined":false})");
  // Notes are written version first, then the text.
  Memo next = Memo::from_json(Json(memo));
  next.installed_notes = Notes{"1.0.1", "New things"};
  // Goes through the updater's own save, whose member order is under test, and not through kv_save
  // with a sorted document.
  save_memo(app, next);
  EXPECT_NE(slurp(file).find(R"("installedNotes":{"version":"1.0.1","notes":"New things"},"whatsNew":null)"),
            std::string::npos)
      << slurp(file);
}

// A memo the store cannot write is reported on one line in the updater's own form; the
// memo in memory stays, and the next save that works writes it whole.
TEST_F(Fixture, AMemoTheStoreRefusesIsReportedAsTheUpdatersLine) {
  start();
  fs::path file = dir / "data" / "store" / "updates.json";
  fs::remove(file);
  fs::create_directory(file);  // a folder in the file's place: the rename over it fails
  // An id of one letter is enough here, since saving does not apply the rules for ids.
  Memo memo = Memo::from_json(Json{{"installId", "x"}, {"lastRunVersion", "1.0.0"}});
  ::testing::internal::CaptureStderr();
  save_memo(app, memo);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Exactly one line: the prefix at its start, one line break, and that at its end.
  EXPECT_TRUE(err.starts_with("updates: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  // With the folder gone the same memo is saved again, which shows that the failed attempt left it
  // whole.
  fs::remove(file);
  save_memo(app, memo);
  EXPECT_EQ(Json::parse(slurp(file))["installId"], "x");
}

// The product's own start stores a changed memo in the start's order: it is on disk when
// the start returns, before the install kind is asked and the state registered.
TEST(UpdatesStart, TheStartStoresAChangedMemoBeforeItReturns) {
  // This test calls install() and not install_with(), so there are no overrides to point it at
  // private folders. The home and XDG variables do that instead, and without them the run would
  // touch the user's real data.
  EnvGuard env;
  TempDir tmp;
  env.set("HOME", (tmp / "home").string());
  env.set("XDG_DATA_HOME", (tmp / "data").string());
  env.set("XDG_CONFIG_HOME", (tmp / "config").string());
  // An inherited AppImage environment would otherwise have a say in the install kind.
  for (const char* v : {"APPIMAGE", "APPDIR"}) env.unset(v);
  UpdApp app;
  int asked = 0;
  // Plays the application's quit question: it is given what to do after the quit and does it at
  // once. `asked` shows that the start itself does not call it; the one call comes from the
  // request further down.
  install(app, [&](shell::App& a, std::function<void()> after) {
    EXPECT_EQ(&a, &app);
    ++asked;
    after();
    return true;
  });
  auto data = kivo::data_dir(app);
  ASSERT_TRUE(data) << data.error();
  auto memo = settings::kv_load(*data, kMemoKey);
  ASSERT_TRUE(memo && memo->is_object()) << "stored before the start returned";
  // The version is the one built into the program, so it is compared with the status rather than
  // with a fixed text.
  EXPECT_EQ((*memo)["lastRunVersion"], (*status_json(app))["version"]);
  EXPECT_EQ((*memo)["installId"].get<std::string>().size(), 36u);
  // The quit request a relaunch goes through comes with the registered state.
  auto st = app.try_state<UpdatesState>();
  ASSERT_TRUE(st && st->quit_request);
  bool ran = false;
  // The request passes on both the answer and the action: true comes back from the callback, and
  // `ran` shows that the action got through to it.
  EXPECT_TRUE(st->quit_request([&] { ran = true; }));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------------------------------
// Signatures.

TEST(Minisign, VerifiesAndRefuses) {
  auto keys = minisign::generate();
  auto other = minisign::generate();
  auto data = bytes_of("package bytes");
  auto sig = minisign::sign(keys, data, "timestamp:1 version:2.0.0");
  auto pub = minisign::parse_public_key(keys.public_text);
  ASSERT_TRUE(pub);
  auto ok = minisign::verify(*pub, sig, data);
  ASSERT_TRUE(ok) << ok.error();
  // The version is read from the trusted comment, which verify() hands out only after the
  // signatures held.
  EXPECT_EQ(minisign::signed_version(ok->trusted_comment), "2.0.0");
  // The Base64 forms the configuration and release files use.
  EXPECT_TRUE(minisign::parse_public_key(base64::encode(bytes_of(keys.public_text))));
  EXPECT_TRUE(minisign::verify(*pub, base64::encode(bytes_of(sig)), data));

  // One byte differs and the length is the same.
  EXPECT_FALSE(minisign::verify(*pub, sig, bytes_of("package bytez")));
  // A valid key that did not make this signature.
  auto other_pub = minisign::parse_public_key(other.public_text);
  EXPECT_FALSE(minisign::verify(*other_pub, sig, data));
  // A changed trusted comment breaks the global signature.
  std::string forged = sig;
  // The old text is 13 characters long and so is the new one, so only the version changes. The
  // package's own signature still fits; the second one, over the comment, is what stops a changed
  // version.
  forged.replace(forged.find("version:2.0.0"), 13, "version:9.9.9");
  EXPECT_FALSE(minisign::verify(*pub, forged, data));
  EXPECT_FALSE(minisign::verify(*pub, "garbage", data));
  // Has the two-line form of a key, but far too few Base64 characters for one.
  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nAAAA\n"));
}

TEST(Minisign, ConfiguredKeyIsAPublicKey) {
  // The key built into the application must parse (its secret half is kept elsewhere).
  auto cfg = minisign::parse_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0FBOTAxRkQ2QzU1NzdFRgpSV1R2ZDFWcy9RR3BlbnU5Mm9UMFRYbGUxczZnL3ErOURUUis5MlBQV09aY21lb3dsQXAvNUpQbQo=");
  EXPECT_TRUE(cfg);
}

TEST(Versions, NewerAndDates) {
  // The first argument is the release on offer, the second the running version. A pre-release
  // ranks below its release, and numeric parts compare as numbers, so beta.10 is above beta.2
  // although its text sorts lower. A leading "v" is accepted, and an unreadable offer is never
  // newer.
  EXPECT_TRUE(newer("1.0.1", "1.0.0"));
  EXPECT_FALSE(newer("1.0.0", "1.0.0"));
  EXPECT_FALSE(newer("0.9.9", "1.0.0"));
  EXPECT_TRUE(newer("1.0.0", "1.0.0-beta.2"));
  EXPECT_TRUE(newer("1.0.0-beta.10", "1.0.0-beta.2"));
  EXPECT_TRUE(newer("v2.0.0", "1.9.9"));
  EXPECT_FALSE(newer("not a version", "1.0.0"));
  // The hour loses its leading zero, the fraction its trailing ones (.120 becomes .12), and the
  // offset gains seconds.
  EXPECT_EQ(status_date("2024-03-05T07:08:09.120Z"), "2024-03-05 7:08:09.12 +00:00:00");
  // No fraction is written as .0, and the time stays in its own offset: 17:08 at +02:00 is not
  // turned into 15:08.
  EXPECT_EQ(status_date("2024-03-05T17:08:09+02:00"), "2024-03-05 17:08:09.0 +02:00:00");
  EXPECT_EQ(status_date("yesterday"), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Check, policy and download.

TEST_F(Fixture, CheckFindsAnUpdateSendsItsHeadersAndDownloadsIt) {
  // Sets the channel alone; automatic download stays at its default, on, which is why the check
  // goes on to "ready".
  settings({{"updates", {{"channel", "beta"}}}});
  publish("1.0.1", "NEW PACKAGE");
  start();
  // Answers only after the download is finished, so the later assertions need no waiting.
  auto answer = call("updates_check");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["phase"], "ready");
  EXPECT_EQ((*answer)["channel"], "beta");
  // The date is the published one in the status's own form, and "required" is false because the
  // release does not mention it.
  EXPECT_EQ((*answer)["available"], (Json{{"version", "1.0.1"},
                                           {"notes", "Fixes things"},
                                           {"date", "2024-03-05 7:08:09.12 +00:00:00"},
                                           {"required", false}}));
  EXPECT_TRUE((*answer)["lastCheck"].is_number());
  EXPECT_TRUE((*answer)["progress"].is_null());
  EXPECT_TRUE(update_ready(app));
  auto seen = server.seen();
  ASSERT_GE(seen.size(), 2u);
  // Each placeholder of the endpoint is filled in: system, architecture, running version and
  // install kind.
  EXPECT_EQ(seen[0].path, "/kivo/update/linux/x86_64/1.0.0?bundle=executable");
  EXPECT_EQ(seen[0].headers["x-kivo-channel"], "beta");
  // The header carries the id stored in the memo, so it stays the same from one check to the next.
  EXPECT_EQ(seen[0].headers["x-kivo-install"], st->inner.memo.install_id.value());
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  // The second request is the package: it asks for bytes instead of JSON but still names the
  // channel.
  EXPECT_EQ(seen[1].headers["accept"], "application/octet-stream");
  EXPECT_EQ(seen[1].headers["x-kivo-channel"], "beta");
  EXPECT_EQ(app.phases(), (std::vector<Json>{"checking", "available", "downloading", "ready"}));
}

TEST_F(Fixture, ReleasePolicy) {
  // `phase` is where a check ends: "ready" when the package was fetched in the same go,
  // "available" when it waits for the user. A required release is fetched even with downloads off,
  // but only a true boolean makes it required; the text "yes" does not.
  struct Case {
    const char* name;
    bool auto_download;
    Json extra;
    const char* phase;
  } cases[] = {
      {"automatic download", true, Json::object(), "ready"},
      {"downloads off", false, Json::object(), "available"},
      {"required overrides downloads off", false, {{"required", true}}, "ready"},
      {"required must be a boolean", false, {{"required", "yes"}}, "available"},
  };
  for (const auto& c : cases) {
    // A new application for each case, so that no package or phase is left from the case before.
    UpdApp fresh;
    settings({{"updates", {{"autoDownload", c.auto_download}}}});
    publish("1.0.1", "PKG", c.extra);
    install_with(fresh, overrides());
    check(fresh);
    auto s = *status_json(fresh);
    EXPECT_EQ(s["phase"], c.phase) << c.name;
    // The expected flag is worked out from the case itself: absent gives false, true gives true,
    // and "yes" fails the type test first and gives false.
    EXPECT_EQ(s["available"]["required"], c.extra.value("required", Json(false)).is_boolean() &&
                                              c.extra.value("required", Json(false)).get<bool>())
        << c.name;
  }
}

TEST_F(Fixture, LaterChecksKeepOrForgetThePackage) {
  publish("1.0.1", "PKG1");
  start();
  check(app);
  ASSERT_EQ(status()["phase"], "ready");
  // The same version again: still ready, nothing downloaded again.
  auto before = server.seen().size();
  check(app);
  EXPECT_EQ(status()["phase"], "ready");
  EXPECT_EQ(server.seen().size(), before + 1);
  // A failing check keeps the package and reports the failure.
  server.route("/kivo/update/", Reply{500, "Internal Server Error", "oops"});
  check(app);
  EXPECT_EQ(status()["phase"], "ready");
  EXPECT_EQ(status()["error"], "Could not fetch a valid release JSON from the remote");
  EXPECT_TRUE(update_ready(app));
  // A newer release replaces it.
  publish("1.0.2", "PKG2");
  check(app);
  EXPECT_EQ(status()["phase"], "ready");
  EXPECT_EQ(status()["available"]["version"], "1.0.2");
  EXPECT_TRUE(status()["error"].is_null());
  // No release any more: the package is forgotten.
  no_release();
  check(app);
  EXPECT_EQ(status()["phase"], "upToDate");
  EXPECT_TRUE(status()["available"].is_null());
  EXPECT_FALSE(update_ready(app));
}

TEST_F(Fixture, ChecksRequestedTogetherRunOneAfterTheOther) {
  // A slow host, so that the second check arrives while the first waits for its answer.
  server.route("/kivo/update/", [](const SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Reply{204, "No Content", "", false};
  });
  start();
  // The host takes one connection at a time anyway, so two requests alone would prove little. The
  // phases show the order: checks that overlapped would send "checking" twice before the first
  // "upToDate".
  std::thread a([&] { check(app); }), b([&] { check(app); });
  a.join();
  b.join();
  EXPECT_EQ(app.phases(), (std::vector<Json>{"checking", "upToDate", "checking", "upToDate"}));
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(Fixture, OlderOrEqualReleaseIsNoUpdate) {
  // The same version as the running one, with a valid package, still ends as up to date.
  publish("1.0.0", "PKG");
  start();
  check(app);
  EXPECT_EQ(status()["phase"], "upToDate");
}

TEST_F(Fixture, DownloadFailures) {
  // Each `setup` publishes 1.0.1 in a way that lets the check succeed and the download fail, so
  // the errors all carry the prefix of the download step.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::string error;
  } cases[] = {
      {"tampered package", [](Fixture& f) { f.publish("1.0.1", "PKG", Json::object(), std::nullopt, true); },
       "download failed: the signature does not match the package"},
      {"signed for another version", [](Fixture& f) { f.publish("1.0.1", "PKG", Json::object(), "1.0.0"); },
       "download failed: the signature is for version 1.0.0, not 1.0.1"},
      {"missing package",
       [](Fixture& f) {
         f.publish("1.0.1", "PKG");
         f.server.route("/pkg/", Reply{404, "Not Found", "", true, "text/plain"});
         // The longest matching prefix answers and publish() has set this one, so the route for
         // "/pkg/" above would not be reached for 1.0.1. This line is the one that makes the
         // package missing.
         f.server.route("/pkg/1.0.1", Reply{404, "Not Found", "", true, "text/plain"});
       },
       "download failed: Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    UpdApp fresh;
    c.setup(*this);
    install_with(fresh, overrides());
    check(fresh);
    auto s = *status_json(fresh);
    EXPECT_EQ(s["phase"], "error") << c.name;
    EXPECT_EQ(s["error"], c.error) << c.name;
    EXPECT_FALSE(update_ready(fresh)) << c.name;
    // A refused package is not kept: the install finds nothing to work on.
    EXPECT_EQ(install_now(fresh, true).error(), kNoUpdateReady) << c.name;
  }
  // The hooks of each fresh application count in this fixture, so zero covers all the cases.
  EXPECT_EQ(relaunches, 0);
  EXPECT_FALSE(fs::exists(exe));
}

TEST_F(Fixture, ProgressWithoutContentLength) {
  // 3 MiB, or 3,145,728 bytes, too much to arrive in one read.
  std::string big(3 << 20, 'x');
  publish("1.0.1", big);
  // Served slowly in pieces without a length, so that progress reports happen.
  server.route("/pkg/1.0.1", [&](const SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Reply{200, "OK", big, false, "application/octet-stream"};
  });
  // Splits the check from the download, so that the download goes through its own command.
  settings({{"updates", {{"autoDownload", false}}}});
  start();
  check(app);
  // With downloads off the check stops here, and the package is not yet requested.
  ASSERT_EQ(status()["phase"], "available");
  ASSERT_TRUE(call("updates_download"));
  EXPECT_EQ(status()["phase"], "ready");
  // Progress events, when any came, carry no total.
  std::lock_guard lock(app.events_mutex);
  // An event with nothing done yet is passed over. A body that arrives without any report in
  // between gives no event to look at, and the test then rests on the phase above.
  for (auto& [e, p] : app.events)
    if (p["phase"] == "downloading" && p["progress"].is_object() && p["progress"]["done"] != 0)
      EXPECT_TRUE(p["progress"]["total"].is_null());
}

TEST_F(Fixture, DownloadWithNothingPendingChangesNothing) {
  start();
  auto before = app.event_count();
  // The command succeeds all the same: with no release found there is nothing to do, which is not
  // a failure.
  ASSERT_TRUE(call("updates_download"));
  EXPECT_EQ(app.event_count(), before);
  EXPECT_EQ(status()["phase"], "idle");
}

// ---------------------------------------------------------------------------------------
// Install.

TEST_F(Fixture, InstallReplacesTheExecutableAndRelaunches) {
  fs::create_directories(exe.parent_path());
  // An existing executable with known content and mode, to see both the replacement and what
  // happens to its permissions.
  std::ofstream(exe) << "OLD";
  fs::permissions(exe, fs::perms(0755));
  publish("1.0.1", "#!/bin/sh\necho new\n", {{"notes", nullptr}});
  start();
  // Before any check there is no package, so the call must fail and leave the old file alone.
  EXPECT_EQ(install_now(app, true).error(), kNoUpdateReady);
  check(app);
  ASSERT_EQ(status()["phase"], "ready");
  ASSERT_TRUE(install_now(app, true));
  EXPECT_EQ(slurp(exe), "#!/bin/sh\necho new\n");
  struct stat sb {};
  ASSERT_EQ(::stat(exe.c_str(), &sb), 0);
  // The new file is executable like the old one; with a plain new file's mode the relaunch could
  // not start it.
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
  EXPECT_EQ(relaunches, 1);
  // The phase stays at "installing" after success, since the relaunch is expected to end this
  // process.
  EXPECT_EQ(status()["phase"], "installing");
  EXPECT_EQ(status()["whenIdle"], false);
  // Release notes that were absent are recorded as empty text.
  auto memo = settings::kv_load(dir / "data", kMemoKey);
  // Written to disk before the relaunch, because the next version reads it there to show its
  // notes.
  EXPECT_EQ((*memo)["installedNotes"], (Json{{"version", "1.0.1"}, {"notes", ""}}));
  // The package was used up.
  EXPECT_EQ(install_now(app, true).error(), kNoUpdateReady);
  // No temporary files are left beside the executable.
  std::size_t files = 0;
  // Adds 1 for each regular file. Only the executable may remain, so a temporary file left by the
  // replacement would make it 2.
  for (auto& e : fs::directory_iterator(exe.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(Fixture, FailedInstallKeepsThePackage) {
  // A folder stands where the executable should be, so the replacement fails.
  fs::create_directories(exe / "inside");
  publish("1.0.1", "PKG");
  start();
  check(app);
  auto failed = install_now(app, true);
  ASSERT_FALSE(failed);
  // Back from "installing" to "ready": the user can try again without another download.
  EXPECT_EQ(status()["phase"], "ready");
  // The status carries the same reason as the call's own failure, with a prefix naming the step.
  EXPECT_EQ(status()["error"], "install failed: " + failed.error());
  EXPECT_TRUE(update_ready(app));
  EXPECT_EQ(relaunches, 0);
}

// Builds a Debian package "kivo" of `version` whose executable prints its version.
std::string build_deb(const fs::path& work, const std::string& version) {
  fs::path root = work / ("pkg-" + version);
  // The layout dpkg-deb expects: DEBIAN/control describes the package, and the rest is unpacked
  // relative to the root.
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "usr" / "bin");
  std::ofstream(root / "DEBIAN" / "control") << "Package: kivo\nVersion: " << version
                                             << "\nArchitecture: all\nMaintainer: Test <t@example.com>\n"
                                                "Description: test package\n";
  fs::path exe = root / "usr" / "bin" / "kivo-desktop";
  std::ofstream(exe) << "#!/bin/sh\necho " << version << "\n";
  fs::permissions(exe, fs::perms(0755));
  fs::path deb = work / ("kivo_" + version + ".deb");
  // The --root-owner-group option records root as the owner of the files, so the package can be
  // built by an ordinary user.
  std::string cmd = "dpkg-deb --root-owner-group -b '" + root.string() + "' '" + deb.string() + "' >/dev/null";
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_EQ(kivo::testing::shell(cmd).exit_code, 0);
  return slurp(deb);
}

// Only what the command prints to its standard output; its exit code is not looked at.
std::string run_output(const std::string& cmd) { return kivo::testing::shell(cmd).out; }

TEST_F(Fixture, DebianPackageInstallsIntoAPrivatePackageRoot) {
  // A dpkg database and a file tree of the test's own, so neither the machine's packages nor its
  // files are touched.
  fs::path admin = dir / "dpkg-admin", root = dir / "dpkg-root";
  fs::create_directories(admin / "updates");
  fs::create_directories(admin / "info");
  fs::create_directories(root);
  // An empty status file is a valid database with no packages; dpkg needs the file to exist.
  std::ofstream(admin / "status").close();
  auto v100 = build_deb(dir.path(), "1.0.0");
  auto v101 = build_deb(dir.path(), "1.0.1");
  // 1.0.0 is installed there first, the way a user's copy would be. dpkg wants ldconfig
  // and start-stop-daemon on PATH, and an ordinary user's PATH has no sbin folders.
  std::ofstream(dir / "first.deb", std::ios::binary) << v100;
  // The same two folders are given to the updater below. The force options let dpkg run without
  // root and keep package scripts from needing a chroot.
  ASSERT_EQ(kivo::testing::shell("PATH=\"$PATH:/usr/local/sbin:/usr/sbin:/sbin\" dpkg --admindir='" + admin.string() + "' --instdir='" + root.string() +
                         "' --force-not-root --force-script-chrootless --log=/dev/null -i '" +
                         (dir / "first.deb").string() + "' >/dev/null")
                .exit_code,
            0);
  fs::path installed = root / "usr" / "bin" / "kivo-desktop";
  ASSERT_EQ(run_output("'" + installed.string() + "'"), "1.0.0\n");

  publish("1.0.1", v101);
  auto o = overrides(InstallKind::Deb);
  o.platform.executable = installed;
  o.platform.dpkg_admindir = admin;
  o.platform.dpkg_instdir = root;
  // No authorisation prompt: the private folders belong to the user who runs the test.
  o.platform.use_pkexec = false;
  std::string relaunched;
  // Runs the installed program at the moment of the relaunch, so the version it prints shows that
  // the files were already replaced by then. `st` is read only when this is called, after the
  // assignment below.
  o.relaunch = [&](shell::App&) { relaunched = run_output("'" + st->platform.executable.string() + "'"); };
  st = install_with(app, o);
  check(app);
  ASSERT_EQ(status()["phase"], "ready") << status();
  EXPECT_EQ(server.seen()[0].path, "/kivo/update/linux/x86_64/1.0.0?bundle=deb");
  auto a = call("updates_install", {{"force", true}, {"whenIdle", false}});
  ASSERT_TRUE(a) << a.error();
  // Asks the private database, which shows that dpkg recorded the upgrade and not only that a file
  // changed.
  EXPECT_EQ(run_output("dpkg-query --admindir='" + admin.string() + "' -W -f '${Version}' kivo"), "1.0.1");
  EXPECT_EQ(relaunched, "1.0.1\n");
  // The verified package waited in a private folder and is gone afterwards.
  struct stat sb {};
  ASSERT_EQ(::stat((dir / "data" / "update-staging").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(dir / "data" / "update-staging"));
}

// Puts a folder in front of PATH for one test: the package tools the installer starts are
// found there.
struct PathInFront {
  std::string saved;
  // Tells a PATH that was not set from one that was empty, so that the destructor can put back
  // exactly what it found.
  bool had;
  explicit PathInFront(const fs::path& folder) {
    const char* old = std::getenv("PATH");
    had = old != nullptr;
    saved = old ? old : "";
    ::setenv("PATH", (folder.string() + ":" + (had ? saved : std::string("/usr/bin:/bin"))).c_str(), 1);
  }
  ~PathInFront() {
    if (had) ::setenv("PATH", saved.c_str(), 1);
    else ::unsetenv("PATH");
  }
};

// An `rpm` stand-in (this machine has no rpm database): it logs its arguments and, for
// "-U", "unpacks" the package by copying it to usr/bin/kivo-desktop under its --root; a
// package reading BROKEN fails the way rpm reports a bad package.
fs::path fake_rpm(const fs::path& folder, const fs::path& log) {
  fs::create_directories(folder);
  fs::path tool = folder / "rpm";
  // The script goes through its arguments: --root= gives the root, other options are skipped and
  // the last plain argument is the package. For "--root=R --noscripts -U P" it copies P to
  // R/usr/bin/kivo-desktop. The log is appended to, so a second call would show up as a second
  // line.
  std::ofstream(tool) << "#!/bin/sh\n"
                         "echo \"$@\" >> '" << log.string() << "'\n"
                         "root=\"\"; pkg=\"\"\n"
                         "for a in \"$@\"; do case \"$a\" in --root=*) root=\"${a#--root=}\";; -*) ;; *) pkg=\"$a\";; esac; done\n"
                         "if grep -q BROKEN \"$pkg\"; then echo \"error: $pkg: not an rpm package\" >&2; exit 1; fi\n"
                         "mkdir -p \"$root/usr/bin\" && cp \"$pkg\" \"$root/usr/bin/kivo-desktop\" && chmod 755 \"$root/usr/bin/kivo-desktop\"\n";
  fs::permissions(tool, fs::perms(0755));
  return tool;
}

TEST_F(Fixture, RpmPackageUpgradesThroughRpm) {
  fs::path root = dir / "rpm-root", log = dir / "rpm.log";
  fake_rpm(dir / "tools", log);
  // Must be in place before the install, which looks the tool up by name.
  PathInFront path(dir / "tools");
  fs::path installed = root / "usr" / "bin" / "kivo-desktop";
  fs::create_directories(installed.parent_path());
  std::ofstream(installed) << "#!/bin/sh\necho 1.0.0\n";
  fs::permissions(installed, fs::perms(0755));

  publish("1.0.1", "#!/bin/sh\necho 1.0.1\n");
  auto o = overrides(InstallKind::Rpm);
  o.platform.executable = installed;
  o.platform.rpm_root = root;
  o.platform.use_pkexec = false;
  std::string relaunched;
  o.relaunch = [&](shell::App&) { relaunched = run_output("'" + st->platform.executable.string() + "'"); };
  st = install_with(app, o);
  EXPECT_EQ(status()["active"], true);
  check(app);
  ASSERT_EQ(status()["phase"], "ready") << status();
  EXPECT_EQ(server.seen()[0].path, "/kivo/update/linux/x86_64/1.0.0?bundle=rpm");
  auto a = call("updates_install", {{"force", true}, {"whenIdle", false}});
  ASSERT_TRUE(a) << a.error();
  fs::path staging = dir / "data" / "update-staging";
  // The whole log is one line: rpm ran once, with exactly these arguments in this order.
  EXPECT_EQ(slurp(log), "--root=" + root.string() + " --noscripts -U " + (staging / "kivo-update.rpm").string() + "\n");
  EXPECT_EQ(relaunched, "1.0.1\n");
  // The verified package waited in a private folder and is gone afterwards.
  struct stat sb {};
  ASSERT_EQ(::stat(staging.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(staging));
}

TEST_F(Fixture, RpmFailureKeepsThePackageAndSaysWhatRpmSaid) {
  fs::path log = dir / "rpm.log";
  fake_rpm(dir / "tools", log);
  PathInFront path(dir / "tools");
  publish("1.0.1", "BROKEN");
  auto o = overrides(InstallKind::Rpm);
  o.platform.rpm_root = dir / "rpm-root";
  o.platform.use_pkexec = false;
  st = install_with(app, o);
  check(app);
  ASSERT_EQ(status()["phase"], "ready") << status();
  auto failed = install_now(app, true);
  ASSERT_FALSE(failed);
  std::string staged = (dir / "data" / "update-staging" / "kivo-update.rpm").string();
  // What rpm wrote to its error output is passed on, without the line break at its end.
  EXPECT_EQ(failed.error(), "rpm failed: error: " + staged + ": not an rpm package");
  EXPECT_EQ(status()["phase"], "ready");
  EXPECT_EQ(status()["error"], "install failed: " + failed.error());
  // A package the tool refused is still kept, as with any other failed install.
  EXPECT_TRUE(update_ready(app));
  EXPECT_EQ(relaunches, 0);
}

TEST(PackageKind, DpkgIsAskedFirstThenRpm) {
  // Each case says which tool claims the executable. The question is handed in as a function, so
  // neither tool has to be installed.
  struct Case {
    const char* name;
    bool dpkg_owns, rpm_owns;
    InstallKind kind;
  } cases[] = {
      {"a Debian package", true, false, InstallKind::Deb},
      {"an RPM package", false, true, InstallKind::Rpm},
      {"both tools claim it: dpkg's answer is taken", true, true, InstallKind::Deb},
      {"no package owns it", false, false, InstallKind::None},
  };
  fs::path exe = "/usr/bin/kivo-desktop";
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Receives the command line that would be run. Any program other than dpkg-query is taken for
    // rpm, and the executable must be the last argument of both.
    auto owns = [&](const std::vector<std::string>& argv) {
      asked.push_back(argv[0]);
      EXPECT_EQ(argv.back(), exe.string()) << c.name;
      return argv[0] == "dpkg-query" ? c.dpkg_owns : c.rpm_owns;
    };
    EXPECT_EQ(package_kind(exe, owns), c.kind) << c.name;
    // Checked for the RPM case as well: rpm's answer counts only after dpkg was asked.
    EXPECT_EQ(asked.front(), "dpkg-query") << c.name;
  }
}

// The environment the AppImage runtime gives the program it starts: the image file in
// APPIMAGE and its mount in APPDIR. Here the "mount" is the folder of this test's own
// executable, since the detection asks where the running executable lies.
struct AppImageEnv {
  // The pointers handed out by getenv() point into this map, and the function keeps `this`, so the
  // object must outlive every use of the function and the map must not change meanwhile.
  std::map<std::string, std::string> vars;
  std::function<const char*(const char*)> getenv() const {
    return [this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }
};

// On Linux /proc/self/exe is a link to the running program's file, whatever the current folder or
// the name it was started by.
fs::path running_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

TEST_F(Fixture, AppImageIsOnlyTheImageWhoseMountHoldsThisExecutable) {
  fs::path image = dir / "Applications" / "Kivo.AppImage";
  fs::create_directories(image.parent_path());
  std::ofstream(image) << "IMAGE";
  fs::create_directories(dir / "other-mount");
  // Only the first two cases are a true image start: an absolute path to an existing regular file,
  // with a mount that holds the running executable at any depth. The others break one condition
  // each, or leave both values empty. An inherited environment is the subtle one: both variables
  // are valid, but they belong to another program.
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    bool appimage;
  } cases[] = {
      {"started from the image", {{"APPIMAGE", image.string()}, {"APPDIR", running_folder().string()}}, true},
      {"the executable deep inside the mount", {{"APPIMAGE", image.string()}, {"APPDIR", running_folder().parent_path().string()}}, true},
      {"no image named", {{"APPDIR", running_folder().string()}}, false},
      {"no mount named", {{"APPIMAGE", image.string()}}, false},
      {"another image's mount (inherited)", {{"APPIMAGE", image.string()}, {"APPDIR", (dir / "other-mount").string()}}, false},
      {"a relative image path", {{"APPIMAGE", "Kivo.AppImage"}, {"APPDIR", running_folder().string()}}, false},
      {"the image is a folder", {{"APPIMAGE", image.parent_path().string()}, {"APPDIR", running_folder().string()}}, false},
      {"the image is gone", {{"APPIMAGE", (dir / "gone.AppImage").string()}, {"APPDIR", running_folder().string()}}, false},
      {"empty values", {{"APPIMAGE", ""}, {"APPDIR", ""}}, false},
  };
  for (const auto& c : cases) {
    AppImageEnv env{c.vars};
    auto [kind, file] = detect_install(env.getenv());
    // Only AppImage or not is compared. What else is found depends on the machine, which may have
    // a package tool that answers for the executable.
    EXPECT_EQ(kind == InstallKind::AppImage, c.appimage) << c.name;
    if (c.appimage) EXPECT_EQ(file, image) << c.name;
    else EXPECT_NE(file, image) << c.name;
  }
}

TEST_F(Fixture, AppImageUpdateReplacesTheImageFileAndRelaunchesIt) {
  fs::path image = dir / "Applications" / "Kivo.AppImage";
  fs::create_directories(image.parent_path());
  std::ofstream(image) << "OLD IMAGE";
  fs::permissions(image, fs::perms(0755));
  // Kept in a variable for as long as detection runs, since the function it hands out refers to
  // it.
  AppImageEnv env{{{"APPIMAGE", image.string()}, {"APPDIR", running_folder().string()}}};
  auto [kind, file] = detect_install(env.getenv());
  ASSERT_EQ(kind, InstallKind::AppImage);

  publish("1.0.1", "NEW IMAGE");
  auto o = overrides(kind);
  // The file to replace is the image that detection found, not the executable inside the mount,
  // which is read-only in a real AppImage.
  o.platform.executable = file;
  fs::path relaunched;
  // Records which file would be started again.
  o.relaunch = [&](shell::App&) { relaunched = st->platform.executable; };
  st = install_with(app, o);
  EXPECT_EQ(status()["active"], true);
  check(app);
  ASSERT_EQ(status()["phase"], "ready") << status();
  EXPECT_EQ(server.seen()[0].path, "/kivo/update/linux/x86_64/1.0.0?bundle=appimage");
  auto a = call("updates_install", {{"force", true}, {"whenIdle", false}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(slurp(image), "NEW IMAGE");
  // The old image was 0755 and the new one must be too, or it could not be started.
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(relaunched, image);
  // Only the image is in its folder: nothing half-written is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(image.parent_path()), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------------------
// The command group.

TEST_F(Fixture, InstallCommandWithBusyTerminals) {
  publish("1.0.1", "PKG");
  start();
  busy = {"npm", "make"};
  // Busy and not forced: the answer only reports the two programs, and nothing is installed or
  // planned.
  auto a = call("updates_install", {{"force", false}, {"whenIdle", false}});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Json{{"busy", 2}, {"programs", {"npm", "make"}}, {"scheduled", false}}));
  EXPECT_EQ(status()["whenIdle"], false);
  // The same situation with whenIdle: the install is now planned for the time the terminals fall
  // idle, although no package is there yet.
  a = call("updates_install", {{"force", false}, {"whenIdle", true}});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["scheduled"], true);
  EXPECT_EQ(app.last()["whenIdle"], true);
  // The scheduler was woken.
  EXPECT_TRUE(woken());
  ASSERT_TRUE(call("updates_cancel_idle"));
  EXPECT_EQ(app.last()["whenIdle"], false);
  auto before = app.event_count();
  ASSERT_TRUE(call("updates_cancel_idle"));
  // Cancelling when nothing is planned still succeeds and sends one event.
  EXPECT_EQ(app.event_count(), before + 1);

  // Force passes over the busy programs, and the next obstacle shows: no check has run, so there
  // is no package.
  EXPECT_EQ(call("updates_install", {{"force", true}, {"whenIdle", false}}).error(), kNoUpdateReady);
  // Both arguments are required, and both must be booleans.
  EXPECT_FALSE(call("updates_install", {{"force", true}}));
  EXPECT_FALSE(call("updates_install", {{"force", "yes"}, {"whenIdle", false}}));
  // With nothing busy and whenIdle asked for, it installs at once.
  busy.clear();
  // Downloads the package that was missing so far.
  check(app);
  fs::create_directories(exe.parent_path());
  a = call("updates_install", {{"force", false}, {"whenIdle", true}});
  ASSERT_TRUE(a) << a.error();
  // Not scheduled, because the install is already done when the answer comes.
  EXPECT_EQ(*a, (Json{{"busy", 0}, {"programs", Json::array()}, {"scheduled", false}}));
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(slurp(exe), "PKG");
}

TEST_F(Fixture, MemoCommandsAndTheMoveRefusal) {
  start();
  {
    // The memo and the status each hold the notes, and both are set under the state's lock, as if
    // the start had found an update.
    std::lock_guard lock(st->inner_mutex);
    st->inner.memo.whats_new = Notes{"1.0.0", "hi"};
    st->inner.status.whats_new = Notes{"1.0.0", "hi"};
  }
  // Twice, because the window may report the notes as seen again: the second call finds nothing to
  // clear and still succeeds.
  for (int i = 0; i < 2; ++i) {
    auto a = call("updates_whats_new_seen");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->is_null());
    EXPECT_TRUE(status()["whatsNew"].is_null());
    // Read from the disk, since a change in memory alone would bring the notes back at the next
    // start.
    EXPECT_TRUE((*settings::kv_load(dir / "data", kMemoKey))["whatsNew"].is_null());
  }
  ASSERT_TRUE(call("updates_move_declined"));
  EXPECT_EQ((*settings::kv_load(dir / "data", kMemoKey))["moveDeclined"], true);
  EXPECT_EQ(status()["needsMove"], false);
  EXPECT_EQ(call("updates_move_to_applications").error(), "only on macOS");
  EXPECT_EQ(*call("updates_status"), status());
}

TEST_F(Fixture, MatcherKnowsOnlyItsNames) {
  start();
  // Turns a responder into a future. The flag is true only for a JSON answer. A promise can be set
  // once, so a command that answered twice would throw.
  struct Collect : shell::Responder {
    std::promise<std::pair<bool, Json>> done;
    void resolve(Json v) override { done.set_value({true, std::move(v)}); }
    void resolve_bytes(shell::Bytes) override { done.set_value({false, "bytes"}); }
    void reject(std::string m) override { done.set_value({false, m}); }
  };
  auto r = std::make_shared<Collect>();
  auto result = r->done.get_future();
  shell::Invocation inv;
  inv.name = "updates_status";
  inv.app = &app;
  inv.responder = r;
  EXPECT_TRUE(handler(inv));
  // An inline command, so its answer is already there.
  EXPECT_EQ(result.get().second["phase"], "idle");
  inv.name = "updates_restart";
  // False means that the name is not one of the updater's. The invocation still holds the first
  // responder, already answered, so a second answer would not pass unnoticed.
  EXPECT_FALSE(handler(inv));
  // A body that runs on the blocking pool answers from there.
  auto r2 = std::make_shared<Collect>();
  auto result2 = r2->done.get_future();
  inv.name = "updates_download";
  inv.responder = r2;
  EXPECT_TRUE(handler(inv));
  // A limit instead of a plain get(), so that a lost answer fails the test and does not hang it.
  ASSERT_EQ(result2.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(result2.get().second.is_null());
}

// Where each command runs: five where the call was routed, three as tasks.
TEST(UpdateCommands, RunWhereTheirTableSays) {
  using shell::Place;
  const std::map<std::string_view, Place> want = {
      {"updates_status", Place::Inline},           {"updates_check", Place::Blocking},
      {"updates_download", Place::Blocking},       {"updates_install", Place::Inline},
      {"updates_cancel_idle", Place::Inline},      {"updates_move_declined", Place::Inline},
      {"updates_whats_new_seen", Place::Inline},   {"updates_move_to_applications", Place::Task},
  };
  // Equal sizes together with the loop below mean equal tables, so a new command has to be entered
  // here too.
  ASSERT_EQ(commands().size(), want.size());
  for (const auto& [name, place] : want) {
    auto it = commands().find(name);
    ASSERT_NE(it, commands().end()) << name;
    EXPECT_EQ(it->second.place, place) << name;
  }
}

// Routed on a task-pool thread, the install and the memo commands answer without that thread
// waiting for the installer or the file (a wait there aborts the tests), once the work is done.
TEST_F(Fixture, InlineCommandsRoutedOnTheTaskPoolAnswerAfterTheirWork) {
  publish("1.0.1", "PKG");
  start();
  // The package is fetched on the test's own thread beforehand; only the commands are routed on
  // the pool.
  check(app);
  ASSERT_EQ(status()["phase"], "ready");
  fs::create_directories(exe.parent_path());
  {
    std::lock_guard lock(st->inner_mutex);
    st->inner.memo.whats_new = Notes{"1.0.0", "hi"};
    st->inner.status.whats_new = Notes{"1.0.0", "hi"};
  }
  struct Collect : shell::Responder {
    // A result instead of a flag and a value, so the text of a refusal can be compared.
    std::promise<Result<Json>> done;
    void resolve(Json v) override { done.set_value(std::move(v)); }
    void resolve_bytes(shell::Bytes) override { done.set_value(fail("bytes")); }
    void reject(std::string m) override { done.set_value(fail(std::move(m))); }
  };
  auto route = [&](std::string name, Json args) {
    auto r = std::make_shared<Collect>();
    auto answer = r->done.get_future();
    // The handler is called on a pool thread. The lambda copies the name, the arguments and the
    // responder, because `route` waits for the answer and not for the lambda to finish.
    runtime::spawn([this, r, name, args] {
      shell::Invocation inv;
      inv.name = name;
      inv.args = args;
      inv.app = &app;
      inv.responder = r;
      EXPECT_TRUE(handler(inv));
    });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return answer.get();
  };
  auto seen = route("updates_whats_new_seen", Json::object());
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_TRUE(seen->is_null());
  // By the time the answer arrives the file is written; answering first and saving later would
  // make this line fail now and then.
  EXPECT_TRUE((*settings::kv_load(dir / "data", kMemoKey))["whatsNew"].is_null());
  EXPECT_TRUE(app.last()["whatsNew"].is_null());
  auto declined = route("updates_move_declined", Json::object());
  ASSERT_TRUE(declined) << declined.error();
  EXPECT_EQ((*settings::kv_load(dir / "data", kMemoKey))["moveDeclined"], true);
  auto done = route("updates_install", {{"force", true}, {"whenIdle", false}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, (Json{{"busy", 0}, {"programs", Json::array()}, {"scheduled", false}}));
  EXPECT_EQ(relaunches, 1);
  // The same holds for the install: replaced and relaunched before the answer.
  EXPECT_EQ(slurp(exe), "PKG");
  // The package was used up, and this time the failure comes through reject().
  auto none = route("updates_install", {{"force", true}, {"whenIdle", false}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoUpdateReady);
  EXPECT_EQ(route("updates_move_to_applications", Json::object()).error(), "only on macOS");
}

// ---------------------------------------------------------------------------------------
// The scheduler, on a clock the test moves.

struct FakeClock {
  using tp = std::chrono::steady_clock::time_point;
  // Starts at the clock's zero, so secs() is also the time since the start of the scheduler.
  tp t{};
  // Must be in rising order, since only the front one is looked at.
  std::vector<tp> wakes;  // wake-ups, each delivered when the clock reaches it
  double secs() const { return std::chrono::duration<double>(t.time_since_epoch()).count(); }
  // The later of the two, so the clock does not run backward when a deadline has already passed.
  // Wake-ups are not looked at here and stay in the list.
  void sleep_until(tp deadline) { t = std::max(t, deadline); }
  // Moves to the first wake-up if it comes by the deadline, otherwise to the deadline itself. At
  // 13 s with a deadline of 14,413 and a wake-up at 1,013 it goes to 1,013 and answers true. A
  // wake-up already past, say at 4, answers true without moving the clock.
  bool wait_until(tp deadline) {
    if (!wakes.empty() && wakes.front() <= deadline) {
      t = std::max(t, wakes.front());
      wakes.erase(wakes.begin());
      return true;
    }
    t = std::max(t, deadline);
    return false;
  }
};

// The scheduler's loop as the runtime runs it (a task on a strand), with the fake clock's waits
// and `check`, `busy`, `when_idle`, `install` and `stop` of the test; runs until it stops.
void run_scheduler(FakeClock& clock, std::function<void()> check, std::function<std::size_t()> busy,
                   std::function<bool()> when_idle, std::function<void()> install, std::function<bool()> stop) {
  // Each wait ends at once by moving the fake clock, so hours of schedule run in no real time.
  SchedulerEnv env;
  env.now = [&] { return clock.t; };
  env.wait_until = [&](auto d) -> runtime::Task<bool> { co_return clock.wait_until(d); };
  env.sleep_until = [&](auto d) -> runtime::Task<> {
    clock.sleep_until(d);
    co_return;
  };
  env.check = [check]() -> runtime::Task<> {
    check();
    co_return;
  };
  env.when_idle = when_idle;
  env.busy = busy;
  env.install = [install]() -> runtime::Task<> {
    install();
    co_return;
  };
  env.stop = stop;
  asio::io_context io;
  bool ended = false;
  runtime::spawn_task(io, [env, &ended]() -> runtime::Task<> {
    co_await run_loop(env);
    ended = true;
  });
  // Returns when no work is left, which is also the case if the loop were suspended for good.
  // `ended` tells the two apart.
  io.run();
  EXPECT_TRUE(ended);
}

TEST(Scheduler, CheckTimesWithAndWithoutWakeUps) {
  // Each check takes 3 s, so the plain course is 10, 14,413 and 28,816. In the last case the first
  // delay leaves the wake-up at 4 s in the list; the check runs from 10 to 13, the next wait finds
  // the wake-up and the second check starts at 13. The third follows at 14,416.
  struct Case {
    const char* what;
    std::vector<double> wakes;     // seconds after start
    std::vector<double> checks;    // when each of the first three checks starts
  } cases[] = {
      // The first check 10 s after start, then 14,400 s after the end of the one before.
      {"no wake-ups", {}, {10, 10 + 3 + 14400, 10 + 3 + 14400 + 3 + 14400}},
      // A wake-up during the long wait runs a check at once; the period counts from its end.
      {"a wake-up in the long wait", {10 + 3 + 1000}, {10, 1013, 1013 + 3 + 14400}},
      // Asked for 4 s after start: the check due at 10 s runs, then the asked one right after it.
      {"a wake-up in the first delay", {4}, {10, 13, 13 + 3 + 14400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    for (double w : c.wakes) clock.wakes.push_back(clock.t + std::chrono::milliseconds(std::int64_t(w * 1000)));
    std::vector<double> checks;
    run_scheduler(
        clock,
        [&] {
          checks.push_back(clock.secs());
          // Moves the clock inside the check, which is how the cases can tell a period counted
          // from a check's end from one counted from its start.
          clock.t += std::chrono::seconds(3);  // the check itself takes a while
        },
        [] { return std::size_t(0); }, [] { return false; }, [] { ADD_FAILURE() << "nothing to install"; },
        [&] { return checks.size() >= 3; });
    // Exact comparison of doubles is fine here: the times are whole seconds.
    EXPECT_EQ(checks, c.checks);
  }
}

TEST(Scheduler, InstallsAfterFifteenIdleSeconds) {
  struct Case {
    const char* what;
    std::function<bool(double)> busy_at;
    double install_at;
  } cases[] = {
      // Busy until second 40, idle from 45, busy again at 50, then idle for good: idle seen at
      // 40 and 45, busy at 50, idle again from 55, so the install comes at 70.
      {"a busy cycle starts the 15 s again", [](double s) { return s < 40 || (s >= 50 && s < 55); }, 70},
      // No terminal busy (or no terminal state at all): 15 s of idle cycles after the check.
      {"never busy", [](double) { return false; }, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    // The check does not move the clock here, so it starts and ends at second 10 and the idle time
    // counts from there: 10 + 15 = 25. The next check would be due only after four hours, so one
    // is all that may happen.
    int checks = 0;
    std::vector<double> installs;
    run_scheduler(
        clock, [&] { ++checks; }, [&] { return std::size_t(c.busy_at(clock.secs()) ? 1 : 0); },
        [&] { return installs.empty(); }, [&] { installs.push_back(clock.secs()); },
        [&] { return !installs.empty() || clock.secs() > 200; });
    EXPECT_EQ(checks, 1);
    // One install and not more: once it has run, the test's when_idle answers false. The limit of
    // 200 s ends a loop that would never install.
    EXPECT_EQ(installs, (std::vector<double>{c.install_at}));
  }
}

// Wake-ups of the real state: kept while nobody waits, at most one, and a waiting task is
// woken at once rather than at its deadline.
TEST_F(Fixture, WakeUpsDoNotQueueAndWakeAWaitingTask) {
  start();
  using clock = std::chrono::steady_clock;
  asio::io_context io;
  std::vector<bool> woken;
  clock::duration waited{};
  runtime::spawn_task(io, [&]() -> runtime::Task<> {
    // Two wake-ups before anyone waits leave one behind: the first wait below gets it, the second
    // finds none and runs out after 20 ms.
    st->wake();
    st->wake();
    woken.push_back(co_await st->wait_until(clock::now()));
    woken.push_back(co_await st->wait_until(clock::now() + std::chrono::milliseconds(20)));
    // Wakes from another thread, as commands do, after the task has had time to begin its long
    // wait.
    std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      st->wake();
    }).detach();
    auto t0 = clock::now();
    // The deadline is 30 s away, so a measured wait under 10 s can only have been ended by the
    // wake-up. The generous limit leaves room for a slow machine.
    woken.push_back(co_await st->wait_until(clock::now() + std::chrono::seconds(30)));
    waited = clock::now() - t0;
  });
  io.run();
  EXPECT_EQ(woken, (std::vector<bool>{true, false, true}));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// The real scheduler is a task of the runtime: a wake-up of the registered state makes it
// check at once, on its own, with no thread of its own waiting for the first delay's end.
TEST_F(Fixture, TheSchedulerRunsAsATaskAndAWakeUpChecksAtOnce) {
  // Each check then ends after one request, so requests to the endpoint count checks.
  no_release();
  auto checks = [&] {
    std::size_t n = 0;
    for (const auto& r : server.seen()) n += r.path.starts_with("/kivo/update/") ? 1 : 0;
    return n;
  };
  auto until = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  auto o = overrides();
  // The other tests leave the scheduler alone; this one lets the real loop run against the real
  // clock.
  o.start_scheduler = true;
  st = install_with(app, std::move(o));
  // The first check comes 10 s after the start; a wake-up in the first delay is kept for the
  // check after it, so nothing reaches the host before then.
  st->wake();
  // Well inside the first delay of 10 s, and long enough for a check started by the wake-up to
  // reach the host if it were not held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(checks(), 0u);
  // The first check comes at about 10 s and the second directly after it. Without the kept wake-up
  // the second would be four hours away, far beyond the 20 s allowed here.
  ASSERT_TRUE(until([&] { return checks() >= 2; }, std::chrono::seconds(20)))
      << "the first check and the one the wake-up asked for";
  EXPECT_EQ(status()["phase"], "upToDate");
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::testing {
namespace {

// The loopback release host of a headless test run is taken from the environment only in
// headless mode, and only when it is https on loopback with a usable key.
TEST(HeadlessReleaseHost, TakenOnlyWhenHeadlessAndWellFormed) {
  TempDir dir;
  auto keys = minisign::generate();
  fs::path ca = dir / "ca.pem";
  // Only the path of this file is compared below, so its content does not need to be a whole
  // certificate.
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
  fs::path exe = dir / "kivo-private";
  std::ofstream(exe) << "#!/bin/sh\n";
  const std::string built = "https://releases.example/kivo/update/{{target}}";
  struct Case {
    const char* what;
    bool headless;
    std::string endpoint;
    std::string pubkey;
    std::string executable;
    // Whether the endpoint, with its key and certificate file, replaces the built-in values.
    bool endpoint_taken;
    // Judged apart from the endpoint: either can be taken without the other.
    bool executable_taken;
  };
  const std::string good = "https://127.0.0.1:8443/kivo/update/{{target}}/{{arch}}/{{current_version}}";
  // The host must be loopback itself and not merely begin like it: in the look-alike case the
  // loopback text is only the start of a longer name, and in the user-info case it stands before
  // the "@", where the real host follows. An executable is taken only as an absolute path to an
  // existing file.
  const Case cases[] = {
      {"a desktop run ignores every variable", false, good, keys.public_text, exe.string(), false, false},
      {"headless takes a loopback https host", true, good, keys.public_text, exe.string(), true, true},
      {"localhost counts as loopback", true, "https://localhost:1/x", keys.public_text, "", true, false},
      {"the IPv6 loopback counts too", true, "https://[::1]:9/x", keys.public_text, "", true, false},
      {"plain http is refused", true, "http://127.0.0.1:8080/x", keys.public_text, "", false, false},
      {"another host is refused", true, "https://updates.example/x", keys.public_text, "", false, false},
      {"a look-alike host is refused", true, "https://127.0.0.1.example/x", keys.public_text, "", false, false},
      {"user info before the host is refused", true, "https://127.0.0.1@evil.example/x", keys.public_text, "", false,
       false},
      {"a bad key refuses the endpoint", true, good, "not a key", "", false, false},
      {"a relative executable is refused", true, "", "", "kivo-private", false, false},
      {"a missing executable is refused", true, "", "", (dir / "missing").string(), false, false},
  };
  for (const auto& c : cases) {
    // Starts from built-in values that no case uses, so a value left alone can be told from one
    // taken over.
    Platform p;
    p.endpoint = built;
    p.pubkey = "built-in";
    std::map<std::string, std::string> env{{kEnvEndpoint, c.endpoint}, {kEnvPubkey, c.pubkey},
                                           {kEnvCa, ca.string()}, {kEnvExecutable, c.executable}};
    ::testing::internal::CaptureStderr();
    apply_headless_env(p, c.headless, [&](const char* name) -> const char* {
      auto it = env.find(name);
      // An empty text in a case stands for a variable that is not set.
      return it == env.end() || it->second.empty() ? nullptr : it->second.c_str();
    });
    std::string err = ::testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.what);
    // A variable given and refused is named on a line of the updater's own form.
    bool refused = (!c.endpoint.empty() && !c.endpoint_taken) || (!c.executable.empty() && !c.executable_taken);
    if (c.headless && refused) EXPECT_TRUE(err.starts_with("updates: KIVO_UPDATE_")) << err;
    else EXPECT_EQ(err, "");
    // The endpoint, key and certificate file change together or not at all: a bad key leaves the
    // built-in endpoint in place too.
    EXPECT_EQ(p.endpoint, c.endpoint_taken ? c.endpoint : built);
    EXPECT_EQ(p.pubkey, c.endpoint_taken ? c.pubkey : "built-in");
    EXPECT_EQ(p.ca_file, c.endpoint_taken ? ca.string() : "");
    // Taking an executable also makes the install kind Executable; without one it stays None and
    // the path empty.
    EXPECT_EQ(p.kind, c.executable_taken ? InstallKind::Executable : InstallKind::None);
    EXPECT_EQ(p.executable, c.executable_taken ? fs::path(c.executable) : fs::path());
  }
}

}  // namespace
}  // namespace kivo::testing
