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
  EXPECT_EQ(book.table("main"), nlohmann::json::array());
  std::vector<WinKey> two = {entry("KeyE", "files", true), entry("KeyB", "column")};
  EXPECT_TRUE(book.set("main", two));
  EXPECT_FALSE(book.set("main", two));
  // The same entries in another order are a change.
  EXPECT_TRUE(book.set("main", {two[1], two[0]}));
  // A flag alone makes a difference.
  auto hard = two[1];
  hard.soft = true;
  EXPECT_TRUE(book.set("main", {hard, two[0]}));
  EXPECT_EQ(book.table("other"), nlohmann::json::array());
}

TEST(WindowKeyBook, TableAndLookups) {
  Book book;
  book.set("main", {entry("KeyE", "files", true), entry("KeyB", "column")});
  auto want = nlohmann::json::parse(R"([
    {"code":"KeyE","ctrl":true,"alt":false,"shift":true,"meta":false,"k":"files","soft":true},
    {"code":"KeyB","ctrl":true,"alt":false,"shift":false,"meta":false,"k":"column","soft":false}])");
  EXPECT_EQ(book.table("main"), want);
  EXPECT_TRUE(book.knows("main", "files"));
  EXPECT_FALSE(book.knows("main", "overview"));
  EXPECT_FALSE(book.knows("second", "files"));
  // The view's own key handler takes hard keys only; the soft one is left to the page.
  EXPECT_EQ(book.hard_key("main", host::Chord{"KeyB", true, false, false, false}), "column");
  EXPECT_EQ(book.hard_key("main", host::Chord{"KeyE", true, false, true, false}), std::nullopt);
  EXPECT_EQ(book.hard_key("second", host::Chord{"KeyB", true, false, false, false}), std::nullopt);
}

}  // namespace
}  // namespace kivo::browser
