// The browser's own transfer of a plain GET download against the fake file server on
// loopback: the page's cookies, user agent and referer go with the request, a body lands
// whole in the file, anything but a plain 2xx writes nothing (so the engine can take it), a
// cancel stops it, a broken body goes on with a ranged request, and a certificate the
// system does not trust is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "browser/transfer.hpp"

namespace kivo::browser::transfer {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The fake's body: byte i is i % 251.
std::string expected_body(std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s.push_back(static_cast<char>(i % 251));
  return s;
}

struct Seen {
  int starts = 0;
  int progress = 0;
};

Hooks hooks_into(const fs::path& file, Seen& seen, std::function<bool()> canceled = {}) {
  Hooks h;
  h.start = [&file, &seen]() -> std::optional<fs::path> {
    ++seen.starts;
    return file;
  };
  h.progress = [&seen](std::uint64_t, std::optional<std::uint64_t>) { ++seen.progress; };
  h.canceled = std::move(canceled);
  return h;
}

TEST(OwnTransfer, CarriesThePagesCookiesAgentAndRefererAndWritesTheWholeBody) {
  testing::FakeHost fake("files");
  testing::TempDir dir;
  auto file = dir.path() / "a.bin";
  Seen seen;
  Ask ask{fake.base() + "/needs-cookie/a.bin?size=3000000", "theme=dark; pass=open", "TestAgent/1.0",
          fake.base() + "/page.html"};
  auto out = run(ask, hooks_into(file, seen));
  EXPECT_EQ(out.end, End::Done) << out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.size, 3000000u);
  EXPECT_EQ(out.total, std::optional<std::uint64_t>(3000000));
  EXPECT_EQ(out.validator, "\"files-v1\"");
  EXPECT_EQ(seen.starts, 1);
  EXPECT_EQ(read_file(file), expected_body(0, 3000000));
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["method"], "GET");
  EXPECT_EQ(journal[0]["headers"]["cookie"], "theme=dark; pass=open");
  EXPECT_EQ(journal[0]["headers"]["user-agent"], "TestAgent/1.0");
  EXPECT_EQ(journal[0]["headers"]["referer"], fake.base() + "/page.html");
  EXPECT_FALSE(journal[0]["headers"].contains("range"));
}

TEST(OwnTransfer, AnythingButAPlainAnswerWritesNothing) {
  testing::FakeHost fake("files");
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string cookies;
    long status;
  };
  // A sign-in the cookies do not pass, a redirect (the engine followed those already), a
  // missing file.
  std::vector<Case> cases = {{"/needs-cookie/x.bin", "pass=wrong", 401}, {"/moved/x.bin", "", 302}, {"/nothing", "", 404}};
  for (const auto& c : cases) {
    auto file = dir.path() / "x.bin";
    Seen seen;
    auto out = run(Ask{fake.base() + c.path, c.cookies, "ua", ""}, hooks_into(file, seen));
    EXPECT_EQ(out.end, End::NotPlain) << c.path;
    EXPECT_EQ(seen.starts, 0) << c.path;
    EXPECT_FALSE(fs::exists(file)) << c.path;
    if (c.status != 302) EXPECT_EQ(out.status, c.status) << c.path;
  }
}

TEST(OwnTransfer, ACertificateTheSystemDoesNotTrustIsRefused) {
  testing::FakeHost fake("files", /*tls=*/true);
  testing::TempDir dir;
  auto file = dir.path() / "t.bin";
  Seen seen;
  auto out = run(Ask{fake.base() + "/file/t.bin", "pass=open", "ua", ""}, hooks_into(file, seen));
  EXPECT_EQ(out.end, End::NotPlain);
  EXPECT_FALSE(out.error.empty());
  EXPECT_EQ(seen.starts, 0);
  EXPECT_FALSE(fs::exists(file));
  // Nothing was asked of the server: the handshake failed first.
  EXPECT_TRUE(fake.journal().empty());
}

TEST(OwnTransfer, ACancelStopsTheTransfer) {
  testing::FakeHost fake("files");
  testing::TempDir dir;
  auto file = dir.path() / "slow.bin";
  Seen seen;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  auto t0 = std::chrono::steady_clock::now();
  auto out = run(Ask{fake.base() + "/slow/slow.bin", "", "ua", ""}, hooks_into(file, seen, [&] { return stop.load(); }));
  stopper.join();
  EXPECT_EQ(out.end, End::Canceled);
  EXPECT_LT(out.size, 25u << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(OwnTransfer, ABrokenBodyGoesOnWithARangedRequest) {
  testing::FakeHost fake("files");
  testing::TempDir dir;
  auto file = dir.path() / "cut.bin";
  Seen seen;
  auto url = fake.base() + "/cut/cut.bin?size=2000000&at=700000";
  auto first = run(Ask{url, "", "ua", ""}, hooks_into(file, seen));
  ASSERT_EQ(first.end, End::Failed);
  EXPECT_TRUE(first.resumable);
  EXPECT_EQ(first.size, fs::file_size(file));
  EXPECT_GT(first.size, 0u);
  EXPECT_LT(first.size, 2000000u);
  EXPECT_EQ(first.validator, "\"files-v1\"");

  Ask again{url, "", "ua", "", first.size, first.validator};
  auto second = run(again, hooks_into(file, seen));
  EXPECT_EQ(second.end, End::Done) << second.error;
  EXPECT_EQ(second.status, 206);
  EXPECT_EQ(second.size, 2000000u);
  EXPECT_EQ(read_file(file), expected_body(0, 2000000));
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1]["headers"]["range"], "bytes=" + std::to_string(first.size) + "-");
  EXPECT_EQ(journal[1]["headers"]["if-range"], "\"files-v1\"");

  // A server that no longer answers the range sends the whole file again: it starts over.
  auto whole = run(Ask{fake.base() + "/file/cut.bin?size=5000", "", "ua", "", 1234, "\"other\""}, hooks_into(file, seen));
  EXPECT_EQ(whole.end, End::Done) << whole.error;
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(read_file(file), expected_body(0, 5000));
}

TEST(OwnTransfer, NoFileFromStartEndsItRefused) {
  testing::FakeHost fake("files");
  Hooks h;
  h.start = [] { return std::optional<fs::path>(); };
  auto out = run(Ask{fake.base() + "/file/r.bin", "", "ua", ""}, h);
  EXPECT_EQ(out.end, End::Refused);
}

}  // namespace
}  // namespace kivo::browser::transfer
