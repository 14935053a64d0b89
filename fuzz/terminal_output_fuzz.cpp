// The libFuzzer entry of a terminal session's output path (see terminal_output_input.hpp).
#include "entry.hpp"
#include "terminal_output_input.hpp"

KIVO_FUZZ_ENTRY("terminal_output", kivo::fuzz::terminal_output_input)
