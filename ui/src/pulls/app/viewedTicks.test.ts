import { beforeEach, describe, expect, test, vi } from "vitest";

const sent: { name: string; args: Record<string, unknown> }[] = [];
let answer: (name: string, args: Record<string, unknown>) => Promise<unknown> = () => Promise.resolve(null);
vi.mock("../../native", () => ({
  inDesktopShell: true,
  backend: {},
  invokeCommand: (name: string, args: Record<string, unknown>) => {
    sent.push({ name, args });
    return answer(name, args);
  },
}));

import { useUi } from "../../shell/stores/ui";
import type { PrFile } from "../client";
import { patchPrData, setViewed, setViewedAll, setViewedMany, usePulls, VIEWED_MANY_MAX } from "../store";

const KEY = "h/o/r#5";
const file = (path: string, viewed: string, blobSha?: string): PrFile =>
  ({ path, status: "modified", additions: 1, deletions: 0, binary: false, viewed, ...(blobSha ? { blobSha } : {}) });
const states = () => Object.fromEntries((usePulls.getState().prs[KEY]?.files ?? []).map((f) => [f.path, f.viewed]));
const lastToast = () => useUi.getState().toasts.at(-1)?.message;

describe("ticking files as viewed", () => {
  beforeEach(() => {
    sent.length = 0;
    answer = () => Promise.resolve(null);
    useUi.setState({ toasts: [] });
    patchPrData(KEY, { files: [
      file("a", "viewed"), file("b", "viewed"), file("c", "viewed", "c1"),
      file("d", "unviewed", "d1"), file("e", "changedSinceViewed"), file("f", "unviewed"), file("g", "unviewed"), file("h", "unviewed"),
    ] });
  });

  test("ticking all sends only the files not yet viewed, and only the refused ones go back with the count", async () => {
    answer = () => Promise.resolve({ refused: ["d", "g"], error: "bad:the host said no" });
    const pending = setViewedAll(KEY, true);
    // Shown at once, before the back end answers.
    expect(Object.values(states()).every((v) => v === "viewed")).toBe(true);
    expect(await pending).toBe(true);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.name).toBe("pr_viewed_set_many");
    expect(sent[0]!.args.files).toEqual([
      { path: "d", blobSha: "d1" }, { path: "e", blobSha: null }, { path: "f", blobSha: null }, { path: "g", blobSha: null }, { path: "h", blobSha: null },
    ]);
    expect(states()).toMatchObject({ d: "unviewed", e: "viewed", f: "viewed", g: "unviewed", h: "viewed" });
    expect(lastToast()).toBe("2 of 5 files not updated: the host said no");
  });

  test("a failed many-file tick undoes every candidate; named paths limit the candidates; nothing to do sends nothing", async () => {
    answer = () => Promise.reject(new Error("network:offline"));
    expect(await setViewedMany(KEY, ["c", "e", "h"], false)).toBe(true);
    expect(sent[0]!.args).toMatchObject({ viewed: false, files: [{ path: "c", blobSha: "c1" }, { path: "e", blobSha: null }] });
    expect(states()).toMatchObject({ c: "viewed", e: "changedSinceViewed", h: "unviewed" });
    expect(lastToast()).toBe("Could not update viewed state: offline");
    expect(await setViewedMany(KEY, ["a", "b"], true)).toBe(false);
    expect(await setViewedMany("h/o/r#404", null, true)).toBe(false);
    expect(sent).toHaveLength(1);
  });

  test("one tick is shown at once and undone with the reason when refused; an unknown path does nothing", async () => {
    answer = () => Promise.reject(new Error("scope:this sign-in is read-only; reconnect with write access"));
    const pending = setViewed(KEY, "d", true);
    expect(states().d).toBe("viewed");
    await pending;
    expect(sent[0]).toEqual({ name: "pr_viewed_set", args: { key: KEY, path: "d", viewed: true, blobSha: "d1" } });
    expect(states().d).toBe("unviewed");
    expect(lastToast()).toBe("Could not update viewed state: this sign-in is read-only; reconnect with write access");
    await setViewed(KEY, "nope", true);
    expect(sent).toHaveLength(1);
  });

  test.each<{ name: string; fail: number | null; refusedIn: number[]; toast: string | undefined; undone: number }>([
    { name: "all taken", fail: null, refusedIn: [], toast: undefined, undone: 0 },
    { name: "a later call refuses some", fail: null, refusedIn: [1], toast: "2 of 12001 files not updated: the host said no", undone: 2 },
    { name: "the second call fails", fail: 1, refusedIn: [], toast: "7001 of 12001 files not updated: offline", undone: 7001 },
    { name: "the first call fails", fail: 0, refusedIn: [], toast: "Could not update viewed state: offline", undone: 12001 },
  ])("more files than one call takes go in calls of at most 5000, one after another: $name", async ({ fail, refusedIn, toast, undone }) => {
    const many = Array.from({ length: 2 * VIEWED_MANY_MAX + 2001 }, (_, i) => file(`src/f${i}`, "unviewed"));
    patchPrData(KEY, { files: many });
    let call = 0;
    answer = (_name, args) => {
      const n = call++;
      if (n === fail) return Promise.reject(new Error("network:offline"));
      const paths = (args.files as { path: string }[]).map((f) => f.path);
      return Promise.resolve(refusedIn.includes(n) ? { refused: paths.slice(0, 2), error: "bad:the host said no" } : { refused: [], error: null });
    };
    expect(await setViewedAll(KEY, true)).toBe(true);
    const sizes = sent.map((s) => (s.args.files as unknown[]).length);
    expect(sizes).toEqual(fail === null ? [5000, 5000, 2001] : [5000, 5000, 2001].slice(0, fail + 1));
    expect(sent.flatMap((s) => (s.args.files as { path: string }[]).map((f) => f.path)).slice(0, 3)).toEqual(["src/f0", "src/f1", "src/f2"]);
    expect(Object.values(states()).filter((v) => v === "unviewed")).toHaveLength(undone);
    expect(lastToast()).toBe(toast);
  });
});
