// The libFuzzer entry of the Bitbucket Data Center diff conversion (see bitbucket_dc_diff_input.hpp).
#include "entry.hpp"
#include "bitbucket_dc_diff_input.hpp"

KIVO_FUZZ_ENTRY("bitbucket_dc_diff", kivo::fuzz::bitbucket_dc_diff_input)
