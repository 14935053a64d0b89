/*
 * Turns cell values into display text and gathers them into a bounded window of one sheet. A
 * reader builds a Grid, may declare the sheet's last cell with dimensions, then offers cells to
 * put until it returns false or the cells run out, and ends with finish, which moves the rows into
 * a SheetView. Values outside the window still count toward the sheet's size, but cell_text runs
 * just for those that are kept. The JSON functions carry the finished view to and from its wire
 * form.
 */
#include "files/sheet.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kivo::sheet {

namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Turns a zero-based index into a count, staying at the maximum instead of wrapping to 0.
std::uint32_t plus_one(std::uint32_t v) { return v == kMax ? kMax : v + 1; }

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Shifts day 0 to 0000-03-01, so a leap day falls at the end of its year, and splits the rest
  // into 400-year eras of 146097 days. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10,
  // which gives January 1 of 1969 + 1 = 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

nlohmann::ordered_json to_json(const SheetView& v) {
  nlohmann::ordered_json j;
  j["sheets"] = v.sheets;
  j["sheet"] = v.sheet;
  j["startRow"] = v.start_row;
  j["rows"] = v.rows;
  j["totalRows"] = v.total_rows;
  j["totalCols"] = v.total_cols;
  j["hasMore"] = v.has_more;
  return j;
}

Result<SheetView> from_json(const nlohmann::json& j) {
  // A missing key or a wrong type makes nlohmann throw, and the catch below turns that into an
  // error result.
  try {
    if (!j.is_object()) return fail("not an object");
    SheetView v;
    v.sheets = j.at("sheets").get<std::vector<std::string>>();
    v.sheet = j.at("sheet").get<std::string>();
    v.start_row = j.at("startRow").get<std::uint32_t>();
    v.rows = j.at("rows").get<std::vector<std::vector<std::string>>>();
    v.total_rows = j.at("totalRows").get<std::uint32_t>();
    v.total_cols = j.at("totalCols").get<std::uint32_t>();
    v.has_more = j.at("hasMore").get<bool>();
    return v;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Text of exactly kCellChars characters stays whole; one more cuts at a character boundary and
// adds the ellipsis. Capping a capped text again changes nothing, so readers may cap before
// cell_text does.
std::string capped(std::string_view text) {
  // Count scalar values by their lead bytes; the text is valid UTF-8 from the readers.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kCellChars) return std::string(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(text);
}

std::string round_trip(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation of the extreme doubles needs fewer than 400 characters, so the conversion
  // cannot run out of room.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // The shortest fixed form may still carry a needless "-0" for negative zero.
  if (s == "-0") return "0";
  return s;
}

std::optional<std::string> serial_date(double days, bool date1904) {
  // In the 1900 system 2958465 is 9999-12-31, and the fraction keeps the rounding below from
  // reaching the next midnight.
  if (!std::isfinite(days) || days < 0 || days > 2958465.99999999) return std::nullopt;
  // Milliseconds since the epoch of the date system, rounded so that float noise does not
  // turn 14:05:00 into 14:04:59.
  double total_ms = std::round(days * 86400000.0);
  auto ms = static_cast<std::int64_t>(total_ms);
  std::int64_t day = ms / 86400000;
  std::int64_t in_day = ms % 86400000;
  // 1900 system: serial 1 is 1900-01-01, and serial 60 is the fictitious 1900-02-29.
  // Days from 1970-01-01 of the serial's date.
  std::int64_t unix_day;
  if (date1904) {
    unix_day = day - 24107;  // 1904-01-01 is day 0
  } else {
    // Serial 1 is 1900-01-01; after the fictitious 1900-02-29 (serial 60) every serial is one ahead.
    unix_day = day < 60 ? day - 25568 : day - 25569;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(unix_day, y, m, d);
  if (!date1904 && day == 60) {
    y = 1900, m = 2, d = 29;
  }
  if (in_day == 0) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  std::int64_t secs = in_day / 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
}

std::string cell_text(const Value& value) {
  struct Visit {
    std::string operator()(const Empty&) const { return {}; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      // Whole numbers take the integer path, which also prints -0.0 as "0"; below 1e15 the cast to
      // 64 bits is exact.
      if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::trunc(v))
        return std::to_string(static_cast<std::int64_t>(v));
      return round_trip(v);
    }
    std::string operator()(bool v) const { return v ? "TRUE" : "FALSE"; }
    std::string operator()(const Serial& s) const {
      // A duration is shown as its number of days: 36 hours reads "1.5".
      if (s.duration) return round_trip(s.days);
      if (auto t = serial_date(s.days, s.date1904)) return *t;
      return round_trip(s.days);
    }
    std::string operator()(const CellError& e) const {
      switch (e.kind) {
        case ErrorKind::Div0: return "#DIV/0!";
        case ErrorKind::NA: return "#N/A";
        case ErrorKind::Name: return "#NAME?";
        case ErrorKind::Null: return "#NULL!";
        case ErrorKind::Num: return "#NUM!";
        case ErrorKind::Ref: return "#REF!";
        case ErrorKind::Value: return "#VALUE!";
        case ErrorKind::GettingData: return "#DATA!";
      }
      return "#VALUE!";
    }
    std::string operator()(const Text& t) const { return capped(t.text); }
  };
  return std::visit(Visit{}, value);
}

Grid::Grid(std::uint32_t start, std::uint32_t rows_max, std::uint32_t cols_max)
    : start_row(start), max_rows(rows_max), max_cols(cols_max) {}

void Grid::dimensions(std::uint32_t last_row, std::uint32_t last_col) {
  dim_rows = plus_one(last_row);
  dim_cols = plus_one(last_col);
  // A declared last cell of A1 does not count as known dimensions, so put keeps asking for cells
  // beyond the window.
  has_dims = !(last_row == 0 && last_col == 0);
}

bool Grid::put(std::uint32_t row, std::uint32_t col, const Value& value) {
  if (std::holds_alternative<Empty>(value)) return true;
  // Counted before the window tests, so cells outside it still add to the totals.
  seen_rows = std::max(seen_rows, plus_one(row));
  seen_cols = std::max(seen_cols, plus_one(col));
  if (row < start_row || col >= max_cols) return true;
  std::uint32_t r = row - start_row;
  // The budget is tested before a text is added, so the last kept text may run past it. With
  // declared dimensions the size is already known and the reader may stop; without them it must go
  // on counting.
  if (r >= max_rows || text_bytes > kTextBudget) {
    truncated = true;
    return !has_dims;
  }
  if (rows.size() < std::size_t{r} + 1) rows.resize(std::size_t{r} + 1);
  auto& line = rows[r];
  if (line.size() < std::size_t{col} + 1) line.resize(std::size_t{col} + 1);
  std::string text = cell_text(value);
  text_bytes += text.size();
  line[col] = std::move(text);
  return true;
}

SheetView Grid::finish(std::vector<std::string> sheets, std::string sheet) && {
  SheetView v;
  // Declared dimensions alone do not make a size: a sheet with no value reports 0 by 0.
  if (seen_rows != 0) {
    v.total_rows = std::max(seen_rows, dim_rows);
    v.total_cols = std::max(seen_cols, dim_cols);
  }
  std::uint64_t end64 = std::uint64_t{start_row} + max_rows;
  std::uint32_t end = end64 > kMax ? kMax : static_cast<std::uint32_t>(end64);
  std::uint32_t stop = std::min(end, v.total_rows);
  // Blank rows at the end of the window are filled in. With start_row 100, max_rows 50 and 120
  // rows in all, stop is 120 and the view gets 20 rows.
  std::size_t n = stop > start_row ? stop - start_row : 0;
  if (rows.size() < n) rows.resize(n);
  v.has_more = end < v.total_rows || truncated;
  v.sheets = std::move(sheets);
  v.sheet = std::move(sheet);
  v.start_row = start_row;
  v.rows = std::move(rows);
  return v;
}

}  // namespace kivo::sheet
