// The window key book: what a window's interface stores, when a table counts as changed, and
// the table a page gets.
#include <gtest/gtest.h>

#include "browser/page_tools.hpp"

namespace kivo::browser {
namespace {

using window_keys::Book;
using window_keys::WinKey;

WinKey entry(std::string code, std::string k, bool soft = false) {
  return WinKey{std::move(code), true, false, soft, false, std::move(k), soft};
}

TEST(WindowKeyBook, StoresChangesOnlyAndKeepsOrder) {
  Book book;
  // An empty list for a window without one is stored; the same empty list again is no change.
  EXPECT_TRUE(book.set("main", {}));
  EXPECT_FALSE(book.set("main", {}));
  EXPECT_EQ(book.table("main").dump(), "[]");
  std::vector<WinKey> two = {entry("KeyE", "files", true), entry("KeyB", "column")};
  EXPECT_TRUE(book.set("main", two));
  EXPECT_FALSE(book.set("main", two));
  // The same entries in another order are a change.
  EXPECT_TRUE(book.set("main", {two[1], two[0]}));
  // A flag alone makes a difference.
  auto hard = two[1];
  hard.soft = true;
  EXPECT_TRUE(book.set("main", {hard, two[0]}));
  EXPECT_EQ(book.table("other").dump(), "[]");
}

TEST(WindowKeyBook, TableAndLookups) {
  Book book;
  book.set("main", {entry("KeyE", "files", true), entry("KeyB", "column")});
  // Written as text, so the keys' order (code, ctrl, alt, shift, meta, k, soft) is checked too.
  EXPECT_EQ(book.table("main").dump(),
            R"([{"code":"KeyE","ctrl":true,"alt":false,"shift":true,"meta":false,"k":"files","soft":true},)"
            R"({"code":"KeyB","ctrl":true,"alt":false,"shift":false,"meta":false,"k":"column","soft":false}])");
  EXPECT_TRUE(book.knows("main", "files"));
  EXPECT_FALSE(book.knows("main", "overview"));
  EXPECT_FALSE(book.knows("second", "files"));
  // The view's own key handler takes hard keys only; the soft one is left to the page.
  EXPECT_EQ(book.hard_key("main", host::Chord{"KeyB", true, false, false, false}), "column");
  EXPECT_EQ(book.hard_key("main", host::Chord{"KeyE", true, false, true, false}), std::nullopt);
  EXPECT_EQ(book.hard_key("second", host::Chord{"KeyB", true, false, false, false}), std::nullopt);
}

// The page is handed its copy by one script under the tab's nonce and call id 0; whatever the
// nonce holds stays inside its string literal.
TEST(WindowKeyBook, TheScriptThatHandsAPageTheTable) {
  Book book;
  book.set("main", {entry("KeyB", "column")});
  const struct {
    std::string nonce;
    nlohmann::ordered_json table;
    std::string script;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", book.table("main"),
       R"(window.__kivoagent && window.__kivoagent("0123456789abcdef0123456789abcdef", 0, 'windowKeys', )"
       R"([{"code":"KeyB","ctrl":true,"alt":false,"shift":false,"meta":false,"k":"column","soft":false}]))"},
      {"ab", book.table("other"), R"(window.__kivoagent && window.__kivoagent("ab", 0, 'windowKeys', []))"},
      {"a\"); evil('\n", book.table("other"),
       R"(window.__kivoagent && window.__kivoagent("a\"); evil('\n", 0, 'windowKeys', []))"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_keys::push_script(c.nonce, c.table), c.script) << c.nonce;
}

}  // namespace
}  // namespace kivo::browser
