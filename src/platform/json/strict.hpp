#pragma once
// A JSON reader for text that arrives from other processes and hosts: it notes keys given
// twice (which the plain reader silently collapses) and refuses nesting deep enough to
// exhaust the stack when the value is later copied or written out. The control channel reads
// its lines with it, and the code-host records their stored documents.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/json/json.hpp"

namespace kivo::json {

// The depth every JSON text from outside is held to (pages, the socket, code hosts alike).
inline constexpr std::size_t kMaxJsonDepth = kMaxDepth;

// Keys given twice are remembered only up to this many, so a hostile line full of repeats
// costs no more memory than the line itself. Past it, each distinct key given twice in the
// outermost object or in an object directly inside it is still noted once (each such note is
// a distinct key of the text, so memory stays bounded by the line).
inline constexpr std::size_t kMaxDuplicatesKept = 8;

struct DuplicateKey {
  nlohmann::json::json_pointer object;  // the object that holds the key twice
  std::string key;
};

struct StrictJson {
  nlohmann::json value;                 // for a repeated key, the last value wins
  std::vector<DuplicateKey> duplicates;  // in the order they were met
};

// Parses one complete JSON text. Fails with the reader's description of the problem.
Result<StrictJson> parse_strict(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The first key repeated directly inside the object at `object`, if any.
const DuplicateKey* duplicate_in(const StrictJson& parsed, const nlohmann::json::json_pointer& object);

}  // namespace kivo::json
