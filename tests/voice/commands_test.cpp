// The dictation settings record, engine options and model paths, the idle unload, and the
// command group's matcher.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "voice/models.hpp"
#include "voice/voice.hpp"
#include "voice_fixtures.hpp"

namespace kivo::voice {
namespace {

using nlohmann::json;

TEST(VoiceConfig, ReadsDefaultsAndRefusesWrongTypes) {
  auto empty = config_from_json(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->engine, "");
  EXPECT_FALSE(empty->cloud());
  EXPECT_FALSE(empty->device);
  EXPECT_FALSE(empty->partials);
  EXPECT_EQ(empty->engine_label(), "local:");
  auto c = config_from_json(json{{"engine", "Cloud"}, {"model", "base-q5_1"}, {"device", nullptr}, {"extra", 1}});
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->cloud());  // exact comparison
  EXPECT_EQ(c->engine_label(), "local:base-q5_1");
  EXPECT_FALSE(config_from_json(json{{"partials", "yes"}}));
  EXPECT_FALSE(config_from_json(json::array()));
  Transcript t;
  t.engine = "cloud:groq";
  EXPECT_EQ(t.to_json().dump(), R"({"text":"","language":null,"audioMs":0,"latencyMs":0,"engine":"cloud:groq"})");
  // Events give "type" first, then their own keys in the order the interface is told them.
  EXPECT_EQ(VoiceEvent::make_level(0.5F, 1.25).to_json().dump(), R"({"type":"level","level":0.5,"seconds":1.25})");
  EXPECT_EQ(VoiceEvent::warning("stall", "No audio.").to_json().dump(), R"({"type":"warning","code":"stall","message":"No audio."})");
  EXPECT_EQ(VoiceEvent::clear("stall").to_json().dump(), R"({"type":"clear","code":"stall"})");
}

TEST(VoiceConfig, EngineOptionsFromTheSettings) {
  struct Case {
    std::string language;
    std::optional<std::string> want;
  };
  for (const auto& c : {Case{" En ", "en"}, Case{" auto ", std::nullopt}, Case{"", std::nullopt}, Case{"AUTO", "auto"}}) {
    Config cfg;
    cfg.language = c.language;
    EXPECT_EQ(local_options(cfg, std::nullopt, false).language, c.want) << c.language;
  }
  Config cfg;
  cfg.languages = {"En", " ", "de"};
  cfg.vocabulary = {"Kubernetes", "gRPC"};
  auto o = local_options(cfg, std::filesystem::path("/v.bin"), true);
  EXPECT_EQ(o.languages, (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(o.prompt, "Glossary: Kubernetes, gRPC.");
  EXPECT_TRUE(o.fast);
  EXPECT_EQ(o.vad_model, std::filesystem::path("/v.bin"));
}

TEST(VoiceConfig, ModelPathsNeedAnInstalledSpeechModel) {
  kivo::testing::TempDir data;
  Config cfg;
  cfg.model = "silero-vad";
  EXPECT_EQ(local_paths(data.path(), cfg).error(), "unknown speech model: silero-vad");
  cfg.model = "nope";
  EXPECT_EQ(local_paths(data.path(), cfg).error(), "unknown speech model: nope");
  cfg.model = "base-q5_1";
  EXPECT_EQ(local_paths(data.path(), cfg).error(),
            "Whisper base (q5) is not downloaded yet — download it in Settings › Dictation");
  auto spec = *models::spec("base-q5_1");
  auto path = models::model_path(data.path(), spec);
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream f(path); }
  std::filesystem::resize_file(path, spec.bytes);
  auto paths = local_paths(data.path(), cfg);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->model, path);
  EXPECT_FALSE(paths->vad);  // the voice-activity model is not installed: no path, no error
}

TEST(VoiceLocalIdle, UnloadsOnlyAfterTheIdleTimeWhileNothingRecords) {
  kivo::testing::WindowlessApp app;
  auto state = std::make_shared<VoiceState>();
  app.manage(state);
  ASSERT_TRUE(local::load(kivo::testing::tiny_model()));
  using namespace std::chrono;
  {
    std::lock_guard lock(local::LAST_USE_LOCK);
    local::LAST_USE = steady_clock::now() - minutes(5);
  }
  idle_unload_check(app, seconds(600));
  EXPECT_TRUE(local::cached());
  {
    std::lock_guard lock(local::LAST_USE_LOCK);
    local::LAST_USE = steady_clock::now() - minutes(11);
  }
  // Busy engine: kept.
  local::BUSY.lock();
  idle_unload_check(app, seconds(600));
  local::BUSY.unlock();
  EXPECT_TRUE(local::cached());
  idle_unload_check(app, seconds(600));
  EXPECT_FALSE(local::cached());
}

struct Answer : shell::Responder {
  std::optional<shell::Json> value;
  std::optional<std::string> error;
  void resolve(shell::Json v) override { value = std::move(v); }
  void resolve_bytes(shell::Bytes) override {}
  void reject(std::string m) override { error = std::move(m); }
};

// Routes `call` from a pool-like thread, where an inline body answers before routing ends
// (routed on the main thread it is handed to the task pool and answers later).
bool routed_off_main(shell::Invocation& call) {
  bool taken = false;
  std::thread([&] { taken = handler(call); }).join();
  return taken;
}

TEST(VoiceCommands, TheMatcherKnowsWholeNamesOnly) {
  kivo::testing::WindowlessApp app;
  app.manage(std::make_shared<VoiceState>());
  for (const char* name : {"voice_", "voice_stopx", "voice_sto", "VOICE_STOP", "voice_Stop"}) {
    shell::Invocation call;
    call.name = name;
    call.app = &app;
    call.responder = std::make_shared<Answer>();
    EXPECT_FALSE(handler(call)) << name;
  }
  // Answered inside the matcher: the cancel of a download nobody runs, and the microphone
  // settings' refusal.
  auto answer = std::make_shared<Answer>();
  shell::Invocation cancel{"voice_download_cancel", json{{"model", "base-q5_1"}}, {}, "main", answer, &app};
  ASSERT_TRUE(routed_off_main(cancel));
  EXPECT_TRUE(answer->value && answer->value->is_null());
  // No screen is opened: the answer is the cue for the interface's own dictation settings.
  auto mic = std::make_shared<Answer>();
  shell::Invocation open{"voice_open_mic_settings", json::object(), {}, "main", mic, &app};
  ASSERT_TRUE(routed_off_main(open));
  EXPECT_EQ(mic->error, "check the microphone in your desktop's sound settings");
}

}  // namespace
}  // namespace kivo::voice
