#pragma once
// One fuzz input through the spreadsheet preview's reader, as the spreadsheet worker runs it
// on a file's bytes: the archive guard for zip files, then the workbook readers (xlsx and
// xlsm, xlsb and ods inside a zip, legacy xls in a compound file). The first byte picks the
// window asked for (and whether a sheet is asked for by name); the rest is the file. Whatever
// the file, the view must keep to its window and write as the JSON the worker sends back;
// the run holds the worker's own memory limit (fuzz/sheets.options).
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "files/sheet.hpp"
#include "files/sheet_read.hpp"

namespace kivo::fuzz {

inline std::optional<std::string> sheets_input(std::string_view data) {
  if (data.empty()) return std::nullopt;
  const unsigned pick = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  const std::uint32_t start_row = pick & 3, max_rows = 1 + ((pick >> 2) & 7) * 4, max_cols = 1 + ((pick >> 5) & 3) * 3;
  const std::optional<std::string> want = pick & 0x80 ? std::optional<std::string>("Sheet2") : std::nullopt;
  if (data.size() >= 4 && data.substr(0, 2) == "PK")
    if (auto refused = sheet::guard_archive("book.xlsx", data)) return std::nullopt;
  auto view = sheet::parse_bytes(data, "book.xlsx", want, start_row, max_rows, max_cols);
  if (!view) {
    if (view.error().empty()) return "a refusal without words";
    return std::nullopt;
  }
  auto [rows, cols] = sheet::window(max_rows, max_cols);
  if (view->rows.size() > rows) return "more rows than the window: " + std::to_string(view->rows.size());
  for (const auto& r : view->rows)
    if (r.size() > cols) return "a row wider than the window: " + std::to_string(r.size());
  if (view->start_row != start_row) return "a view of other rows";
  try {
    auto text = sheet::to_json(*view).dump();
    auto back = sheet::from_json(nlohmann::json::parse(text));
    if (!back) return "a view that does not read back: " + back.error();
    if (back->rows != view->rows || back->sheets != view->sheets) return "a view that reads back otherwise";
  } catch (const std::exception& e) {
    return std::string("a view that does not write as JSON: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace kivo::fuzz
