// The libFuzzer entry of the line diff (see linediff_input.hpp).
#include "entry.hpp"
#include "linediff_input.hpp"

KIVO_FUZZ_ENTRY("linediff", kivo::fuzz::linediff_input)
