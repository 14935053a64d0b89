// The download command's body in a headless run whose model table points at a local host:
// events to every window, the silent voice-activity download, and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "platform/crypto/hash.hpp"
#include "voice/models.hpp"
#include "voice/session.hpp"

namespace kivo::voice {
namespace {

using nlohmann::json;

// Drives download_model from start to finish, checking the files on disk, the events collected in
// app.events and the entries in state.downloads. Each row pairs a size and digest computed from
// the byte pattern with an address naming the host's mode and size, so the pattern here must equal
// what the host serves. One app and one state pass through success, refusal and cancel in turn, so
// recorded events are cleared between the phases.
std::string file_bytes(std::size_t size) {
  std::string b;
  for (std::size_t i = 0; i < size; ++i) b.push_back(static_cast<char>((i * 31 + 7) & 255));
  return b;
}

json row(const testing::FakeHost& host, const std::string& id, const std::string& file, const std::string& mode,
         std::size_t size) {
  return {{"id", id},     {"label", id + " model"}, {"file", file}, {"sha256", crypto::sha256_hex(file_bytes(size))},
          {"bytes", size}, {"url", fmt::format("{}/m/{}/{}", host.base(), mode, size)}};
}

TEST(VoiceDownloadCommand, EmitsProgressAndFetchesTheVoiceActivityModelSilently) {
  testing::FakeHost host("voice");
  testing::TempDir dir;
  json table = {{"models", json::array({row(host, "tiny", "ggml-tiny-test.bin", "range", 300000),
                                        row(host, "slow", "ggml-slow-test.bin", "slow", 400 * 1024),
                                        row(host, "gone", "ggml-gone-test.bin", "gone", 1000)})},
                {"vad", row(host, "silero-vad", "ggml-vad-test.bin", "range", 5000)}};
  // The temporary stream closes at the end of this statement, so the table is complete on disk
  // before anything reads it.
  std::ofstream(dir / "table.json") << table.dump();
  // Read once, at the first use, and only in a headless run (ctest runs each test alone).
  ::setenv("KIVO_HEADLESS", "1", 1);
  ::setenv("KIVO_VOICE_MODELS", (dir / "table.json").c_str(), 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  testing::WindowlessApp app;
  VoiceState state;
  // Three rows show that the table above is in use; the voice-activity row is held apart and not
  // counted.
  ASSERT_EQ(models::MODELS().size(), 3u);

  ASSERT_TRUE(download_model(app, state, "tiny"));
  auto data = *data_dir(app);
  EXPECT_TRUE(models::installed(data, *models::spec("tiny")));
  EXPECT_TRUE(models::installed(data, models::VAD_MODEL()));
  std::vector<std::string> states;
  {
    std::lock_guard lock(app.events_mutex);
    for (const auto& [name, payload] : app.events) {
      EXPECT_EQ(name, "voice:download");
      EXPECT_EQ(payload["id"], "tiny");  // nothing of the voice-activity model is shown
      states.push_back(payload["state"]);
    }
    app.events.clear();
  }
  // Guards the index below: with fewer than two states, the unsigned size() - 2 would wrap around.
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], "verifying");
  EXPECT_EQ(states.back(), "done");
  EXPECT_TRUE(state.downloads.empty());

  EXPECT_EQ(download_model(app, state, "nope").error(), "unknown model: nope");
  auto gone = download_model(app, state, "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "download failed: HTTP 404 Not Found");
  {
    std::lock_guard lock(app.events_mutex);
    ASSERT_FALSE(app.events.empty());
    auto last = app.events.back().second;
    EXPECT_EQ(last["state"], "error");
    EXPECT_EQ(last["received"], 0);
    EXPECT_EQ(last["error"], "download failed: HTTP 404 Not Found");
    app.events.clear();
  }

  // A second download of a model in flight is refused; a cancel ends the first with one
  // "cancelled" event and no "error".
  Status first;
  // The thread writes first, so it may be read only after the join.
  std::thread running([&] { first = download_model(app, state, "slow"); });
  // Waits up to about a second (200 × 5 ms) for the thread to register its download; otherwise the
  // call below could become the first one. The lock is released before each sleep.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(state.downloads_lock);
      if (state.downloads.contains("slow")) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(download_model(app, state, "slow").error(), "this model is already downloading");
  // Lets some data move first, so the cancel meets a running transfer.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  download_cancel(state, "slow");
  running.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "cancelled");
  // Everything since the last clear is counted, so the refused second call must not have added an
  // "error" event either.
  std::lock_guard lock(app.events_mutex);
  int cancelled = 0, errors = 0;
  for (const auto& [name, payload] : app.events) {
    cancelled += payload["state"] == "cancelled";
    errors += payload["state"] == "error";
  }
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(state.downloads.empty());
}

}  // namespace
}  // namespace kivo::voice
