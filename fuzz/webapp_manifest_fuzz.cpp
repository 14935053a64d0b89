// The libFuzzer entry of what installing a site as an app reads from it (see webapp_manifest_input.hpp).
#include "entry.hpp"
#include "webapp_manifest_input.hpp"

KIVO_FUZZ_ENTRY("webapp_manifest", kivo::fuzz::webapp_manifest_input)
