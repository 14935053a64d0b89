import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { confirmChoice, confirmDialog, resetToasts, useUi } from "../stores/ui";
import { DialogHost } from "./DialogHost";

beforeEach(() => resetToasts());
afterEach(() => {
  cleanup();
  resetToasts();
});

/** Settles within a few turns of the event loop, or reports that it never did. */
async function settled<T>(p: Promise<T>): Promise<T | "unsettled"> {
  return Promise.race([p, new Promise<"unsettled">((r) => setTimeout(() => r("unsettled"), 50))]);
}

const buttons = () => [...document.querySelectorAll("[data-dialog-footer] button")].map((b) => b.textContent);

describe("confirmDialog", () => {
  const cases: [string, (run: () => void) => void, boolean, boolean][] = [
    ["Cancel", () => fireEvent.click(screen.getByText("Cancel")), false, false],
    ["the second button (the alternate)", () => fireEvent.click(screen.getByText("Later")), false, true],
    ["the confirm button", () => fireEvent.click(screen.getByText("Go")), true, false],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" }), false, false],
    ["Enter", () => fireEvent.keyDown(document.querySelector("[data-dialog-body] form")!, { key: "Enter" }), true, false],
    // The dimmed layer around the box is the backdrop.
    ["a press on the backdrop", () => fireEvent.pointerDown(document.querySelector('[role="dialog"]')!.parentElement!.parentElement!), false, false],
  ];
  it.each(cases)("settles when %s is used", async (_name, use, want, altRan) => {
    render(<DialogHost />);
    const run = vi.fn();
    let p!: Promise<boolean>;
    act(() => {
      p = confirmDialog({ title: "Go on?", message: "Sure?", confirmLabel: "Go", alternate: { label: "Later", run } });
    });
    expect(buttons()).toEqual(["Cancel", "Later", "Go"]);
    act(() => use(run));
    expect(await settled(p)).toBe(want);
    expect(run).toHaveBeenCalledTimes(altRan ? 1 : 0);
    expect(useUi.getState().dialog).toBeNull();
  });

  it("stays open on a press inside its box", async () => {
    render(<DialogHost />);
    let p!: Promise<boolean>;
    act(() => {
      p = confirmDialog({ title: "Go on?", message: "Sure?", confirmLabel: "Go" });
    });
    act(() => void fireEvent.pointerDown(screen.getByText("Sure?")));
    act(() => void fireEvent.pointerDown(document.querySelector('[role="dialog"]')!));
    expect(await settled(p)).toBe("unsettled");
    expect(useUi.getState().dialog).not.toBeNull();
  });

  it("settles even when the alternate's own action fails", async () => {
    render(<DialogHost />);
    let p!: Promise<{ answer: string; checked: boolean }>;
    act(() => {
      p = confirmChoice({ title: "Go on?", message: "", alternate: { label: "Later", run: () => { throw new Error("boom"); } } });
    });
    // React reports the handler's failure to the window; the question must still be answered.
    const reported: unknown[] = [];
    const onError = (e: ErrorEvent) => {
      reported.push(e.error);
      e.preventDefault();
    };
    window.addEventListener("error", onError);
    try {
      fireEvent.click(screen.getByText("Later"));
    } finally {
      window.removeEventListener("error", onError);
    }
    expect(reported).toEqual([expect.objectContaining({ message: "boom" })]);
    expect(await settled(p)).toEqual({ answer: "alternate", checked: false });
  });
});

describe("the tick-box of a confirmation", () => {
  const cases: [string, boolean | undefined, boolean, "confirm" | "cancel", boolean][] = [
    ["ticked, then confirmed", undefined, true, "confirm", true],
    ["left alone, then confirmed", undefined, false, "confirm", false],
    ["ticked from the start and confirmed", true, false, "confirm", true],
    ["ticked, then cancelled", undefined, true, "cancel", false],
  ];
  it.each(cases)("%s", async (_name, initial, tick, button, want) => {
    render(<DialogHost />);
    let p!: Promise<{ answer: string; checked: boolean }>;
    act(() => {
      p = confirmChoice({ title: "Commit?", message: "All of it?", confirmLabel: "Yes", check: { label: "Don't ask again", ...(initial ? { checked: initial } : {}) } });
    });
    const box = screen.getByLabelText("Don't ask again") as HTMLInputElement;
    expect(box.type).toBe("checkbox");
    expect(box.checked).toBe(initial === true);
    if (tick) fireEvent.click(box);
    fireEvent.click(screen.getByText(button === "confirm" ? "Yes" : "Cancel"));
    expect(await settled(p)).toEqual({ answer: button, checked: want });
  });

  it("is absent unless asked for", () => {
    render(<DialogHost />);
    act(() => void confirmDialog({ title: "Plain?", message: "" }));
    expect(document.querySelector("[data-dialog-check]")).toBeNull();
  });
});

describe("the mark of a question card", () => {
  const cases: [string, "user" | "async", boolean | undefined, string | null][] = [
    ["a question", "async", undefined, "info"],
    ["a question about something destroyed", "async", true, "warning"],
    ["the user's own confirmation", "user", undefined, null],
    ["the user's own danger confirmation", "user", true, null],
  ];
  it.each(cases)("%s", (_name, origin, danger, mark) => {
    render(<DialogHost />);
    act(() => useUi.getState().showDialog({ kind: "confirm", title: "Agent asks", message: "Go on?", origin, ...(danger ? { danger } : {}) }));
    const card = document.querySelector(origin === "async" ? "[data-question-card]" : '[role="dialog"]')!;
    expect(card).not.toBeNull();
    const icons = card.querySelectorAll("[data-kind-icon]");
    expect([...icons].map((i) => i.getAttribute("data-kind-icon"))).toEqual(mark ? [mark] : []);
    if (mark) {
      // The mark sits before the title, and the title still names the card.
      expect(icons[0]!.compareDocumentPosition(screen.getByText("Agent asks")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      expect(card.getAttribute("aria-labelledby")).toBe(screen.getByText("Agent asks").id);
    }
  });
});
