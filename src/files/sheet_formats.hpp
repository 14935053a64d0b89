#pragma once
// What the workbook readers share: which number formats show dates or durations, and the
// choice of a sheet by name. Internal to the spreadsheet readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/sheet.hpp"
#include "platform/expected.hpp"

namespace kivo::sheet::detail {

// Which number formats show a date or a duration.
enum class Fmt { Plain, Date, Duration };
// A format code as written in the workbook ("yyyy-mm-dd", "[h]:mm", "0.00").
Fmt classify_code(std::string_view code);
// One of the built-in formats by number.
Fmt classify_builtin(std::uint32_t id);

struct Choice {
  std::vector<std::string> names;
  std::size_t index = 0;
};
// The requested sheet among the worksheet names, or the first; the refusals "{label} has
// no worksheets" and "{label} has no sheet named "{name}"".
Result<Choice> choose(std::vector<std::string> names, std::string_view label, const std::optional<std::string>& want);

// A compact number of the binary formats (an integer or the high half of a double, maybe
// divided by 100).
double rk_value(std::uint32_t rk);
// A cell error by its code in the binary formats.
Value biff_error(unsigned code);
// UTF-16LE characters appended as UTF-8 (unpaired surrogates replaced).
void append_utf16(std::string& out, std::string_view bytes);

// The readers of the binary formats, on the whole file in memory.
Result<SheetView> read_xls(std::string_view bytes, std::string_view label, const std::optional<std::string>& want,
                           Grid grid);

}  // namespace kivo::sheet::detail
