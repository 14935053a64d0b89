// Taking the application down while calls it handed out to the pools are still running.
#include <atomic>
#include <memory>
#include <thread>

#include "../../support/shell_fixture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::test {
namespace {

// A state the call looks up once it goes on.
struct Marker {};

struct SlowCall {
  std::atomic<bool> started{false};
  std::atomic<bool> go{false};
  std::atomic<bool> found{false};
  std::atomic<bool> ended{false};
};

TEST(AppTeardown, TheApplicationOutlivesACallStillRunningOnAPool) {
  if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  auto slow = std::make_shared<SlowCall>();
  {
    shell::Context ctx;
    ctx.identifier = "com.tarnwick.kivo.test";
    ctx.product_name = "kivo";
    ctx.version = "1.1.3";
    ctx.serve_asset = [](const std::string&, const std::string&) {
      std::string page = "<!doctype html><html><body>teardown</body></html>";
      return shell::SchemeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, shell::Bytes(page.begin(), page.end())};
    };
    shell::Builder builder;
    builder.manage(std::make_shared<Marker>());
    builder.command_handler([slow](shell::Invocation& call) {
      if (call.name != "slow") return false;
      // A body on the blocking pool that reaches the application only once it is let go on,
      // as a page's file or git work reaches its area's state when its turn comes.
      runtime::spawn_blocking([slow, call = std::move(call)] {
        slow->started = true;
        while (!slow->go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        slow->found = call.app->try_state<Marker>() != nullptr;
        slow->ended = true;
        call.responder->resolve(true);
      });
      return true;
    });
    auto app = builder.build(std::move(ctx));
    ASSERT_TRUE(app.has_value()) << app.error();
    shell::WindowSettings s;
    s.label = "main";
    s.url = "index.html";
    s.width = 400;
    s.height = 300;
    auto window = (*app)->create_window(s);
    ASSERT_TRUE(window.has_value());
    WebKitWebView* view = shell::gtk::view(**window);
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }));
    Json kind;
    for (int i = 0; i < 50 && kind != "object"; ++i) {
      kind = run_js(**window, "return typeof window.__KIVO_INTERNALS__;");
      if (kind != "object") pump_for(100ms);
    }
    ASSERT_EQ(kind, "object");
    run_js(**window, "window.__KIVO_INTERNALS__.invoke('slow', {}); return true;");
    ASSERT_TRUE(pump_until([&] { return slow->started.load(); }));
    // The call goes on only in a turn of the main loop, which comes while the application
    // waits for its calls; freed without waiting, it would be looked up in freed memory.
    shell::post([slow] { slow->go = true; });
  }
  EXPECT_TRUE(slow->ended) << "the application was freed while a call it handed out was still running";
  EXPECT_TRUE(slow->found);
}

}  // namespace
}  // namespace kivo::test
