import { cleanup, render, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

const asked: string[] = [];
vi.mock("../../lib/highlight/highlight", async (original) => ({
  ...(await original<typeof import("../../lib/highlight/highlight")>()),
  // Every line comes back as one coloured token, the chunk's first line named in the log.
  highlightTokens: async (code: string) => {
    const lines = code.split("\n");
    asked.push(lines[0]!);
    return { lines: lines.map((l) => [[l, "color:#123"]]), state: "s" };
  },
}));

const { default: CodeView } = await import("./CodeView");

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  asked.length = 0;
});

describe("a long text", () => {
  it("draws every row of the screen and its overscan at once, each coloured as soon as its chunk is tokenised", async () => {
    // Frames never come: nothing the rows show may wait for one.
    vi.stubGlobal("requestAnimationFrame", () => 0);
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const text = Array.from({ length: 30_000 }, (_, i) => `line ${i + 1}`).join("\n");
    const { container } = render(createElement(CodeView, { text, language: "ts", tier: "big", initialRect: { width: 800, height: 600 } }));
    const rows = () => [...container.querySelectorAll("[data-line]")];
    await waitFor(() => expect(rows().length).toBeGreaterThan(0));
    // 600 px of 20 px rows from the top, and 20 rows of overscan below them.
    expect(rows().map((r) => Number(r.getAttribute("data-line")))).toEqual(Array.from({ length: 51 }, (_, i) => i + 1));
    await waitFor(() => expect(container.querySelector("[data-tokens]")).not.toBeNull());
    expect(rows().filter((r) => !r.querySelector("[data-tokens]"))).toEqual([]);
    expect(rows()[50]!.textContent).toBe("51line 51");
    // Only the chunk under the drawn rows was asked for.
    expect(asked).toEqual(["line 1"]);
  });
});
