// The libFuzzer entry of the download name chooser (see download_names_input.hpp).
#include "download_names_input.hpp"
#include "entry.hpp"

KIVO_FUZZ_ENTRY("download_names", kivo::fuzz::download_names_input)
