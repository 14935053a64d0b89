// The libFuzzer entry of the spreadsheet preview's reader (see sheets_input.hpp).
#include "entry.hpp"
#include "sheets_input.hpp"

KIVO_FUZZ_ENTRY("sheets", kivo::fuzz::sheets_input)
