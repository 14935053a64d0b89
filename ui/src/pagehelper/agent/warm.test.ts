import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

type Snap = { snapshot: string; refs: number; version: number; diff?: boolean; doc: string };

// The read ahead of a loaded page warms the code only: the agent's first snapshot after it
// answers exactly what it would have answered without it.
describe("agent read ahead", () => {
  const html = `<h1>Contact us</h1><form><label>Name <input name="name"></label><button>Send</button></form>`;

  it("leaves the agent's references, versions and diffs as they were", async () => {
    document.body.innerHTML = html;
    const plain = (await makeAgent(true).call("snapshot", { diff: true })) as Snap;
    const warmed = makeAgent(true);
    expect(await warmed.call("warm")).toBeNull();
    const after = (await warmed.call("snapshot", { diff: true })) as Snap;
    // Each agent names its document afresh; all else is the same.
    expect({ ...after, doc: "" }).toEqual({ ...plain, doc: "" });
    expect(after.version).toBe(1);
    expect(after.diff).toBe(false);
    expect(after.snapshot).toContain('textbox "Name" [ref=e3]');
  });

  it("waits for the load before it reads", async () => {
    const state = Object.getOwnPropertyDescriptor(Document.prototype, "readyState")!;
    let ready = "loading";
    Object.defineProperty(document, "readyState", { configurable: true, get: () => ready });
    try {
      document.body.innerHTML = html;
      let done = false;
      const warming = makeAgent(true).call("warm").then(() => (done = true));
      await new Promise((r) => setTimeout(r, 20));
      expect(done).toBe(false);
      ready = "complete";
      window.dispatchEvent(new Event("load"));
      await warming;
      expect(done).toBe(true);
    } finally {
      delete (document as unknown as Record<string, unknown>).readyState;
      expect(Object.getOwnPropertyDescriptor(Document.prototype, "readyState")).toEqual(state);
    }
  });
});
