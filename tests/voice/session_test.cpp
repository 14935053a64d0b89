// Dictations end to end in the back end: a file-backed microphone, the ticker's events, the
// cloud fake, retries, cancels and the newest start winning.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/windowless_app.hpp"
#include "voice/capture.hpp"
#include "base/dirs.hpp"
#include "platform/base64.hpp"
#include "secrets/secrets.hpp"
#include "voice/models.hpp"
#include "voice/voice.hpp"
#include "voice_fixtures.hpp"

namespace kivo::voice {
namespace {

using kivo::testing::FakeHost;
using kivo::testing::FileMic;
using nlohmann::json;

struct Dictation {
  FileMic mic;  // sets HOME first: data and configuration folders land in the test's home
  kivo::testing::WindowlessApp app;
  std::shared_ptr<VoiceState> state = std::make_shared<VoiceState>();
  std::mutex m;
  std::vector<VoiceEvent> events;

  Dictation() { app.manage(state); }

  EventSink sink() {
    return [this](const VoiceEvent& e) {
      std::lock_guard lock(m);
      events.push_back(e);
    };
  }
  int count(const std::string& type, const std::string& code = "") {
    std::lock_guard lock(m);
    int n = 0;
    for (const auto& e : events) {
      auto j = e.to_json();
      if (j["type"] == type && (code.empty() || j.value("code", "") == code)) ++n;
    }
    return n;
  }
  // Stops the dictation: the input ends a moment after the stop began, which lets the
  // capture's reader go.
  Result<Transcript> stop_now(std::uint64_t id) {
    std::thread ender([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      mic.close();
    });
    auto t = stop(app, *state, id);
    ender.join();
    return t;
  }
};

Config cloud_at(const FakeHost& host) {
  Config c;
  c.engine = "cloud";
  c.cloud_provider = "custom";
  c.cloud_base_url = host.base();
  return c;
}

TEST(VoiceSession, CloudDictationGivesTheTranscript) {
  FakeHost host("voice");
  host.script(json::array({{{"method", "POST"}, {"json", {{"text", " And so, my fellow Americans. "}}}}}));
  Dictation d;
  auto started = start(d.app, *d.state, "main", cloud_at(host), d.sink());
  ASSERT_TRUE(started) << started.error();
  // The answer names the dictation first, then its microphone.
  EXPECT_EQ(started->dump(), R"({"id":1,"device":"Test microphone"})");
  auto audio = kivo::testing::read_wav(kivo::testing::jfk_wav());
  // 2 s of the speech sample, at 48 kHz stereo.
  for (std::size_t at = 0; at + 320 <= 32000; at += 320) {
    std::string chunk;
    for (std::size_t i = 0; i < 320; ++i)
      for (int k = 0; k < 6; ++k) {
        auto s = static_cast<std::int16_t>(audio[at + i] * 32767.0f);
        chunk.append(reinterpret_cast<const char*>(&s), 2);
      }
    d.mic.write_raw(chunk);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t = d.stop_now(1);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->text, "And so, my fellow Americans.");
  EXPECT_EQ(t->engine, "cloud:custom");
  EXPECT_EQ(t->language, std::nullopt);
  EXPECT_EQ(t->audio_ms, 2000u);
  EXPECT_GE(d.count("level"), 1);
  auto j = t->to_json();
  EXPECT_FALSE(j.contains("reason"));
  EXPECT_TRUE(j["language"].is_null());
  EXPECT_EQ(stop(d.app, *d.state, 1).error(), "this dictation already ended");
}

TEST(VoiceSession, SilenceIsBlockedOnceAndTranscribesNothing) {
  Dictation d;
  Config c;
  c.engine = "cloud";
  c.cloud_provider = "custom";  // never reached: silence skips the engine
  auto started = start(d.app, *d.state, "main", c, d.sink());
  ASSERT_TRUE(started) << started.error();
  d.mic.write_periods(100, 0.0f, 0.0f);  // 2 s of exact zeros
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto t = d.stop_now(1);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->text, "");
  EXPECT_EQ(t->reason, "silence");
  EXPECT_EQ(t->audio_ms, 2000u);
  EXPECT_EQ(d.count("warning", "blocked"), 1);
}

TEST(VoiceSession, NoFramesStallAfterSixSeconds) {
  Dictation d;
  Config c;
  c.engine = "cloud";
  auto started = start(d.app, *d.state, "main", c, d.sink());
  ASSERT_TRUE(started) << started.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  EXPECT_EQ(d.count("warning", "stall"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(d.count("warning", "stall"), 1);
  // Frames again: the stall clears.
  d.mic.write_periods(10, 0.1f, 0.1f);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(d.count("clear", "stall"), 1);
  d.mic.close();
  cancel(d.app, *d.state, 1);
}

TEST(VoiceSession, NewestStartWinsAndModelsMustBeThere) {
  Dictation d;
  Config c;
  c.engine = "cloud";
  auto first = start(d.app, *d.state, "main", c, d.sink());
  ASSERT_TRUE(first) << first.error();
  auto second = start(d.app, *d.state, "main", c, d.sink());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["id"], 2);
  EXPECT_EQ(stop(d.app, *d.state, 1).error(), "this dictation already ended");
  // A local start without the model fails, and has ended the one that recorded.
  Config local;
  local.model = "base-q5_1";
  auto refused = start(d.app, *d.state, "main", local, d.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Whisper base (q5) is not downloaded yet — download it in Settings › Dictation");
  EXPECT_EQ(stop(d.app, *d.state, 2).error(), "this dictation already ended");
  local.model = "silero-vad";
  EXPECT_EQ(start(d.app, *d.state, "main", local, d.sink()).error(), "unknown speech model: silero-vad");
  // Closing another window keeps a dictation; closing its own ends it.
  auto fifth = start(d.app, *d.state, "main", c, d.sink());
  ASSERT_TRUE(fifth) << fifth.error();
  EXPECT_EQ((*fifth)["id"], 5);
  release_window(d.app, "other");
  {
    std::lock_guard lock(d.state->session_lock);
    EXPECT_TRUE(d.state->session);
  }
  release_window(d.app, "main");
  std::lock_guard lock(d.state->session_lock);
  EXPECT_FALSE(d.state->session);
}

// A machine without a microphone: the speech model is looked up first, so an unknown or
// missing model is what a local start answers; once there is nothing to look up (the cloud),
// the capture answers that it found no microphone.
TEST(VoiceSession, WithoutAMicrophoneTheModelIsLookedUpFirst) {
  Dictation d;
  std::ofstream(std::filesystem::path(std::getenv("HOME")) / ".asoundrc", std::ios::trunc)
      << "pcm.!default { type hw card 97 }\n";
  Config local;
  local.device = "alsa:testmic";
  local.model = "base-q5_1";
  EXPECT_EQ(start(d.app, *d.state, "main", local, d.sink()).error(),
            "Whisper base (q5) is not downloaded yet — download it in Settings › Dictation");
  local.model = "no-such-model";
  EXPECT_EQ(start(d.app, *d.state, "main", local, d.sink()).error(), "unknown speech model: no-such-model");
  Config c;
  c.engine = "cloud";
  EXPECT_EQ(start(d.app, *d.state, "main", c, d.sink()).error(), capture::kNoMicrophone);
}

TEST(VoiceSession, FailuresAreKeptForOneRetryAndCancelKeepsNothing) {
  FakeHost host("voice");
  host.script(json::array({{{"method", "POST"}, {"status", 500}, {"json", {{"error", {{"message", "overloaded"}}}}}}}));
  Dictation d;
  Failed job{cloud_at(host), std::vector<float>(16000, 0.2f), 7, 1000, false};
  auto now = std::chrono::steady_clock::now();
  auto failed = finish(job, now, d.app, *d.state, 7);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "transcription failed (HTTP 500 Internal Server Error): overloaded");
  EXPECT_EQ(retry(d.app, *d.state, 6, std::nullopt).error(),
            "nothing to retry: a newer dictation replaced this recording");
  host.script(json::array({{{"method", "POST"}, {"json", {{"text", "fine now"}}}}}));
  Config other = cloud_at(host);
  other.cloud_model = "m2";
  auto ok = retry(d.app, *d.state, 7, other);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->text, "fine now");
  EXPECT_EQ(ok->audio_ms, 1000u);
  EXPECT_EQ(retry(d.app, *d.state, 7, std::nullopt).error(), "nothing to retry");

  // A cancel while the service keeps the request: "cancelled", nothing kept.
  host.script(json::array({{{"method", "POST"}, {"fault", "hang"}}}));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel(d.app, *d.state, 8);
  });
  Failed hung{cloud_at(host), std::vector<float>(16000, 0.2f), 8, 1000, false};
  auto cancelled = finish(hung, now, d.app, *d.state, 8);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  std::lock_guard lock(d.state->failed_lock);
  EXPECT_FALSE(d.state->failed);
}

// The language hint of a cloud request: the fixed language trimmed and lower-cased, else the
// one chosen language as stored; the hint is also the language answered. The provider's key
// goes along; an engine that is not exactly "cloud" is the local one.
TEST(VoiceFinal, TheCloudGetsTheLanguageHintAndTheProvidersKey) {
  FakeHost host("voice");
  Dictation d;
  kivo::testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  auto dir = config_dir(d.app);
  ASSERT_TRUE(dir) << dir.error();
  ASSERT_TRUE(secrets::set(*dir, "voice.custom", std::string("sk-custom")));
  struct Case {
    std::string language;
    std::vector<std::string> languages;
    std::optional<std::string> hint;
  } cases[] = {
      {"auto", {" de "}, " de "},
      {" FR ", {"de"}, "fr"},
      {"AUTO", {}, "auto"},
      {"", {"de", "en"}, std::nullopt},
      {"", {"  ", "es"}, "es"},
  };
  for (const auto& c : cases) {
    host.script(json::array({{{"method", "POST"}, {"json", {{"text", " hello "}}}}}));
    Config config = cloud_at(host);
    config.language = c.language;
    config.languages = c.languages;
    auto got = transcribe_final(std::vector<float>(16000, 0.2f), d.app, config, new_flag(), false);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->first, "hello");
    EXPECT_EQ(got->second, c.hint) << c.language;
    auto sent = host.journal().back();
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer sk-custom");
    auto body = base64::decode(sent["bodyBase64"].get<std::string>());
    ASSERT_TRUE(body);
    std::string form(body->begin(), body->end());
    const std::string field = "name=\"language\"\r\n\r\n";
    auto at = form.find(field);
    if (!c.hint) {
      EXPECT_EQ(at, std::string::npos) << c.language;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.language;
    EXPECT_EQ(form.substr(at + field.size(), c.hint->size() + 2), *c.hint + "\r\n");
  }
  for (const char* engine : {"Cloud", " cloud"}) {
    Config local = cloud_at(host);
    local.engine = engine;
    local.model = "base-q5_1";
    auto got = transcribe_final(std::vector<float>(16000, 0.2f), d.app, local, new_flag(), false);
    ASSERT_FALSE(got) << engine;
    EXPECT_NE(got.error().find("is not downloaded yet"), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace kivo::voice
