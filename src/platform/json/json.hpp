#pragma once
// Helpers around the JSON library shared by the areas that keep documents.
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::json {

// The reader's message without its "[json.exception.…] " prefix: the parser's own
// description with line and column.
std::string error_text(const std::exception& e);

// The same without the "; last read: '…'" excerpt, which quotes the document: for
// documents whose content (a token, a secret) must never reach a message.
std::string error_text_without_excerpt(const std::exception& e);

// Deepest nesting taken from outside (a page's command arguments, a control-socket line).
// Copying, comparing and writing a value recurse once per level; 512 levels stay far inside
// any thread's stack while no real call or record comes near it.
inline constexpr std::size_t kMaxDepth = 512;

// The deepest nesting of arrays and objects in a JSON text, counted without parsing it and
// without looking past the first level beyond `stop_at` (the answer is then `stop_at` + 1).
// Brackets inside strings do not count. Text that is not JSON is measured all the same;
// the parser refuses it afterwards.
std::size_t nesting_depth(std::string_view text, std::size_t stop_at);

// Reads a JSON text that came from outside (another program's file, a command line) the
// way `nlohmann::json::parse` does, but never throws: any failure of the reader (bad syntax,
// a number past the range of a double such as 1e400, nesting deeper than `kMaxDepth`)
// becomes its message, as `error_text` gives it.
Result<nlohmann::json> parse_outside(std::string_view text);

// A key given twice in one object of a text read by `parse_unique_keys`.
struct RepeatedKey {
  std::string key;        // the key given twice
  std::string outermost;  // the member of the outermost object that holds it (the key itself there)
};

// Why `parse_unique_keys` read no value: a key given twice, or else text that is not JSON.
struct UniqueKeysFailure {
  std::optional<RepeatedKey> repeated;
};

// Parses one complete JSON text as `nlohmann::json::parse` does, refusing a key given twice
// in any object, however deep, which the plain reader silently collapses to its last value.
// The check happens while the value is built, in the same single pass; strings are moved
// into the value rather than copied, so large texts cost no more than with the plain reader.
std::expected<nlohmann::json, UniqueKeysFailure> parse_unique_keys(std::string_view text);

// Writes `value` as `dump(indent)` does, failing with "{what} would be larger than {N}
// bytes when written" as soon as the written form passes `max_bytes`, so an oversized
// document is never built in memory in full. Invalid UTF-8 in strings fails as in dump().
Result<std::string> dump_bounded(const nlohmann::json& value, int indent, std::size_t max_bytes,
                                 std::string_view what);

// Appends `text` as a JSON string literal, exactly as the compact writer with invalid UTF-8
// replaced (dump(-1, ' ', false, replace)) writes it: for answers written straight as text.
void append_string(std::string& out, std::string_view text);

}  // namespace kivo::json
