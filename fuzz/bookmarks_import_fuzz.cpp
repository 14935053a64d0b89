// The libFuzzer entry of a bookmarks import (see bookmarks_import_input.hpp).
#include "entry.hpp"
#include "bookmarks_import_input.hpp"

KIVO_FUZZ_ENTRY("bookmarks_import", kivo::fuzz::bookmarks_import_input)
