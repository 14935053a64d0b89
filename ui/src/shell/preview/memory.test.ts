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
    ["confirmed open", OUTSIDE, false, true, true, [`open:${OUTSIDE}`]],
    ["declined open", OUTSIDE, false, false, false, [`open:${OUTSIDE}`]],
    ["reveal, confirmed", OUTSIDE, true, true, true, [`reveal:${OUTSIDE}`]],
    ["reveal, declined", OUTSIDE, true, false, true, [`reveal:${OUTSIDE}`]],
    ["reveal of a reveal-only entry", LOCKED, true, false, true, [`reveal:${LOCKED}`]],
  ])("%s", async (_name, abs, reveal, confirm, answer, record) => {
    const mem = backend();
    mem.setConfirm(confirm);
    // A reveal answers true; an open answers the user's consent; declined is no failure.
    expect(await mem.pathOpen(abs, reveal)).toBe(answer);
    expect(mem.opened).toEqual(record);
  });

  it("fails an unknown path and a reveal-only open, recording nothing", async () => {
    const mem = backend();
    await expect(mem.pathOpen("/Users/preview/gone.txt", false)).rejects.toThrow("gone.txt was not found");
    await expect(mem.pathOpen(LOCKED, false)).rejects.toThrow("Keychain.db can only be revealed in the file manager, not opened from kivo");
    expect(mem.opened).toEqual([]);
  });
});

describe("online-only files in the preview", () => {
  const ROOT = "/p";
  const READS: [string, (mem: ReturnType<typeof createMemoryBackend>) => Promise<unknown>][] = [
    ["readText without downloading", (mem) => mem.readText(ROOT, "docs/cloud.md", { noDownload: true })],
    ["readTextView without downloading", (mem) => mem.readTextView(ROOT, "docs/cloud.md", undefined, { noDownload: true })],
    ["readBytes without downloading", (mem) => mem.readBytes(ROOT, "docs/cloud.md", undefined, { noDownload: true })],
    ["sniff without downloading", (mem) => mem.sniff(ROOT, "docs/cloud.md", { noDownload: true })],
    ["a thumbnail", (mem) => mem.thumbnail(ROOT, "docs/cloud.md", 64)],
  ];
  it.each(READS)("%s of a path in the online-only set fails with the dataless text", async (_what, read) => {
    const mem = createMemoryBackend({ "docs/cloud.md": "# far away\n" });
    // The set holds project-relative paths.
    mem.dataless.add("docs/cloud.md");
    await expect(read(mem)).rejects.toThrow("dataless: docs/cloud.md is stored in the cloud only — download it in the file manager");
  });

  it("reads the file when the read may download it, and when the path is not in the set", async () => {
    const mem = createMemoryBackend({ "docs/cloud.md": "# far away\n" });
    mem.dataless.add("docs/cloud.md");
    expect(await mem.readText(ROOT, "docs/cloud.md")).toBe("# far away\n");
    mem.dataless.clear();
    mem.dataless.add(`${ROOT}//docs/other.md`);
    expect(await mem.readText(ROOT, "docs/cloud.md", { noDownload: true })).toBe("# far away\n");
  });
});
