#pragma once
// Cloud transcription: one POST of a multipart form (a WAV file and a few fields) to a
// service speaking the audio-transcriptions interface, answered with {"text": ...}.
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <cstddef>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::voice::cloud {

struct Request {
  std::string provider;
  std::string prompt;
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  std::optional<std::string> language;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// The most of a transcription service's answer that is read; a longer one is refused.
inline constexpr std::size_t kMaxAnswerBytes = 2u * 1024 * 1024;

// "{base}/audio/transcriptions", or why the settings name no usable address.
Result<std::string> endpoint(const Request& request);
std::string multipart(const Fields& fields, const std::string& wav, const std::string& boundary);
Result<std::string> parse_response(const std::string& body);

// The raw transcript. Blocking; `cancel` (when given) stops the request within about 100 ms
// with "cancelled". The key is sent as a bearer token and never appears in any message.
Result<std::string> transcribe(const Request& request, const std::optional<std::string>& key,
                               std::span<const float> samples,
                               const std::shared_ptr<std::atomic<bool>>& cancel = nullptr);

}  // namespace kivo::voice::cloud
