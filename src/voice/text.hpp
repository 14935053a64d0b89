#pragma once
// Text handling around speech recognition: the glossary prompt both engines receive, and the
// clean-up every raw transcript goes through (final and live alike).
#include <string>
#include <string_view>
#include <vector>

namespace kivo::voice::text {

// "Glossary: {terms}." from the user's vocabulary, or "" when it names no term. Entries are
// trimmed, "#" lines are comments, repeats (ignoring letter case) are dropped, and at most 700
// bytes of terms and separators are admitted.
std::string build_prompt(const std::vector<std::string>& vocabulary);

// Removes annotations ("[BLANK_AUDIO]", a whole "(sound)" or "*sound*"), optionally filler
// words, the phrases models invent over near-silence (only when `little_speech`), and an echo
// of the prompt.
std::string clean(std::string_view raw, std::string_view prompt, bool drop_fillers,
                  bool little_speech);

}  // namespace kivo::voice::text
