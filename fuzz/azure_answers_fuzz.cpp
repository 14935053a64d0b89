// The libFuzzer entry of Azure DevOps's answer mapping (see host_answers_input.hpp).
#include "entry.hpp"
#include "host_answers_input.hpp"

KIVO_FUZZ_ENTRY("azure_answers", kivo::fuzz::answers::azure_input)
