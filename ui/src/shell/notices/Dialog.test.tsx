import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { provide } from "../slots/table";
import { Dialog } from "./Dialog";

afterEach(() => cleanup());

function Asked({ note }: { note: string }) {
  return (
    <Dialog open onClose={() => {}} title="New workspace">
      <input aria-label="Name" defaultValue="" />
      <span>{note}</span>
    </Dialog>
  );
}

describe("a dialog keeps the form it opened in", () => {
  // The keyboard may move between the opening and a later render (a slow answer arriving,
  // the menu that asked for it handing the keyboard back): the frame stays as it was.
  const cases: [string, boolean, boolean, string][] = [
    ["opened taking the keyboard", true, false, "dialog"],
    ["opened as a passive card", false, true, "alertdialog"],
  ];
  it.each(cases)("%s", (_name, first, later, role) => {
    let answer = first;
    const off = provide("dialogFocusProbe", () => answer);
    try {
      const { rerender } = render(<Asked note="loading" />);
      const field = document.querySelector("input")!;
      field.value = "Elsewhere";
      answer = later;
      rerender(<Asked note="loaded" />);
      expect(document.querySelector(`[role=${role}]`)).not.toBeNull();
      expect(document.querySelector("input")).toBe(field);
      expect(field.isConnected).toBe(true);
      expect(field.value).toBe("Elsewhere");
    } finally {
      off();
    }
  });
});
