// The libFuzzer entry of the URL parser (see url_input.hpp).
#include "entry.hpp"
#include "url_input.hpp"

KIVO_FUZZ_ENTRY("url", kivo::fuzz::url_input)
