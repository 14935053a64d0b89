// The libFuzzer entry of the control channel's reader and envelope (see control_input.hpp).
#include <cstdio>
#include <cstdlib>

#include "control_input.hpp"

// GCC's comparison tracing also reports floating-point comparisons, which libFuzzer does
// not take; they are dropped.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto fault = kivo::fuzz::one_input(std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::fprintf(stderr, "control fuzz: %s\n", fault->c_str());
    std::abort();
  }
  return 0;
}
