#pragma once
// Descriptors of the actions the application answers itself, without a window. The control
// core lists them next to the interface's own descriptors.
#include <nlohmann/json.hpp>

namespace kivo::control::protocol {

// A fresh array of the eight native descriptors, in their fixed order.
nlohmann::json native_descriptors();

}  // namespace kivo::control::protocol
