/*
 * Defines the two process-wide write-once marks and thin accessors that read empty until the first
 * set succeeds.
 */
#include "base/perf.hpp"

namespace kivo::perf {

SetOnce<Instant> RUN_AT;
SetOnce<double> SETUP_MS;

void mark_run_at() { RUN_AT.set(std::chrono::steady_clock::now()); }
std::optional<Instant> run_at() { return RUN_AT.get(); }

void set_setup_ms(double ms) { SETUP_MS.set(ms); }
std::optional<double> setup_ms() { return SETUP_MS.get(); }

}  // namespace kivo::perf
