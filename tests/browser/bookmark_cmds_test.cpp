// The bookmark command against a temporary data folder: its first load, its answers, the
// bytes it writes, and the failures that change nothing. The store lives for the process,
// so one test walks through its whole life in order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/bookmark_cmds.hpp"
#include "browser/browser.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::browser::bookmarks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Answer {
  bool ok;
  json value;
  std::string error;
};

Answer call(shell::App& app, const json& op) {
  auto r = run(app, op);
  if (!r) return {false, nullptr, r.error()};
  return {true, json::parse(std::get<shell::JsonText>(*r).text), ""};
}

TEST(BookmarkCommand, FromABrokenFileToSavedChanges) {
  testing::TempDir home;
  testing::EnvGuard env;
  env.set("XDG_DATA_HOME", (home / "data").string());
  env.set("HOME", home.path().string());
  testing::WindowlessApp app;
  auto dir = home / "data" / "browser";
  fs::create_directories(dir);
  std::ofstream(dir / "bookmarks.json") << "{";

  // The first request loads the file: unreadable, so a copy is kept and the default tree shows.
  auto got = call(app, {{"op", "get"}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, json::parse(to_json(Tree::make_default()).dump()));
  bool copied = false;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("bookmarks.broken-")) copied = read(e.path()) == "{";
  EXPECT_TRUE(copied);

  std::ofstream(home / "page.Html") << "<!doctype html><title>not bookmarks</title><p>hello</p>";
  const std::string page = (home / "page.Html").string();
  struct Case {
    json op;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{{"op", "import"}, {"source", "chrome:Chrome:Default"}, {"file", page}}, "pass source (an id from the sources list) or file"},
           {{{"op", "import"}, {"file", "bookmarks.html"}}, "import a bookmarks HTML file (an absolute path ending in .html)"},
           {{{"op", "import"}, {"file", "/tmp/bookmarks"}}, "import a bookmarks HTML file (an absolute path ending in .html)"},
           {{{"op", "import"}, {"file", "/tmp/.html"}}, "import a bookmarks HTML file (an absolute path ending in .html)"},
           // A path in any letter case is read; this one holds no bookmarks.
           {{{"op", "import"}, {"file", page}}, "not a bookmarks HTML file (export one from a browser: Bookmarks › Export)"},
           // A folder on the way that is a file: the path as given, then the system's words.
           {{{"op", "export"}, {"path", page + "/b.html"}}, "could not write " + page + "/b.html: "},
           {{{"op", "add"}}, "bookmarks: missing field `url`"},
           {{{"op", "add"}, {"url", "https://b.test/"}, {"scripts", "yes"}}, "bookmarks: invalid type: string \"yes\", expected a boolean"},
           {{{"op", "nope"}}, "bookmarks: unknown variant `nope`"},
           {json::array(), "bookmarks: invalid type: sequence, expected internally tagged enum Op"},
           {{{"op", "add"}, {"url", "javascript:x"}}, "javascript: addresses can't be bookmarked by agents"},
           {{{"op", "remove"}, {"id", "bar"}}, "the Bookmarks bar and Other bookmarks can't be removed"},
           {{{"op", "export"}, {"path", "bookmarks.html"}}, "export to an absolute path ending in .html"},
           {{{"op", "export"}, {"path", "/tmp/x.txt"}}, "export to an absolute path ending in .html"},
           {{{"op", "import"}}, "pass source (an id from the sources list) or file"},
           {{{"op", "import"}, {"file", "/tmp/a.txt"}}, "import a bookmarks HTML file (an absolute path ending in .html)"},
           {{{"op", "import"}, {"source", "chrome:None:Default"}}, "no import source chrome:None:Default (see the sources list)"},
       }) {
    auto r = call(app, c.op);
    EXPECT_FALSE(r.ok) << c.op.dump();
    EXPECT_TRUE(r.error.starts_with(c.error)) << c.op.dump() << " → " << r.error;
  }
  EXPECT_EQ(read(dir / "bookmarks.json"), "{");  // nothing written by a failure

  auto added = call(app, {{"op", "add"}, {"url", "https://a.test/"}, {"title", nullptr}, {"extra", 1}});
  ASSERT_TRUE(added.ok) << added.error;
  EXPECT_EQ(added.value["node"]["title"], "a.test");
  auto script = call(app, {{"op", "add"}, {"url", "javascript:void 0"}, {"scripts", true}, {"parent", "other"}});
  ASSERT_TRUE(script.ok) << script.error;
  // The file holds the tree in the two-space layout, and every window heard of the change.
  auto file = read(dir / "bookmarks.json");
  auto expected = Tree::make_default();
  Tree::walk_mut(expected.roots, "bar")->children->push_back(*node_from_json(added.value["node"]));
  Tree::walk_mut(expected.roots, "other")->children->push_back(*node_from_json(script.value["node"]));
  EXPECT_EQ(file, file_text(expected));
  {
    std::lock_guard lock(app.events_mutex);
    ASSERT_FALSE(app.events.empty());
    EXPECT_EQ(app.events.back().first, "browser:bookmarks");
    EXPECT_EQ(app.events.back().second["roots"][1]["children"][0]["url"], "javascript:void 0");
  }

  auto limited = call(app, {{"op", "search"}, {"query", ""}, {"limit", 0}});
  EXPECT_EQ(limited.value["results"].size(), 1u);
  // "scripts" belongs to "add" and "update" only: elsewhere it is an unknown key, dropped.
  auto removed = call(app, {{"op", "remove"}, {"id", added.value["node"]["id"]}, {"scripts", "yes"}});
  ASSERT_TRUE(removed.ok);
  auto restored = call(app, {{"op", "restore"}, {"node", removed.value["removed"]}, {"parent", removed.value["parent"]}, {"index", removed.value["index"]}});
  EXPECT_EQ(restored.value["node"]["id"], added.value["node"]["id"]);
  // A folder that also carries an address (as a file written elsewhere may hold) runs that
  // address; a plain folder has none to run.
  auto both = call(app, {{"op", "restore"},
                         {"node", {{"id", ""}, {"title", "Both"}, {"url", "javascript:void 0"}, {"children", json::array()}}},
                         {"parent", "other"}, {"index", 0}});
  ASSERT_TRUE(both.ok) << both.error;
  std::string failure;
  EXPECT_EQ(bookmark_url(app, both.value["node"]["id"].get<std::string>(), &failure), "javascript:void 0");
  auto plain = call(app, {{"op", "addFolder"}, {"title", "Plain"}});
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(bookmark_url(app, plain.value["node"]["id"].get<std::string>(), &failure), std::nullopt);
  EXPECT_EQ(bookmark_url(app, "no-such-node", &failure), std::nullopt);
  EXPECT_EQ(bookmark_url(app, added.value["node"]["id"].get<std::string>(), &failure), added.value["node"]["url"].get<std::string>());
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(call(app, {{"op", "remove"}, {"id", both.value["node"]["id"]}}).ok);
  ASSERT_TRUE(call(app, {{"op", "remove"}, {"id", plain.value["node"]["id"]}}).ok);

  // Export, then import of that file: a folder named after it; the same import again adds 0.
  auto out = home / "bookmarks.HTM";
  auto exported = call(app, {{"op", "export"}, {"path", out.string()}});
  ASSERT_TRUE(exported.ok) << exported.error;
  EXPECT_EQ(exported.value["count"], 2);
  auto imported = call(app, {{"op", "import"}, {"file", out.string()}, {"scripts", true}});
  ASSERT_TRUE(imported.ok) << imported.error;
  EXPECT_EQ(imported.value["from"], "\xE2\x80\x9C" "bookmarks" "\xE2\x80\x9D");
  EXPECT_EQ(imported.value["added"], 1);  // the bar's bookmark is already on the bar
  auto folder = call(app, {{"op", "get"}}).value["roots"][1]["children"].back();
  EXPECT_EQ(folder["title"], "Imported from \xE2\x80\x9C" "bookmarks" "\xE2\x80\x9D");
  std::size_t events = 0;
  {
    std::lock_guard lock(app.events_mutex);
    events = app.events.size();
  }
  auto again = call(app, {{"op", "import"}, {"file", out.string()}, {"scripts", true}});
  EXPECT_EQ(again.value["added"], 0);
  {
    std::lock_guard lock(app.events_mutex);
    EXPECT_EQ(app.events.size(), events);
  }

  // The nodes of "add" and "addFolder" answers go out in the node form's key order, as written.
  auto text_of = [&](const json& op) {
    auto r = run(app, op);
    EXPECT_TRUE(r.has_value()) << op.dump();
    return r ? std::get<shell::JsonText>(*r).text : std::string();
  };
  auto made = text_of({{"op", "addFolder"}, {"title", "Ordered"}});
  auto made_id = json::parse(made)["node"]["id"].get<std::string>();
  auto made_at = json::parse(made)["node"]["added"].get<std::uint64_t>();
  EXPECT_EQ(made, fmt::format(R"({{"node":{{"id":"{}","title":"Ordered","children":[],"added":{}}}}})", made_id, made_at));
  auto link = text_of({{"op", "add"}, {"url", "https://ordered.test/"}, {"title", "Ordered link"}, {"parent", made_id}});
  auto link_node = json::parse(link)["node"];
  EXPECT_EQ(link, fmt::format(R"({{"node":{{"id":"{}","title":"Ordered link","url":"https://ordered.test/","added":{}}}}})",
                              link_node["id"].get<std::string>(), link_node["added"].get<std::uint64_t>()));
  ASSERT_TRUE(call(app, {{"op", "remove"}, {"id", made_id}}).ok);

  // A folder that cannot be written: the change fails and the tree stays as it was.
  if (::geteuid() != 0) {
    auto before = call(app, {{"op", "get"}}).value;
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto failed = call(app, {{"op", "addFolder"}, {"title", "New"}});
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_TRUE(failed.error.starts_with("could not save bookmarks: ")) << failed.error;
    EXPECT_EQ(call(app, {{"op", "get"}}).value, before);
  }
}


// A key given twice inside the request is told as the request's other faults are, after
// "bookmarks: "; nothing is read or changed.
TEST(BookmarkCommand, AKeyGivenTwiceIsTheRequestsFault) {
  testing::WindowlessApp app;
  shell::Invocation inv;
  inv.name = "browser_bookmarks";
  inv.args = {{"op", {{"op", "remove"}, {"id", "a"}}}};
  inv.repeated = {{"op", "id"}};
  inv.app = &app;
  auto got = browser::commands().at("browser_bookmarks").body(inv);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "bookmarks: duplicate field `id`");
}

}  // namespace
}  // namespace kivo::browser::bookmarks
