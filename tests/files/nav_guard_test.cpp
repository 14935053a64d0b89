// The navigation guard of the interface's views: which addresses a view may go to, and the
// mail and phone links handed to the desktop's own program, in a real view whose pages try
// each kind of navigation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "files/external/dragdrop.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using dragdrop::Navigation;

// The decision rests on the text before the first colon, whatever its letter case, and anything
// not known is denied. The whole scheme has to match, so httpx is refused although it begins like
// http. A space inside the scheme or a digit at its start makes it invalid, and an address with no
// scheme at all, the empty one included, is denied as well. For blob and view-source the outer
// scheme counts, not the address wrapped inside.
TEST(NavigationGuard, DecidesByTheScheme) {
  struct Case {
    std::string uri;
    Navigation want;
  };
  const std::vector<Case> cases = {
      {"kivo-app://localhost/index.html", Navigation::allow},
      {"KIVO-APP://localhost/", Navigation::allow},
      {"kivoasset://localhost/x.png", Navigation::allow},
      {"kivoproto://localhost/shell/v1", Navigation::allow},
      {"http://kivoproto.localhost/p/index.html", Navigation::allow},
      {"https://example.com/", Navigation::allow},
      {"HTTPS://example.com/", Navigation::allow},
      {"data:text/html,hi", Navigation::allow},
      {"blob:kivo-app://localhost/1234", Navigation::allow},
      {"about:blank", Navigation::allow},
      {"about:srcdoc", Navigation::allow},
      {"ipc://localhost/x", Navigation::allow},
      {"mailto:someone@example.com", Navigation::open_outside},
      {"MailTo:someone@example.com", Navigation::open_outside},
      {"tel:+15551234", Navigation::open_outside},
      {"file:///etc/passwd", Navigation::deny},
      {"FILE:///home/user/report.pdf", Navigation::deny},
      {"ftp://example.com/", Navigation::deny},
      {"kivo://open?path=/etc", Navigation::deny},
      {"javascript:alert(1)", Navigation::deny},
      {"view-source:https://example.com/", Navigation::deny},
      {"httpx://example.com/", Navigation::deny},
      {"ht tp://example.com/", Navigation::deny},
      {"1http://example.com/", Navigation::deny},
      {":no-scheme", Navigation::deny},
      {"/relative/path", Navigation::deny},
      {"", Navigation::deny},
  };
  for (const auto& c : cases) EXPECT_EQ(dragdrop::navigation_of(c.uri), c.want) << c.uri;
}

// A desktop whose mail and phone handler is a script that writes each address it was given
// into a file, found through the folders the system's opener reads.
class NavGuardView : public ShellFixture {
 protected:
  // Runs before the test calls start(), so the desktop folders, pages and guard are in place when
  // the view comes up.
  void SetUp() override {
    ShellFixture::SetUp();
    // A skip raised in the base SetUp only ends that function, so it must be checked here before
    // going on.
    if (IsSkipped()) return;
    marker_ = dir_.path() / "opened.txt";
    fs::create_directories(dir_.path() / "data/applications");
    fs::create_directories(dir_.path() / "config");
    fs::path script = dir_.path() / "handler.sh";
    // Each run appends one line with the address exactly as received, so several openings add up
    // in the same file.
    write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // The entry claims both schemes, and %u passes the script a single address as its first
    // argument.
    write(dir_.path() / "data/applications/kivo-test-links.desktop",
          "[Desktop Entry]\nType=Application\nName=Links\nExec=" + script.string() +
              " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/tel;\nNoDisplay=true\n");
    // Names the entry as the default for both schemes, so the choice does not depend on what else
    // the machine has installed.
    write(dir_.path() / "config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/mailto=kivo-test-links.desktop\n"
          "x-scheme-handler/tel=kivo-test-links.desktop\n");
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    // The two pages differ in their body text, which lets a test tell which one is loaded.
    pages_["/index.html"] = "<!doctype html><html><body>page</body></html>";
    pages_["/other.html"] = "<!doctype html><html><body>other</body></html>";
    plugins_.push_back(shell::plugins::navigation("nav-guard", &dragdrop::nav_guard));
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // Before the handler has run there is no file, and the result is an empty list, so this can be
  // polled from the start.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(marker_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  kivo::testing::TempDir dir_;
  fs::path marker_;
};

TEST_F(NavGuardView, RefusedAddressesLeaveTheInterfaceAndMailLinksOpenOutside) {
  start();
  auto& w = open("main", "index.html");
  const std::string here = std::string(shell::kAppOrigin) + "/index.html";
  // Each refused or handed-over address leaves the page where it was.
  for (std::string uri : {"file:///etc/hostname", "ftp://127.0.0.1/x", "mailto:someone@example.com?subject=Hi",
                          "tel:+15551234"}) {
    // Dumping the address as JSON yields a quoted and escaped string literal that can stand
    // directly in the script.
    run_js(w, "location.href = " + Json(uri).dump() + "; return true;");
    // The expected outcome is that nothing changes, so there is no event to wait for and a fixed
    // time has to pass before looking.
    pump_for(400ms);
    EXPECT_EQ(w.url(), here) << uri;
    // The address alone could stay the same while the document was replaced, so the page's text is
    // checked too.
    EXPECT_EQ(run_js(w, "return document.body.textContent;"), "page") << uri;
  }
  // A link the user clicks goes the same way as a script's navigation.
  run_js(w, "const a = document.createElement('a'); a.href = 'mailto:clicked@example.com'; "
            "document.body.appendChild(a); a.click(); a.remove(); return true;");
  // Three openings are due: the mail and phone addresses from the loop and the clicked link. The
  // file and ftp addresses must add none. The handler is a separate process, so its lines arrive
  // some time after the navigation.
  ASSERT_TRUE(pump_until([&] { return opened().size() == 3; }, 10s)) << opened().size();
  auto got = opened();
  // Each opening starts its own process, and these may write in any order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"mailto:clicked@example.com", "mailto:someone@example.com?subject=Hi",
                                            "tel:+15551234"}));
  EXPECT_EQ(w.url(), here);
  // The interface's own pages still load.
  run_js(w, "location.href = '/other.html'; return true;");
  // The path resolves against the interface's own origin, which the guard allows. This shows that
  // the earlier refusals did not leave the view stuck.
  ASSERT_TRUE(pump_until([&] { return w.url() == std::string(shell::kAppOrigin) + "/other.html"; }, 10s)) << w.url();
}

}  // namespace
}  // namespace kivo::test
