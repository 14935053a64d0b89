// The notification claim through real windows: each page asks the back end itself, so the
// claim goes to the window the shell says the call came from, and the holder's closing hands
// it to the next window that asks.
#include "../support/shell_fixture.hpp"
#include "forge/forge.hpp"
#include "forge/state.hpp"

namespace kivo::forge {
namespace {

using kivo::test::run_js;

constexpr const char* kPage = R"(<!doctype html><p>pulls</p>)";
constexpr const char* kClaim = "return await window.__KIVO_INTERNALS__.invoke('pr_notify_claim', {});";

class ClaimWindows : public kivo::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/pulls.html"] = kPage;
    command_ = [](shell::Invocation& call) { return handler(call); };
    window_hook_ = [](shell::App& app, const std::string& label, shell::WindowEvent& ev) {
      if (ev.kind == shell::WindowEventKind::Destroyed) release_window(app, label);
    };
    shell::App& app = start();
    app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5))));
  }
};

TEST_F(ClaimWindows, TheHolderKeepsItUntilItsWindowCloses) {
  shell::Window& main = open("main", "/pulls.html");
  shell::Window& second = open("w2", "/pulls.html");
  shell::Window& third = open("w3", "/pulls.html");
  auto gone = [&](const std::string& label) {
    return kivo::test::pump_until([&] {
      auto labels = app_->window_labels();
      return std::find(labels.begin(), labels.end(), label) == labels.end();
    });
  };
  auto& owner = app_->try_state<ForgeState>()->notify_owner;
  EXPECT_EQ(run_js(second, kClaim), true);
  EXPECT_EQ(run_js(main, kClaim), false);
  EXPECT_EQ(run_js(second, kClaim), true);
  // A window that does not hold the claim leaves it where it is when it closes.
  third.destroy();
  ASSERT_TRUE(gone("w3"));
  EXPECT_EQ(owner.owner(), "w2");
  // The holder's closing leaves the record as it is: it is never cleared, only replaced, by
  // the next window that asks once the holder is gone.
  second.destroy();
  ASSERT_TRUE(gone("w2"));
  EXPECT_EQ(owner.owner(), "w2");
  EXPECT_EQ(run_js(main, kClaim), true);
  EXPECT_EQ(owner.owner(), "main");
}

}  // namespace
}  // namespace kivo::forge
