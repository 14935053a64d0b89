// Replays every fuzz target's corpus (every seed, and every input that once found a fault)
// through the same checks the fuzz targets run, without the fuzzer: CI replays them all on
// every change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "../../fuzz/control_input.hpp"
#include "../../fuzz/download_names_input.hpp"
#include "../../fuzz/git_output_input.hpp"
#include "../../fuzz/http_headers_input.hpp"
#include "../../fuzz/linediff_input.hpp"
#include "../../fuzz/url_input.hpp"

namespace {

using Check = std::function<std::optional<std::string>(std::string_view)>;

void replay(const char* name, const Check& check, std::size_t at_least) {
  const std::filesystem::path corpus = std::filesystem::path(KIVO_SOURCE_DIR) / "fuzz" / "corpus" / name;
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ++inputs;
    auto fault = check(bytes.str());
    EXPECT_FALSE(fault) << name << "/" << entry.path().filename().string() << ": " << *fault;
  }
  EXPECT_GE(inputs, at_least) << name;
}

TEST(ControlFuzzCorpus, EveryInputGetsWellFormedAnswers) { replay("control", kivo::fuzz::one_input, 11); }

TEST(UrlFuzzCorpus, EveryUrlReadPrintsToItself) { replay("url", kivo::fuzz::url_input, 10); }

TEST(HttpHeadersFuzzCorpus, EveryHeadNamesUsablePagesAndRetries) {
  replay("http_headers", kivo::fuzz::http_headers_input, 10);
}

TEST(DownloadNamesFuzzCorpus, EveryProposedNameGivesOneFreeComponent) {
  replay("download_names", kivo::fuzz::download_names_input, 10);
}

TEST(GitOutputFuzzCorpus, EveryOutputParsesWithinItsBytes) { replay("git_output", kivo::fuzz::git_output_input, 10); }

TEST(LinediffFuzzCorpus, EveryDiffKeepsItsHeaderCapAndLines) { replay("linediff", kivo::fuzz::linediff_input, 10); }

}  // namespace
