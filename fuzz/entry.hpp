#pragma once
// The libFuzzer entry every target shares: the input goes to the target's own check (the
// function the corpus replay calls too), and a fault it names stops the run as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// GCC's comparison tracing also reports floating-point comparisons, which libFuzzer does
// not take; they are dropped.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

#define KIVO_FUZZ_ENTRY(NAME, CHECK)                                                          \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {         \
    if (auto fault = CHECK(std::string_view(reinterpret_cast<const char*>(data), size))) {    \
      std::fprintf(stderr, NAME " fuzz: %s\n", fault->c_str());                                \
      std::abort();                                                                           \
    }                                                                                         \
    return 0;                                                                                 \
  }
