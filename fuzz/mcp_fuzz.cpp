// The libFuzzer entry of the tool-protocol server's request reader alone (see
// control_input.hpp; the control target reaches it for half of its inputs).
#include "control_input.hpp"
#include "entry.hpp"

KIVO_FUZZ_ENTRY("mcp", [](std::string_view d) { return kivo::fuzz::mcp_input(std::string(d)); })
