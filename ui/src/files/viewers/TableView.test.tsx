import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import TableView from "./TableView";

// The rows are virtual: give the scroller a size so that they are drawn.
const had = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
beforeEach(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 400 });
});
afterEach(() => {
  cleanup();
  if (had) Object.defineProperty(HTMLElement.prototype, "clientHeight", had);
  else delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

const heads = (el: HTMLElement) => Array.from(el.querySelectorAll("[role=columnheader]"), (c) => c.textContent);
const cells = (el: HTMLElement, row: number) => Array.from(el.querySelectorAll(`[data-row='${row}'] [role=cell]`), (c) => c.textContent);

describe("the table viewer's columns", () => {
  it.each([
    // A header shorter than the widest row: the columns past it have empty header cells, and every row draws them all.
    ["a,b,c\n1,2,3\n4,5,6,7,8", ["#", "a", "b", "c", "", ""], [["1", "2", "3", "", ""], ["4", "5", "6", "7", "8"]]],
    // No header: column letters over the widest row.
    ["1,2\n3,4,5", ["#", "A", "B", "C"], [["1", "2", ""], ["3", "4", "5"]]],
    // A header as wide as the rows.
    ["x,y\n1,2\n3,4", ["#", "x", "y"], [["1", "2"], ["3", "4"]]],
  ])("%j", async (text, header, rows) => {
    const { container } = render(<TableView text={text} delimiter="," initialRect={{ width: 800, height: 400 }} />);
    expect(heads(container)).toEqual(header);
    await waitFor(() => rows.forEach((row, i) => expect(cells(container, i + 1)).toEqual(row)));
  });
});
