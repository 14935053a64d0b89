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

#include "../../fuzz/agent_config_input.hpp"
#include "../../fuzz/bitbucket_dc_diff_input.hpp"
#include "../../fuzz/bookmarks_import_input.hpp"
#include "../../fuzz/control_input.hpp"
#include "../../fuzz/download_names_input.hpp"
#include "../../fuzz/file_kind_input.hpp"
#include "../../fuzz/git_output_input.hpp"
#include "../../fuzz/host_answers_input.hpp"
#include "../../fuzz/http_headers_input.hpp"
#include "../../fuzz/linediff_input.hpp"
#include "../../fuzz/sheets_input.hpp"
#include "../../fuzz/terminal_output_input.hpp"
#include "../../fuzz/url_input.hpp"
#include "../../fuzz/webapp_manifest_input.hpp"

namespace {

using Check = std::function<std::optional<std::string>(std::string_view)>;

// A check returns the description of a fault, or nothing when the input passes. `at_least` is a
// floor, not an exact count: with 11, a folder of 12 inputs passes and one of 10 fails, so new
// inputs need no change here.
void replay(const char* name, const Check& check, std::size_t at_least) {
  const std::filesystem::path corpus = std::filesystem::path(KIVO_SOURCE_DIR) / "fuzz" / "corpus" / name;
  std::size_t inputs = 0;
  // A missing folder makes the iterator throw, which gtest reports as a failure of that test. The
  // order of entries is unspecified and subfolders are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    // Skipped entries come before the count, so a subfolder cannot help to reach `at_least`.
    if (!entry.is_regular_file()) continue;
    // Binary mode hands the check the exact bytes of the file, with no newline translation.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    // For an empty file this sets the stream's fail bit, but `str()` still gives an empty string,
    // so the empty input is checked too.
    bytes << in.rdbuf();
    ++inputs;
    // The temporary string outlives the call, which is as long as the view passed to the check is
    // needed; a returned fault owns its own text.
    auto fault = check(bytes.str());
    // The streamed part is evaluated only when the expectation fails, so `*fault` is never read
    // from an empty optional. The loop goes on after a failure, so one run reports every faulty
    // input.
    EXPECT_FALSE(fault) << name << "/" << entry.path().filename().string() << ": " << *fault;
  }
  // Without this floor an emptied folder would pass, as the loop would have nothing to check.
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

TEST(McpFuzzCorpus, EveryRequestGetsWellFormedAnswers) {
  // `Check` passes a view, and a `string_view` does not turn into a `std::string` implicitly,
  // hence the wrapper that makes the copy.
  replay("mcp", [](std::string_view d) { return kivo::fuzz::mcp_input(std::string(d)); }, 7);
}

TEST(WebappManifestFuzzCorpus, EverySiteGivesAnAppOnItsOwnOrigin) {
  replay("webapp_manifest", kivo::fuzz::webapp_manifest_input, 5);
}

TEST(SheetsFuzzCorpus, EveryWorkbookGivesAViewWithinItsWindow) { replay("sheets", kivo::fuzz::sheets_input, 10); }

TEST(FileKindFuzzCorpus, EveryFileGetsAConsistentKind) { replay("file_kind", kivo::fuzz::file_kind_input, 10); }

TEST(BitbucketDcDiffFuzzCorpus, EveryAnswerGivesOneHeaderPerFile) {
  replay("bitbucket_dc_diff", kivo::fuzz::bitbucket_dc_diff_input, 5);
}

// Each code host's answers: every record written as JSON the interface reads.
TEST(HostAnswersFuzzCorpus, GitHub) { replay("github_answers", kivo::fuzz::answers::github_input, 10); }
// Each host has its own folder and its own floor, so inputs missing for one host cannot be hidden
// by those of another.
TEST(HostAnswersFuzzCorpus, GitLab) { replay("gitlab_answers", kivo::fuzz::answers::gitlab_input, 10); }
TEST(HostAnswersFuzzCorpus, Gitea) { replay("gitea_answers", kivo::fuzz::answers::gitea_input, 10); }
TEST(HostAnswersFuzzCorpus, AzureDevOps) { replay("azure_answers", kivo::fuzz::answers::azure_input, 10); }
TEST(HostAnswersFuzzCorpus, BitbucketCloud) { replay("bitbucket_answers", kivo::fuzz::answers::bitbucket_input, 10); }
TEST(HostAnswersFuzzCorpus, BitbucketDataCenter) {
  replay("bitbucket_dc_answers", kivo::fuzz::answers::bitbucket_dc_input, 10);
}

TEST(BookmarksImportFuzzCorpus, EveryImportLeavesAStoreThatReadsBack) {
  replay("bookmarks_import", kivo::fuzz::bookmarks_import_input, 5);
}

TEST(TerminalOutputFuzzCorpus, EveryOutputDecodesAlikeHoweverItIsRead) {
  replay("terminal_output", kivo::fuzz::terminal_output_input, 5);
}

TEST(AgentConfigFuzzCorpus, EveryConfigurationIsEditedSafelyOrLeftAlone) {
  replay("agent_config", kivo::fuzz::agent_config_input, 10);
}

}  // namespace
