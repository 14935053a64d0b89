import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { provide } from "../../shell/slots";
import HighlightedEditor from "./HighlightedEditor";

afterEach(cleanup);

describe("an editor asked to take the keyboard when it opens", () => {
  it.each([
    [true, true],
    [false, false],
  ])("takes it when the focus policy answers %s", (may, focused) => {
    const off = provide("dialogFocusProbe", () => may);
    try {
      render(<HighlightedEditor label="x source" language="text" value="abc" onChange={() => {}} autoFocus />);
      expect(document.activeElement === screen.getByLabelText("x source")).toBe(focused);
    } finally {
      off();
    }
  });
});
