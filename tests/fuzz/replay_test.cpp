// Replays the control fuzz target's corpus (every seed, and every input that once found a
// fault) through the same harness, without the fuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../fuzz/control_input.hpp"

namespace {

TEST(ControlFuzzCorpus, EveryInputGetsWellFormedAnswers) {
  const std::filesystem::path corpus = std::filesystem::path(KIVO_SOURCE_DIR) / "fuzz" / "corpus" / "control";
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ++inputs;
    auto fault = kivo::fuzz::one_input(bytes.str());
    EXPECT_FALSE(fault) << entry.path().filename() << ": " << *fault;
  }
  EXPECT_GT(inputs, 10u);
}

}  // namespace
