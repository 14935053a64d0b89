// The libFuzzer entry of Gitea's answer mapping (see host_answers_input.hpp).
#include "entry.hpp"
#include "host_answers_input.hpp"

KIVO_FUZZ_ENTRY("gitea_answers", kivo::fuzz::answers::gitea_input)
