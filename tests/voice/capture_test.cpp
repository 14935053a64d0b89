// Capture through ALSA from a file-backed PCM of a test configuration, and the 16 kHz
// conversion of the recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "voice/capture.hpp"
#include "voice_fixtures.hpp"

namespace kivo::voice::capture {
namespace {

namespace fs = std::filesystem;

using kivo::testing::FileMic;

// Finishes the recorder while the capture waits for input that never comes: the input
// ends a moment later, which lets the capture's reader go.
std::vector<float> finish_then_end(Recorder& rec, FileMic& mic) {
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mic.close();
  });
  auto out = rec.finish();
  ender.join();
  return out;
}

bool wait_frames(Recorder& rec, std::uint64_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rec.shared().frames.load() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return rec.shared().frames.load() == n;
}

TEST(VoiceCapture, FilePcmAt48kHzStereoBecomesExact16kHz) {
  FileMic mic;
  auto list = devices();
  ASSERT_TRUE(list) << list.error();
  bool seen = false;
  for (const auto& d : *list) {
    if (d.id == "alsa:testmic") {
      seen = true;
      EXPECT_EQ(d.name, "Test microphone");
      EXPECT_FALSE(d.is_default);
    }
    if (d.id == "alsa:default") EXPECT_TRUE(d.is_default);
    // ALSA's plug-ins (installed with the test setup) are no microphones a person picks.
    for (const char* plugin : {"alsa:null", "alsa:lavrate", "alsa:samplerate", "alsa:speexrate", "alsa:jack",
                               "alsa:oss", "alsa:speex", "alsa:upmix", "alsa:vdownmix"})
      EXPECT_NE(d.id, plugin);
    EXPECT_EQ(d.name.find("Plugin"), std::string::npos) << d.id;
  }
  EXPECT_TRUE(seen);

  auto rec = Recorder::start(std::string("alsa:testmic"));
  ASSERT_TRUE(rec) << rec.error();
  EXPECT_EQ((*rec)->rate(), 48000u);
  EXPECT_EQ((*rec)->half_width(), 48u);
  EXPECT_EQ((*rec)->name(), "Test microphone");
  const std::size_t periods = 101;
  mic.write_periods(periods, 0.5f, 0.25f);
  const std::uint64_t n = periods * FileMic::kPeriod;
  EXPECT_TRUE(wait_frames(**rec, n));
  EXPECT_NEAR((*rec)->shared().peak.load(), 0.375f, 0.001f);
  EXPECT_NEAR((*rec)->shared().rms.load(), 0.375f, 0.001f);
  auto out = finish_then_end(**rec, mic);
  EXPECT_EQ(out.size(), n * 16000 / 48000);
  // Away from the ends, the mix of 0.5 and 0.25 comes through the filter unchanged.
  EXPECT_NEAR(out[out.size() / 2], 0.375f, 0.001f);
}

TEST(VoiceCapture, AnUnknownDeviceRecordsFromTheDefault) {
  FileMic mic;
  auto rec = Recorder::start(std::string("alsa:no-such-device"));
  ASSERT_TRUE(rec) << rec.error();
  mic.write_periods(5, 0.0f, 0.0f);
  EXPECT_TRUE(wait_frames(**rec, 5 * FileMic::kPeriod));
  EXPECT_EQ((*rec)->shared().peak.load(), 0.0f);
  finish_then_end(**rec, mic);
}

TEST(VoiceCapture, BlocksAreMixedToMonoWholeFramesOnly) {
  using audio::SampleFormat;
  // A stereo block of five samples: two frames mixed, the fifth sample dropped.
  Shared stereo;
  const std::int16_t five[] = {16384, 0, -16384, -16384, 32767};
  ASSERT_TRUE(Recorder::deliver(stereo, SampleFormat::I16, five, sizeof five, 2));
  EXPECT_EQ(stereo.buf, (std::vector<float>{0.25f, -0.5f}));
  EXPECT_EQ(stereo.frames.load(), 2u);
  EXPECT_EQ(stereo.peak.load(), 0.5f);
  EXPECT_FLOAT_EQ(stereo.rms.load(), std::sqrt((0.0625f + 0.25f) / 2));
  // No channel count counts as mono; unsigned samples are centred.
  Shared mono;
  const std::uint8_t bytes[] = {128, 192, 0};
  ASSERT_TRUE(Recorder::deliver(mono, SampleFormat::U8, bytes, sizeof bytes, 0));
  EXPECT_EQ(mono.buf, (std::vector<float>{0.0f, 0.5f, -1.0f}));
  EXPECT_EQ(mono.frames.load(), 3u);
  EXPECT_EQ(mono.peak.load(), 1.0f);
  // Exact digital silence leaves the peak at exactly 0; a block too short for a frame changes nothing.
  Shared quiet;
  const float zeros[] = {0.0f, 0.0f, 0.0f, 0.0f};
  ASSERT_TRUE(Recorder::deliver(quiet, SampleFormat::F32, zeros, sizeof zeros, 2));
  ASSERT_TRUE(Recorder::deliver(quiet, SampleFormat::F32, zeros, sizeof(float), 2));
  EXPECT_EQ(quiet.peak.load(), 0.0f);
  EXPECT_EQ(quiet.frames.load(), 2u);
  // Formats the recorder does not convert are refused.
  EXPECT_FALSE(Recorder::deliver(quiet, SampleFormat::I24, zeros, sizeof zeros, 1));
}

TEST(VoiceCapture, OnlyTheFirstDeviceWarningIsKeptAndXrunsAreCountedQuietly) {
  using audio::ErrorKind;
  struct Case {
    ErrorKind kind;
    const char* message;
    const char* code;
  };
  for (const auto& c : std::vector<Case>{
           {ErrorKind::DeviceBusy, "Another app took over the microphone. Stop to transcribe what was recorded.", "device"},
           {ErrorKind::DeviceNotAvailable, "The microphone was disconnected. Stop to transcribe what was recorded.", "device"},
           {ErrorKind::HostNotAvailable, "The system audio service stopped. Stop to transcribe what was recorded.", "device"},
           {ErrorKind::StreamInvalidated,
            "The microphone's settings changed and it stopped. Stop to transcribe what was recorded.", "device"},
           {ErrorKind::PermissionDenied, "kivo has no microphone access. Allow it in the privacy settings.", "blocked"},
       }) {
    Shared s;
    ::testing::internal::CaptureStderr();
    Recorder::stream_error(s, {c.kind, "gone"});
    Recorder::stream_error(s, {ErrorKind::PermissionDenied, "denied"});
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.warning) << c.message;
    EXPECT_EQ(s.warning->message, c.message);
    EXPECT_EQ(s.warning->code, c.code);
    EXPECT_EQ(err, "kivo voice: microphone stopped: gone\nkivo voice: microphone stopped: denied\n");
  }
  Shared s;
  ::testing::internal::CaptureStderr();
  Recorder::stream_error(s, {ErrorKind::Xrun, "xrun"});
  Recorder::stream_error(s, {ErrorKind::Xrun, "xrun"});
  Recorder::stream_error(s, {ErrorKind::Backend, "odd"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kivo voice: microphone: odd\n");
  EXPECT_EQ(s.xruns.load(), 2u);
  EXPECT_FALSE(s.warning);
}

TEST(VoiceCapture, ConversionTable) {
  struct Case {
    unsigned rate;
    std::size_t half_width;
  };
  for (auto c : {Case{44100, 45}, Case{48000, 48}, Case{96000, 96}, Case{8000, 16}, Case{16000, 16}}) {
    auto rec = Recorder::detached(c.rate);
    EXPECT_EQ(rec->half_width(), c.half_width) << c.rate;
    std::vector<float> in(c.rate / 10 + 7, 0.1f);
    Recorder::deliver(rec->shared(), in.data(), in.size());
    Work w;
    rec->drain(w, false);
    std::size_t full = static_cast<std::size_t>(std::floor(in.size() * (16000.0 / c.rate)));
    if (c.rate == 16000) {
      EXPECT_EQ(w.out, in);
    } else {
      EXPECT_LT(w.out.size(), full) << c.rate;  // the tail waits for input that has not come
      rec->drain(w, true);
      EXPECT_EQ(w.out.size(), full) << c.rate;
    }
  }
}

}  // namespace
}  // namespace kivo::voice::capture
