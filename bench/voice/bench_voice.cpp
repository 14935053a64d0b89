// The dictation benchmarks' driver. Two modes, each timed as a whole process by bench/voice/run
// against its baseline:
//   transcribe MODEL WAV: loads the model and transcribes the 16-bit WAV file with the
//     final transcription's settings (beam search, fixed language "en"); prints the text.
//   capture RAW OUT: reads interleaved 16-bit stereo at 48 kHz, mixes it to mono and converts it
//     to 16 kHz through the recorder's pipeline, block by block as the audio layer delivers it,
//     and writes the 32-bit float samples.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "voice/capture.hpp"
#include "voice/local.hpp"

using namespace kivo::voice;

static std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

static std::vector<float> wav(const char* path) {
  std::string b = slurp(path);
  std::vector<float> out;
  for (std::size_t at = 12; at + 8 <= b.size();) {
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

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "transcribe") {
    auto model = local::load(argv[2]);
    if (!model) {
      std::cerr << model.error() << "\n";
      return 1;
    }
    local::Options o;
    o.language = "en";
    auto out = local::transcribe(*model, wav(argv[3]), o, std::make_shared<std::atomic<bool>>(false));
    if (!out) {
      std::cerr << out.error() << "\n";
      return 1;
    }
    std::cout << out->text << "\n";
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "capture") {
    // Read as the audio layer delivers: one period of 960 frames at a time.
    std::FILE* in = std::fopen(argv[2], "rb");
    if (!in) return 1;
    auto rec = capture::Recorder::detached(48000);
    capture::Work work;
    char block[960 * 4];
    std::size_t ticks = 0, n = 0;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
      capture::Recorder::deliver(rec->shared(), kivo::audio::SampleFormat::I16, block, n, 2);
      // The ticker drains every 60 ms: three periods.
      if (++ticks % 3 == 0) rec->drain(work, false);
    }
    std::fclose(in);
    rec->drain(work, true);
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(work.out.data()), static_cast<std::streamsize>(work.out.size() * 4));
    return 0;
  }
  std::cerr << "usage: bench_voice transcribe MODEL WAV | capture RAW OUT\n";
  return 2;
}
