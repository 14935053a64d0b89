import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import QuickLookView, { quickLookStatus, sizeClass } from "./QuickLookView";

afterEach(() => cleanup());

describe("the Quick Look viewer", () => {
  it.each([
    [100, 256],
    [256, 256],
    [257, 512],
    [1024, 1024],
    [1500, 2048],
    [9000, 2048],
  ])("asks %d px as the %d class", (px, want) => {
    expect(sizeClass(px)).toBe(want);
  });

  it.each([
    [{ kind: "none" as const }, "No preview for this file type."],
    [{ kind: "error" as const, message: "Not available on this OS yet. Open it in its default app." }, "Preview: Not available on this OS yet. Open it in its default app."],
    [{ kind: "error" as const, message: "cannot read a.key: denied" }, "No preview: cannot read a.key: denied"],
  ])("reads %j as %j", (p, want) => {
    expect(quickLookStatus(p)).toBe(want);
  });

  it("says at once where the system has no previews, with the default app and the file manager", async () => {
    render(<QuickLookView root="/p" path="deck/slides.key" />);
    await waitFor(() => expect(screen.getByTestId("quicklook-status").textContent).toBe("Preview: Not available on this OS yet. Open it in its default app."));
    expect(screen.getByText("slides.key")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open in default app" })).toBeTruthy();
  });
});
