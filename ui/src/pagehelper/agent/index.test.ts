import { describe, expect, it } from "vitest";
import { fitted, makeAgent } from "./index";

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

describe("a page's source fits into one page message", () => {
  const answer = (text: string, limit: number) => ({ url: "https://a.test/", contentType: "application/json", from: "document", chars: text.length, truncated: text.length > limit, text: text.slice(0, limit) });
  const bytes = (v: unknown) => new TextEncoder().encode(JSON.stringify(v)).length;
  it.each([
    ["plain text", "a".repeat(1_500_000), 1_500_000, false],
    ["quotes, written twice as long", '"'.repeat(1_500_000), null, true],
    ["three-byte characters", "€".repeat(1_000_000), null, true],
  ])("%s", (_, text, keeps, cut) => {
    const out = fitted(answer(text, 2_000_000), 2_000_000, 2 * 1024 * 1024 - 4096);
    expect(bytes(out)).toBeLessThanOrEqual(2 * 1024 * 1024 - 4096);
    expect(out.chars).toBe(text.length);
    expect(out.truncated).toBe(cut);
    if (keeps !== null) expect(out.text.length).toBe(keeps);
    else expect(text.startsWith(out.text) && out.text.length > 600_000).toBe(true);
  });
  it("a saved page's larger limit is never cut here", () => {
    const rec = answer('"'.repeat(1_500_000), 20_000_000);
    expect(fitted(rec, 20_000_000)).toBe(rec);
  });
});
