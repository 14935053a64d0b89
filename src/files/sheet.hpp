#pragma once
// One sheet of a workbook as a bounded preview: the grid that collects cells into a window
// of rows and columns, turns cell values into display text and counts the sheet's size,
// and the view it produces for the interface.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::sheet {

struct SheetView {
  std::vector<std::string> sheets;
  std::string sheet;
  std::uint32_t start_row = 0;
  std::vector<std::vector<std::string>> rows;
  std::uint32_t total_rows = 0;
  std::uint32_t total_cols = 0;
  bool has_more = false;
};

// The view as its JSON object, keys in wire order.
nlohmann::ordered_json to_json(const SheetView& view);
// Reads a view back; keys other than its seven are ignored, a missing one is an error.
Result<SheetView> from_json(const nlohmann::json& value);

// Cell values as the readers produce them.
enum class ErrorKind { Div0, NA, Name, Null, Num, Ref, Value, GettingData };
struct Empty {};
struct Serial {  // a date-time serial number (days)
  double days = 0;
  bool duration = false;
  bool date1904 = false;
};
struct CellError {
  ErrorKind kind = ErrorKind::Value;
};
struct Text {  // strings, shared strings and ISO date or duration texts
  std::string text;
};
using Value = std::variant<Empty, std::int64_t, double, bool, Serial, CellError, Text>;

// Longest kept text, in characters; longer texts end in "…".
inline constexpr std::size_t kCellChars = 32768;
// Kept text in all: once more than this is kept, further cells are dropped.
inline constexpr std::uint64_t kTextBudget = 33554431;

std::string capped(std::string_view text);
// Display text of one value.
std::string cell_text(const Value& value);
// The shortest decimal text that reads back as `v`, positional, never with an exponent.
std::string round_trip(double v);
// A serial day number as "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"; none when out of range.
std::optional<std::string> serial_date(double days, bool date1904);

class Grid {
 public:
  Grid(std::uint32_t start_row, std::uint32_t max_rows, std::uint32_t max_cols);
  // The sheet's declared last cell.
  void dimensions(std::uint32_t last_row, std::uint32_t last_col);
  // Offers one cell; false means the reader may stop.
  bool put(std::uint32_t row, std::uint32_t col, const Value& value);
  SheetView finish(std::vector<std::string> sheets, std::string sheet) &&;

  std::vector<std::vector<std::string>> rows;
  std::uint64_t text_bytes = 0;
  std::uint32_t start_row, max_rows, max_cols;
  std::uint32_t seen_rows = 0, seen_cols = 0, dim_rows = 0, dim_cols = 0;
  bool has_dims = false;
  bool truncated = false;
};

}  // namespace kivo::sheet
