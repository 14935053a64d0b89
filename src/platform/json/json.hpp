#pragma once
// Helpers around the JSON library shared by the areas that keep documents.
#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// --- Reading ------------------------------------------------------------------------------
// Every JSON text the program reads, from outside or not, goes through the project's own
// scanner (platform/json/reader.hpp) and is built as the library's value: the same values as
// the library's reader gives (integers as integers, signed when written with a sign; a
// number past the range of a double refused), at most `kMaxDepth` deep, invalid UTF-8
// refused, a byte order mark before the text skipped, and failures in the library's words.

// Why a text was not read.
struct ReadFailure {
  std::string message;  // "parse error at line L, column C: syntax error while parsing …"
  std::size_t line = 0, column = 0;
  std::size_t count = 0;  // bytes read up to the fault, the end of the text counting as one
  bool overflow = false;  // a number past the range of a double: "number overflow parsing '…'"
  bool too_deep = false;  // nesting deeper than `kMaxDepth`
};

// One complete JSON text (white space around it allowed); a key given twice keeps its later
// value, as with the library's reader.
template <class J = nlohmann::json>
std::expected<J, ReadFailure> read(std::string_view text);

// The same, throwing what `nlohmann::json::parse(text)` throws (a `parse_error`, or an
// `out_of_range` for a number past a double), for readers written around its exceptions.
template <class J = nlohmann::json>
J parse_text(std::string_view text);

// The same, giving a discarded value for a text that is not JSON, as
// `nlohmann::json::parse(text, nullptr, false)` does.
template <class J = nlohmann::json>
J parse_or_discarded(std::string_view text);

extern template std::expected<nlohmann::json, ReadFailure> read<nlohmann::json>(std::string_view);
extern template std::expected<nlohmann::ordered_json, ReadFailure> read<nlohmann::ordered_json>(std::string_view);
extern template nlohmann::json parse_text<nlohmann::json>(std::string_view);
extern template nlohmann::ordered_json parse_text<nlohmann::ordered_json>(std::string_view);
extern template nlohmann::json parse_or_discarded<nlohmann::json>(std::string_view);
extern template nlohmann::ordered_json parse_or_discarded<nlohmann::ordered_json>(std::string_view);

// Whether `text` is one complete JSON text, without building its value.
bool accepts(std::string_view text);

// Reads a JSON text that came from outside (another program's file, a command line) as
// `read` does, for readers written around `Result`: any failure (bad syntax, a number past
// the range of a double such as 1e400) becomes its message; nesting deeper than `kMaxDepth`
// is "the text nests deeper than 512 levels".
Result<nlohmann::json> parse_outside(std::string_view text);

// A key given twice in one object of a text read by `parse_unique_keys`.
struct RepeatedKey {
  std::string key;        // the key given twice
  std::string outermost;  // the member of the outermost object that holds it (the key itself there)
  std::size_t end = 0;    // bytes of the text up to and including the closing quote of its second use
};

// Why `parse_unique_keys` read no value: a key given twice, or else text that is not JSON
// (`read` then says why and where).
struct UniqueKeysFailure {
  std::optional<RepeatedKey> repeated;
  ReadFailure read;
};

// Line and column, both from 1, of the last of the first `count` bytes of `text`, counted
// as the reader counts them in its messages: the end of the text counts as one more byte.
struct TextPosition {
  std::size_t line = 1, column = 0;
};
TextPosition position_after(std::string_view text, std::size_t count);

// Reads one complete JSON text as `read` does, refusing a key given twice in any object,
// however deep, which the plain reader silently collapses to its last value. The check
// happens while the value is built from the scanned table, at no cost beyond the plain read.
std::expected<nlohmann::json, UniqueKeysFailure> parse_unique_keys(std::string_view text);

// A text read as `read` does (the later value of a key given twice wins), with, for each
// member of the outermost object that holds a key given twice (in itself or anywhere inside
// it), the first such repeat, in the order met.
struct MarkedRepeats {
  nlohmann::json value;
  std::vector<RepeatedKey> repeats;
};
std::expected<MarkedRepeats, ReadFailure> parse_marking_repeats(std::string_view text);

// Writes `value` as `dump(indent)` does, failing with "{what} would be larger than {N}
// bytes when written" as soon as the written form passes `max_bytes`, so an oversized
// document is never built in memory in full. Invalid UTF-8 in strings fails as in dump().
Result<std::string> dump_bounded(const nlohmann::json& value, int indent, std::size_t max_bytes,
                                 std::string_view what);
// The same for a value whose object members are written in the order they were added.
Result<std::string> dump_bounded(const nlohmann::ordered_json& value, int indent, std::size_t max_bytes,
                                 std::string_view what);

// Appends `text` as a JSON string literal, exactly as the compact writer with invalid UTF-8
// replaced (dump(-1, ' ', false, replace)) writes it: for answers written straight as text.
void append_string(std::string& out, std::string_view text);

}  // namespace kivo::json
