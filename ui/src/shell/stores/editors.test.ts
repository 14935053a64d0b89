import { describe, expect, it } from "vitest";
import { flushWindow } from "../window/flush";
import { registerEditor } from "./editors";

describe("open editors in the window flush", () => {
  it("an edit waiting for its autosave is written, and one that still cannot be is named", async () => {
    let draft = "edited";
    let disk = "before";
    let fails = false;
    const off = registerEditor({
      root: "/p",
      path: "notes.md",
      flush: async () => {
        if (fails) throw new Error("disk full");
        disk = draft;
      },
      unsaved: () => draft !== disk,
      discard: () => undefined,
    });
    try {
      expect(await flushWindow({ blur: false })).toEqual([]);
      expect(disk).toBe("edited");
      fails = true;
      draft = "edited again";
      expect(await flushWindow({ blur: false })).toEqual(["notes.md"]);
    } finally {
      off();
    }
  });
});
