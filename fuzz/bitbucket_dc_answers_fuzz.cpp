// The libFuzzer entry of Bitbucket Data Center's answer mapping (see host_answers_input.hpp).
#include "entry.hpp"
#include "host_answers_input.hpp"

KIVO_FUZZ_ENTRY("bitbucket_dc_answers", kivo::fuzz::answers::bitbucket_dc_input)
