import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

describe("agent page script API", () => {
  it("names each document with up to eight base-36 characters", () => {
    const a = makeAgent(true);
    const b = makeAgent(true);
    expect(a.doc).toMatch(/^[0-9a-z]{1,8}$/);
    expect(b.doc).not.toBe(a.doc);
    expect(a.top).toBe(true);
    expect(Object.isFrozen(a)).toBe(true);
  });

  it.each(["eval", "toString", "__proto__", ""])("refuses the op %j it does not have", async (op) => {
    await expect(makeAgent(true).call(op)).rejects.toThrow("unknown page action " + op);
  });

  it("answers selectOption with the same function as select", async () => {
    document.body.innerHTML = `<select aria-label="Size"><option>S</option><option>M</option></select>`;
    const agent = makeAgent(true);
    await agent.call("snapshot", {});
    const one = (await agent.call("select", { selector: "select", values: ["M"] })) as Record<string, unknown>;
    (document.querySelector("select") as HTMLSelectElement).value = "S";
    const two = (await agent.call("selectOption", { selector: "select", values: ["M"] })) as Record<string, unknown>;
    expect(two).toEqual(one);
    expect((document.querySelector("select") as HTMLSelectElement).value).toBe("M");
  });
});
