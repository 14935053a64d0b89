#include "base/perf.hpp"

namespace kivo::perf {

SetOnce<Instant> RUN_AT;
SetOnce<std::uint64_t> SETUP_MS;

void mark_run_at() { RUN_AT.set(std::chrono::steady_clock::now()); }
std::optional<Instant> run_at() { return RUN_AT.get(); }

void set_setup_ms(std::uint64_t ms) { SETUP_MS.set(ms); }
std::optional<std::uint64_t> setup_ms() { return SETUP_MS.get(); }

}  // namespace kivo::perf
