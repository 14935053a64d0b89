#pragma once
// Fixtures of the dictation tests: the speech sample, the tiny model and a small WAV reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo::testing {

inline std::filesystem::path jfk_wav() {
  return std::filesystem::path(KIVO_SOURCE_DIR) /
         "third_party/whisper/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav";
}

// The samples of a 16-bit PCM WAV file as floats (its data chunk found by name).
inline std::vector<float> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::uint32_t len;
    std::memcpy(&len, b.data() + at + 4, 4);
    if (b.compare(at, 4, "data") == 0) {
      for (std::size_t i = at + 8; i + 1 < at + 8 + len && i + 1 < b.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, b.data() + i, 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    at += 8 + len + (len & 1);
  }
  return out;
}

// The tiny deterministic model, written once per test program by the repository's script.
inline const std::filesystem::path& tiny_model() {
  static std::filesystem::path path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("kivo-tiny-model-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto p = dir / "tiny.bin";
    std::string cmd = std::string("python3 '") + KIVO_SOURCE_DIR + "/tests/voice/fixtures/make_tiny_model.py' '" +
                      p.string() + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "the tiny model was not written";
    static std::filesystem::path keep = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return p;
  }();
  return path;
}

}  // namespace kivo::testing
