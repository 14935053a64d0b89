// The glossary prompt and the clean-up of raw transcripts.
#include <gtest/gtest.h>

#include "voice/text.hpp"

namespace kivo::voice::text {
namespace {

TEST(VoicePrompt, TermsAreTrimmedDeduplicatedAndBudgeted) {
  EXPECT_EQ(build_prompt({"Kubernetes", "kubernetes", "# a comment", "  gRPC  "}),
            "Glossary: Kubernetes, gRPC.");
  EXPECT_EQ(build_prompt({}), "");
  EXPECT_EQ(build_prompt({"# only comments", "   ", ""}), "");
  // 700 bytes of terms and separators at most; the first term past it ends the list.
  EXPECT_EQ(build_prompt({std::string(699, 'a')}), "");
  EXPECT_EQ(build_prompt({std::string(698, 'a')}), "Glossary: " + std::string(698, 'a') + ".");
  EXPECT_EQ(build_prompt({std::string(348, 'a'), std::string(348, 'b')}),
            "Glossary: " + std::string(348, 'a') + ", " + std::string(348, 'b') + ".");
  EXPECT_EQ(build_prompt({std::string(690, 'a'), std::string(20, 'b'), "c"}),
            "Glossary: " + std::string(690, 'a') + ".");
  // Letter case is compared by Unicode rules, so Cyrillic repeats go too.
  EXPECT_EQ(build_prompt({"Привет", "ПРИВЕТ"}), "Glossary: Привет.");
}

TEST(VoiceClean, Table) {
  const std::string prompt = "Glossary: Kubernetes, gRPC.";
  struct Case {
    const char* raw;
    bool fillers;
    bool little;
    const char* want;
  } cases[] = {
      {"[BLANK_AUDIO]", false, false, ""},
      {"  (wind blowing)  ", false, false, ""},
      {"*music*", false, false, ""},
      {"Hello (laughs) world", false, false, "Hello (laughs) world"},
      {"*sighs* and then we left", false, false, "*sighs* and then we left"},
      {"open [bracket   never closed", false, false, "open [bracket never closed"},
      {"Um, so, uh, we should", true, false, "so, we should"},
      {"Um, so, uh, we should", false, false, "Um, so, uh, we should"},
      {"well - … yes", true, false, "well - … yes"},
      {"Ээ, привет", true, false, "привет"},
      {"Thank you.", false, true, ""},
      {"Thank you.", false, false, "Thank you."},
      {"Glossary: Kubernetes, gRPC", false, false, ""},
      {"Glossary: kubernetes, gRPC", false, false, "Glossary: kubernetes, gRPC"},
      {"[noise], then the build", false, false, "then the build"},
      {"  two   spaces\tand\nlines ", false, false, "two spaces and lines"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean(c.raw, prompt, c.fillers, c.little), c.want) << c.raw;
  }
  // With no prompt the echo test is skipped.
  EXPECT_EQ(clean("Glossary.", "", false, false), "Glossary.");
}

}  // namespace
}  // namespace kivo::voice::text
