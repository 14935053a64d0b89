// The model catalogue, the load-time check and resumable downloads against a local host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "platform/crypto/hash.hpp"
#include "voice/models.hpp"

namespace kivo::voice::models {
namespace {

namespace fs = std::filesystem;
using kivo::testing::FakeHost;
using kivo::testing::TempDir;

std::string file_bytes(std::size_t size, std::size_t from = 0) {
  std::string b;
  for (std::size_t i = from; i < size; ++i) b.push_back(static_cast<char>((i * 31 + 7) & 255));
  return b;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A model row served by the fake in `mode`.
ModelSpec served(const FakeHost& host, const std::string& mode, std::size_t size) {
  ModelSpec s;
  s.id = "test-model";
  s.label = "Test model";
  s.file = "ggml-test.bin";
  s.bytes = size;
  s.sha256 = crypto::sha256_hex(file_bytes(size));
  s.url = fmt::format("{}/m/{}/{}", host.base(), mode, size);
  return s;
}

struct Events {
  std::mutex m;
  std::vector<Progress> list;
  Reporter reporter() {
    return [this](const Progress& p) {
      std::lock_guard lock(m);
      list.push_back(p);
    };
  }
  std::vector<std::string> states() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& p : list)
      if (out.empty() || out.back() != p.state || p.state != "downloading") out.push_back(p.state);
    return out;
  }
};

Flag flag() { return std::make_shared<std::atomic<bool>>(false); }

// The progress event's members go out in their own order, the error last when there is one.
TEST(VoiceModels, ProgressMembersInTheirOrder) {
  Progress p{"base", 10, 100, "downloading", std::nullopt};
  EXPECT_EQ(p.to_json().dump(), R"({"id":"base","received":10,"total":100,"state":"downloading"})");
  p.state = "error";
  p.error = "download failed: gone";
  EXPECT_EQ(p.to_json().dump(), R"({"id":"base","received":10,"total":100,"state":"error","error":"download failed: gone"})");
}

TEST(VoiceModels, TableAndCatalogue) {
  ASSERT_EQ(MODELS().size(), 5u);
  EXPECT_EQ(MODELS()[0].id, "large-v3-turbo-q5_0");
  EXPECT_EQ(MODELS()[4].bytes, 59707625u);
  EXPECT_EQ(VAD_MODEL().file, "ggml-silero-v6.2.0.bin");
  EXPECT_TRUE(spec("silero-vad"));
  EXPECT_FALSE(spec("Base-q5_1"));
  EXPECT_EQ(recommended_for(8), "large-v3-turbo-q5_0");
  EXPECT_EQ(recommended_for(4), "small-q5_1");
  EXPECT_EQ(recommended_for(0), "small-q5_1");

  TempDir data;
  auto base = *spec("base-q5_1");
  // One byte short is not installed; the right size is, whatever the content.
  write(part_path(data.path(), base), std::string(100, 'x'));
  {
    std::ofstream f(model_path(data.path(), base), std::ios::binary);
  }
  fs::resize_file(model_path(data.path(), base), base.bytes - 1);
  auto c = catalog(data.path(), 4);
  EXPECT_EQ(c.begin().key(), "models");
  ASSERT_EQ(c["models"].size(), 5u);
  auto entry = c["models"][4];
  EXPECT_EQ(entry["installed"], false);
  EXPECT_EQ(entry["partial"], 100);
  EXPECT_EQ(c["recommended"], "small-q5_1");
  EXPECT_EQ(c["models"][3]["recommended"], true);
  EXPECT_EQ(c["gpu"], false);
  EXPECT_EQ(c["dir"], (data.path() / "voice" / "models").string());
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "file", "bytes", "sha256", "tier", "summary", "ramMb",
                                            "installed", "partial", "recommended"}));
  fs::resize_file(model_path(data.path(), base), base.bytes);
  EXPECT_TRUE(installed(data.path(), base));
  // Right size, wrong content: installed, but the load-time check refuses it and writes no marker.
  auto v = verify_file(model_path(data.path(), base));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "Whisper base (q5) is damaged — delete it and download it again in Settings › Dictation");
  EXPECT_FALSE(fs::exists(verified_path(model_path(data.path(), base))));
  // A file the table does not name is accepted unread.
  EXPECT_TRUE(verify_file(data / "other.bin"));

  EXPECT_EQ(remove(data.path(), "nope").error(), "unknown model: nope");
  ASSERT_TRUE(remove(data.path(), "base-q5_1"));
  EXPECT_FALSE(fs::exists(model_path(data.path(), base)));
  EXPECT_FALSE(fs::exists(part_path(data.path(), base)));
  EXPECT_TRUE(remove(data.path(), "base-q5_1"));  // nothing left: still a success
}

// The built-in table names the files the model host publishes: each row's size and digest
// are those of the published listing, and its download comes from the main branch of the
// listing's repository (the digest, not the address, pins the file).
TEST(VoiceModels, TableMatchesThePublishedDigests) {
  std::ifstream in(fs::path(KIVO_SOURCE_DIR) / "tests/voice/fixtures/model-digests.md");
  ASSERT_TRUE(in) << "the published digests are missing from the fixtures";
  struct Published {
    std::string repo, revision, sha256;
    std::uint64_t bytes = 0;
  };
  std::map<std::string, Published> published;
  std::string line;
  while (std::getline(in, line)) {
    // | `file` | repo @ revision | 1,234 | `digest` |
    std::vector<std::string> cells;
    std::size_t at = 0;
    while ((at = line.find('|', at)) != std::string::npos) {
      auto next = line.find('|', at + 1);
      if (next == std::string::npos) break;
      auto cell = line.substr(at + 1, next - at - 1);
      cell.erase(0, cell.find_first_not_of(" `"));
      cell.erase(cell.find_last_not_of(" `") + 1);
      cells.push_back(cell);
      at = next;
    }
    if (cells.size() != 4 || cells[0].rfind("ggml-", 0) != 0) continue;
    Published p;
    auto sep = cells[1].find(" @ ");
    ASSERT_NE(sep, std::string::npos) << line;
    p.repo = cells[1].substr(0, sep);
    p.revision = cells[1].substr(sep + 3);
    for (char c : cells[2])
      if (c >= '0' && c <= '9') p.bytes = p.bytes * 10 + static_cast<std::uint64_t>(c - '0');
    p.sha256 = cells[3];
    published[cells[0]] = p;
  }
  ASSERT_EQ(published.size(), 6u);

  std::vector<ModelSpec> rows = MODELS();
  rows.push_back(VAD_MODEL());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto it = published.find(row.file);
    ASSERT_NE(it, published.end()) << "no published digest for this file";
    EXPECT_EQ(row.bytes, it->second.bytes);
    EXPECT_EQ(row.sha256, it->second.sha256);
    EXPECT_EQ(row.sha256.size(), 64u);
    // Fetched from the main branch: the digest, taken at the recorded revision, proves the file.
    EXPECT_EQ(row.url, fmt::format("https://huggingface.co/{}/resolve/main", it->second.repo));
  }
}

TEST(VoiceModels, DownloadResumesRestartsAndProves) {
  FakeHost host("voice");
  TempDir data;
  const std::size_t size = 200000;
  // 206 appends to the partial download.
  {
    auto s = served(host, "range", size);
    write(part_path(data.path(), s), file_bytes(1000));
    Events ev;
    ASSERT_TRUE(download(data.path(), s, ev.reporter(), flag()));
    EXPECT_EQ(read(model_path(data.path(), s)), file_bytes(size));
    EXPECT_FALSE(fs::exists(part_path(data.path(), s)));
    EXPECT_EQ(read(verified_path(model_path(data.path(), s))).find(std::to_string(size) + " "), 0u);
    EXPECT_EQ(ev.states().back(), "done");
    auto journal = host.journal();
    EXPECT_EQ(journal.back()["headers"]["range"], "bytes=1000-");
    // Installed: one "done", no request.
    Events again;
    ASSERT_TRUE(download(data.path(), s, again.reporter(), flag()));
    EXPECT_EQ(again.states(), std::vector<std::string>{"done"});
    EXPECT_EQ(host.journal().size(), journal.size());
    fs::remove(model_path(data.path(), s));
  }
  // 200 to a ranged request empties the file and starts over.
  {
    auto s = served(host, "full", size);
    write(part_path(data.path(), s), std::string(1000, 'z'));
    Events ev;
    ASSERT_TRUE(download(data.path(), s, ev.reporter(), flag()));
    EXPECT_EQ(read(model_path(data.path(), s)), file_bytes(size));
    fs::remove(model_path(data.path(), s));
  }
  // 416 keeps what is on disk.
  {
    auto s = served(host, "range", size);
    s.bytes = size + 10;
    write(part_path(data.path(), s), file_bytes(size));
    auto r = download(data.path(), s, Reporter([](const Progress&) {}), flag());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "download failed: HTTP 416 Range Not Satisfiable");
    EXPECT_EQ(fs::file_size(part_path(data.path(), s)), size);
    fs::remove(part_path(data.path(), s));
  }
  // A body that ends early: size mismatch, the partial download removed.
  {
    auto s = served(host, "short", size);
    Events ev;
    auto r = download(data.path(), s, ev.reporter(), flag());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("download size mismatch ({} of {} bytes) — try again", size / 2, size));
    EXPECT_FALSE(fs::exists(part_path(data.path(), s)));
    EXPECT_EQ(ev.states().back(), "verifying");
  }
  // A complete partial download with the wrong content: checksum failure, removed.
  {
    auto s = served(host, "range", size);
    write(part_path(data.path(), s), std::string(size, 'q'));
    auto before = host.journal().size();
    Events ev;
    auto r = download(data.path(), s, ev.reporter(), flag());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "checksum mismatch — the download was corrupted; try again");
    EXPECT_FALSE(fs::exists(part_path(data.path(), s)));
    EXPECT_EQ(host.journal().size(), before);
    EXPECT_EQ(ev.states(), (std::vector<std::string>{"verifying"}));
  }
  {
    auto s = served(host, "gone", size);
    EXPECT_EQ(download(data.path(), s, Reporter([](const Progress&) {}), flag()).error(),
              "download failed: HTTP 404 Not Found");
  }
  // Any standard status is named with its reason phrase; a code without one says so.
  for (auto [code, want] : std::vector<std::pair<int, std::string>>{
           {451, "451 Unavailable For Legal Reasons"},
           {409, "409 Conflict"},
           {402, "402 Payment Required"},
           {503, "503 Service Unavailable"},
           {599, "599 <unknown status code>"}}) {
    auto s = served(host, fmt::format("code{}", code), size);
    EXPECT_EQ(download(data.path(), s, Reporter([](const Progress&) {}), flag()).error(), "download failed: HTTP " + want);
  }
}

TEST(VoiceModels, CancelReportsOnceAndProgressIsPaced) {
  FakeHost host("voice");
  TempDir data;
  auto s = served(host, "slow", 400 * 1024);  // 1 KiB every 10 ms: about four seconds
  Events ev;
  auto cancel = flag();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    cancel->store(true);
  });
  auto r = download(data.path(), s, ev.reporter(), cancel);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  std::lock_guard lock(ev.m);
  ASSERT_GE(ev.list.size(), 2u);
  int cancelled = 0;
  for (const auto& p : ev.list) cancelled += p.state == "cancelled";
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(ev.list.back().state, "cancelled");
  EXPECT_EQ(ev.list.back().received, fs::file_size(part_path(data.path(), s)));
  EXPECT_GT(ev.list.back().received, 0u);
  // At most one "downloading" per 120 ms over the 700 ms.
  EXPECT_LE(ev.list.size() - 1, 6u);
  for (const auto& p : ev.list) EXPECT_FALSE(p.error);
}

// A cancel ends a transfer that waits for the server soon, whether the server holds back the
// answer's head or stalls in the middle of its body: the flag is looked at every 100 ms, also
// while no data moves.
TEST(VoiceModels, CancelTakesEffectSoonWhileNoDataMoves) {
  FakeHost host("voice");
  TempDir data;
  for (std::string mode : {"mute", "stall", "mute", "stall"}) {
    auto s = served(host, mode, 100000);
    fs::remove(part_path(data.path(), s));
    auto before = host.journal().size();
    auto cancel = flag();
    std::chrono::steady_clock::time_point set_at;
    std::thread canceller([&] {
      // The request is held (mute) or half the body is on disk (stall); then a while of
      // silence before the cancel, so that it falls between the library's own callbacks.
      for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        bool waiting = mode == "mute" ? host.journal().size() > before
                                      : fs::file_size(part_path(data.path(), s), ec) >= 50000 && !ec;
        if (waiting) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      set_at = std::chrono::steady_clock::now();
      cancel->store(true);
    });
    Events ev;
    auto r = download(data.path(), s, ev.reporter(), cancel);
    auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error(), "cancelled") << mode;
    EXPECT_LT(ended - set_at, std::chrono::milliseconds(350)) << mode;
    std::lock_guard lock(ev.m);
    ASSERT_FALSE(ev.list.empty()) << mode;
    EXPECT_EQ(ev.list.back().state, "cancelled") << mode;
    EXPECT_EQ(ev.list.back().received, mode == "mute" ? 0u : 50000u) << mode;
  }
}

TEST(VoiceModels, StallEndsAfterThirtySeconds) {
  FakeHost host("voice");
  TempDir data;
  auto s = served(host, "stall", 100000);
  Events ev;
  auto started = std::chrono::steady_clock::now();
  auto r = download(data.path(), s, ev.reporter(), flag());
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download interrupted: no data for 30 s — try again to resume");
  // The fake never sends the rest: the answer comes from the stall watch, no sooner than its 30 s.
  EXPECT_GE(took, std::chrono::seconds(30));
  EXPECT_EQ(fs::file_size(part_path(data.path(), s)), 50000u);
}

TEST(VoiceModels, AServerThatNeverAnswersFailsTheRequest) {
  FakeHost host("voice");
  TempDir data;
  auto s = served(host, "mute", 1000);
  Events ev;
  Limits quick;
  quick.stall = std::chrono::seconds(1);
  auto r = download(data.path(), s, ev.reporter(), flag(), quick);
  ASSERT_FALSE(r);
  // Before any answer nothing was received: the request failed in the HTTP client's own
  // words, the file was not begun.
  EXPECT_EQ(r.error(), "download failed: Timeout was reached");
  EXPECT_FALSE(fs::exists(part_path(data.path(), s)));
  EXPECT_TRUE(ev.list.empty());
}

}  // namespace
}  // namespace kivo::voice::models
