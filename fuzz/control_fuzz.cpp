// The libFuzzer entry of the control channel's reader and envelope (see control_input.hpp).
#include "control_input.hpp"
#include "entry.hpp"

KIVO_FUZZ_ENTRY("control", kivo::fuzz::one_input)
