// @vitest-environment jsdom
// A long note renders as Markdown only while its card is live; the cheap rendering of the
// others stops short of the tail. (The sanitiser needs a full DOM: jsdom.)
import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { loadMarkdown } from "../../files/render/markdown";
import { loadSanitizer } from "../../files/render/sanitize";
import type { BoardNode } from "../doc";
import { Card } from "./Card";
import type { Lod } from "./geometry";

const mem = createMemoryBackend({}, { label: "card-note-text" });
setPreviewFactory(() => mem);
afterEach(() => cleanup());
beforeAll(async () => {
  await loadMarkdown();
  await loadSanitizer();
});

const note: BoardNode = { id: "n1", type: "text", x: 0, y: 0, width: 280, height: 180, text: "### Title\n\nSome **notes**" };

describe("how much of a long note a card renders", () => {
  // A note well past the cheap rendering's limit, with a marker only in its tail.
  const long: BoardNode = { ...note, id: "n9", text: `${"word ".repeat(700)}\n\nTAIL-MARKER at the end` };
  it.each<[string, Lod, { selected?: boolean; active?: boolean }, boolean]>([
    ["a selected card at mid detail (one of a multi-selection)", "mid", { selected: true }, false],
    ["an unselected card at mid detail", "mid", {}, false],
    ["the active card at mid detail", "mid", { selected: true, active: true }, true],
    ["any card at full detail", "full", {}, true],
  ])("renders the whole text for %s only when it is live", async (_what, detail, flags, whole) => {
    const props = { card: long, paneId: "p", root: "/proj", selected: false, editing: false, detail, connectTarget: false, hovered: false, onCommit: () => {}, onCancel: () => {}, ...flags };
    const { container } = render(<Card {...props} />);
    const text = () => container.querySelector(`[data-node-id="n9"] [data-scroll]`)?.textContent ?? "";
    // The note shows once the Markdown parser has rendered it.
    await waitFor(() => expect(text().includes("word word")).toBe(true), { timeout: 5000 });
    // A card turns live a moment after it is asked to (so a sweep past the view builds no full
    // bodies): the whole text comes after that moment, and a card that is not live never gets it.
    if (whole) await waitFor(() => expect(text().includes("TAIL-MARKER")).toBe(true), { timeout: 5000 });
    else {
      await new Promise((done) => setTimeout(done, 400));
      expect(text().includes("TAIL-MARKER")).toBe(false);
    }
  });
});
