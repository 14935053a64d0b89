// The libFuzzer entry of the code hosts' answer headers (see http_headers_input.hpp).
#include "entry.hpp"
#include "http_headers_input.hpp"

KIVO_FUZZ_ENTRY("http_headers", kivo::fuzz::http_headers_input)
