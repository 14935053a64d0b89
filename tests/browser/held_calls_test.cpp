// Page calls made while a tab's view has not ended its first load: the view holds them back,
// and nothing hears the value of one it holds. A confirmed call learns at once that its script
// did not run, and then it never does; an unconfirmed one runs once the page is there and its
// answer reaches its caller.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/tab_view_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "browser/browser.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;
using namespace std::chrono_literals;

// A page server that reads each request and answers it only once told to: until then the
// tab's first load goes on.
class LateServer {
 public:
  explicit LateServer(std::string body = "<title>late</title><body>late</body>") : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        served_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~LateServer() {
    answer();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepting_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : served_) t.join();
  }
  void answer() {
    {
      std::lock_guard lock(mutex_);
      go_ = true;
    }
    cv_.notify_all();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/late.html"; }

 private:
  void serve(int c) {
    char buf[4096];
    if (::read(c, buf, sizeof buf) > 0) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return go_; });
      lock.unlock();
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!::write(c, reply.data(), reply.size());
    }
    ::close(c);
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool go_ = false;
  std::thread accepting_;
  std::vector<std::thread> served_;
};

class HeldCalls : public TabHostFixture {
 protected:
  void SetUp() override {
    vars_.set("XDG_DATA_HOME", (home_ / "data").string());
    vars_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    vars_.set("HOME", home_.path().string());
    builder_.manage(std::make_shared<browser::BrowserState>());
    TabHostFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(browser::ensure_loaded(*app_).has_value());
  }
  void TearDown() override {
    host::close_view(kTab);
    TabHostFixture::TearDown();
  }

  // The browser's record of the fixture's view, as an open makes it.
  void record(const std::string& url) {
    browser::model::TabInfo info;
    info.id = kTab;
    info.window = "main";
    info.session = browser::model::SessionSpec::profile("default");
    info.url = url;
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    st.inner().tabs.insert_or_assign(kTab, browser::TabRec::make(info, kNonce, "profile-test", browser::now_ms()));
    st.inner().order.push_back(kTab);
  }

  // Runs `call` on a worker while the main loop turns, handing the page's posts to the
  // browser as its channel does, and `meanwhile` half a second in; true once the call has
  // returned.
  bool run_beside(const std::function<void()>& call, std::chrono::milliseconds limit, std::function<void()> meanwhile = {}) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      call();
      done = true;
    });
    std::size_t handed = 0;
    auto start = std::chrono::steady_clock::now();
    bool ended = pump_until([&] {
      for (; handed < bodies_.size(); handed++) browser::on_page_message(*app_, kTab, addresses_[handed], bodies_[handed]);
      if (meanwhile && std::chrono::steady_clock::now() - start > 500ms) {
        meanwhile();
        meanwhile = nullptr;
      }
      return done.load();
    }, limit);
    worker.join();
    return ended;
  }

  // Shows the tab's view in the window, so that its page is visible.
  void show() {
    ASSERT_TRUE(host::show_clipped(*app_, kTab, "main", host::Rect{0, 0, 400, 300}, std::nullopt, true, false));
  }

  // Whether the tab's page is shown and what is selected in it, as the JSON text of the two
  // (a find in a hidden page leaves the selection alone).
  std::string shown_selection() {
    auto r = call(kTab, false, "return document.visibilityState + ' ' + getSelection().toString()", Json::object());
    return r ? *r : r.error();
  }

  static constexpr const char* kTab = "bt00000000000c01";
  kivo::testing::TempDir home_;
  kivo::testing::EnvGuard vars_;
};

TEST_F(HeldCalls, TheViewDropsAHeldCallsAnswerSenderAndRunsItOnceTheFirstLoadHasEnded) {
  LateServer late;
  open_tab(kTab, late.url(), false, false);
  ASSERT_TRUE(host::holds_calls(kTab));
  // Whatever the held call's sender holds goes with it, before the view has answered.
  auto sender_part = std::make_shared<int>(0);
  bool heard = false;
  ASSERT_TRUE(host::call_page(kTab, false, "window.heldRuns = (window.heldRuns || 0) + 1;", Json::object(),
                              [sender_part, &heard](Result<std::string>) { heard = true; }, 7));
  EXPECT_EQ(sender_part.use_count(), 1) << "the held call's answer sender is dropped at once";
  // A held call taken out again never runs.
  ASSERT_TRUE(host::call_page(kTab, false, "window.withdrawnRan = true;", Json::object(), {}, 8));
  EXPECT_TRUE(host::withdraw_held(kTab, 8));
  EXPECT_FALSE(host::withdraw_held(kTab, 8));

  late.answer();
  ASSERT_TRUE(pump_until([&] { return *loaded_[kTab]; }, 20s));
  EXPECT_FALSE(host::holds_calls(kTab));
  ASSERT_TRUE(pump_until([&] { return call(kTab, false, "return window.heldRuns || 0", Json::object()) == Result<std::string>("1"); }, 5s));
  EXPECT_EQ(call(kTab, false, "return window.withdrawnRan === true", Json::object()), Result<std::string>("false"));
  pump_for(100ms);
  EXPECT_FALSE(heard) << "nothing hears the value of a call the view held";
  EXPECT_FALSE(host::withdraw_held(kTab, 7)) << "it ran: there is nothing left to take out";
}

TEST_F(HeldCalls, AConfirmedCallHeldBackFailsAtOnceAndNeverRunsWhileAnUnconfirmedOneIsAnswered) {
  LateServer late;
  open_tab(kTab, late.url(), false, false);
  record(late.url());
  ASSERT_TRUE(host::holds_calls(kTab));

  // The agent's expression is a confirmed call: no word comes for it while it is held.
  Result<std::string> evaluated = fail("not run");
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_beside([&] { evaluated = browser::page_eval_expression(*app_, kTab, "window.evalRan = 1", false, 20s); }, 10s));
  EXPECT_EQ(evaluated, Result<std::string>(fail("the script did not run")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "its channel is closed: the failure is known at once";

  // An unconfirmed call waits for the page's answer, which comes once the page is there.
  Result<std::string> target = fail("not run");
  ASSERT_TRUE(run_beside([&] { target = browser::page_call_in(*app_, {}, kTab, "dictationTarget", Json::object(), 20s); },
                         25s, [&] { late.answer(); }));
  EXPECT_EQ(target, Result<std::string>(R"({"editable":false})"));
  // The expression said not to have run never ran in the page the load left.
  EXPECT_EQ(call(kTab, false, "return window.evalRan === undefined", Json::object()), Result<std::string>("true"));
}

std::string failure_of(const Result<browser::find::FindResult>& r) {
  return r ? fmt::format("found {} count {}", r->found, r->count) : r.error();
}

// The engine's page processes this test process started, by id.
std::set<pid_t> page_processes() {
  std::set<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid …": the name may hold spaces, the last ')' ends it.
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const auto comm = line.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == ::getpid() && comm.starts_with("WebKitWebProces")) out.insert(std::stoi(name));
  }
  return out;
}

TEST_F(HeldCalls, AFindAskedWhileTheFirstPageLoadsIsToldThePageWentAwayAndRunsOnceThePageIsThere) {
  LateServer late("<title>late</title><body><p>Kivo kivo</p><p>KIVO and kivo</p></body>");
  open_tab(kTab, late.url(), false, false);
  show();
  ASSERT_TRUE(host::holds_calls(kTab));

  // Neither a read nor a find hears from the page shown meanwhile, which is no page of the
  // tab's: each is told at once that no answer comes.
  struct Case {
    const char* what;
    std::function<std::string()> ask;
  };
  const Case cases[] = {
      {"read",
       [&] {
         auto r = browser::evaluate_in_tab(*app_, kTab, "document.title", 5s);
         return r ? *r : r.error();
       }},
      {"find", [&] { return failure_of(browser::find::find(*app_, kTab, "kivo", false)); }},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    std::string answer = "not run";
    ASSERT_TRUE(run_beside([&] { answer = c.ask(); }, 10s)) << c.what;
    EXPECT_EQ(answer, "the page went away") << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.what;
  }
  EXPECT_TRUE(host::holds_calls(kTab));

  // The find was queued all the same: it runs in the page once that is in, and moves the
  // page's selection to the first match.
  late.answer();
  ASSERT_TRUE(pump_until([&] { return *loaded_[kTab]; }, 20s));
  ASSERT_TRUE(pump_until([&] { return shown_selection() == R"("visible Kivo")"; }, 5s)) << shown_selection();
  // Once the page is there, a read and a find answer from it.
  Result<std::string> read = fail("not run");
  ASSERT_TRUE(run_beside([&] { read = browser::evaluate_in_tab(*app_, kTab, "document.title", 5s); }, 10s));
  EXPECT_EQ(read, Result<std::string>(R"("late")"));
  std::string found;
  ASSERT_TRUE(run_beside([&] { found = failure_of(browser::find::find(*app_, kTab, "kivo", false)); }, 25s));
  EXPECT_EQ(found, "found true count 4");
}

TEST_F(HeldCalls, AFindQueuedForAViewThatClosesBeforeItsFirstPageGoesWithTheView) {
  LateServer late;
  open_tab(kTab, late.url(), false, false);
  ASSERT_TRUE(host::holds_calls(kTab));
  std::string found;
  ASSERT_TRUE(run_beside([&] { found = failure_of(browser::find::find(*app_, kTab, "late", false)); }, 10s));
  EXPECT_EQ(found, "the page went away");
  host::close_view(kTab);
  pump_for(200ms);
  EXPECT_EQ(browser::webkit::view_of(kTab), nullptr);
  EXPECT_FALSE(host::holds_calls(kTab));
  // A find on the closed tab is told there is none.
  ASSERT_TRUE(run_beside([&] { found = failure_of(browser::find::find(*app_, kTab, "late", false)); }, 10s));
  EXPECT_EQ(found, std::string("no tab ") + kTab);
}

// A page whose web process dies while it works on a find: the find ends as the process does,
// not at its 20-second limit.
TEST_F(HeldCalls, AFindThePageTookEndsAtOnceWhenItsWebProcessDies) {
  const auto before = page_processes();
  PageServer pages(std::map<std::string, std::string>{{"/busy.html", "<title>busy</title><body>busy busy</body>"}});
  open_tab(kTab, pages.url("/busy.html"));
  std::set<pid_t> mine;
  for (pid_t p : page_processes())
    if (!before.contains(p)) mine.insert(p);
  ASSERT_FALSE(mine.empty()) << "the tab's page process";
  // The page's thread is busy long past the kill: the find is in its queue, unanswered.
  ASSERT_EQ(call(kTab, false, "setTimeout(() => { const t = Date.now(); while (Date.now() - t < 15000) {} }, 200); return 1",
                 Json::object()),
            Result<std::string>("1"));
  pump_for(500ms);
  auto started = std::chrono::steady_clock::now();
  Result<browser::find::FindResult> found = fail("not run");
  ASSERT_TRUE(run_beside([&] { found = browser::find::find(*app_, kTab, "busy", false); }, 25s, [&] {
    for (pid_t p : mine) ::kill(p, SIGKILL);
  }));
  EXPECT_EQ(failure_of(found), "the page went away");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

// The first page's web process ends while calls wait for that page: the calls go with it. A
// held page call and a queued find never run in the page loaded next.
TEST_F(HeldCalls, CallsHeldForAFirstPageWhoseWebProcessEndsNeverRun) {
  LateServer late("<title>late</title><body>late</body>");
  open_tab(kTab, late.url(), false, false);
  show();
  ASSERT_TRUE(host::holds_calls(kTab));
  ASSERT_TRUE(host::call_page(kTab, false, "window.heldRan = true;", Json::object(), {}, 11));
  std::string found;
  ASSERT_TRUE(run_beside([&] { found = failure_of(browser::find::find(*app_, kTab, "late", false)); }, 10s));
  EXPECT_EQ(found, "the page went away");
  bool ended = false;
  auto* view = browser::webkit::view_of(kTab);
  ASSERT_NE(view, nullptr);
  gulong watch = g_signal_connect(view, "web-process-terminated",
                                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) {
                                    *static_cast<bool*>(flag) = true;
                                  }),
                                  &ended);
  webkit_web_view_terminate_web_process(view);
  EXPECT_TRUE(pump_until([&] { return ended; }, 10s));
  g_signal_handler_disconnect(view, watch);
  EXPECT_FALSE(host::withdraw_held(kTab, 11)) << "the held call went with the process";

  late.answer();
  *loaded_[kTab] = false;
  ASSERT_TRUE(host::load_uri(kTab, late.url()));
  ASSERT_TRUE(pump_until([&] { return *loaded_[kTab]; }, 20s));
  EXPECT_EQ(call(kTab, false, "return document.title + ' ' + (window.heldRan === true)", Json::object()),
            Result<std::string>(R"("late false")"));
  pump_for(300ms);
  EXPECT_EQ(shown_selection(), R"("visible ")") << "the queued find went with the process too";
}

}  // namespace
}  // namespace kivo::test
