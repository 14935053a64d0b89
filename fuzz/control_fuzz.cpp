// The libFuzzer entry of the control channel's reader and envelope (see control_input.hpp).
#include <cstdio>
#include <cstdlib>

#include "control_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto fault = kivo::fuzz::one_input(std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::fprintf(stderr, "control fuzz: %s\n", fault->c_str());
    std::abort();
  }
  return 0;
}
