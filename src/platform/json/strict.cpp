#include "platform/json/strict.hpp"

namespace kivo::json {
// parse_strict is built with the other readers, on the shared scanner (read.cpp).

const DuplicateKey* duplicate_in(const StrictJson& parsed, const nlohmann::json::json_pointer& object) {
  for (const auto& d : parsed.duplicates)
    if (d.object == object) return &d;
  return nullptr;
}

}  // namespace kivo::json
