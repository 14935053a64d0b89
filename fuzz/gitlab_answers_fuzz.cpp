// The libFuzzer entry of GitLab's answer mapping (see host_answers_input.hpp).
#include "entry.hpp"
#include "host_answers_input.hpp"

KIVO_FUZZ_ENTRY("gitlab_answers", kivo::fuzz::answers::gitlab_input)
