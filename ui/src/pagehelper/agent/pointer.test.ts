import { afterEach, describe, expect, it, vi } from "vitest";
import { makeAgent } from "./index";

// The agent cursor's pause lets a watching user follow; where nobody can see the page (the
// back end says so with the call) the action goes on at once.
describe("agent cursor pause", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  for (const [what, unwatched, pausedAfter10] of [
    ["a page a person may watch waits for the cursor", false, true],
    ["a page nobody can see does not wait", true, false],
  ] as const)
    it(what, async () => {
      document.body.innerHTML = `<button id="b">Go</button>`;
      let clicks = 0;
      document.getElementById("b")!.addEventListener("click", () => clicks++);
      vi.useFakeTimers();
      let done = false;
      const call = makeAgent(true).call("click", { selector: "#b" }, unwatched).then(() => { done = true; });
      await vi.advanceTimersByTimeAsync(10);
      expect(!done).toBe(pausedAfter10);
      await vi.advanceTimersByTimeAsync(1000);
      await call;
      expect(clicks).toBe(1);
    });
});
