// The dictation ticker over a recorder fed directly: limits, glitches and live partials.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "voice/session.hpp"
#include "voice_fixtures.hpp"

namespace kivo::voice {
namespace {

using namespace std::chrono_literals;

struct TickerRun {
  std::shared_ptr<capture::Recorder> rec = capture::Recorder::detached(16000);
  Flag stop = new_flag(), abort = new_flag();
  std::mutex m;
  std::vector<nlohmann::json> events;
  std::thread thread;

  void start(std::uint64_t limit, std::optional<ModelPaths> paths = std::nullopt, bool partials = false) {
    Config c;
    c.language = "en";
    TickerInputs in{rec, stop, abort, c, paths, partials, limit, [this](const VoiceEvent& e) {
                      std::lock_guard lock(m);
                      events.push_back(e.to_json());
                    }};
    thread = std::thread([in = std::move(in)]() mutable { ticker_loop(std::move(in)); });
  }
  std::vector<std::string> messages(const std::string& type) {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e["type"] == type) out.push_back(e.value("code", "") + "|" + e.value("message", e.value("text", "")));
    return out;
  }
  ~TickerRun() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
};

TEST(VoiceTicker, AnnouncesTheLimitsOnce) {
  for (auto [limit, minutes] : {std::pair{900u, 15}, std::pair{720u, 12}}) {
    TickerRun r;
    r.rec->shared().peak.store(0.5f);
    r.rec->shared().frames.store((limit - 60) * 16000ull);
    r.start(limit);
    std::this_thread::sleep_for(200ms);
    r.rec->shared().frames.store(limit * 16000ull);
    std::this_thread::sleep_for(200ms);
    auto w = r.messages("warning");
    ASSERT_EQ(w.size(), 2u) << limit;
    EXPECT_EQ(w[0], fmt::format("limit-soon|1 minute left — one dictation is limited to {} min.", minutes));
    EXPECT_EQ(w[1], fmt::format("limit|Recording limit reached ({} min) — transcribing.", minutes));
  }
}

TEST(VoiceTicker, ThreeOverrunsWithinFiveSecondsAreOneGlitch) {
  TickerRun r;
  r.rec->shared().peak.store(0.5f);
  r.start(900);
  std::this_thread::sleep_for(1100ms);
  for (int i = 0; i < 3; ++i) {
    r.rec->shared().frames.fetch_add(1600);
    r.rec->shared().xruns.fetch_add(1);
    std::this_thread::sleep_for(150ms);
  }
  r.rec->shared().xruns.fetch_add(3);
  std::this_thread::sleep_for(200ms);
  auto w = r.messages("warning");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "glitch|Audio keeps dropping out: the computer is very busy, some words may be missed.");
}

// Waits for the ticker to have sent what `done` looks for; false when it never does.
bool await_events(TickerRun& r, const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(VoiceTicker, SilenceAStallAndTheCapturesOwnWarningAreEachToldOnce) {
  TickerRun r;
  // Only exact zeros for two seconds already: "blocked" at once, and once.
  r.rec->shared().frames.store(2 * 16000);
  r.start(900);
  auto warnings = [&] { return r.messages("warning"); };
  ASSERT_TRUE(await_events(r, [&] { return warnings().size() >= 2; })) << warnings().size();
  // The frames stopped after arriving: the stall follows, and moving frames clear it.
  EXPECT_EQ(warnings()[0], "blocked|The microphone sends only silence — kivo may not have microphone access.");
  EXPECT_EQ(warnings()[1], "stall|No audio is coming from the microphone.");
  r.rec->shared().frames.fetch_add(1600);
  ASSERT_TRUE(await_events(r, [&] { return r.messages("clear").size() == 1; }));
  EXPECT_EQ(r.messages("clear")[0], "stall|");
  // A warning of the capture is passed on once, and no stall is raised after it.
  {
    std::lock_guard lock(r.rec->shared().warning_lock);
    r.rec->shared().warning = capture::Warning{"The microphone was disconnected.", "device"};
  }
  ASSERT_TRUE(await_events(r, [&] { return warnings().size() >= 3; }));
  EXPECT_EQ(warnings()[2], "device|The microphone was disconnected.");
  // Frames stay still long past the stall's wait; the ticker keeps reporting levels only.
  auto levels = r.messages("level").size();
  ASSERT_TRUE(await_events(r, [&] { return r.messages("level").size() >= levels + 60; }));
  EXPECT_EQ(warnings().size(), 3u);
}

TEST(VoiceTicker, PartialsComeFromTheLocalEngineAfterASecond) {
  TickerRun r;
  auto audio = kivo::testing::read_wav(kivo::testing::jfk_wav());
  auto started = std::chrono::steady_clock::now();
  r.start(900, ModelPaths{kivo::testing::tiny_model(), std::nullopt}, true);
  capture::Recorder::deliver(r.rec->shared(), audio.data(), 32000);  // 2 s of speech
  std::vector<std::string> partials;
  // A bound for a hung engine only: on a busy machine loading and running even the tiny
  // model can take many seconds.
  while (partials.empty() && std::chrono::steady_clock::now() - started < 120s) {
    std::this_thread::sleep_for(50ms);
    partials = r.messages("partial");
  }
  ASSERT_FALSE(partials.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1200ms);
  EXPECT_EQ(partials[0], "|bml");
  local::clear_cache();
}

}  // namespace
}  // namespace kivo::voice
