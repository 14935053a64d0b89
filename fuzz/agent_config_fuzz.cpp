// The libFuzzer entry of the agent setup's edits of configuration files (see agent_config_input.hpp).
#include "entry.hpp"
#include "agent_config_input.hpp"

KIVO_FUZZ_ENTRY("agent_config", kivo::fuzz::agent_config_input)
