// The libFuzzer entry of the file-kind sniffer (see file_kind_input.hpp).
#include "entry.hpp"
#include "file_kind_input.hpp"

KIVO_FUZZ_ENTRY("file_kind", kivo::fuzz::file_kind_input)
