#pragma once
// One microphone recording: the device's samples mixed to mono as they arrive, the level,
// counters and device warnings the ticker reads, and the conversion to 16 kHz (a little at
// a time while recording, completely at the end).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio/capture.hpp"
#include "platform/expected.hpp"

namespace kivo::voice::capture {

struct InputDevice {
  std::string id;
  std::string name;
  bool is_default = false;
  nlohmann::ordered_json to_json() const;
};

// The input devices a person picks from, in the audio layer's order, the default one marked.
Result<std::vector<InputDevice>> devices();
// The capture's answer when there is no microphone; the interface offers "Microphone settings"
// beside it.
inline constexpr const char* kNoMicrophone = "no microphone found";

struct Warning {
  std::string message;
  std::string code;  // "device" or "blocked"
};

// What the audio callbacks, the capture thread, the recorder and the ticker share.
struct Shared {
  std::mutex buf_lock;
  std::vector<float> buf;
  std::mutex warning_lock;
  std::optional<Warning> warning;
  std::atomic<std::uint64_t> frames{0};
  std::atomic<float> rms{0};
  std::atomic<float> peak{0};
  std::atomic<std::uint32_t> xruns{0};
  Shared() { buf.reserve(96000); }
};

struct Work {
  std::vector<float> raw;    // every mono sample at the device rate
  std::vector<float> out;    // resampled to 16 kHz so far
  std::vector<float> spare;  // trades places with the shared buffer at each drain
};

inline constexpr unsigned kOutRate = 16000;
inline constexpr unsigned kPhases = 512;
// A recording captures at most this much audio.
inline constexpr std::uint64_t kMaxSeconds = 900;

class Recorder {
 public:
  // Opens the device of `device` (or the default one) and starts capturing; waits at most
  // 60 s for the capture thread to answer.
  static Result<std::unique_ptr<Recorder>> start(const std::optional<std::string>& device);
  // A recorder over no device, fed by `push` (benchmarks and tests of the conversion).
  static std::unique_ptr<Recorder> detached(unsigned rate);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Moves arrived samples into `work.raw` and extends `work.out`; with `flush` it produces
  // every output sample, treating missing input past the end as silence.
  void drain(Work& work, bool flush);
  // Stops the capture and gives the whole recording at 16 kHz.
  std::vector<float> finish();

  // The ticker's view.
  Shared& shared() const { return *shared_; }
  std::mutex& work_lock() { return work_lock_; }
  Work& work() { return work_; }
  unsigned rate() const { return in_rate_; }
  const std::string& name() const { return name_; }
  std::size_t half_width() const { return half_width_; }

  // What the audio layer's data callback does with one block of interleaved samples of
  // `format` (i8, i16, i32, u8, u16, f32 or f64): mixed to mono into the shared buffer, with
  // the level and the peak. A detached recorder is fed the same way. False for another format.
  static bool deliver(Shared& shared, audio::SampleFormat format, const void* data, std::size_t bytes, unsigned channels);
  static void deliver(Shared& shared, const float* mono, std::size_t n);
  // What the audio layer's error callback does: the first device warning of the recording is
  // kept for the ticker, buffer underruns and overruns are counted, other errors only logged.
  static void stream_error(Shared& shared, const audio::StreamError& e);

 private:
  Recorder(unsigned rate, std::string name, std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> stop,
           std::thread thread);
  void build_filter();

  std::vector<float> filter_;
  double ratio_ = 1;
  std::size_t half_width_ = 16;
  unsigned in_rate_ = kOutRate;
  std::string name_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
  std::mutex work_lock_;
  Work work_;
};

}  // namespace kivo::voice::capture
