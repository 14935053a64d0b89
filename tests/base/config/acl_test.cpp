// The permission table for the shell's built-in commands.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/config/acl.hpp"

namespace kivo::config::acl {
namespace {

// The counts are exact on purpose: adding or dropping a permission fails here until the numbers
// are changed as well. The total of 105 is the sum of the per-component counts below.
TEST(Acl, TableHoldsExactly105KeysAndOpenUrlHasTwoGrants) {
  const auto& table = allowed_commands();
  EXPECT_EQ(table.size(), 105u);
  for (const auto& [key, grants] : table) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    EXPECT_EQ(grants.size(), key == "plugin:opener|open_url" ? 2u : 1u) << key;
    for (const auto& g : grants) {
      // Every grant has the same shape: local pages only, any window label, no webview
      // restriction. What differs between commands is whether they are in the table at all.
      EXPECT_TRUE(g.local_only);
      EXPECT_EQ(g.windows, std::vector<std::string>{"*"});
      EXPECT_TRUE(g.webviews.empty());
    }
  }
  EXPECT_TRUE(denied_commands().empty());
  // Per component, as the interface relies on them.
  std::map<std::string, int> per_component;
  // The prefix "plugin:" is 7 characters long and the name runs up to the bar. In
  // "plugin:opener|open_url" the bar is at 13, so 13 - 7 = 6 characters give "opener".
  for (const auto& [key, _] : table) per_component[key.substr(7, key.find('|') - 7)]++;
  EXPECT_EQ(per_component, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                       {"path", 8}, {"resources", 1}, {"tray", 12},
                                                       {"webview", 4}, {"window", 36}, {"dialog", 3},
                                                       {"opener", 2}}));
}

// Names starting with "plugin:" need an entry in the table and the app's own origin; an empty
// command after the bar, or no bar at all, finds no entry and is refused. Other names never depend
// on the table.
TEST(Acl, CommandChecks) {
  struct Case {
    std::string name;
    std::string window;
    bool app_origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|start_dragging", "workspace-7", true, true},  // windows made later get the same
      {"plugin:window|set_size", "main", true, false},
      {"plugin:notification|notify", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"plugin:deep-link|get_current", "main", true, false},
      {"plugin:window-state|save_window_state", "main", true, false},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:dialog|open", "other", true, true},
      {"plugin:event|listen", "", true, true},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:window|start_dragging", "main", false, false},  // remote pages get nothing
      {"plugin:window|", "main", true, false},
      {"plugin:", "main", true, false},
      // Application commands pass untouched, from any window and origin.
      {"settings_get", "main", true, true},
      {"git_status", "anything", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " @ " + c.window);
    auto r = check(c.name, c.window, c.app_origin);
    EXPECT_EQ(r.has_value(), c.allowed);
    // Calling error() on a result that holds a value is undefined, so a wrongly allowed command is
    // reported by the check above and skipped here.
    if (!c.allowed && !r) {
      EXPECT_EQ(r.error(), "Command " + c.name + " not allowed by ACL");
    }
  }
  // Spells the message out in full, so the wording is pinned without being put together from the
  // case's name.
  EXPECT_EQ(check("plugin:window|set_size", "main", true).error(),
            "Command plugin:window|set_size not allowed by ACL");
}

TEST(Acl, OpenUrlCarriesBothScopes) {
  auto access = check("plugin:opener|open_url", "main", true);
  ASSERT_TRUE(access);
  EXPECT_EQ(access->grants.size(), 2u);
  // Four of the six entries are the opener's global scope, the same four that reveal_item_in_dir
  // carries below; the other two come with open_url itself.
  EXPECT_EQ(scopes_json(*access)["allow"].size(), 6u);
  EXPECT_TRUE(scopes_json(*access)["deny"].empty());
  // reveal_item_in_dir has the opener's global scope but no command scope.
  auto reveal = check("plugin:opener|reveal_item_in_dir", "main", true);
  ASSERT_TRUE(reveal);
  EXPECT_EQ(reveal->scope.allow.size(), 4u);
  // Components without a global scope carry none.
  EXPECT_TRUE(check("plugin:window|close", "main", true)->scope.allow.empty());
}

TEST(Acl, OpenerUrls) {
  // Web, mail and telephone addresses pass by scheme alone, while the editor schemes pass only for
  // their install path: "vscode:mcp/install" is allowed, "vscode:extension/foo" is not, and the
  // cursor scheme also needs the right host.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/a?b=c", true},
      {"http://localhost:3000/", true},
      {"mailto:someone@example.com", true},
      {"tel:+441234567", true},
      {"vscode:mcp/install?%7B%22name%22%3A%22kivo%22%7D", true},
      {"vscode:mcp/install", true},
      {"cursor://anysphere.cursor-deeplink/mcp/install?name=kivo&config=eyJhcmdzIjpbIm1jcCJdfQ%3D%3D", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vscode:extension/foo", false},
      {"cursor://anysphere.cursor-deeplink/other", false},
      {"cursor://evil.example/mcp/install", false},
      {"ftp://example.com", false},
      {"https:", false},  // the pattern needs "https://"
      {"", false},
  };
  for (const auto& [url, ok] : cases) {
    auto r = opener_url_allowed(url);
    EXPECT_EQ(r.has_value(), ok) << url;
    if (!ok && !r) {
      EXPECT_EQ(r.error(), "Not allowed to open url " + url);
    }
  }
}

// The pattern must cover the whole text, so "a*c" rejects "acb". A star may stand for nothing and
// also crosses slashes and colons. In "aXbYbZc" the first star can take "X" and the second "YbZ";
// "aXcYb" fails because no c follows its b. Case matters, and an empty pattern matches only empty
// text.
TEST(Acl, GlobStarMatchesAnyString) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"*", "", true},
      {"*", "a/b:c", true},
      {"a*c", "abc", true},
      {"a*c", "ac", true},
      {"a*c", "acb", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXcYb", false},
      {"http://*", "http://", true},
      {"x", "X", false},
      {"", "", true},
      {"", "a", false},
      {"**", "anything", true},
  };
  for (const auto& [pattern, text, match] : cases) EXPECT_EQ(glob_match(pattern, text), match) << pattern << " ~ " << text;
}

}  // namespace
}  // namespace kivo::config::acl
