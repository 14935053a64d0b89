// A chain of pages read with each answer's reading overlapped with the next request, against
// the scripted fake: what is read, in which order, which requests leave, the cap, failures,
// and pages whose raw text misleads the guess.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_host.hpp"
#include "forge/http/page_chain.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "platform/json/view.hpp"

namespace kivo::forge::http {
namespace {

using Json = nlohmann::json;
using testing::FakeHost;

// A page in the order Data Center writes one: the last-page flag before the values, the next
// start after them.
std::string page(int start, const std::string& values, bool last) {
  auto text = "{\"size\":2,\"limit\":2,\"start\":" + std::to_string(start) + ",\"isLastPage\":" + (last ? "true" : "false") +
              ",\"values\":[" + values + "]";
  if (!last) text += ",\"nextPageStart\":" + std::to_string(start + 2);
  return text + "}";
}

struct Walk {
  FResult<ChainEnd> end = ChainEnd{};
  std::vector<std::string> values;  // the values read, in order
  std::vector<std::string> asked;   // the paths the fake was asked for, in order
};

// Reads `/p?limit=2` on as the Data Center look-up does: values collected, the next start
// taken from the read table.
Walk walk(FakeHost& host, std::uint32_t cap, const std::function<void(int)>& on_read = {}) {
  auto http = Http::with_timeout(std::chrono::seconds(10));
  Auth auth;
  auth.id = "acct-1";
  auth.token = "tok-secret-123";
  auth.origin = *Origin::of(host.base());
  const std::string url = host.base() + "/p?limit=2";
  Walk out;
  int reads = 0;
  PageChain chain;
  chain.guess = [&](std::string_view text) { return bitbucket_dc::guess_next_page(text, url); };
  chain.read = [&](Response answer) -> FResult<std::optional<std::string>> {
    if (on_read) on_read(reads);
    ++reads;
    auto doc = TRY(std::move(answer).doc());
    auto root = doc.root();
    if (!root.is_object()) return std::nullopt;
    for (auto v : root["values"].elements()) out.values.push_back(std::string(v.raw()));
    if (!root["isLastPage"].is_bool() || root["isLastPage"].is_true()) return std::nullopt;
    auto start = root["nextPageStart"].count();
    if (!start) return std::nullopt;
    return url + "&start=" + std::to_string(*start);
  };
  out.end = walk_pages(http, auth, url, cap, chain);
  for (const auto& j : host.journal()) out.asked.push_back(j["path"].get<std::string>());
  return out;
}

std::vector<std::string> strings(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(PageChain, ReadsEveryPageInOrderAndAsksForEachOnce) {
  FakeHost host;
  host.script(Json::array({
      {{"path", "/p?limit=2"}, {"body", page(0, "1,2", false)}},
      {{"path", "/p?limit=2&start=2"}, {"body", page(2, "3,4", false)}},
      {{"path", "/p?limit=2&start=4"}, {"body", page(4, "5", true)}},
  }));
  auto w = walk(host, 20);
  ASSERT_TRUE(w.end) << w.end.error().to_string();
  EXPECT_EQ(w.end->pages, 3u);
  EXPECT_FALSE(w.end->more);
  EXPECT_EQ(w.values, strings({"1", "2", "3", "4", "5"}));
  EXPECT_EQ(w.asked, strings({"/p?limit=2", "/p?limit=2&start=2", "/p?limit=2&start=4"}));
}

TEST(PageChain, TheNextPageIsAskedForWhileThePageBeforeIsRead) {
  FakeHost host;
  host.script(Json::array({
      {{"path", "/p?limit=2"}, {"body", page(0, "1,2", false)}},
      {{"path", "/p?limit=2&start=2"}, {"body", page(2, "3", true)}},
  }));
  // The first page's reading waits until the fake has seen the request for the second: a walk
  // that asked only after reading would make it wait out its time.
  bool seen = false;
  auto w = walk(host, 20, [&](int read) {
    if (read != 0) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen && std::chrono::steady_clock::now() < until) {
      for (const auto& j : host.journal())
        if (j["path"] == "/p?limit=2&start=2") seen = true;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(w.end) << w.end.error().to_string();
  EXPECT_TRUE(seen);
  EXPECT_EQ(w.values, strings({"1", "2", "3"}));
  EXPECT_EQ(w.asked, strings({"/p?limit=2", "/p?limit=2&start=2"}));
}

TEST(PageChain, CapsFailuresAndMisleadingPages) {
  // A value holding the page's own member names misleads the guess (the first last-page flag
  // in the text is taken, and the last next start among the page's final bytes); the full
  // reading names the right page.
  const std::string decoy = R"({"isLastPage":false,"nextPageStart":40})";
  struct Case {
    const char* name;
    Json routes;
    std::uint32_t cap;
    std::optional<std::string> error;  // the walk's failure, else it succeeds
    std::vector<std::string> values;
    std::vector<std::string> asked;
    bool more = false;
  };
  auto r = [](const std::string& path, const std::string& body) { return Json{{"path", path}, {"body", body}}; };
  std::vector<Case> cases = {
      {"the cap stops the walk without asking past it",
       Json::array({r("/p?limit=2", page(0, "1,2", false)), r("/p?limit=2&start=2", page(2, "3,4", false)),
                    r("/p?limit=2&start=4", page(4, "5", true))}),
       2, std::nullopt, strings({"1", "2", "3", "4"}), strings({"/p?limit=2", "/p?limit=2&start=2"}), true},
      {"a cap of nothing asks for nothing", Json::array({r("/p?limit=2", page(0, "1", true))}), 0, std::nullopt, {}, {},
       true},
      {"one page starts no further request", Json::array({r("/p?limit=2", page(0, "1", true))}), 20, std::nullopt,
       strings({"1"}), strings({"/p?limit=2"})},
      {"a failed request of a later page ends the walk with it",
       Json::array({r("/p?limit=2", page(0, "1,2", false)),
                    Json{{"path", "/p?limit=2&start=2"}, {"status", 500}, {"body", "{}"}}}),
       20, "network:HTTP 500", strings({"1", "2"}), strings({"/p?limit=2", "/p?limit=2&start=2"})},
      {"an unreadable page ends the walk; the request already on its way is dropped",
       Json::array({r("/p?limit=2", page(0, "1,2", false)), r("/p?limit=2&start=2", "{\"isLastPage\":false,\"nextPageStart\":4,"),
                    r("/p?limit=2&start=4", page(4, "5", true))}),
       20, "network:unexpected response", strings({"1", "2"}),
       strings({"/p?limit=2", "/p?limit=2&start=2", "/p?limit=2&start=4"})},
      {"a misleading page: its guessed answer is dropped, the named page read, and no page guessed after",
       Json::array({r("/p?limit=2", "{\"isLastPage\":false,\"nextPageStart\":2,\"values\":[1," + decoy + "]}"),
                    r("/p?limit=2&start=40", page(40, "99", true)), r("/p?limit=2&start=2", page(2, "3,4", false)),
                    r("/p?limit=2&start=4", page(4, "5", true))}),
       20, std::nullopt, strings({"1", decoy.c_str(), "3", "4", "5"}),
       strings({"/p?limit=2", "/p?limit=2&start=40", "/p?limit=2&start=2", "/p?limit=2&start=4"})},
      {"a last page that seemed to name a next one ends the walk there",
       Json::array({r("/p?limit=2", "{\"values\":[" + decoy + "],\"isLastPage\":true}"),
                    r("/p?limit=2&start=40", page(40, "99", true))}),
       20, std::nullopt, strings({decoy.c_str()}), strings({"/p?limit=2", "/p?limit=2&start=40"})},
      {"a page that is no object ends the walk", Json::array({r("/p?limit=2", "[1,2]")}), 20, std::nullopt, {},
       strings({"/p?limit=2"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.script(c.routes);
    auto w = walk(host, c.cap);
    if (c.error) {
      ASSERT_FALSE(w.end);
      EXPECT_TRUE(w.end.error().to_string().starts_with(*c.error)) << w.end.error().to_string();
    } else {
      ASSERT_TRUE(w.end) << w.end.error().to_string();
      EXPECT_EQ(w.end->more, c.more);
    }
    EXPECT_EQ(w.values, c.values);
    EXPECT_EQ(w.asked, c.asked);
  }
}

TEST(PageChain, TheDataCenterGuessReadsOnlyAPlainNextStart) {
  const std::string url = "https://bbdc.test/p?limit=100";
  struct Case {
    std::string text;
    std::optional<std::string> next;
  };
  std::vector<Case> cases = {
      {R"({"isLastPage":false,"values":[],"nextPageStart":100})", url + "&start=100"},
      {"{ \"isLastPage\" :\n false , \"values\": [], \"nextPageStart\" : 7 }", url + "&start=7"},
      {R"({"isLastPage":true,"values":[]})", std::nullopt},
      {R"({"isLastPage":false,"values":[]})", std::nullopt},
      {R"({"values":[],"nextPageStart":100})", std::nullopt},
      {R"({"isLastPage":false,"nextPageStart":-1})", std::nullopt},
      {R"({"isLastPage":false,"nextPageStart":1.5})", std::nullopt},
      {R"({"isLastPage":false,"nextPageStart":"100"})", std::nullopt},
      {R"({"isLastPage":false,"nextPageStart":12345678901234567890})", std::nullopt},
      // Escaped quotes in a text never read as a member name.
      {R"({"values":[{"text":"\"isLastPage\":false,\"nextPageStart\":5"}],"isLastPage":true})", std::nullopt},
      {R"({"isLastPage":false,"nextPageStart":)", std::nullopt},
      // The next start is looked for among the last bytes first, then anywhere.
      {R"({"isLastPage":false,"nextPageStart":3,"values":[)" + std::string(1000, ' ') + R"(]})", url + "&start=3"},
      {R"({"isLastPage":false,"nextPageStart":3,"values":[)" + std::string(1000, ' ') + R"({"nextPageStart":9}]})",
       url + "&start=9"},
  };
  for (const auto& c : cases) EXPECT_EQ(bitbucket_dc::guess_next_page(c.text, url), c.next) << c.text;
}

}  // namespace
}  // namespace kivo::forge::http
