// Trimming silence and encoding WAV files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "voice/dsp.hpp"

namespace kivo::voice::dsp {
namespace {

uint32_t u32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
int16_t i16(const std::string& b, size_t at) {
  int16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

TEST(VoiceTrim, FramesAndMargins) {
  EXPECT_TRUE(trim_silence({}, 250).empty());
  std::vector<float> quiet(16000 * 3, 0.004f);
  EXPECT_TRUE(trim_silence(quiet, 250).empty());

  // 100 frames, only frame 10 voiced: the start is clamped to 0 and the end is
  // 3,200 + 320 + 4,000.
  std::vector<float> one(100 * FRAME, 0.0f);
  for (size_t i = 10 * FRAME; i < 11 * FRAME; ++i) one[i] = 0.1f;
  auto t = trim_silence(one, 250);
  EXPECT_EQ(t.data(), one.data());
  EXPECT_EQ(t.size(), 7520u);

  // A short voiced last frame is judged on its own samples, and the end stays in the buffer.
  std::vector<float> tail(50 * FRAME + 7, 0.0f);
  for (size_t i = 50 * FRAME; i < tail.size(); ++i) tail[i] = 0.2f;
  t = trim_silence(tail, 250);
  EXPECT_EQ(t.data(), tail.data() + 50 * FRAME - 4000);
  EXPECT_EQ(t.data() + t.size(), tail.data() + tail.size());

  // A level of exactly 0.005 counts as voiced.
  std::vector<float> edge(FRAME, 0.005f);
  EXPECT_EQ(voiced_frames(edge), 1u);
  EXPECT_EQ(trim_silence(edge, 0).size(), FRAME);
}

TEST(VoiceWav, HeaderAndSamples) {
  std::string empty = wav_bytes({}, 16000);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(empty.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(empty, 4), 36u);
  EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(empty, 16), 16u);
  EXPECT_EQ(i16(empty, 20), 1);
  EXPECT_EQ(i16(empty, 22), 1);
  EXPECT_EQ(u32(empty, 24), 16000u);
  EXPECT_EQ(u32(empty, 28), 32000u);
  EXPECT_EQ(i16(empty, 32), 2);
  EXPECT_EQ(i16(empty, 34), 16);
  EXPECT_EQ(empty.substr(36, 4), "data");
  EXPECT_EQ(u32(empty, 40), 0u);

  std::vector<float> s = {1.0f, -1.0f, 2.0f, 0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                          -3.0f};
  std::string b = wav_bytes(s, 16000);
  ASSERT_EQ(b.size(), 44 + 2 * s.size());
  EXPECT_EQ(u32(b, 4), 2 * s.size() + 36);
  EXPECT_EQ(u32(b, 40), 2 * s.size());
  const int16_t want[] = {32767, -32767, 32767, 16384, -16384, 0, -32767};
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(i16(b, 44 + 2 * i), want[i]) << i;
}

}  // namespace
}  // namespace kivo::voice::dsp
