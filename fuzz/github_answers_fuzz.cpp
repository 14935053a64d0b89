// The libFuzzer entry of GitHub's answer mapping (see host_answers_input.hpp).
#include "entry.hpp"
#include "host_answers_input.hpp"

KIVO_FUZZ_ENTRY("github_answers", kivo::fuzz::answers::github_input)
