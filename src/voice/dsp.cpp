/*
 * Measures loudness frame by frame and packs samples into a WAV file. level() is the single
 * measure: voiced_frames() and trim_silence() walk the input in steps of FRAME and compare its
 * result with VOICED_LEVEL, so both agree on what is voiced. trim_silence() returns a view into
 * the caller's samples, which must outlive it, while wav_bytes() builds a new string.
 */
#include "voice/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kivo::voice::dsp {
namespace {

// Least significant byte first, as RIFF requires, whatever the machine's own byte order.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

float level(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  // Squares of floats are exact in double, so a frame of equal samples reads back exactly.
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

size_t voiced_frames(std::span<const float> samples) {
  size_t n = 0;
  for (size_t at = 0; at < samples.size(); at += FRAME) {
    // The last frame may be shorter than FRAME and is averaged over its own length: 700 samples
    // give frames of 320, 320 and 60.
    if (level(samples.subspan(at, std::min(FRAME, samples.size() - at))) >= VOICED_LEVEL) ++n;
  }
  return n;
}

std::span<const float> trim_silence(std::span<const float> samples, unsigned margin_ms) {
  if (samples.empty()) return {};
  size_t first = SIZE_MAX, last = 0;
  for (size_t f = 0, at = 0; at < samples.size(); ++f, at += FRAME) {
    if (level(samples.subspan(at, std::min(FRAME, samples.size() - at))) >= VOICED_LEVEL) {
      if (first == SIZE_MAX) first = f;
      last = f;
    }
  }
  if (first == SIZE_MAX) return {};
  size_t margin = static_cast<size_t>(margin_ms) * 16;
  // A 200 ms margin is 200 * 16 = 3200 samples. Comparing before subtracting keeps the unsigned
  // value from wrapping: voiced frame 12 gives 3840 - 3200 = 640, frame 5 (at 1600) gives 0.
  size_t start = first * FRAME > margin ? first * FRAME - margin : 0;
  size_t end = std::min(samples.size(), last * FRAME + FRAME + margin);
  return samples.subspan(start, end - start);
}

std::string wav_bytes(std::span<const float> samples, unsigned rate) {
  const uint32_t n = static_cast<uint32_t>(samples.size());
  std::string out;
  out.reserve(44 + 2 * static_cast<size_t>(n));
  out += "RIFF";
  // Counts the bytes after this field: three samples give 6 data bytes and 42 here, in a file of
  // 50.
  put32(out, 2 * n + 36);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  put32(out, 2 * rate);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, 2 * n);
  for (float s : samples) {
    long v = 0;
    // NaN becomes silence, since lround has no defined result for it. A sample of 0.5 gives
    // 16383.5, which rounds away from zero to 16384.
    if (!std::isnan(s)) {
      v = std::lround(static_cast<double>(std::clamp(s, -1.0f, 1.0f)) * 32767.0);
      v = std::clamp(v, -32768L, 32767L);
    }
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  return out;
}

}  // namespace kivo::voice::dsp
