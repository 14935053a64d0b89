// The origin the application's windows load their pages from: the embedded table's, or a
// development build's development server, whose pages are then the application's own.
#include <gtest/gtest.h>

#include <string>

#include "platform/shell/internal.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::shell {
namespace {

using impl::app_url;
using impl::on_app_origin;

TEST(DevServer, WindowsLoadFromTheDevelopmentServerOnlyWhenOneIsUsed) {
  ASSERT_EQ(app_origin(), kAppOrigin);
  EXPECT_EQ(app_url("index.html"), "kivo-app://localhost/index.html");
  EXPECT_FALSE(on_app_origin("http://localhost:5176/index.html"));

  use_dev_server("http://localhost:5176/");
  EXPECT_EQ(app_origin(), "http://localhost:5176");
  EXPECT_EQ(app_url("index.html"), "http://localhost:5176/index.html");
  EXPECT_EQ(app_url("/index.html?window=w2"), "http://localhost:5176/index.html?window=w2");
  EXPECT_EQ(app_url("https://example.com/"), "https://example.com/");  // an absolute address stays
  struct Case {
    const char* uri;
    bool app;
  } cases[] = {
      {"http://localhost:5176", true},          {"http://localhost:5176/", true},
      {"http://localhost:5176?x=1", true},      {"http://localhost:5176#a", true},
      {"kivo-app://localhost/index.html", true}, {"http://localhost:51760/", false},
      {"http://localhost:5177/", false},        {"http://127.0.0.1:5176/", false},
      {"https://localhost:5176/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(on_app_origin(c.uri), c.app) << c.uri;

  use_dev_server("");
  EXPECT_EQ(app_url("index.html"), "kivo-app://localhost/index.html");
  EXPECT_FALSE(on_app_origin("http://localhost:5176/"));
}

}  // namespace
}  // namespace kivo::shell
