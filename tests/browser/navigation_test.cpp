// A tab's history and load moves as the view host answers them: a tab without a live view is
// no tab, whatever the word asked for; only a tab's view tells it does not know the word.
#include <gtest/gtest.h>

#include "browser/webkit/pages.hpp"

namespace kivo::browser {
namespace {

TEST(TabMoves, ATabWithoutAViewIsNoTabBeforeTheWordIsRead) {
  for (const char* what : {"back", "forward", "reload", "hardReload", "stop", "sideways", ""}) {
    auto answer = host::go("bt0000000000dead", what);
    ASSERT_FALSE(answer.has_value()) << what;
    EXPECT_EQ(answer.error(), "no tab bt0000000000dead") << what;
  }
}

}  // namespace
}  // namespace kivo::browser
