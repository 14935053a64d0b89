#pragma once
// Sample-level operations of dictation: cutting silence off a recording and writing the
// 16-bit PCM mono WAV a cloud service receives. Samples are mono floats at 16 kHz.
#include <cstddef>
#include <span>
#include <string>

namespace kivo::voice::dsp {

inline constexpr size_t FRAME = 320;        // 20 ms at 16 kHz
inline constexpr float VOICED_LEVEL = 0.005f;  // root mean square of a voiced frame

// The root mean square of `samples` (a frame), in single precision.
float level(std::span<const float> samples);
// How many frames of `samples` are voiced.
size_t voiced_frames(std::span<const float> samples);
// The part of `samples` from `margin_ms` before the first voiced frame to `margin_ms` after
// the last one, or empty when no frame is voiced.
std::span<const float> trim_silence(std::span<const float> samples, unsigned margin_ms);
// A WAV file of the samples at `rate` Hz: a 44-byte header, then one signed 16-bit value each.
std::string wav_bytes(std::span<const float> samples, unsigned rate);

}  // namespace kivo::voice::dsp
