import { describe, expect, it } from "vitest";
import { emptyHistory, recordChange, undo, UNDO_LIMIT, type EditorState, type History } from "./editorHistory";

/** Types a text character by character at the end of the value, `gap` ms apart. */
function type(h: History, s: EditorState, text: string, t0: number, gap: number): { h: History; s: EditorState; t: number } {
  let t = t0;
  for (const ch of text) {
    const value = s.value + ch;
    h = recordChange(h, s, value, t);
    s = { value, selStart: value.length, selEnd: value.length };
    t += gap;
  }
  return { h, s, t };
}

function undoAll(h: History, s: EditorState): string[] {
  const seen: string[] = [];
  for (let r = undo(h, s); r; r = undo(r.history, r.state)) seen.push(r.state.value);
  return seen;
}

const start: EditorState = { value: "", selStart: 0, selEnd: 0 };

describe("the editor's undo history", () => {
  it("a quick run of letters undoes as one step", () => {
    const { h, s } = type(emptyHistory(), start, "abc", 0, 50);
    expect(undoAll(h, s)).toEqual([""]);
  });

  it("a blank closes a step", () => {
    const { h, s } = type(emptyHistory(), start, "ab cd", 0, 50);
    expect(undoAll(h, s)).toEqual(["ab ", ""]);
  });

  it("letters typed more than a second apart undo one at a time", () => {
    const { h, s } = type(emptyHistory(), start, "abc", 0, 1500);
    expect(undoAll(h, s)).toEqual(["ab", "a", ""]);
  });

  it("replacing a selection is a step of its own", () => {
    let h = emptyHistory();
    const sel: EditorState = { value: "hello world", selStart: 6, selEnd: 11 };
    h = recordChange(h, sel, "hello x", 0);
    const after: EditorState = { value: "hello x", selStart: 7, selEnd: 7 };
    const more = type(h, after, "y", 100, 50);
    expect(undoAll(more.h, more.s)).toEqual(["hello x", "hello world"]);
  });

  it("a change of direction starts a new step", () => {
    let { h, s } = type(emptyHistory(), start, "ab", 0, 50);
    h = recordChange(h, s, "a", 120);
    s = { value: "a", selStart: 1, selEnd: 1 };
    expect(undoAll(h, s)).toEqual(["ab", ""]);
  });

  it("keeps at most the limit of states", () => {
    let h = emptyHistory();
    let s = start;
    for (let i = 0; i < UNDO_LIMIT + 20; i++) {
      h = recordChange(h, s, s.value + "x", i, true);
      s = { value: s.value + "x", selStart: s.value.length + 1, selEnd: s.value.length + 1 };
    }
    expect(h.undoStack).toHaveLength(UNDO_LIMIT);
    expect(h.undoStack[0]!.value).toBe("x".repeat(20));
  });
});
