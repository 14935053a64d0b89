import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { fileTextCache } from "../../shell/stores/fileText";
import type { Sniff } from "../registry";
import { clearSheetCache } from "../sheet";
import SheetCard from "./SheetCard";
import SheetView from "./SheetView";

const mem = createMemoryBackend({ "book.xlsx": "PK" });
setPreviewFactory(() => mem);
let reads = 0;
mem.sheets.set("book.xlsx", () => {
  reads++;
  return { sheets: ["S"], sheet: "S", startRow: 0, rows: [[`read ${reads}`]], totalRows: 1, totalCols: 1, hasMore: false };
});

afterEach(() => {
  cleanup();
  clearSheetCache();
});

const sniff = (mtimeMs: number | null): Sniff => ({ size: 2, kind: "binary", encoding: null, magic: "zip", firstLine: null, modeLine: null, mtimeMs }) as Sniff;

describe("a workbook changed on disk", () => {
  it.each([
    ["the viewer", (s: Sniff) => <SheetView root="/p" path="book.xlsx" sniff={s} onSheet={() => {}} onInfo={() => {}} />],
    ["a board card", (s: Sniff) => <SheetCard root="/p" path="book.xlsx" sniff={s} />],
  ])("%s without a modification time reads it again when its change counter grows", async (_what, mount) => {
    reads = 0;
    render(mount(sniff(null)));
    await waitFor(() => expect(reads).toBe(1));
    act(() => fileTextCache.invalidate("/p", ["book.xlsx"]));
    await waitFor(() => expect(reads).toBe(2));
  });

  it("with a modification time keeps its page while the time and size stay", async () => {
    reads = 0;
    render(<SheetView root="/p" path="book.xlsx" sniff={sniff(5)} onSheet={() => {}} onInfo={() => {}} />);
    await waitFor(() => expect(reads).toBe(1));
    act(() => fileTextCache.invalidate("/p", ["book.xlsx"]));
    await new Promise((r) => setTimeout(r, 50));
    expect(reads).toBe(1);
  });
});
