import { describe, expect, it } from "vitest";
import { sheetTable } from "./sheet";
import { columnName, columnTracks, looksNumeric, parseTable, SHEET_COLS, TABLE_MAX_COLS, TABLE_MAX_ROWS, visibleColumns } from "./table";

describe("the table model", () => {
  it.each([
    ["id,name,price\n1,a,2\n", ["id", "name", "price"]],
    ["2024,2025\n1,2\n", null],
    ["Name,name\n1,2\n", null],
    ["id,name\n", null],
    ["a,,c\n1,2,3\n", null],
  ])("header of %j", (text, header) => {
    expect(parseTable(text, ",").header).toEqual(header);
  });

  it("skips blank rows and counts the data rows", () => {
    const t = parseTable("a\tb\n1\t2\n\n\t\n3\t4\n", "\t");
    expect(t.header).toEqual(["a", "b"]);
    expect(t.rows).toEqual([["1", "2"], ["3", "4"]]);
    expect(t.totalRows).toBe(2);
  });

  it("cuts wide tables to their first columns", () => {
    const row = Array.from({ length: 600 }, (_, i) => String(i)).join(",");
    const t = parseTable(`${row}\n${row}\n`, ",");
    expect(t.columns).toBe(TABLE_MAX_COLS);
    expect(t.cutColumns).toBe(true);
    expect(t.rows[0]).toHaveLength(TABLE_MAX_COLS);
  });

  it.each([
    [3, 3, false],
    [600, TABLE_MAX_COLS, true],
  ])("a row of %i cells past the held rows widens the table to %i columns", (width, columns, cut) => {
    const late = Array.from({ length: width }, (_, i) => `c${i}`).join(",");
    const t = parseTable(`${"1\n".repeat(TABLE_MAX_ROWS)}${late}\n`, ",");
    expect(t.rows).toHaveLength(TABLE_MAX_ROWS);
    expect(t.totalRows).toBe(TABLE_MAX_ROWS + 1);
    expect(t.columns).toBe(columns);
    expect(t.cutColumns).toBe(cut);
  });

  it.each([["1", true], ["-1.5", true], ["1,5", true], [".5", true], ["1e3", true], ["12%", true], [" 3 ", true], ["a1", false], ["1.2.3", false], ["", false]])(
    "looksNumeric(%j) is %s",
    (cell, yes) => expect(looksNumeric(cell)).toBe(yes),
  );

  it.each([[0, "A"], [25, "Z"], [26, "AA"], [27, "AB"], [701, "ZZ"], [702, "AAA"]])("column %i is %s", (i, name) => expect(columnName(i)).toBe(name));

  it("sizes columns by their longest sampled text, capped", () => {
    const t = parseTable(`name,notes\nab,${"x".repeat(100)}\n`, ",");
    expect(columnTracks(t)).toEqual(["3.5rem", "clamp(6rem, calc(4ch + 1rem), 28rem)", "clamp(6rem, calc(60ch + 1rem), 28rem)"]);
  });
});

describe("the spreadsheet table", () => {
  const page = (startRow: number, rows: string[][], totalRows: number, totalCols: number, hasMore: boolean) => ({ sheets: ["S"], sheet: "S", startRow, rows, totalRows, totalCols, hasMore });
  it("joins the pages, counts rows from the first page's start and caps the columns", () => {
    const t = sheetTable([page(0, [["a", "b"]], 3, 250, true), page(1, [["c"], ["d", "e", "f"]], 3, 250, false)]);
    expect(t.rows).toEqual([["a", "b"], ["c"], ["d", "e", "f"]]);
    expect(t.totalRows).toBe(3);
    expect(t.columns).toBe(SHEET_COLS);
    expect(t.cutColumns).toBe(true);
    expect(t.header).toBeNull();
  });
  it("uses the longest row when the sheet reports fewer columns", () => {
    expect(sheetTable([page(2, [["a", "b", "c"]], 5, 1, false)])).toMatchObject({ columns: 3, totalRows: 3, cutColumns: false });
  });
});

describe("the grid's columns in view", () => {
  // Four columns of 100 px after a 50 px number column.
  const edges = [0, 1, 2, 3].map((i) => ({ left: 50 + i * 100, width: 100 }));
  it.each<[number, number, number, [number, number]]>([
    [0, 300, 0, [0, 3]],
    [0, 1000, 0, [0, 4]],
    [160, 260, 0, [1, 3]],
    [250, 251, 0, [2, 3]],
    [2000, 2300, 0, [3, 4]],
    [250, 251, 1, [1, 4]],
    [0, 60, 3, [0, 4]],
  ])("from %i to %i px with %i more on each side", (left, right, overscan, want) => expect(visibleColumns(edges, left, right, overscan)).toEqual(want));
  it("draws every column when nothing is laid out, and none of no columns", () => {
    expect(visibleColumns([{ left: 0, width: 0 }, { left: 0, width: 0 }], 0, 800)).toEqual([0, 2]);
    expect(visibleColumns([], 0, 800)).toEqual([0, 0]);
  });
});
