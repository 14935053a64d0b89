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

describe("the preview's modification times", () => {
  const ROOT = "/p";
  const mtime = async (mem: ReturnType<typeof createMemoryBackend>, root: string, path: string) =>
    ((await mem.sniff(root, path)) as { mtimeMs: number }).mtimeMs;

  it("counts up from 1 over every kind of write, 0 for a file never written", async () => {
    const mem = createMemoryBackend({ "seed.md": "# seed\n" });
    const other = "/elsewhere";
    await mem.projectOpen(other);
    await mem.writeText(other, "docs/a.md", "a");
    await mem.writeText(other, "docs/b.md", "b");
    mem.setExternal("/Users/preview/Downloads/note.txt", { content: "n" });
    mem.setExternal("/Users/preview/Downloads/kit", { files: { "x.txt": "x", "y.txt": "y" } });
    expect(await mtime(mem, ROOT, "seed.md")).toBe(0);
    await mem.writeText(ROOT, "w.md", "w");
    await mem.createFile(ROOT, "c.md", "c");
    const written = await mem.writeBytes(ROOT, "", "b.bin", new Uint8Array([1, 2]), false);
    const [copied] = await mem.importPaths(ROOT, "", [`${other}/docs/a.md`]);
    const [folder] = await mem.importPaths(ROOT, "", [`${other}/docs`]);
    const file = await mem.importExternal(ROOT, "", "/Users/preview/Downloads/note.txt");
    const kit = await mem.importExternal(ROOT, "", "/Users/preview/Downloads/kit");
    // The two writes in the other root took 1 and 2.
    const times: [string, number][] = [
      ["w.md", 3],
      ["c.md", 4],
      [written, 5],
      [copied!, 6],
      [`${folder}/a.md`, 7],
      [`${folder}/b.md`, 8],
      [file!, 9],
      [`${kit}/x.txt`, 10],
      [`${kit}/y.txt`, 11],
    ];
    for (const [path, time] of times) expect([path, await mtime(mem, ROOT, path)]).toEqual([path, time]);
  });

  it("keeps a file's time, bytes and encoding through a rename, of the file or of its folder", async () => {
    const mem = createMemoryBackend({});
    await mem.writeText(ROOT, "a.md", "a");
    mem.setBytes(ROOT, "dir/latin.txt", new Uint8Array([0x63, 0x61, 0x66, 0xe9]), "iso-8859-1");
    await mem.writeText(ROOT, "dir/later.md", "later");
    const before = await mem.sniff(ROOT, "dir/latin.txt");
    await mem.rename(ROOT, "a.md", "b.md");
    await mem.rename(ROOT, "dir", "moved");
    expect(await mtime(mem, ROOT, "b.md")).toBe(1);
    expect(await mem.sniff(ROOT, "moved/latin.txt")).toEqual(before);
    expect(await mtime(mem, ROOT, "moved/later.md")).toBe((await mtime(mem, ROOT, "moved/latin.txt")) + 1);
    // What is written at the old path afresh starts its own count.
    await mem.writeText(ROOT, "a.md", "again");
    expect(await mtime(mem, ROOT, "a.md")).toBe((await mtime(mem, ROOT, "moved/later.md")) + 1);
  });

  it("copies a byte file as bytes", async () => {
    const mem = createMemoryBackend({});
    const bytes = new Uint8Array([0, 159, 146, 150]);
    mem.setBytes("/src", "raw.bin", bytes);
    await mem.projectOpen("/src");
    const [copied] = await mem.importPaths(ROOT, "", ["/src/raw.bin"]);
    expect([...(await mem.readBytes(ROOT, copied!))]).toEqual([...bytes]);
    await expect(mem.readText(ROOT, copied!)).rejects.toThrow("is a binary file");
  });
});
