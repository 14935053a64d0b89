import { describe, expect, it } from "vitest";
import { createMemoryBackend } from "../shell/preview/memory";
import type { ReadOptions } from "../native/types";
import { fileStamp, Probe, probeOf, PROBE_CAP, sniffKey, textViewKey } from "./probe";
import type { Sniff } from "./registry";

const MiB = 1024 * 1024;

/** A memory back end whose sniff and text-view calls are counted. */
function counted(files: Record<string, string> = { "a.txt": "alpha\n", "b.md": "# b\n" }) {
  const be = createMemoryBackend(files);
  const calls = { sniff: [] as string[], view: [] as string[] };
  let failNext = false;
  return {
    be,
    calls,
    failOnce: () => (failNext = true),
    probeBackend: {
      sniff: (root: string, path: string, opts?: ReadOptions) => {
        calls.sniff.push(`${root}//${path}${opts?.noDownload ? "#nd" : ""}`);
        if (failNext) {
          failNext = false;
          return Promise.reject(new Error("cannot read"));
        }
        return be.sniff(root, path, opts);
      },
      readTextView: (root: string, path: string, maxBytes?: number, opts?: ReadOptions) => {
        calls.view.push(`${root}//${path}@${maxBytes}`);
        return be.readTextView(root, path, maxBytes, opts);
      },
    },
  };
}

const sniffOf = (size: number, mtimeMs: number | null): Sniff => ({ size, kind: "text", encoding: "utf-8", magic: null, firstLine: null, modeLine: null, mtimeMs });

describe("probe keys", () => {
  it.each<[string, string]>([
    [sniffKey("/p", "src/a.ts", 0), "/p//src/a.ts#0"],
    [sniffKey("/p", "src/a.ts", 3, { noDownload: true }), "/p//src/a.ts#3#nd"],
    [sniffKey("/p", "a", 1, { noDownload: false }), "/p//a#1"],
    [fileStamp(sniffOf(12, 1700), 4), "m1700:12"],
    [fileStamp(sniffOf(12, null), 4), "v4"],
    [fileStamp(undefined, 2), "v2"],
    [textViewKey("/p", "a.txt", "m5:9", 20 * MiB), `/p//a.txt#m5:9#${20 * MiB}`],
    [textViewKey("/p", "a.txt", "v1", MiB, { noDownload: true }), `/p//a.txt#v1#${MiB}#nd`],
  ])("%s", (got, want) => {
    expect(got).toBe(want);
  });
});

describe("probe cache", () => {
  it("asks once per file and version, again for a new version or a no-download read", async () => {
    const { probeBackend, calls } = counted();
    const probe = new Probe(probeBackend);
    const [s1, s2] = await Promise.all([probe.sniff("/p", "a.txt", 0), probe.sniff("/p", "a.txt", 0)]);
    expect(s1).toBe(s2);
    expect(s1.size).toBe(6);
    await probe.sniff("/p", "a.txt", 1);
    await probe.sniff("/p", "a.txt", 1, { noDownload: true });
    await probe.sniff("/p", "a.txt", 1, { noDownload: true });
    expect(calls.sniff).toEqual(["/p//a.txt", "/p//a.txt", "/p//a.txt#nd"]);
  });

  it("reads the text view once per stamp, with the limit the size calls for", async () => {
    const { be, probeBackend, calls } = counted();
    const probe = new Probe(probeBackend);
    const s = await probe.sniff("/p", "a.txt", 0);
    const v1 = await probe.textView("/p", "a.txt", s, 0);
    // Another version of the file text cache with the same time and size is the same text.
    const v2 = await probe.textView("/p", "a.txt", s, 7);
    expect(v1).toBe(v2);
    expect(v1.text).toBe("alpha\n");
    await be.writeText("/p", "a.txt", "alpha beta\n");
    const s2 = await probe.sniff("/p", "a.txt", 1);
    expect((await probe.textView("/p", "a.txt", s2, 1)).text).toBe("alpha beta\n");
    // Without a modification time the version is the stamp.
    await probe.textView("/p", "a.txt", { ...s2, mtimeMs: null }, 1);
    await probe.textView("/p", "a.txt", { ...s2, mtimeMs: null }, 2);
    expect(calls.view).toEqual([`/p//a.txt@${20 * MiB}`, `/p//a.txt@${20 * MiB}`, `/p//a.txt@${20 * MiB}`, `/p//a.txt@${20 * MiB}`]);
    expect(probe.keys().textView).toEqual([
      `/p//a.txt#m${s.mtimeMs}:6#${20 * MiB}`,
      `/p//a.txt#m${s2.mtimeMs}:11#${20 * MiB}`,
      `/p//a.txt#v1#${20 * MiB}`,
      `/p//a.txt#v2#${20 * MiB}`,
    ]);
  });

  it("reads only the first MiB of a text over 20 MiB", async () => {
    const { probeBackend, calls } = counted({ "big.log": "x".repeat(100) });
    const probe = new Probe(probeBackend);
    await probe.textView("/p", "big.log", sniffOf(21 * MiB, 3), 0);
    await probe.textView("/p", "big.log", sniffOf(20 * MiB, 4), 0);
    expect(calls.view).toEqual([`/p//big.log@${MiB}`, `/p//big.log@${20 * MiB}`]);
  });

  it("forgets a failed answer so that the next call asks again", async () => {
    const { probeBackend, calls, failOnce } = counted();
    const probe = new Probe(probeBackend);
    failOnce();
    await expect(probe.sniff("/p", "a.txt", 0)).rejects.toThrow("cannot read");
    expect(probe.keys().sniff).toEqual([]);
    expect((await probe.sniff("/p", "a.txt", 0)).size).toBe(6);
    await probe.sniff("/p", "a.txt", 0);
    expect(calls.sniff).toHaveLength(2);
  });

  it("forgets a missing file's failure too", async () => {
    const { be, probeBackend } = counted();
    const probe = new Probe(probeBackend);
    await expect(probe.sniff("/p", "later.txt", 0)).rejects.toThrow();
    await be.writeText("/p", "later.txt", "now here");
    expect((await probe.sniff("/p", "later.txt", 0)).size).toBe(8);
  });

  it("holds at most the cap in each map, dropping the oldest", async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < PROBE_CAP + 5; i++) files[`f${i}.txt`] = `file ${i}`;
    const { probeBackend, calls } = counted(files);
    const probe = new Probe(probeBackend);
    for (let i = 0; i < PROBE_CAP + 5; i++) {
      const s = await probe.sniff("/p", `f${i}.txt`, 0);
      await probe.textView("/p", `f${i}.txt`, s, 0);
    }
    const { sniff, textView } = probe.keys();
    expect(sniff).toHaveLength(PROBE_CAP);
    expect(textView).toHaveLength(PROBE_CAP);
    expect(sniff[0]).toBe("/p//f5.txt#0");
    expect(textView[0].startsWith("/p//f5.txt#")).toBe(true);
    // The newest are kept; the oldest is asked again.
    await probe.sniff("/p", `f${PROBE_CAP + 4}.txt`, 0);
    expect(calls.sniff).toHaveLength(PROBE_CAP + 5);
    await probe.sniff("/p", "f0.txt", 0);
    expect(calls.sniff).toHaveLength(PROBE_CAP + 6);
  });

  it("drops every key of a closed project and only those", async () => {
    const { probeBackend, calls } = counted();
    const probe = new Probe(probeBackend);
    for (const root of ["/p", "/p/sub", "/q"]) {
      const s = await probe.sniff(root, "a.txt", 0);
      await probe.textView(root, "a.txt", s, 0, { noDownload: true });
    }
    probe.dropRoot("/p");
    expect(probe.keys().sniff).toEqual(["/p/sub//a.txt#0", "/q//a.txt#0"]);
    expect(probe.keys().textView.map((k) => k.slice(0, k.indexOf("#")))).toEqual(["/p/sub//a.txt", "/q//a.txt"]);
    await probe.sniff("/p", "a.txt", 0);
    expect(calls.sniff.filter((c) => c === "/p//a.txt")).toHaveLength(2);
  });

  it("keeps one probe per back end", () => {
    const a = counted().probeBackend;
    const b = counted().probeBackend;
    expect(probeOf(a)).toBe(probeOf(a));
    expect(probeOf(a)).not.toBe(probeOf(b));
  });
});
