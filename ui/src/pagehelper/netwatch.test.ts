import { describe, expect, it, vi } from "vitest";
import { redactText, redactUrl } from "./netwatch";

const JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

describe("page-side redaction of network records", () => {
  it.each([
    ["http://h/api?token=abc&x=1", "http://h/api?token=%28redacted%29&x=1"],
    ["http://h/cb?code=1#state=2", "http://h/cb?code=%28redacted%29#state=%28redacted%29"],
    ["https://u:pw@h/p", "https://u:redacted@h/p"],
    ["http://h/#top", "http://h/#top"],
  ])("redactUrl(%s)", (input, want) => {
    expect(redactUrl(input)).toBe(want);
  });

  it.each([
    ['{"user":"a","password":"x"}', '{"user":"a","password":"(redacted)"}'],
    ["user=a&pass=b", "user=a&pass=%28redacted%29"],
    ["code=1", "code=1"],
    [`plain ${JWT} text`, "plain (redacted) text"],
    [`{"list":["${JWT}"]}`, '{"list":["(redacted)"]}'],
  ])("redactText(%s)", (input, want) => {
    expect(redactText(input)).toBe(want);
  });
});

describe("the page's network records", () => {
  it("posts at most 200 starts a second, while every end still goes", async () => {
    const { watchNetwork } = await import("./netwatch");
    const w = window as unknown as { fetch: typeof fetch };
    const before = w.fetch;
    w.fetch = (async () => new Response("ok", { headers: { "content-type": "text/plain" } })) as typeof fetch;
    const records: Record<string, unknown>[] = [];
    try {
      watchNetwork((d) => records.push(d.r as Record<string, unknown>));
      await Promise.all(Array.from({ length: 250 }, (_, i) => w.fetch(`/r${i}`)));
    } finally {
      w.fetch = before;
    }
    const phases = (p: string) => records.filter((r) => r.phase === p).length;
    expect(phases("start")).toBe(200);
    // The ends follow the page's answers, once the logged copies of the bodies are read.
    await vi.waitFor(() => expect(phases("end")).toBe(250));
  });
});
