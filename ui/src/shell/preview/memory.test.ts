import { describe, expect, it } from "vitest";
import { createMemoryBackend } from "./memory";

const OUTSIDE = "/Users/preview/Downloads/spec.pdf";
const LOCKED = "/Users/preview/Library/Keychain.db";

function backend() {
  const mem = createMemoryBackend({}, { label: "open" });
  mem.setExternal(OUTSIDE, { content: "%PDF-1.4" });
  mem.setExternal(LOCKED, { content: "x", revealOnly: true });
  return mem;
}

describe("opening an outside path in the preview", () => {
  it.each([
    ["confirmed open", OUTSIDE, false, true, [`open:${OUTSIDE}`]],
    ["declined open", OUTSIDE, false, false, []],
    ["reveal, confirmed", OUTSIDE, true, true, [`reveal:${OUTSIDE}`]],
    ["reveal, declined", OUTSIDE, true, false, [`reveal:${OUTSIDE}`]],
    ["reveal of a reveal-only entry", LOCKED, true, false, [`reveal:${LOCKED}`]],
  ])("%s", async (_name, abs, reveal, confirm, record) => {
    const mem = backend();
    mem.setConfirm(confirm);
    // Declined or not, the call succeeds with nothing to say.
    expect(await mem.pathOpen(abs, reveal)).toBeUndefined();
    expect(mem.opened).toEqual(record);
  });

  it("fails an unknown path and a reveal-only open, recording nothing", async () => {
    const mem = backend();
    await expect(mem.pathOpen("/Users/preview/gone.txt", false)).rejects.toThrow("gone.txt was not found");
    await expect(mem.pathOpen(LOCKED, false)).rejects.toThrow("Keychain.db can only be revealed in the file manager, not opened from kivo");
    expect(mem.opened).toEqual([]);
  });
});
