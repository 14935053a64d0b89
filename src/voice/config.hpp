#pragma once
// The records that travel with one dictation: the settings the interface passes to a start
// or a retry, the progress events streamed back while recording, and the transcript.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::voice {

struct Config {
  std::string engine;  // exactly "cloud" selects the cloud; anything else the local engine
  std::string model;
  std::string language;
  std::vector<std::string> languages;
  std::vector<std::string> vocabulary;
  bool drop_fillers = false;
  bool partials = false;
  std::optional<std::string> device;
  std::string cloud_provider;
  std::optional<std::string> cloud_model;
  std::optional<std::string> cloud_base_url;

  bool cloud() const { return engine == "cloud"; }
  // "cloud:{provider}" or "local:{model}".
  std::string engine_label() const;
};

// Reads the settings from a JSON object (every key optional; unknown keys ignored). A
// value of the wrong type, or a non-object, is refused with the reader's text.
Result<Config> config_from_json(const nlohmann::json& value);

// One event of a dictation's channel.
struct VoiceEvent {
  enum class Kind { Level, Partial, Warning, Clear } kind;
  float level = 0;
  double seconds = 0;
  std::string text;     // Partial
  std::string code;     // Warning, Clear
  std::string message;  // Warning

  static VoiceEvent make_level(float level, double seconds) { return {Kind::Level, level, seconds, {}, {}, {}}; }
  static VoiceEvent partial(std::string text) { return {Kind::Partial, 0, 0, std::move(text), {}, {}}; }
  static VoiceEvent warning(std::string code, std::string message) {
    return {Kind::Warning, 0, 0, {}, std::move(code), std::move(message)};
  }
  static VoiceEvent clear(std::string code) { return {Kind::Clear, 0, 0, {}, std::move(code), {}}; }
  nlohmann::ordered_json to_json() const;
};

struct Transcript {
  std::string text;
  std::optional<std::string> language;
  std::uint64_t audio_ms = 0;
  std::uint64_t latency_ms = 0;
  std::string engine;
  std::optional<std::string> reason;
  // Keys in the record's order.
  nlohmann::ordered_json to_json() const;
};

// The job of one final transcription, kept after a failure for one retry.
struct Failed {
  Config config;
  std::vector<float> audio;  // 16 kHz mono, trimmed
  std::uint64_t id = 0;
  std::uint64_t audio_ms = 0;
  bool little_speech = false;
};

}  // namespace kivo::voice
