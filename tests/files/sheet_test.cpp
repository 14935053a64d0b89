// Sheet previews: the grid's window and counts, cell texts, workbooks made here as real zip
// archives (xlsx and ods), the archive guard against zip bombs, and the worker process of
// the real executable, including its kill after the time limit and on cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "../support/foreign_locale.hpp"
#include "base/alloc_cap.hpp"
#include "files/sheet.hpp"
#include "files/sheet_read.hpp"
#include "files/sheet_worker.hpp"
#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"
#include "../support/zip.hpp"
#include "../app/child_process.hpp"

namespace kivo::sheet {
namespace {

namespace fs = std::filesystem;
using testing::spit;
using testing::make_zip;
using testing::slurp;

// A temporary folder of its own for one test. It is removed with all its contents when the object
// goes out of scope, which also happens when a failed ASSERT leaves the test early.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/kivo-sheet-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir_); }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

std::string cells_xml(const std::vector<std::string>& rows) {
  std::string s;
  for (auto& r : rows) s += r;
  return s;
}

// A small xlsx: sheets "Data" (visible), "Hidden" (hidden) and a chart sheet, a shared
// string table, a date style, and the given sheetData rows for "Data".
void make_xlsx(const fs::path& file, const std::string& data_rows, const std::string& dimension = "",
               bool only_chart = false) {
  std::string workbook =
      R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr/><sheets>)";
  // With only_chart the workbook lists the chart sheet alone. The worksheet parts are still in the
  // archive, so a reader that went by the parts rather than by the workbook's list would wrongly
  // find sheets.
  if (!only_chart)
    workbook += R"(<sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="Hidden" sheetId="2" state="hidden" r:id="rId2"/>)";
  workbook += R"(<sheet name="Chart1" sheetId="3" r:id="rId3"/></sheets></workbook>)";
  // The targets come in both allowed forms: sheet1 is relative to the xl folder, while sheet2
  // starts with a slash and counts from the top of the archive. Reading "Hidden" therefore tests
  // the second form.
  std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.xml"/>)"
      R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet1.xml"/>)"
      R"(</Relationships>)";
  // The second string is split into two formatted runs that must be joined to "rich", and the
  // third writes its last letter as a character reference.
  std::string strings =
      R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>name</t></si><si><r><t>ri</t></r><r><t>ch</t></r></si><si><t>caf&#233;</t></si></sst>)";
  // A cell's s attribute is an index into cellXfs, not a format number: s="1" leads to the
  // built-in date format 14 and s="2" to the custom format 164, which shows a time as well.
  // Changing the order of the xf entries would change how the dates in kXlsxRows read.
  std::string styles =
      R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd hh:mm"/></numFmts><cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="46"/></cellXfs></styleSheet>)";
  // An empty dimension leaves the element out altogether, so the reader gets no declared size and
  // has to find the extent from the cells.
  auto sheet = [&](const std::string& rows) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
           (dimension.empty() ? std::string() : R"(<dimension ref=")" + dimension + R"("/>)") + "<sheetData>" + rows +
           "</sheetData></worksheet>";
  };
  make_zip(file, {{"[Content_Types].xml", "<Types/>"},
                  {"xl/workbook.xml", workbook},
                  {"xl/_rels/workbook.xml.rels", rels},
                  {"xl/sharedStrings.xml", strings},
                  {"xl/styles.xml", styles},
                  {"xl/worksheets/sheet1.xml", sheet(data_rows)},
                  {"xl/worksheets/sheet2.xml", sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>secret</t></is></c></row>)")},
                  {"xl/chartsheets/sheet1.xml", "<chartsheet/>"}});
}

// The common data, in xlsx form: a header row and two typed rows.
const char* kXlsxRows =
    R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"
    R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>2.5</v></c><c r="C2" t="b"><v>1</v></c><c r="D2" t="e"><v>#DIV/0!</v></c></row>)"
    R"(<row r="4"><c r="A4" s="1"><v>45360</v></c><c r="B4" s="2"><v>45360.586805555555</v></c><c r="C4" t="str"><v>x &amp; y</v></c></row>)";

// The same data as ods content, padded the way office programs write it (a repeated empty
// row, a run of empty rows to the sheet's end); "Second" has repeated text cells.
void make_ods(const fs::path& file) {
  // The date cells carry both a typed value and a displayed text such as 03/09/24, and the tests
  // expect the typed one. In "Second", text:s stands for two spaces and the cell is repeated
  // twice, so it reads as "a  b" in two columns. The closing run of 1,048,570 empty rows must add
  // nothing to the counts.
  std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="Data">)"
      R"(<table:table-row><table:table-cell office:value-type="string"><text:p>name</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>rich</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>café</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row><table:table-cell office:value-type="float" office:value="1"/><table:table-cell office:value-type="float" office:value="2.5"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/><table:table-cell><text:p>#DIV/0!</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
      R"(<table:table-row><table:table-cell office:value-type="date" office:date-value="2024-03-09"><text:p>03/09/24</text:p></table:table-cell><table:table-cell office:value-type="date" office:date-value="2024-03-09T14:05:00"><text:p>03/09/24 14:05</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>x &amp; y</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
      R"(</table:table><table:table table:name="Second"><table:table-row><table:table-cell office:value-type="string"><text:p>two</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row><table:table-cell office:value-type="float" office:value="7"/><table:table-cell table:number-columns-repeated="2" office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p></table:table-cell></table:table-row></table:table>)"
      R"(</office:spreadsheet></office:body></office:document-content>)";
  make_zip(file, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

using Rows = std::vector<std::vector<std::string>>;

// ---------------------------------------------------------------------------------------

TEST(SheetText, ValuesTurnIntoDisplayText) {
  struct Case {
    Value value;
    std::string text;
  };
  // Serials are days with the time as a fraction: 45360 is 2024-03-09, and 1/86400 more is one
  // second later. Serial 60 gives 1900-02-29, a day the calendar lacks but spreadsheets count, so
  // 61 is March 1. The second member set to true leaves the number as it is, and the third counts
  // from 1904. A negative serial is shown as a plain number.
  const Case cases[] = {
      {std::int64_t{-42}, "-42"},
      {1.0, "1"},
      {0.1, "0.1"},
      {2.5e-7, "0.00000025"},
      {1e15, "1000000000000000"},
      {-0.0, "0"},
      {123456.75, "123456.75"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {true, "TRUE"},
      {false, "FALSE"},
      {Serial{45360, false, false}, "2024-03-09"},
      {Serial{45360 + 1.0 / 86400, false, false}, "2024-03-09 00:00:01"},
      {Serial{45360.586805555555, false, false}, "2024-03-09 14:05:00"},
      {Serial{1, false, false}, "1900-01-01"},
      {Serial{60, false, false}, "1900-02-29"},
      {Serial{61, false, false}, "1900-03-01"},
      {Serial{0, false, true}, "1904-01-01"},
      {Serial{-5, false, false}, "-5"},
      {Serial{1.5, true, false}, "1.5"},
      {CellError{ErrorKind::Div0}, "#DIV/0!"},
      {CellError{ErrorKind::NA}, "#N/A"},
      {CellError{ErrorKind::GettingData}, "#DATA!"},
      {Text{"plain"}, "plain"},
  };
  for (auto& c : cases) EXPECT_EQ(cell_text(c.value), c.text) << c.text;
}

TEST(SheetText, LongTextsAreCutAtTheCharacterCap) {
  std::string exact(kCellChars, 'a');
  EXPECT_EQ(capped(exact), exact);
  // One character over the limit is enough to cut the text; the ellipsis is added after the full
  // 32,768 characters and does not take the place of one.
  EXPECT_EQ(capped(exact + "b"), exact + "\u2026");
  // Characters, not bytes: two-byte characters keep 32,768 of them.
  std::string wide;
  for (std::size_t i = 0; i < kCellChars + 1; ++i) wide += "\u00e9";
  // The letter takes two bytes in UTF-8, so the kept part is twice the character cap in bytes. A
  // cut by bytes would keep half as many letters.
  EXPECT_EQ(capped(wide), wide.substr(0, kCellChars * 2) + "\u2026");
}

TEST(SheetGrid, CountsAndWindow) {
  {
    // The three arguments are the first row, the number of rows and the number of columns of the
    // window.
    Grid g(0, 10, 5);
    // A declared size alone does not make a sheet non-empty: row 99 and column 9 are announced
    // here, but no cell follows and both totals stay 0.
    g.dimensions(99, 9);
    auto v = std::move(g).finish({"S"}, "S");
    EXPECT_EQ(v.total_rows, 0u);
    EXPECT_EQ(v.total_cols, 0u);
    EXPECT_TRUE(v.rows.empty());
    EXPECT_FALSE(v.has_more);
  }
  {
    Grid g(0, 10, 5);
    EXPECT_TRUE(g.put(4, 2, Text{"x"}));
    EXPECT_TRUE(g.put(1, 7, Text{"beyond"}));  // right of the window: counted, not kept
    EXPECT_TRUE(g.put(0, 0, Empty{}));
    auto v = std::move(g).finish({"S"}, "S");
    EXPECT_EQ(v.total_rows, 5u);
    EXPECT_EQ(v.total_cols, 8u);
    // A row reaches just as far as its last kept cell: row 4 is filled up to column 2, and row 1
    // is empty because its one cell lies right of the window. That cell still raises the column
    // total to 8, but columns cut off do not set has_more.
    EXPECT_EQ(v.rows, (Rows{{}, {}, {}, {}, {"", "", "x"}}));
    EXPECT_FALSE(v.has_more);
  }
  {
    // A row below the window: more to come; with a hint the reader may stop there.
    Grid hinted(0, 10, 5), open(0, 10, 5);
    // The hint names the last row and column, counted from zero, so the sheet is known to reach
    // row 20. The put at row 10, the first below the window, can then answer false; without a hint
    // the reader must go on to learn the totals.
    hinted.dimensions(20, 1);
    EXPECT_FALSE(hinted.put(10, 0, Text{"x"}));
    EXPECT_TRUE(open.put(10, 0, Text{"x"}));
    EXPECT_TRUE(std::move(hinted).finish({}, "").has_more);
    auto v = std::move(open).finish({}, "");
    EXPECT_TRUE(v.has_more);
    // Rows count from zero, so a cell in row 10 makes a total of 11.
    EXPECT_EQ(v.total_rows, 11u);
    EXPECT_EQ(v.rows.size(), 10u);  // blank rows inside the window are present
  }
  {
    // The window begins far below the data. The result has no rows and nothing more to come, yet
    // it keeps the start row that was asked for.
    Grid g(50, 10, 5);
    g.put(3, 0, Text{"x"});
    auto v = std::move(g).finish({}, "");
    EXPECT_TRUE(v.rows.empty());
    EXPECT_FALSE(v.has_more);
    EXPECT_EQ(v.start_row, 50u);
  }
  {
    // A cell offered twice keeps the later text.
    Grid g(0, 10, 5);
    g.put(0, 0, Text{"old"});
    g.put(0, 0, Text{"new"});
    EXPECT_EQ(std::move(g).finish({}, "").rows, (Rows{{"new"}}));
  }
}

TEST(SheetGrid, TextBudgetTruncates) {
  // 1,000 cells of 32,768 characters make 32,768,000, which is still below the budget of
  // 33,554,432, so in the first grid the row window is the limit. The second grid has room for
  // 5,000 rows and runs into the budget instead.
  Grid g(0, 1000, 1);
  std::string big(kCellChars, 'x');
  std::size_t kept = 0;
  for (std::uint32_t r = 0; r < 1100; ++r) {
    g.put(r, 0, Text{big});
  }
  for (auto& row : g.rows)
    if (!row.empty()) ++kept;
  EXPECT_EQ(kept, 1000u);  // the window ends first here
  Grid h(0, 5000, 1);
  for (std::uint32_t r = 0; r < 1100; ++r) h.put(r, 0, Text{big});
  std::size_t kept_h = 0;
  for (auto& row : h.rows)
    if (!row.empty()) ++kept_h;
  // 32 MiB of 32 KiB cells: the 1,024th cell reaches the budget, and nothing follows it.
  EXPECT_EQ(kept_h, 1024u);
  // The rows offered all lie within the window of 5,000, so it is the spent budget that reports
  // more to come.
  EXPECT_TRUE(std::move(h).finish({}, "").has_more);
}

TEST(SheetRead, WindowClamps) {
  struct Case {
    std::uint32_t rows, cols, want_rows, want_cols;
  };
  // Columns are held between 1 and 500 and rows between 1 and 50,000, and their product stays
  // within 2,000,000 by lowering the rows: 500 columns leave 4,000 rows and 200 leave 10,000,
  // while 20 columns would allow 100,000 and meet the row limit first. A thousand columns become
  // 500 before the rows are worked out.
  const Case cases[] = {{10, 0, 10, 1},          {10, 10000, 10, 500},      {100000, 500, 4000, 500},
                        {100000, 10, 50000, 10}, {0, 10, 1, 10},            {100000, 200, 10000, 200},
                        {100000, 20, 50000, 20}, {100000, 1000, 4000, 500}};
  for (auto& c : cases) {
    auto [r, k] = window(c.rows, c.cols);
    EXPECT_EQ(r, c.want_rows) << c.rows << "x" << c.cols;
    EXPECT_EQ(k, c.want_cols) << c.rows << "x" << c.cols;
  }
}

// Numbers in a workbook are written for machines: read in a German desktop they stay 2.5.
TEST(SheetRead, NumbersReadTheSameInAnyLanguage) {
  Scratch s;
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  make_ods(s.path() / "a.ods");
  // German writes a decimal comma, so a number parser that follows the locale would stop at the
  // point and read 2.5 as 2. The guard is set up after the workbooks are written, so the change
  // covers the reading.
  kivo::test::GermanLocale german;
  if (!german.ok()) GTEST_SKIP() << "no German locale can be built here";
  for (const char* name : {"a.xlsx", "a.ods"}) {
    SCOPED_TRACE(name);
    auto x = parse_sheet((s.path() / name).string(), name, std::nullopt, 0, 100, 100);
    ASSERT_TRUE(x) << x.error();
    // This has to stop the test, since the next line indexes the second row.
    ASSERT_GE(x->rows.size(), 2u);
    EXPECT_EQ(x->rows[1], (std::vector<std::string>{"1", "2.5", "TRUE", "#DIV/0!"}));
  }
}

TEST(SheetRead, XlsxAndOdsGiveTheSameView) {
  Scratch s;
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  make_ods(s.path() / "a.ods");
  auto x = parse_sheet((s.path() / "a.xlsx").string(), "a.xlsx", std::nullopt, 0, 100, 100);
  ASSERT_TRUE(x) << x.error();
  // Without a sheet name the first one listed is read. The hidden sheet is offered too, but the
  // chart sheet is not.
  EXPECT_EQ(x->sheets, (std::vector<std::string>{"Data", "Hidden"}));
  EXPECT_EQ(x->sheet, "Data");
  EXPECT_EQ(x->rows, (Rows{{"name", "rich", "café"},
                           {"1", "2.5", "TRUE", "#DIV/0!"},
                           {},
                           {"2024-03-09", "2024-03-09 14:05:00", "x & y"}}));
  // Row 3 is missing from the xlsx and an empty run in the ods; either way it counts and shows as
  // a blank row between the data. The fourth column comes from the error cell alone.
  EXPECT_EQ(x->total_rows, 4u);
  EXPECT_EQ(x->total_cols, 4u);
  EXPECT_FALSE(x->has_more);

  auto o = parse_sheet((s.path() / "a.ods").string(), "a.ods", std::nullopt, 0, 100, 100);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->sheets, (std::vector<std::string>{"Data", "Second"}));
  EXPECT_EQ(o->rows, x->rows);
  EXPECT_EQ(o->total_rows, 4u);
  EXPECT_EQ(o->total_cols, 4u);
  EXPECT_FALSE(o->has_more);
  auto second = parse_sheet((s.path() / "a.ods").string(), "a.ods", "Second", 0, 100, 100);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->rows, (Rows{{"two"}, {"7", "a  b", "a  b"}}));
}

// The ods reader learns each table's extent before it reads the chosen one, so the grid can stop
// at the end of its window as it does with a workbook's declared size.
TEST(SheetRead, OdsTablesAreMeasuredBeforeTheirCellsAreRead) {
  Scratch s;
  make_ods(s.path() / "a.ods");
  // ods_sheets takes the bytes of the archive and not its path, and gives the tables without
  // reading out a view.
  auto sheets = ods_sheets(slurp(s.path() / "a.ods"));
  ASSERT_TRUE(sheets) << sheets.error();
  ASSERT_EQ(sheets->size(), 2u);
  EXPECT_EQ((*sheets)[0].name, "Data");
  // The runs of empty rows and cells after the data do not count.
  EXPECT_EQ((*sheets)[0].last_cell, std::make_pair(3u, 3u));
  EXPECT_EQ((*sheets)[1].name, "Second");
  EXPECT_EQ((*sheets)[1].last_cell, std::make_pair(1u, 2u));

  auto content = [](const std::string& tables) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)" +
           tables + "</office:spreadsheet></office:body></office:document-content>";
  };
  const std::string value = R"(<table:table-cell office:value-type="float" office:value="1"/>)";
  // "Empty" has just repeated blanks, "Runs" has long repeats of rows and cells, and "Outer" holds
  // a table inside a cell. These are the shapes where measuring and reading could come to
  // different extents.
  make_zip(s.path() / "b.ods",
           {{"content.xml",
             content(R"(<table:table table:name="Empty"><table:table-row table:number-rows-repeated="9"><table:table-cell table:number-columns-repeated="9"/></table:table-row></table:table>)"
                     R"(<table:table table:name="Runs"><table:table-row table:number-rows-repeated="2"><table:table-cell/></table:table-row>)"
                     R"(<table:table-row table:number-rows-repeated="100000"><table:table-cell table:number-columns-repeated="4"/>)" +
                     value + R"(<table:table-cell table:number-columns-repeated="3" office:value-type="string"><text:p>t</text:p></table:table-cell>)"
                     R"(</table:table-row></table:table>)"
                     R"(<table:table table:name="Outer"><table:table-row><table:table-cell>)"
                     R"(<table:table table:name="Inner"><table:table-row>)" + value + value +
                     R"(</table:table-row></table:table></table:table-cell></table:table-row></table:table>)")}});
  sheets = ods_sheets(slurp(s.path() / "b.ods"));
  ASSERT_TRUE(sheets) << sheets.error();
  ASSERT_EQ(sheets->size(), 4u);
  EXPECT_EQ((*sheets)[0].last_cell, std::nullopt);
  // 100,000 rows from row 2, a value at column 4 and a text repeated to column 7.
  EXPECT_EQ((*sheets)[1].last_cell, std::make_pair(100001u, 7u));
  // The inner table's cells belong to the outer one, just as when the outer one is read.
  EXPECT_EQ((*sheets)[2].name, "Outer");
  auto outer = parse_sheet((s.path() / "b.ods").string(), "b.ods", "Outer", 0, 10, 10);
  ASSERT_TRUE(outer) << outer.error();
  ASSERT_TRUE((*sheets)[2].last_cell);
  // The measured extent is compared with what the read itself counted, so the two must agree
  // whatever the rule for nested tables is.
  EXPECT_EQ((*sheets)[2].last_cell, std::make_pair(outer->total_rows - 1, outer->total_cols - 1));
  EXPECT_EQ((*sheets)[3].name, "Inner");
  EXPECT_EQ((*sheets)[3].last_cell, std::nullopt);

  // The view itself is the same with the extent known: a small window of the long table.
  auto runs = parse_sheet((s.path() / "b.ods").string(), "b.ods", "Runs", 5, 3, 6);
  ASSERT_TRUE(runs) << runs.error();
  // Six columns from the left take in the four blanks, the value and the first of three repeated
  // texts. The other two are cut from the rows but still counted in the total of 8.
  EXPECT_EQ(runs->rows, (Rows{{"", "", "", "", "1", "t"}, {"", "", "", "", "1", "t"}, {"", "", "", "", "1", "t"}}));
  EXPECT_EQ(runs->total_rows, 100002u);
  EXPECT_EQ(runs->total_cols, 8u);
  EXPECT_TRUE(runs->has_more);
  auto empty = parse_sheet((s.path() / "b.ods").string(), "b.ods", "Empty", 0, 10, 10);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->total_rows, 0u);
  EXPECT_TRUE(empty->rows.empty());
}

// A file that is there but cannot be opened is refused with the system's words and number.
TEST(SheetRead, AnUnreadableFileNamesTheSystemError) {
  Scratch s;
  std::string path;
  // The superuser is not held back by file modes, so making a file unreadable works for other
  // users only.
  if (::geteuid() != 0) {
    path = (s.path() / "locked.xlsx").string();
    spit(path, "PK\x03\x04");
    ::chmod(path.c_str(), 0);
  } else {
    // The superuser opens any file, but not a write-only attribute of the kernel's.
    for (const char* attr : {"/sys/bus/pci/rescan", "/sys/bus/platform/uevent"}) {
      // The candidate has to be a regular file with a size and without any read permission bit,
      // since the reader must get as far as the open and fail there.
      struct stat st;
      if (::stat(attr, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (st.st_mode & 0444) == 0) path = attr;
    }
    if (path.empty()) GTEST_SKIP() << "no file here that cannot be opened";
  }
  auto r = parse_sheet(path, "locked.xlsx", std::nullopt, 0, 10, 10);
  ASSERT_FALSE(r);
  // The message uses the label handed in and not the path, so the same text is expected whichever
  // file was used.
  EXPECT_EQ(r.error(), fmt::format("cannot read locked.xlsx: {} (os error {})", std::strerror(EACCES), EACCES));
}

// With the worker's cap on, the XML parser's blocks are all given back once a workbook has
// been read: its frees and reallocations name no size, and the count must not drift.
TEST(SheetRead, XmlParserGivesBackAllItCountedUnderTheCap) {
  Scratch s;
  // Enough cells that the parser grows its buffers a few times.
  std::string rows;
  // 400 rows of 8 cells, each with its own inline text, give 3,200 strings for the parser to work
  // through.
  for (int r = 1; r <= 400; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'H'; ++c)
      rows += fmt::format(R"(<c r="{}{}" t="inlineStr"><is><t>cell {} {} with some text</t></is></c>)", c, r, c, r);
    rows += "</row>";
  }
  make_xlsx(s.path() / "big.xlsx", rows);
  make_ods(s.path() / "a.ods");
  auto big = (s.path() / "big.xlsx").string(), ods = (s.path() / "a.ods").string();
  // The cap is switched on in a child process, so that it does not stay on for the tests that
  // follow.
  auto out = kivo::testing::in_child([&] {
    kivo::testing::ChildChecks t;
    alloc_cap::switch_on();
    // The count is taken after switching on and compared at the end with the same counter, so what
    // was live before does not matter.
    std::int64_t base = alloc_cap::LIVE.load();
    // Both results go out of scope at the end of each round, so the views are freed before the
    // count is compared. Three rounds let a small loss per read add up.
    for (int i = 0; i < 3; ++i) {
      auto x = parse_sheet(big, "big.xlsx", std::nullopt, 0, 100, 100);
      t.expect(x.has_value() && x->total_rows == 400, "the workbook reads under the cap");
      auto o = parse_sheet(ods, "a.ods", std::nullopt, 0, 100, 100);
      t.expect(o.has_value(), "the ods reads under the cap");
    }
    t.expect(alloc_cap::LIVE.load() == base, "the parser's blocks are all given back");
    // The number of failures becomes the child's exit code, which is the way the parent learns of
    // them.
    return t.failures;
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

// The legacy workbook made by fixtures/make_xls.py holds the same data.
const fs::path kXlsFixture = fs::path(KIVO_SOURCE_DIR) / "tests/files/fixtures/sheet.xls";

TEST(SheetRead, XlsGivesTheSameView) {
  auto x = parse_sheet(kXlsFixture.string(), "sheet.xls", std::nullopt, 0, 100, 100);
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->sheets, (std::vector<std::string>{"Data", "Hidden", "Long"}));
  EXPECT_EQ(x->sheet, "Data");
  EXPECT_EQ(x->rows, (Rows{{"name", "rich", "café"},
                           {"1", "2.5", "TRUE", "#DIV/0!"},
                           {},
                           {"2024-03-09", "2024-03-09 14:05:00", "x & y"}}));
  EXPECT_EQ(x->total_rows, 4u);
  EXPECT_EQ(x->total_cols, 4u);
  EXPECT_FALSE(x->has_more);

  auto hidden = parse_sheet(kXlsFixture.string(), "sheet.xls", "Hidden", 0, 10, 10);
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(hidden->rows, (Rows{{"secret"}}));

  // Shared strings that run over several records, read from row 598 on.
  auto long_sheet = parse_sheet(kXlsFixture.string(), "sheet.xls", "Long", 598, 10, 10);
  ASSERT_TRUE(long_sheet) << long_sheet.error();
  // The long text has 5,000 two-byte letters, or 10,000 bytes. More than one record is needed to
  // hold it, so the reader must join the pieces without breaking a letter.
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "ж";
  // Ten rows are asked for from row 598, but the sheet has 602, so four come back.
  EXPECT_EQ(long_sheet->rows, (Rows{{"row 598 text"}, {"row 599 text"}, {wide}, {"end"}}));
  EXPECT_EQ(long_sheet->total_rows, 602u);
  auto head = parse_sheet(kXlsFixture.string(), "sheet.xls", "Long", 0, 2, 1);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->rows, (Rows{{"row 0 text"}, {"row 1 text"}}));
  EXPECT_EQ(head->total_rows, 602u);
  EXPECT_TRUE(head->has_more);
  // Row 3 is the last one, so nothing follows it. The two columns cut off still count in
  // total_cols and do not set has_more.
  auto narrow = parse_sheet(kXlsFixture.string(), "sheet.xls", "Data", 3, 1, 2);
  ASSERT_TRUE(narrow) << narrow.error();
  EXPECT_EQ(narrow->rows, (Rows{{"2024-03-09", "2024-03-09 14:05:00"}}));
  EXPECT_EQ(narrow->total_cols, 4u);
  EXPECT_FALSE(narrow->has_more);
  // Sheet names are matched by exact case, so "long" does not find "Long".
  EXPECT_EQ(parse_sheet(kXlsFixture.string(), "sheet.xls", "long", 0, 10, 10).error(),
            "sheet.xls has no sheet named \"long\"");
}

TEST(SheetRead, BrokenXlsIsRefusedWithAClearError) {
  Scratch s;
  std::string good = slurp(kXlsFixture);
  // The changes below index straight into the header and the sector table, so the fixture must be
  // large enough to hold them.
  ASSERT_GT(good.size(), 4096u);
  auto read = [&](const std::string& bytes) {
    spit(s.path() / "bad.xls", bytes);
    return parse_sheet((s.path() / "bad.xls").string(), "bad.xls", std::nullopt, 0, 100, 100);
  };
  // A sector chain that loops onto itself.
  std::string looped = good;
  // The compound file header gives the first directory sector at 0x30 and the first sector of the
  // allocation table at 0x4C. Two bytes of each field are enough for the small numbers in this
  // fixture. The casts to unsigned stop a byte above 0x7F from turning negative.
  std::uint32_t first_dir = static_cast<unsigned char>(good[0x30]) | (static_cast<unsigned char>(good[0x31]) << 8);
  std::uint32_t fat_sector = static_cast<unsigned char>(good[0x4C]) | (static_cast<unsigned char>(good[0x4D]) << 8);
  // The header takes up the first 512 bytes, so sector n starts at (n + 1) * 512, and a table
  // entry has 4 bytes. With the table in sector 0 and the directory in sector 1, the entry would
  // be at 512 + 4 = 516.
  std::size_t entry = (fat_sector + 1) * 512 + first_dir * 4;
  // The entry now names its own sector as the next one, so a reader that follows the chain without
  // counting would never reach an end.
  looped[entry] = static_cast<char>(first_dir & 0xFF);
  looped[entry + 1] = static_cast<char>(first_dir >> 8);
  looped[entry + 2] = looped[entry + 3] = 0;
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"header only", good.substr(0, 512)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"bad sector size", good.substr(0, 0x1E) + std::string("\x20\x00", 2) + good.substr(0x20)},
      {"looping chain", looped},
      {"noise", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, '\x5A')},
  };
  for (const auto& c : cases) {
    auto r = read(c.bytes);
    ASSERT_FALSE(r) << c.name;
    // Either form of message is accepted, because the damage may show while the workbook is opened
    // or not before its sheet is read.
    EXPECT_TRUE(r.error().starts_with("bad.xls is not a readable spreadsheet: ") ||
                r.error().starts_with("bad.xls: "))
        << c.name << ": " << r.error();
  }
}

// The binary workbook made by fixtures/make_xlsb.py holds the same data again.
const fs::path kXlsbFixture = fs::path(KIVO_SOURCE_DIR) / "tests/files/fixtures/sheet.xlsb";

// The parts of a zip archive, in directory order.
std::vector<std::pair<std::string, std::string>> zip_parts(const fs::path& file) {
  // An archive that cannot be opened gives an empty list, which the caller has to check for.
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    // The size here is the unpacked one, so the buffer takes the whole part in a single read.
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string body(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, body.data(), body.size());
    zip_fclose(f);
    // The name belongs to the open archive, so it is copied into a string before zip_close.
    out.emplace_back(st.name, std::move(body));
  }
  zip_close(z);
  return out;
}

TEST(SheetRead, XlsbGivesTheSameView) {
  auto x = parse_sheet(kXlsbFixture.string(), "sheet.xlsb", std::nullopt, 0, 100, 100);
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->sheets, (std::vector<std::string>{"Data", "Hidden", "Long"}));
  EXPECT_EQ(x->rows, (Rows{{"name", "rich", "café"},
                           {"1", "2.5", "TRUE", "#DIV/0!"},
                           {},
                           {"2024-03-09", "2024-03-09 14:05:00", "x & y"}}));
  EXPECT_EQ(x->total_rows, 4u);
  EXPECT_EQ(x->total_cols, 4u);
  EXPECT_FALSE(x->has_more);
  auto hidden = parse_sheet(kXlsbFixture.string(), "sheet.xlsb", "Hidden", 0, 10, 10);
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(hidden->rows, (Rows{{"secret"}}));
  // The workbook's chart sheet is not offered as a sheet, not even when it is asked for by name.
  EXPECT_EQ(parse_sheet(kXlsbFixture.string(), "sheet.xlsb", "Chart1", 0, 10, 10).error(),
            "sheet.xlsb has no sheet named \"Chart1\"");

  // A long sheet read in many pieces: the start, and a window at its end.
  auto head = parse_sheet(kXlsbFixture.string(), "sheet.xlsb", "Long", 0, 2, 1);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->rows, (Rows{{"0"}, {"1"}}));
  EXPECT_EQ(head->total_rows, 5000u);
  EXPECT_EQ(head->total_cols, 2u);
  EXPECT_TRUE(head->has_more);
  // Two of the 5,000 rows are left from row 4998, so the view is shorter than the ten rows asked
  // for and reports nothing more.
  auto tail = parse_sheet(kXlsbFixture.string(), "sheet.xlsb", "Long", 4998, 10, 10);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(tail->rows, (Rows{{"4998", "row 4998"}, {"4999", "row 4999"}}));
  EXPECT_FALSE(tail->has_more);
}

TEST(SheetRead, BrokenXlsbIsRefusedWithAClearError) {
  Scratch s;
  auto parts = zip_parts(kXlsbFixture);
  ASSERT_FALSE(parts.empty());
  // Gives the fixture's parts with one of them replaced, or left out when no body is given. The
  // others keep their content and order, so a refusal is due to that one part.
  auto with = [&](const std::string& name, std::optional<std::string> body) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : parts)
      if (p.first != name) out.push_back(p);
      else if (body) out.emplace_back(name, *body);
    return out;
  };
  std::string sheet1;
  for (const auto& p : parts)
    if (p.first == "xl/worksheets/sheet1.bin") sheet1 = p.second;
  // The record size is stored with seven bits to a byte and a top bit that says another follows.
  // Thus 0x50 claims 80 bytes where none are left, a fifth size byte is one too many, and FF FF FF
  // 7F gives 268,435,455. Damage in the workbook parts reads as an unreadable spreadsheet, while
  // damage in a worksheet part follows the label directly.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string error;
  } cases[] = {
      {"truncated workbook", with("xl/workbook.bin", std::string("\x9C\x01\x50", 3)),
       "bad.xlsb is not a readable spreadsheet: truncated record in part xl/workbook.bin"},
      {"endless size", with("xl/workbook.bin", std::string("\x9C\x01\xFF\xFF\xFF\xFF\x01", 7)),
       "bad.xlsb is not a readable spreadsheet: bad record in part xl/workbook.bin"},
      {"huge record", with("xl/workbook.bin", std::string("\x9C\x01\xFF\xFF\xFF\x7F", 6)),
       "bad.xlsb is not a readable spreadsheet: record too large in part xl/workbook.bin"},
      {"no relations", with("xl/_rels/workbook.bin.rels", std::nullopt),
       "bad.xlsb is not a readable spreadsheet: missing part xl/_rels/workbook.bin.rels"},
      {"truncated sheet", with("xl/worksheets/sheet1.bin", sheet1.substr(0, sheet1.size() / 2)),
       "bad.xlsb: truncated record in part xl/worksheets/sheet1.bin"},
      {"missing sheet", with("xl/worksheets/sheet1.bin", std::nullopt),
       "bad.xlsb: missing part xl/worksheets/sheet1.bin"},
  };
  for (const auto& c : cases) {
    make_zip(s.path() / "bad.xlsb", c.parts);
    auto r = parse_sheet((s.path() / "bad.xlsb").string(), "bad.xlsb", std::nullopt, 0, 100, 100);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// Seeded byte flips over the binary fixtures: every mutant reads or is refused with a
// message about the file, and none crashes or hangs the reader.
TEST(SheetRead, MutatedBinaryWorkbooksReadOrAreRefused) {
  Scratch s;
  // The fixed seed gives the same mutants on every run, so a failure can be repeated. The plain
  // remainder keeps it that way, as the standard's distributions may differ between libraries.
  std::mt19937 random(20240309);
  // A mutant may well read without error, since many bytes do not affect the result. When it is
  // refused, the message has to begin with the file's label.
  auto check = [&](const fs::path& file, const std::string& label) {
    auto r = parse_sheet(file.string(), label, std::nullopt, 0, 50, 20);
    if (!r) {
      EXPECT_TRUE(r.error().starts_with(label + " ") || r.error().starts_with(label + ":")) << r.error();
    }
  };
  std::string xls = slurp(kXlsFixture);
  for (int i = 0; i < 400; ++i) {
    std::string m = xls;
    int flips = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < flips; ++k) m[random() % m.size()] = static_cast<char>(random() % 256);
    spit(s.path() / "m.xls", m);
    check(s.path() / "m.xls", "m.xls");
  }
  auto parts = zip_parts(kXlsbFixture);
  for (int i = 0; i < 400; ++i) {
    auto mutated = parts;
    // The choice starts at index 1, so the first part in the archive stays as it is.
    auto& part = mutated[1 + random() % (mutated.size() - 1)].second;
    // An empty part has no byte to change, and the remainder by its size below would divide by
    // zero.
    if (part.empty()) continue;
    int flips = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < flips; ++k) part[random() % part.size()] = static_cast<char>(random() % 256);
    // The archive is written anew around the changed part, so its checksums fit and the damage
    // reaches the record reader rather than being caught as a zip fault.
    make_zip(s.path() / "m.xlsb", mutated, 1);
    check(s.path() / "m.xlsb", "m.xlsb");
  }
}

TEST(SheetRead, SheetChoiceAndFailures) {
  Scratch s;
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  auto path = (s.path() / "a.xlsx").string();
  auto hidden = parse_sheet(path, "a.xlsx", "Hidden", 0, 10, 10);
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(hidden->rows, (Rows{{"secret"}}));
  auto wrong_case = parse_sheet(path, "a.xlsx", "data", 0, 10, 10);
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error(), "a.xlsx has no sheet named \"data\"");

  make_xlsx(s.path() / "chart.xlsx", "", "", true);
  auto chart = parse_sheet((s.path() / "chart.xlsx").string(), "chart.xlsx", std::nullopt, 0, 10, 10);
  ASSERT_FALSE(chart);
  EXPECT_EQ(chart.error(), "chart.xlsx has no worksheets");

  // A file that is missing and a folder in its place get the same short message, without the
  // system's words.
  auto missing = parse_sheet((s.path() / "none.xlsx").string(), "none.xlsx", std::nullopt, 0, 10, 10);
  EXPECT_EQ(missing.error(), "cannot read none.xlsx");
  fs::create_directories(s.path() / "dir.xlsx");
  EXPECT_EQ(parse_sheet((s.path() / "dir.xlsx").string(), "dir.xlsx", std::nullopt, 0, 10, 10).error(),
            "cannot read dir.xlsx");

  // The zip signature sends this file through the archive guard, which refuses it as a container.
  // The plain text below lacks the signature, so it is the spreadsheet reader that turns it away,
  // with another message.
  spit(s.path() / "junk.xlsx", "PK\x03\x04 not really a zip at all");
  auto junk = parse_sheet((s.path() / "junk.xlsx").string(), "junk.xlsx", std::nullopt, 0, 10, 10);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("junk.xlsx: not a valid zip container: ")) << junk.error();

  spit(s.path() / "text.xlsx", "just text");
  auto text = parse_sheet((s.path() / "text.xlsx").string(), "text.xlsx", std::nullopt, 0, 10, 10);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("text.xlsx is not a readable spreadsheet: ")) << text.error();

  // A legacy compound file skips the archive guard and is refused by the reader.
  spit(s.path() / "old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  auto old = parse_sheet((s.path() / "old.xls").string(), "old.xls", std::nullopt, 0, 10, 10);
  ASSERT_FALSE(old);
  EXPECT_TRUE(old.error().starts_with("old.xls is not a readable spreadsheet: ")) << old.error();

  // A worksheet with a document type is refused rather than expanded.
  make_zip(s.path() / "dtd.xlsx",
           {{"xl/workbook.xml", R"(<!DOCTYPE x [<!ENTITY a "aaaa">]><workbook/>)"}, {"xl/_rels/workbook.xml.rels", "<r/>"}});
  auto dtd = parse_sheet((s.path() / "dtd.xlsx").string(), "dtd.xlsx", std::nullopt, 0, 10, 10);
  ASSERT_FALSE(dtd);
  EXPECT_TRUE(dtd.error().starts_with("dtd.xlsx is not a readable spreadsheet: ")) << dtd.error();
}

TEST(SheetRead, FileAboveTheCapIsRefused) {
  Scratch s;
  auto file = s.path() / "big.xlsx";
  { std::ofstream(file).put('x'); }
  // Growing the file by resizing gives it a size one byte over the cap without writing fifty
  // megabytes.
  fs::resize_file(file, kFileCap + 1);
  auto r = parse_sheet(file.string(), "big.xlsx", std::nullopt, 0, 10, 10);
  ASSERT_FALSE(r);
  // The size is shown in whole megabytes rounded down, so one byte too many still prints as 50
  // against 50.
  EXPECT_EQ(r.error(), "big.xlsx is too large to preview (50 MB > 50 MB) \u2014 open it in its app");
}

TEST(SheetRead, DataFromRowTenAndWindowsFurtherDown) {
  Scratch s;
  std::string rows;
  for (int r = 11; r <= 40; ++r) rows += fmt::format(R"(<row r="{0}"><c r="A{0}"><v>{0}</v></c></row>)", r);
  make_xlsx(s.path() / "a.xlsx", rows, "A11:A40");
  auto path = (s.path() / "a.xlsx").string();
  // Rows count from the top of the sheet and not from the start of the declared area A11:A40. The
  // 15 rows are thus ten blank ones and the rows numbered 11 to 15.
  auto v = parse_sheet(path, "a.xlsx", std::nullopt, 0, 15, 10);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->rows.size(), 15u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(v->rows[i].empty());
  EXPECT_EQ(v->rows[10], (std::vector<std::string>{"11"}));
  EXPECT_EQ(v->total_rows, 40u);
  EXPECT_TRUE(v->has_more);
  // Start row 35 counts from zero and is the row numbered 36 in the file, which leaves five rows
  // up to 40.
  auto tail = parse_sheet(path, "a.xlsx", std::nullopt, 35, 15, 10);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->rows.size(), 5u);
  EXPECT_EQ(tail->rows[0], (std::vector<std::string>{"36"}));
  EXPECT_FALSE(tail->has_more);
}

// ---------------------------------------------------------------------------------------
// The archive guard.

TEST(SheetArchive, RatioAndSizeLimits) {
  Scratch s;
  // Entries of equal bytes deflate about 1000 to 1: declared sizes decide before unpacking.
  struct Case {
    std::size_t size;
    bool refused;
  };
  // Both sizes pack about equally well, yet just the larger is refused, so a high ratio alone is
  // not enough: small entries may pack tightly.
  const Case cases[] = {{1048576, false}, {2 * 1048576, true}};
  for (auto& c : cases) {
    auto file = s.path() / fmt::format("z{}.xlsx", c.size);
    make_zip(file, {{"xl/worksheets/sheet1.xml", std::string(c.size, 'a')}});
    auto bytes = slurp(file);
    auto r = guard_archive("z.xlsx", bytes);
    // The guard returns the refusal text, and an empty result means the archive may be read.
    EXPECT_EQ(r.has_value(), c.refused) << c.size;
    if (r) EXPECT_EQ(*r, "z.xlsx: too large to preview once unpacked");
  }
  // Random-looking data does not compress: a large, honest entry passes the ratio check.
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 3 * 1048576; ++i) {
    x = x * 1103515245 + 12345;
    // The top byte of the generator's state is used because its low bits repeat in short cycles,
    // which would pack well. The result is larger than the 2 MiB entry refused above, so size
    // alone is not what decides.
    noise += static_cast<char>(x >> 24);
  }
  make_zip(s.path() / "noise.xlsx", {{"a", noise}});
  EXPECT_FALSE(guard_archive("n", slurp(s.path() / "noise.xlsx")));
}

// Patches the declared uncompressed size of every entry (local headers and central
// directory) of a libzip-written archive.
void understate(std::string& bytes, std::uint32_t size) {
  // Zip fields are little-endian, so the lowest byte of the size goes first.
  auto patch = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    // The unpacked size lies 22 bytes into a local header and 24 into a central directory record.
    // Both copies are changed, so that they agree with each other.
    if (bytes.compare(i, 4, std::string("PK\x03\x04", 4)) == 0) patch(i + 22);
    else if (bytes.compare(i, 4, std::string("PK\x01\x02", 4)) == 0) patch(i + 24);
  }
}

TEST(SheetArchive, UnderstatedEntryIsRefused) {
  Scratch s;
  auto file = s.path() / "bomb.xlsx";
  // 65 MiB of zeros packs to about 64 KiB; the header then claims 1 KiB.
  make_zip(file, {{"xl/worksheets/sheet1.xml", std::string(65 * 1048576, '\0')}});
  auto bytes = slurp(file);
  understate(bytes, 1024);
  spit(file, bytes);
  // With 1 KiB declared, the entry looks smaller than its packed form, and a check of declared
  // sizes finds nothing to refuse. The refusal has to come from counting the bytes as they are
  // unpacked.
  auto r = parse_sheet(file.string(), "bomb.xlsx", std::nullopt, 0, 10, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bomb.xlsx: too large to preview once unpacked");
}

TEST(SheetArchive, TotalOfAllEntriesIsCapped) {
  Scratch s;
  auto file = s.path() / "many.xlsx";
  // Five honest 60 MiB entries: each passes alone, all of them are above 256 MiB. The
  // content mixes in a counter so that the ratio stays under 200 to 1.
  std::string body(60 * 1048576, '\0');
  std::uint32_t x = 7;
  // One byte in 97 gets a pseudo-random value and the rest stay zero, which keeps the packed size
  // well above what plain zeros would give.
  for (std::size_t i = 0; i < body.size(); i += 97) {
    x = x * 1103515245 + 12345;
    body[i] = static_cast<char>(x >> 24);
  }
  std::vector<std::pair<std::string, std::string>> parts;
  for (int i = 0; i < 5; ++i) parts.push_back({fmt::format("p{}", i), body});
  make_zip(file, parts, 1);
  auto bytes = slurp(file);
  // The packed archive stays below the file cap, so its size on disk would not be a reason to
  // refuse it.
  ASSERT_LT(bytes.size(), kFileCap);
  auto r = guard_archive("many.xlsx", bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "many.xlsx: too large to preview once unpacked");
}

// ---------------------------------------------------------------------------------------
// The worker process.

TEST(SheetWorker, RequestAndReplyWire) {
  sheet_worker::WorkerRequest req{"/a/b.xlsx", "b.xlsx", std::nullopt, 1, 2, 3};
  auto text = sheet_worker::encode(req);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"path":"/a/b.xlsx","label":"b.xlsx","sheet":null,"start_row":1,"max_rows":2,"max_cols":3})");
  // Decoding accepts spaces around the object, keys in any order and a key it does not know, and a
  // missing sheet means no choice. The numbers are required: the next line lacks max_cols and is
  // refused.
  auto back = sheet_worker::decode(R"(  {"max_cols":3,"label":"b","path":"/x","start_row":0,"max_rows":9,"other":1} )");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->max_rows, 9u);
  EXPECT_FALSE(back->sheet);
  EXPECT_FALSE(sheet_worker::decode(R"({"label":"b","path":"/x","start_row":0,"max_rows":9})"));
  EXPECT_FALSE(sheet_worker::decode(R"({"label":"b","path":"/x","start_row":-1,"max_rows":9,"max_cols":1})"));
  // 4294967296 is one more than a 32-bit unsigned number can hold; it must be refused and not wrap
  // round to row 0.
  EXPECT_FALSE(sheet_worker::decode(R"({"label":"b","path":"/x","start_row":4294967296,"max_rows":9,"max_cols":1})"));
  EXPECT_FALSE(sheet_worker::decode(R"({"label":"b"} x)"));
  req.path = "/a/\xff.xlsx";
  EXPECT_EQ(sheet_worker::encode(req).error(), "path contains invalid UTF-8 characters");

  SheetView v{{"S"}, "S", 0, {{"a"}}, 1, 1, false};
  // The reply starts with a line break and a marker, so it can be found after other output, even
  // when that output did not end its line.
  std::string line = sheet_worker::reply_line(v);
  EXPECT_EQ(line,
            "\n@@KIVO-SHEET-v1@@{\"Ok\":{\"sheets\":[\"S\"],\"sheet\":\"S\",\"startRow\":0,\"rows\":[[\"a\"]],"
            "\"totalRows\":1,\"totalCols\":1,\"hasMore\":false}}\n");
  auto found = sheet_worker::find_reply("noise before" + line);
  // There are two layers: whether a reply was found at all, and whether that reply is a view or an
  // error. An error reply is thus a found one, while a marker followed by an incomplete view
  // counts as no reply.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->rows, (Rows{{"a"}}));
  auto err = sheet_worker::find_reply(sheet_worker::reply_line(fail("bad")));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->error(), "bad");
  EXPECT_FALSE(sheet_worker::find_reply("nothing here"));
  EXPECT_FALSE(sheet_worker::find_reply("\n@@KIVO-SHEET-v1@@{\"Ok\":{\"sheets\":[]}}\n"));
}

TEST(SheetWorker, ExecutableAnswersOnItsWire) {
  Scratch s;
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  auto req = fmt::format(R"({{"path":"{}","label":"a.xlsx","sheet":null,"start_row":0,"max_rows":2,"max_cols":2}})",
                         (s.path() / "a.xlsx").string());
  spit(s.path() / "req.json", req);
  // env -i starts the program with an empty environment, so the worker mode must not depend on a
  // display, a home folder or a search path.
  auto r = testing::shell(fmt::format("env -i {} --kivo-sheet-worker 1 < {}", KIVO_DESKTOP_BIN, testing::q(s.path() / "req.json")));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "\n@@KIVO-SHEET-v1@@{\"Ok\":{\"sheets\":[\"Data\",\"Hidden\"],\"sheet\":\"Data\",\"startRow\":0,"
            "\"rows\":[[\"name\",\"rich\"],[\"1\",\"2.5\"]],\"totalRows\":4,\"totalCols\":4,\"hasMore\":true}}\n");
  auto bad = testing::shell(fmt::format("echo '{{\"path\":\"rel\"}}' | env -i {} --kivo-sheet-worker 1", KIVO_DESKTOP_BIN));
  // A refused request still exits with 0, as the failure travels in the reply. The exit code 2
  // further down is for an unknown worker mode, where no reply is made.
  EXPECT_EQ(bad.exit_code, 0);
  EXPECT_EQ(bad.out, "\n@@KIVO-SHEET-v1@@{\"Err\":\"invalid spreadsheet request\"}\n");
  auto mode = testing::shell(fmt::format("env -i {} --kivo-sheet-worker 2 </dev/null", KIVO_DESKTOP_BIN));
  EXPECT_EQ(mode.exit_code, 2);
}

// The workbook written by openpyxl (fixtures/make_xlsx.py) is the one the other formats are
// compared with: the same "Data" sheet from xlsx, xls, xlsb and ods gives the same view.
fs::path openpyxl_workbook(const fs::path& dir) {
  fs::path out = dir / "openpyxl.xlsx";
  auto r = testing::shell(fmt::format("/usr/bin/python3 {} {}",
                                      testing::q(fs::path(KIVO_SOURCE_DIR) / "tests/files/fixtures/make_xlsx.py"), testing::q(out)));
  // A failure of the script is recorded with its output, and the path is returned all the same;
  // the caller then stops when the workbook does not read.
  EXPECT_EQ(r.exit_code, 0) << "python3-openpyxl writes the reference workbook: " << r.out;
  return out;
}

TEST(SheetRead, EveryFormatHoldsTheReferenceWorkbooksData) {
  Scratch s;
  fs::path reference = openpyxl_workbook(s.path());
  auto want = parse_sheet(reference.string(), "openpyxl.xlsx", "Data", 0, 100, 100);
  ASSERT_TRUE(want) << want.error();
  EXPECT_EQ(want->sheets, (std::vector<std::string>{"Data", "Hidden", "Sums"}));
  EXPECT_EQ(want->rows, (Rows{{"name", "rich", "café"},
                              {"1", "2.5", "TRUE", "#DIV/0!"},
                              {},
                              {"2024-03-09", "2024-03-09 14:05:00", "x & y"}}));
  make_ods(s.path() / "a.ods");
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  // The sheet is asked for by name and just its data is compared, since the files hold different
  // further sheets.
  for (const fs::path& file : {s.path() / "a.xlsx", s.path() / "a.ods", kXlsFixture, kXlsbFixture}) {
    auto got = parse_sheet(file.string(), file.filename().string(), "Data", 0, 100, 100);
    ASSERT_TRUE(got) << file << ": " << got.error();
    EXPECT_EQ(got->rows, want->rows) << file;
    EXPECT_EQ(got->total_rows, want->total_rows) << file;
    EXPECT_EQ(got->total_cols, want->total_cols) << file;
    EXPECT_EQ(got->has_more, want->has_more) << file;
  }
}

// A formula cell holds a value only through its stored result; without one it reads empty
// and counts toward nothing but the sheet's declared dimensions.
TEST(SheetRead, FormulaWithoutAStoredResultReadsEmpty) {
  Scratch s;
  fs::path reference = openpyxl_workbook(s.path());
  auto sums = parse_sheet(reference.string(), "openpyxl.xlsx", "Sums", 0, 100, 100);
  ASSERT_TRUE(sums) << sums.error();
  EXPECT_EQ(sums->rows, (Rows{{"2", "3"}}));
  // The two formulas without results are not in the row, but the declared area A1:D1 still makes
  // four columns.
  EXPECT_EQ(sums->total_cols, 4u) << "openpyxl declares the dimensions A1:D1";
  // A stored result is what shows; a formula without one, typed or not, is empty, also when
  // it lies outside the window (it is never counted).
  make_xlsx(s.path() / "r.xlsx",
            R"(<row r="1"><c r="A1"><f>1+1</f><v>2</v></c><c r="B1"><f/><v/></c><c r="C1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>)"
            R"(<c r="D1"><f>SUM(A1:A3)</f></c><c r="E1" t="str"><f>"x"</f></c></row>)"
            R"(<row r="2"><c r="A2"><f>A1*2</f></c><c r="H2"><f>A1*3</f></c></row>)"
            R"(<row r="9"><c r="A9"><f>A1*4</f></c></row>)");
  auto r = parse_sheet((s.path() / "r.xlsx").string(), "r.xlsx", "Data", 0, 100, 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rows, (Rows{{"2", "", "ab"}}));
  // No dimension is declared in this file, so the counts come from cells with values alone: A1,
  // the empty B1 and C1 give one row and three columns, and the formulas in E1, H2 and A9 add
  // nothing.
  EXPECT_EQ(r->total_rows, 1u);
  EXPECT_EQ(r->total_cols, 3u);
  EXPECT_FALSE(r->has_more);
}

TEST(SheetWorker, EveryFormatGivesTheSameRowsThroughTheExecutable) {
  Scratch s;
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  const std::string want =
      R"([["name","rich","café"],["1","2.5","TRUE","#DIV/0!"],[],["2024-03-09","2024-03-09 14:05:00","x & y"]])";
  make_ods(s.path() / "a.ods");
  for (const fs::path& file : {s.path() / "a.xlsx", openpyxl_workbook(s.path()), s.path() / "a.ods", kXlsFixture, kXlsbFixture}) {
    spit(s.path() / "req.json",
        fmt::format(R"({{"path":"{}","label":"book","sheet":"Data","start_row":0,"max_rows":100,"max_cols":100}})",
                    file.string()));
    auto r = testing::shell(fmt::format("env -i {} --kivo-sheet-worker 1 < {}", KIVO_DESKTOP_BIN, testing::q(s.path() / "req.json")));
    EXPECT_EQ(r.exit_code, 0) << file;
    auto at = r.out.find("@@KIVO-SHEET-v1@@");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The marker is 17 characters long, and what follows it up to the end of the output is the
    // JSON reply.
    auto reply = nlohmann::json::parse(r.out.substr(at + 17));
    ASSERT_TRUE(reply.contains("Ok")) << file << " " << r.out;
    EXPECT_EQ(reply["Ok"]["rows"].dump(), want) << file;
    EXPECT_EQ(reply["Ok"]["totalRows"], 4) << file;
  }
}

// Points the worker at the real executable before each test and again after it. Several tests put
// a script in its place, and the setting outlives a single test, so it has to be put back.
class WorkerRun : public ::testing::Test {
 protected:
  void SetUp() override { sheet_worker::set_executable_for_tests(KIVO_DESKTOP_BIN); }
  void TearDown() override { sheet_worker::set_executable_for_tests(KIVO_DESKTOP_BIN); }
  Scratch s;
};

TEST_F(WorkerRun, ReadsThroughTheWorkerAndPassesErrorsOn) {
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  // The flag is shared between the caller and the read, and setting it cancels the read. Here it
  // stays false throughout.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto v = read_sheet_cancellable(s.path(), "a.xlsx", std::nullopt, 0, 10, 10, flag);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->total_rows, 4u);
  EXPECT_EQ(v->rows[3][0], "2024-03-09");
  auto missing = read_sheet_cancellable(s.path(), "a.xlsx", "Nope", 0, 10, 10, flag);
  EXPECT_EQ(missing.error(), "a.xlsx has no sheet named \"Nope\"");
  EXPECT_FALSE(read_sheet_cancellable(s.path(), "../outside.xlsx", std::nullopt, 0, 10, 10, flag));

  auto big = s.path() / "big.xlsx";
  { std::ofstream(big).put('x'); }
  fs::resize_file(big, 51 * 1048576);
  EXPECT_EQ(read_sheet_cancellable(s.path(), "big.xlsx", std::nullopt, 0, 10, 10, flag).error(),
            "big.xlsx is too large to preview (51 MB > 50 MB) \u2014 open it in its app");
}

TEST_F(WorkerRun, HungWorkerIsKilledAtTheTimeLimit) {
  // A stand-in worker that never answers.
  auto stub = s.path() / "hang";
  // exec lets sleep take over the shell's process, so killing the worker ends the sleep as well
  // and leaves no child behind.
  spit(stub, "#!/bin/sh\nexec sleep 100\n");
  fs::permissions(stub, fs::perms::owner_all);
  sheet_worker::set_executable_for_tests(stub);
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto start = std::chrono::steady_clock::now();
  auto v = read_sheet_cancellable(s.path(), "a.xlsx", std::nullopt, 0, 10, 10, flag);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "a.xlsx: too large or malformed to preview \u2014 open it in its app");
  // The lower bound shows that the worker got its full 15 seconds, and the upper one leaves slack
  // for a busy machine while still catching a kill that does not work.
  EXPECT_GE(took, std::chrono::seconds(15));
  EXPECT_LT(took, std::chrono::seconds(25));
}

TEST_F(WorkerRun, CancelKillsARunningWorker) {
  auto stub = s.path() / "hang";
  spit(stub, "#!/bin/sh\nexec sleep 100\n");
  fs::permissions(stub, fs::perms::owner_all);
  sheet_worker::set_executable_for_tests(stub);
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  // The guard has to stay alive during the read, since dropping it takes the key out of the
  // registry and the cancel below would find nothing.
  auto [flag, reg] = sheet_worker::register_request("main", "r1");
  ASSERT_TRUE(reg);
  std::thread canceller([] {
    // The pause gives the read time to start the worker, so that a running process is cancelled
    // and not one yet to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(sheet_worker::cancel("main:r1"));
  });
  auto start = std::chrono::steady_clock::now();
  auto v = read_sheet_cancellable(s.path(), "a.xlsx", std::nullopt, 0, 10, 10, flag);
  // The thread is joined before the first ASSERT, because leaving the test with a thread still
  // joinable would end the whole program.
  canceller.join();
  ASSERT_FALSE(v);
  // Five seconds is well below the time limit of 15, so the end must have come from the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The worker is this executable started with its flag alone, and nothing of the
// application's environment reaches it but the parent's id.
TEST_F(WorkerRun, TheWorkerGetsItsFlagAndTheParentsIdOnly) {
  testing::EnvGuard env;
  // These variables are set so that a worker that inherited the application's environment would
  // show them in its dump.
  env.set("LD_LIBRARY_PATH", "/opt/elsewhere/lib");
  env.set("HOME", (s.path() / "home").string());
  auto stub = s.path() / "peek";
  // The script writes down its environment, arguments and input. It reads /proc/$$/environ because
  // that shows what the process was started with, without what the shell adds itself, and it names
  // tr and cat by full path since it is given no PATH.
  spit(stub, fmt::format("#!/bin/sh\n/usr/bin/tr '\\0' '\\n' < /proc/$$/environ > {}\necho \"$#:$*\" > {}\n/bin/cat > {}\n",
                         testing::q(s.path() / "env"), testing::q(s.path() / "args"), testing::q(s.path() / "request")));
  fs::permissions(stub, fs::perms::owner_all);
  sheet_worker::set_executable_for_tests(stub);
  make_xlsx(s.path() / "a.xlsx", kXlsxRows);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto v = read_sheet_cancellable(s.path(), "a.xlsx", "Data", 2, 3, 4, flag);
  // The script prints no reply, so the read fails; what matters are the three files it leaves
  // behind.
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "a.xlsx: too large or malformed to preview \u2014 open it in its app");
  EXPECT_EQ(slurp(s.path() / "env"), fmt::format("KIVO_PARENT_PID={}\n", ::getpid()));
  EXPECT_EQ(slurp(s.path() / "args"), "2:--kivo-sheet-worker 1\n");
  // The worker gets the workbook as descriptor 3 and a path that refers to it, so the real
  // location does not appear in the request. The label carries the name for messages.
  EXPECT_EQ(slurp(s.path() / "request"),
            R"({"path":"/proc/self/fd/3","label":"a.xlsx","sheet":"Data","start_row":2,"max_rows":3,"max_cols":4})");
}

// The request is encoded once the worker runs: one that cannot be encoded fails with its own
// message, and the worker, whose input closes empty, is waited for.
TEST_F(WorkerRun, ARequestThatCannotBeEncodedFailsOnceTheWorkerRuns) {
  auto stub = s.path() / "peek";
  spit(stub, fmt::format("#!/bin/sh\necho started > {}\n/bin/cat > {}\n", testing::q(s.path() / "started"),
                         testing::q(s.path() / "request")));
  fs::permissions(stub, fs::perms::owner_all);
  sheet_worker::set_executable_for_tests(stub);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The bad byte is in the label here, not in the path, and still gives the message about the
  // path.
  sheet_worker::WorkerRequest req{"/a/b.xlsx", "\xff.xlsx", std::nullopt, 0, 10, 10};
  auto v = sheet_worker::run(req, flag);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "path contains invalid UTF-8 characters");
  // This file proves that the script ran, and the empty request below shows that nothing was sent
  // before its input was closed. Both can be read at once because run waits for the worker to end.
  EXPECT_EQ(slurp(s.path() / "started"), "started\n");
  EXPECT_EQ(slurp(s.path() / "request"), "");
}

TEST(SheetCancel, RegistryKeysAndGuards) {
  EXPECT_FALSE(sheet_worker::cancel("w:unknown"));
  // A request without an id, or with an empty one, gets no registration and so cannot be cancelled
  // by key.
  auto [none, no_reg] = sheet_worker::register_request("w", std::nullopt);
  EXPECT_FALSE(no_reg);
  auto [empty, empty_reg] = sheet_worker::register_request("w", "");
  EXPECT_FALSE(empty_reg);
  auto [first, first_reg] = sheet_worker::register_request("w", "id");
  EXPECT_EQ(first_reg->key(), "w:id");
  {
    // A later registration under the same key replaces it; dropping the older guard leaves it.
    auto [second, second_reg] = sheet_worker::register_request("w", "id");
    // The key now belongs to the second registration, so dropping the first guard must not remove
    // it. The cancel that follows sets the second flag and leaves the first untouched.
    first_reg.reset();
    EXPECT_TRUE(sheet_worker::cancel("w:id"));
    EXPECT_TRUE(second->load());
    EXPECT_FALSE(first->load());
  }
  // The second guard went out of scope with the block and took its key along, so there is nothing
  // left to cancel.
  EXPECT_FALSE(sheet_worker::cancel("w:id"));
  EXPECT_FALSE(sheet_worker::cancel("other:id"));
}

}  // namespace
}  // namespace kivo::sheet
