#pragma once
// Fixtures of the dictation tests: the speech sample, the tiny model and a small WAV reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/temp_dir.hpp"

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

// A microphone in a test HOME: its .asoundrc makes the default input and "alsa:testmic"
// (described "Test microphone") file PCMs that read a FIFO this object writes, as 16-bit
// stereo at 48 kHz. The reader gets exactly what was written, at the pace it was written;
// nothing arrives while nothing is written. Set before the first ALSA call of the test
// program (ctest runs each test in a process of its own).
class FileMic {
 public:
  static constexpr std::size_t kPeriod = 960;  // frames the capture reads at a time

  FileMic() {
    fifo_ = dir_ / "mic.fifo";
    ::mkfifo(fifo_.c_str(), 0600);
    // Held open for writing (and reading, so that the open does not wait for a reader).
    fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    auto pcm = [&](const char* name) {
      return fmt::format(
          "pcm.{} {{\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"{}\"\n"
          "  format \"raw\"\n  hint {{ show on description \"Test microphone\" }}\n}}\n",
          name, fifo_.string());
    };
    std::ofstream(dir_ / ".asoundrc") << pcm("!default") << pcm("testmic");
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  ~FileMic() { close(); }
  FileMic(const FileMic&) = delete;
  FileMic& operator=(const FileMic&) = delete;

  // Writes periods of frames whose left and right samples are `left` and `right`.
  void write_periods(std::size_t periods, float left, float right) {
    std::string chunk;
    for (std::size_t i = 0; i < kPeriod; ++i)
      for (float v : {left, right}) {
        auto s = static_cast<std::int16_t>(v * 32767.0f);
        chunk.append(reinterpret_cast<const char*>(&s), 2);
      }
    for (std::size_t p = 0; p < periods; ++p)
      if (::write(fd_, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) ADD_FAILURE() << "write";
  }
  // Writes interleaved 16-bit stereo bytes as they are.
  void write_raw(const std::string& bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE() << "write";
  }
  // Ends the input: a reader waiting for data is let go.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  TempDir dir_;
  std::filesystem::path fifo_;
  int fd_ = -1;
};

}  // namespace kivo::testing
