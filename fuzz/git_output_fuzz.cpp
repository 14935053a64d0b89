// The libFuzzer entry of git's output parsers (see git_output_input.hpp).
#include "entry.hpp"
#include "git_output_input.hpp"

KIVO_FUZZ_ENTRY("git_output", kivo::fuzz::git_output_input)
