// The one UTF-8 validator and every place that takes text from outside through it: the
// control channel's texts, the tool-protocol server's environment, file sniffing; and the
// decoders that repair text as they go (file views, terminal output), held to the same table.
#include "control/mcp/mcp.hpp"
#include "control/protocol/text.hpp"
#include "files/sniff.hpp"
#include "pty/pipeline.hpp"
#include "platform/utf8.hpp"
#include "support.hpp"
#include "../support/env_guard.hpp"

namespace kivo::control::test {
namespace {

struct Utf8Case {
  const char* what;
  std::string bytes;
  bool valid;
  bool cut_at_end = false;
};

const std::vector<Utf8Case>& utf8_cases() {
  static const std::vector<Utf8Case> cases = {
      {"empty", "", true},
      {"ascii", "hello, world 0123456789", true},
      {"two bytes", "caf\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"nul inside", std::string("a\0b", 3), true},
      {"overlong slash, two bytes", "\xC0\xAF", false},
      {"overlong nul, two bytes", "\xC1\x80", false},
      {"overlong, three bytes", "\xE0\x80\xAF", false},
      {"overlong U+07FF, three bytes", "\xE0\x9F\xBF", false},
      {"overlong, four bytes", "\xF0\x80\x80\xAF", false},
      {"overlong U+FFFF, four bytes", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"surrogate pair as two", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"lead FF", "\xFF", false},
      {"stray continuation", "a\x80" "b", false},
      {"truncated two bytes", "ab\xC3", false, true},
      {"truncated three bytes", "ab\xE2\x82", false, true},
      {"truncated four bytes", "\xF0\x9F\x98", false, true},
      {"truncated inside", "\xE2\x82" "a", false},
      {"bad after eight ascii", "abcdefgh\xC0\xAF", false},
  };
  return cases;
}

TEST(Utf8, OneValidatorEverywhere) {
  for (const auto& c : utf8_cases()) {
    SCOPED_TRACE(c.what);
    auto check = utf8::check(c.bytes);
    EXPECT_EQ(check.ok, c.valid);
    EXPECT_EQ(check.cut_at_end, c.cut_at_end);
    EXPECT_EQ(utf8::valid(c.bytes), c.valid);
    EXPECT_EQ(protocol::valid_utf8(c.bytes), c.valid);
    std::vector<std::uint8_t> raw(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(sniff::utf8_valid(raw), c.valid);
    // A file view's decoder: well-formed text passes unchanged and unflagged; a character cut
    // off at the end is held back while more may come and flagged at the end of the file.
    auto more = sniff::decode_with(raw, "utf-8", false);
    EXPECT_EQ(more.text == c.bytes && !more.malformed, c.valid);
    EXPECT_EQ(more.malformed, !c.valid && !c.cut_at_end);
    EXPECT_EQ(sniff::decode_with(raw, "utf-8", true).malformed, !c.valid);
    // Terminal output's decoder: the same, with the cut-off character carried to the next read.
    pty::Utf8Decoder terminal;
    std::string shown = terminal.push(c.bytes);
    EXPECT_EQ(shown == c.bytes && terminal.carry.empty(), c.valid);
    EXPECT_EQ(!terminal.carry.empty(), c.cut_at_end);
    if (c.cut_at_end) EXPECT_EQ(shown + terminal.carry, c.bytes);
    // The tool-protocol server reads its role from the environment through the same check.
    if (c.bytes.empty() || c.bytes.find('\0') != std::string::npos) continue;
    kivo::testing::EnvGuard env;
    env.set("KIVO_ROLE", c.bytes);
    auto config = mcp::McpConfig::from_env();
    EXPECT_EQ(config.role.has_value(), c.valid);
  }
}

// Long texts are stepped over many ASCII bytes at a time: every case after ASCII runs of every
// length up to past two steps, and with ASCII after it, reads as it reads alone (a fault after
// the ASCII run is found wherever the step ends; ASCII after a cut-off character ends the cut).
TEST(Utf8, WideStepsOverAsciiFindTheSameFaults) {
  for (const auto& c : utf8_cases()) {
    for (std::size_t lead = 0; lead <= 80; ++lead) {
      for (std::size_t tail : {0u, 1u, 31u, 40u}) {
        SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(lead) + ", then " + std::to_string(tail));
        std::string text = std::string(lead, 'a') + c.bytes + std::string(tail, 'z');
        auto check = utf8::check(text);
        bool cut = c.cut_at_end && tail == 0;
        EXPECT_EQ(check.ok, c.valid);
        EXPECT_EQ(check.cut_at_end, cut);
      }
    }
  }
  // A byte from 0x80 at each place of two wide steps, alone (a stray continuation) and as the
  // start of a character cut off by the end.
  for (std::size_t at = 0; at < 70; ++at) {
    std::string text(70, 'x');
    text[at] = '\x80';
    EXPECT_FALSE(utf8::check(text).ok) << at;
    EXPECT_FALSE(utf8::check(text).cut_at_end) << at;
    std::string cut = std::string(at, 'x') + "\xE2\x82";
    EXPECT_FALSE(utf8::check(cut).ok) << at;
    EXPECT_TRUE(utf8::check(cut).cut_at_end) << at;
  }
}

}  // namespace
}  // namespace kivo::control::test
