#pragma once
// The local speech engine: whisper.cpp on the CPU over 16 kHz mono audio. At most one model
// is resident; it is loaded on demand, kept between dictations and released when idle, for
// deletion or at exit. One transcription runs under the engine lock with its own state and
// can be stopped through a shared cancel flag.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/expected.hpp"

struct whisper_context;

namespace kivo::voice::local {

// A loaded model; freed with its last reference.
class Model {
 public:
  explicit Model(whisper_context* ctx) : ctx_(ctx) {}
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  whisper_context* ctx() const { return ctx_; }

 private:
  whisper_context* ctx_;
};
using SharedModel = std::shared_ptr<Model>;

struct Cache {
  std::optional<std::pair<std::filesystem::path, SharedModel>> entry;
};

// Taken in this order, never the other way round.
inline std::timed_mutex BUSY;  // held by a final transcription from its load to the end of inference
inline std::mutex CACHE_LOCK;
inline Cache CACHE;
inline std::mutex LAST_USE_LOCK;
inline std::optional<std::chrono::steady_clock::time_point> LAST_USE;
// Once set (at exit), no model is loaded any more.
inline std::atomic<bool> CLOSED{false};

struct Options {
  std::vector<std::string> languages;
  std::string prompt;
  std::optional<std::string> language;
  std::optional<std::filesystem::path> vad_model;
  bool fast = false;
};

struct Output {
  std::uint64_t elapsed_ms = 0;
  std::string text;
  std::optional<std::string> language;
};

void touch();
std::optional<std::chrono::steady_clock::time_point> last_use();
// The caller holds CACHE_LOCK.
Result<SharedModel> load_into(const std::filesystem::path& path);
Result<SharedModel> load(const std::filesystem::path& path);
// Drops the cached model when it was loaded from `path`.
void unload(const std::filesystem::path& path);
// Drops whatever is cached (exit, idle unload). Takes CACHE_LOCK.
void clear_cache();
// Whether a model is cached now (for the idle unload's tests and the settings screen).
bool cached();

Result<Output> transcribe(const SharedModel& model, std::span<const float> samples, const Options& options,
                          const std::shared_ptr<std::atomic<bool>>& cancel);

// The failures of language detection: a non-zero result of the spectrogram step, and a
// negative result of the detection itself (whose codes mean nothing of their own).
std::string spectrogram_failure(int result);
std::string detection_failure(int result);

// The candidate with the highest probability (the later one on a tie), as given.
std::optional<std::string> pick_language(std::span<const float> probs, const std::vector<std::string>& candidates);

// Short recordings are padded with silence to this many samples.
inline constexpr std::size_t kMinSamples = 17600;

}  // namespace kivo::voice::local
