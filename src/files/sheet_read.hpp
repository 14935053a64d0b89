#pragma once
// Reading one window of one sheet of a workbook file: the file and archive checks, the
// workbook readers (xlsx/xlsm, ods, legacy xls and binary xlsb), and the
// feeding of cells into a sheet::Grid. Runs inside the spreadsheet worker only, under its
// memory cap and time limit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/sheet.hpp"
#include "platform/expected.hpp"

namespace kivo::sheet {

inline constexpr std::uint64_t kFileCap = 52428800;       // 50 MiB
inline constexpr std::uint64_t kEntryCap = 67108864;      // 64 MiB unpacked per archive entry
inline constexpr std::uint64_t kArchiveCap = 268435456;   // 256 MiB unpacked in all
inline constexpr std::uint64_t kRatioFloor = 1048576;     // the ratio check starts above 1 MiB
inline constexpr std::uint64_t kRatioCap = 200;

// "{label} is too large to preview ({size} MB > 50 MB) — open it in its app".
std::string too_large(std::string_view label, std::uint64_t size);

// The archive guard on bytes that begin like a zip archive; nothing when they pass.
std::optional<std::string> guard_archive(std::string_view label, std::string_view bytes);

// The window actually read for the requested maxima: {rows, cols}.
std::pair<std::uint32_t, std::uint32_t> window(std::uint32_t max_rows, std::uint32_t max_cols);

// A table of an ods workbook, with the last row and column (0-based) holding a value: none for
// a table without one, or for one that lies inside another table.
struct OdsSheet {
  std::string name;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_cell;
};
// The tables of an ods archive's content, in document order; the reader gives the chosen one's
// last cell to the grid before its cells.
Result<std::vector<OdsSheet>> ods_sheets(std::string_view bytes);

Result<SheetView> parse_sheet(const std::string& path, std::string_view label, const std::optional<std::string>& sheet,
                              std::uint32_t start_row, std::uint32_t max_rows, std::uint32_t max_cols);

// The same, on workbook bytes already in memory (after the archive guard).
Result<SheetView> parse_bytes(std::string_view bytes, std::string_view label, const std::optional<std::string>& sheet,
                              std::uint32_t start_row, std::uint32_t max_rows, std::uint32_t max_cols);

}  // namespace kivo::sheet
