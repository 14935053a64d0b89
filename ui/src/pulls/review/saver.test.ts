import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushWindow } from "../../shell/window/flush";
import type { DraftIn } from "./reviewClient";
import { draftSaver, type DraftSaver } from "./saver";

const draft = (clientId: string, body: string): DraftIn => ({ clientId, anchor: null, body, mode: "single", inReplyTo: null, headSha: "h" });

describe("review drafts in the window flush", () => {
  let saver: DraftSaver;
  let written: DraftIn[];
  let fail: boolean;
  beforeEach(() => {
    vi.useFakeTimers();
    written = [];
    fail = false;
    saver = draftSaver(async (d) => {
      if (fail) throw new Error("host down");
      written.push(d);
    }, () => undefined);
  });
  afterEach(() => {
    saver.dispose();
    vi.useRealTimers();
  });

  it("a draft still in its pause is saved by the flush, once; one that fails is named", async () => {
    void saver.save(draft("a", "typed just now"));
    expect(await flushWindow({ blur: false })).toEqual([]);
    expect(written.map((d) => d.body)).toEqual(["typed just now"]);
    await vi.runAllTimersAsync();
    expect(written).toHaveLength(1);
    fail = true;
    void saver.save(draft("a", "more"));
    expect(await flushWindow({ blur: false })).toEqual(["review drafts"]);
  });

  it("keystrokes within the pause are one save after the last; a text deleted to nothing is not saved", async () => {
    for (const body of ["a", "ab", "abc"]) {
      void saver.save(draft("c", body));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(written).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    expect(written.map((d) => d.body)).toEqual(["abc"]);
    void saver.save(draft("c", "ab"));
    void saver.save(draft("c", ""));
    expect(await saver.save(draft("c", ""), true)).toBe(true);
    await vi.runAllTimersAsync();
    expect(written.map((d) => d.body)).toEqual(["abc"]);
    expect(await flushWindow({ blur: false })).toEqual([]);
  });

  it("a discarded draft is not saved after its pause", async () => {
    void saver.save(draft("b", "gone"));
    saver.drop("b");
    await vi.runAllTimersAsync();
    expect(await flushWindow({ blur: false })).toEqual([]);
    expect(written).toEqual([]);
  });
});
