import { beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { clearSheetCache, readSheetCached, type SheetPage } from "./sheet";

const mem = createMemoryBackend({ "book.xlsx": "PK" }, { label: "w1" });
setPreviewFactory(() => mem);

const page = (sheet: string): SheetPage => ({ sheets: [sheet], sheet, startRow: 0, rows: [["1"]], totalRows: 1, totalCols: 1, hasMore: false });

describe("the spreadsheet request cache", () => {
  let answer: (p: SheetPage) => void;
  let asked: { requestId?: string }[];
  beforeEach(() => {
    clearSheetCache();
    mem.sheetCancels.length = 0;
    asked = [];
    mem.sheets.set("book.xlsx", (opts: { requestId?: string }) => {
      asked.push(opts);
      return new Promise<SheetPage>((resolve) => (answer = resolve));
    });
  });

  it("joins equal reads and cancels one nobody waits for, once", async () => {
    const a = readSheetCached("/p", "book.xlsx", "m1:2", { sheet: "S" });
    const b = readSheetCached("/p", "book.xlsx", "m1:2", { sheet: "S" });
    await Promise.resolve();
    expect(asked).toHaveLength(1);
    expect(asked[0]!.requestId).toMatch(/^sheet-[0-9a-z]{8}-\d+$/);
    a.release();
    a.release();
    expect(mem.sheetCancels).toEqual([]);
    b.release();
    await Promise.resolve();
    expect(mem.sheetCancels).toEqual([asked[0]!.requestId]);
    // The next read asks the back end again.
    readSheetCached("/p", "book.xlsx", "m1:2", { sheet: "S" });
    await Promise.resolve();
    expect(asked).toHaveLength(2);
  });

  it("keeps a settled answer and never cancels it", async () => {
    const a = readSheetCached("/p", "book.xlsx", "m1:2");
    await Promise.resolve();
    answer(page("S"));
    await expect(a.promise).resolves.toMatchObject({ sheet: "S" });
    a.release();
    const again = readSheetCached("/p", "book.xlsx", "m1:2");
    await expect(again.promise).resolves.toMatchObject({ sheet: "S" });
    expect(asked).toHaveLength(1);
    expect(mem.sheetCancels).toEqual([]);
  });
});
