// The local speech engine over whisper.cpp with the tiny model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "../support/temp_dir.hpp"
#include "voice/local.hpp"
#include "voice_fixtures.hpp"

namespace kivo::voice::local {
namespace {

using kivo::testing::jfk_wav;
using kivo::testing::read_wav;
using kivo::testing::tiny_model;

std::shared_ptr<std::atomic<bool>> flag() { return std::make_shared<std::atomic<bool>>(false); }

TEST(VoiceLocal, SameTextEveryRunGreedyAndBeam) {
  auto audio = read_wav(jfk_wav());
  ASSERT_EQ(audio.size(), 176000u);
  auto model = load(tiny_model());
  ASSERT_TRUE(model) << model.error();
  for (bool fast : {true, false}) {
    Options o;
    o.language = "en";
    o.fast = fast;
    auto first = transcribe(*model, audio, o, flag());
    auto second = transcribe(*model, audio, o, flag());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->text, second->text);
    EXPECT_EQ(first->text, "bml");
    EXPECT_EQ(first->language, "en");
  }
  clear_cache();
}

TEST(VoiceLocal, DetectsAmongCandidatesOrByItself) {
  auto audio = read_wav(jfk_wav());
  auto model = load(tiny_model());
  ASSERT_TRUE(model) << model.error();
  Options o;
  o.fast = true;
  // A code the engine does not know leaves the one it knows.
  o.languages = {"en", "zz"};
  auto picked = transcribe(*model, audio, o, flag());
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(picked->language, "en");
  // No usable candidate: the engine detects a language of its own.
  o.languages = {"zz", "qq"};
  auto detected = transcribe(*model, audio, o, flag());
  ASSERT_TRUE(detected) << detected.error();
  ASSERT_TRUE(detected->language.has_value());
  EXPECT_FALSE(detected->language->empty());
  // An empty buffer is padded with silence and transcribed.
  o.languages = {};
  o.language = "de";
  auto empty = transcribe(*model, {}, o, flag());
  ASSERT_TRUE(empty) << empty.error();
  clear_cache();
}

// How soon the engine stops depends on the machine's load (a loaded machine stretches every
// step of inference, and the spectrogram that comes first cannot be interrupted); on an idle
// machine a flag set during recognition stops it within a few ms (the figure is printed).
TEST(VoiceLocal, CancelStopsRecognitionEarly) {
  auto audio = read_wav(jfk_wav());
  std::vector<float> long_audio;
  for (int i = 0; i < 12; ++i) long_audio.insert(long_audio.end(), audio.begin(), audio.end());
  auto model = load(tiny_model());
  ASSERT_TRUE(model) << model.error();
  Options o;
  o.language = "en";
  ASSERT_TRUE(transcribe(*model, audio, o, flag()));  // the first run of a process costs more
  auto whole_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(transcribe(*model, long_audio, o, flag()));
  auto whole = std::chrono::steady_clock::now() - whole_started;

  // A flag that is already set: nothing is recognised.
  auto set = flag();
  set->store(true);
  auto refused = transcribe(*model, long_audio, o, set);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cancelled");

  // A flag set while recognition runs ends it long before the run would have ended.
  auto cancel = flag();
  std::chrono::steady_clock::time_point set_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(whole / 2);
    set_at = std::chrono::steady_clock::now();
    cancel->store(true);
  });
  auto out = transcribe(*model, long_audio, o, cancel);
  auto ended = std::chrono::steady_clock::now();
  canceller.join();
  if (ended < set_at) GTEST_SKIP() << "recognition ended before the flag was set";
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "cancelled");
  auto after_flag = std::chrono::duration_cast<std::chrono::milliseconds>(ended - set_at);
  // A whole run again, right after: the load that stretched the cancelled run most often
  // stretches this one too, and the longer of the two is the yardstick.
  auto again_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(transcribe(*model, long_audio, o, flag()));
  whole = std::max(whole, std::chrono::steady_clock::now() - again_started);
  EXPECT_LT(after_flag, std::chrono::duration_cast<std::chrono::milliseconds>(whole));
  std::fprintf(stderr, "stopped %lld ms after the flag (the longer whole run took %lld ms)\n",
               static_cast<long long>(after_flag.count()),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()));
  clear_cache();
}

TEST(VoiceLocal, PickLanguageTable) {
  std::vector<float> probs(100, 0.0f);
  probs[0] = 0.4f;  // en
  probs[2] = 0.4f;  // de
  probs[1] = 0.1f;  // zh
  EXPECT_EQ(pick_language(probs, {"en", "de"}), "de");  // a tie goes to the later one
  EXPECT_EQ(pick_language(probs, {"zh", "en"}), "en");
  EXPECT_EQ(pick_language(probs, {"en", "xx"}), "en");
  EXPECT_EQ(pick_language(probs, {"xx", "yy"}), std::nullopt);
  EXPECT_EQ(pick_language(std::vector<float>(1, 1.0f), {"de"}), std::nullopt);  // id beyond the list
}

// Language detection's failures: the spectrogram's -1 has its own text, every other code of
// either step the generic text with its number.
TEST(VoiceLocal, DetectionFailureTexts) {
  const std::string generic = "language detection: Generic whisper error. Varies depending on the function. Error code: ";
  EXPECT_EQ(spectrogram_failure(-1), "language detection: Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(spectrogram_failure(7), generic + "7");
  EXPECT_EQ(spectrogram_failure(8), generic + "8");
  EXPECT_EQ(spectrogram_failure(-3), generic + "-3");
  EXPECT_EQ(detection_failure(-1), generic + "-1");
  EXPECT_EQ(detection_failure(-7), generic + "-7");
}

TEST(VoiceLocal, CacheKeepsOneModelAndClosesAtExit) {
  kivo::testing::TempDir dir;
  auto copy = dir / "copy.bin";
  std::filesystem::copy_file(tiny_model(), copy);
  auto a = load(tiny_model());
  ASSERT_TRUE(a) << a.error();
  // The same path written another way is the cached model.
  auto again = load(tiny_model().parent_path() / "." / tiny_model().filename());
  ASSERT_TRUE(again);
  EXPECT_EQ(a->get(), again->get());
  // A doubled or trailing separator names the same file too.
  auto doubled = load(tiny_model().parent_path().string() + "//" + tiny_model().filename().string());
  ASSERT_TRUE(doubled);
  EXPECT_EQ(a->get(), doubled->get());
  auto trailing = load(tiny_model().string() + "/");
  ASSERT_TRUE(trailing) << trailing.error();
  EXPECT_EQ(a->get(), trailing->get());
  unload(tiny_model().string() + "/");
  EXPECT_FALSE(cached());
  a = load(tiny_model());
  ASSERT_TRUE(a) << a.error();
  // Loading another path lets the first go; unloading a path that is not cached keeps it.
  auto b = load(copy);
  ASSERT_TRUE(b) << b.error();
  unload(tiny_model());
  EXPECT_TRUE(cached());
  // Replaced on disk, the cached path is not read again.
  {
    std::ofstream(copy, std::ios::trunc) << "not a model";
  }
  auto cached_b = load(copy);
  ASSERT_TRUE(cached_b);
  EXPECT_EQ(cached_b->get(), b->get());
  unload(copy);
  EXPECT_FALSE(cached());
  auto broken = load(copy);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "cannot load speech model: Failed to create a new whisper context.");

  ASSERT_TRUE(load(tiny_model()));
  CLOSED.store(true);
  auto refused = load(tiny_model());
  CLOSED.store(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "kivo is quitting");
  clear_cache();
}

}  // namespace
}  // namespace kivo::voice::local
