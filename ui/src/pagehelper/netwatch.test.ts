import { describe, expect, it, vi } from "vitest";
import { keptLines, redactText, redactUrl, socketFrameText } from "./netwatch";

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
    // Nothing to redact: the text as it came.
    ['{ "ok": true, "n": 1.50 }', '{ "ok": true, "n": 1.50 }'],
    ["a=1&b=2", "a=1&b=2"],
    // Names hidden by escapes or percent-encoding are still found.
    ['{"p\\u0061ssword":"x"}', '{"password":"(redacted)"}'],
    ["pa%73s=1", "pa%73s=%28redacted%29"],
    ['{"pw":"x","opw":"y"}', '{"pw":"(redacted)","opw":"y"}'],
    // A credential's value that is a list is the credential too.
    ['{"tokens":["a","b"],"user":"u"}', '{"tokens":"(redacted)","user":"u"}'],
  ])("redactText(%s)", (input, want) => {
    expect(redactText(input)).toBe(want);
  });
});

describe("a socket's transcript", () => {
  const SECRET = "Zq8vR2mK9xW4pL7nB3cT6yH1";
  it.each([
    ['{"op":"hi","token":"t1"}', '{"op":"hi","token":"(redacted)"}'],
    // A protocol's number before the JSON stays; each record apart by U+001E on its own.
    ['42["auth",{"password":"x","room":1}]', '42["auth",{"password":"(redacted)","room":1}]'],
    ['{"a":1}\u001e{"secret":"s"}\u001e', '{"a":1}\u001e{"secret":"(redacted)"}\u001e'],
    ["user=a&session=b", "user=a&session=%28redacted%29"],
    ["LOGIN api key: abc123 then auth=xyz ok", "LOGIN api key: (redacted) then auth=(redacted) ok"],
    [`ping ${SECRET} pong`, "ping (redacted) pong"],
    ["hello world 1234", "hello world 1234"],
  ])("socketFrameText(%s)", (input, want) => {
    expect(socketFrameText(input)).toBe(want);
  });

  it("cuts a line to 1,000 characters, names a frame over 65,536 by its length, and drops whole lines from the front", () => {
    expect(socketFrameText("a".repeat(1500))).toBe("a".repeat(1000));
    expect(socketFrameText("b".repeat(65537))).toBe("(text, 65537 characters)");
    const lines = Array.from({ length: 12 }, (_, i) => `→ ${String(i).padStart(3, "0")}${"x".repeat(995)}`);
    const kept = keptLines(lines);
    expect(kept).toEqual(lines.slice(4));
    expect(kept.reduce((n, l) => n + l.length + 3, 0)).toBeLessThanOrEqual(8192);
    const huge = ["← " + "y".repeat(9000)];
    expect(keptLines(huge)).toEqual(huge);
  });
});

describe("the page's network records", () => {
  // Installs the watch over a stand-in network and collects what it hands to the helper.
  const watched = async (answer: () => Response) => {
    const { watchNetwork } = await import("./netwatch");
    const w = window as unknown as { fetch: typeof fetch };
    const before = w.fetch;
    w.fetch = (async () => answer()) as typeof fetch;
    const batches: Record<string, unknown>[][] = [];
    // Each batch is one array: records, and before them the page address they were made on
    // whenever it changes. The page is put back into each record here.
    const flush = watchNetwork((text) => {
      const list = JSON.parse(text) as (Record<string, unknown> | string)[];
      expect(Array.isArray(list)).toBe(true);
      let page: string | undefined;
      const batch: Record<string, unknown>[] = [];
      for (const r of list) {
        if (typeof r === "string") page = r;
        else batch.push(r.phase === "start" && page !== undefined ? { ...r, page } : r);
      }
      batches.push(batch);
    });
    const records = () => batches.flat();
    const phases = (p: string) => records().filter((r) => r.phase === p).length;
    return { fetch: w.fetch, flush, batches, records, phases, restore: () => (w.fetch = before) };
  };

  it("posts at most 200 records a second, but every end, the ends of dropped starts too", async () => {
    const t = await watched(() => new Response("ok", { headers: { "content-type": "text/plain" } }));
    try {
      await Promise.all(Array.from({ length: 250 }, (_, i) => t.fetch(`/r${i}`)));
    } finally {
      t.restore();
    }
    await vi.waitFor(() => expect(t.phases("start")).toBe(200));
    // The ends follow the page's answers, once the logged copies of the bodies are read: a
    // dropped end would leave its request pending, so all 250 go.
    await vi.waitFor(() => expect(t.phases("end")).toBe(250));
  });

  it("counts the ends in the second's records: 150 ends leave room for 50 starts", async () => {
    let now = 7_000_000;
    const clock = vi.spyOn(Date, "now").mockImplementation(() => now);
    const t = await watched(() => new Response("ok", { headers: { "content-type": "text/plain" } }));
    try {
      now += 5000;
      // 75 requests in a second of their own: 75 starts and 75 ends.
      await Promise.all(Array.from({ length: 75 }, (_, i) => t.fetch(`/a${i}`).then((r) => r.text())));
      await vi.waitFor(() => expect(t.phases("end")).toBe(75));
      // In the same second, 100 more starts: 150 records are in, so 50 more fit.
      await Promise.all(Array.from({ length: 100 }, (_, i) => t.fetch(`/b${i}`)));
      t.flush();
    } finally {
      t.restore();
      clock.mockRestore();
    }
    expect(t.records().filter((r) => r.phase === "start" && String(r.url).includes("/b")).length).toBe(50);
  });

  it("counts a start 1,000 ms after the second began in that second, and one 1,001 ms after in the next", async () => {
    let now = 5_000_000;
    const clock = vi.spyOn(Date, "now").mockImplementation(() => now);
    const t = await watched(() => new Response("ok", { headers: { "content-type": "text/plain" } }));
    try {
      await Promise.all(Array.from({ length: 200 }, (_, i) => t.fetch(`/s${i}`)));
      now += 1000;
      await t.fetch("/late");
      now += 1;
      await t.fetch("/next");
      t.flush();
    } finally {
      t.restore();
      clock.mockRestore();
    }
    const urls = t.records().filter((r) => r.phase === "start").map((r) => String(r.url));
    expect(urls.length).toBe(201);
    expect(urls.some((u) => u.endsWith("/late"))).toBe(false);
    expect(urls.some((u) => u.endsWith("/next"))).toBe(true);
  });

  it("sends a burst of requests in a few batches, and what waits at once when asked", async () => {
    const t = await watched(() => new Response('{"ok":1}', { headers: { "content-type": "application/json" } }));
    try {
      const answers = Array.from({ length: 50 }, (_, i) => t.fetch(`/b${i}?token=abc`));
      // Nothing is handed over inside the page's own call.
      expect(t.batches.length).toBe(0);
      t.flush();
      expect(t.phases("start")).toBe(50);
      expect(t.batches.length).toBe(1);
      await Promise.all(answers.map((p) => p.then((r) => r.text())));
    } finally {
      t.restore();
    }
    await vi.waitFor(() => expect(t.phases("end")).toBe(50));
    expect(t.batches.length).toBeLessThanOrEqual(4);
    const ends = t.records().filter((r) => r.phase === "end");
    expect(ends.every((r) => r.resBody === '{"ok":1}' && r.size === 8)).toBe(true);
    expect((ends[0].resHeaders as Record<string, string>)["content-type"]).toBe("application/json");
  });

  it.each([
    ["application/json", '{"a":1}'],
    ["text/html; charset=utf-8", "<p>hi</p>"],
    ["text/event-stream", undefined],
    ["application/x-ndjson", undefined],
    ["image/png", undefined],
  ])("an answer of type %s is logged with body %s", async (mime, want) => {
    const body = want ?? "data: 1\n\n";
    const t = await watched(() => new Response(body, { headers: { "content-type": mime } }));
    try {
      await (await t.fetch("/typed")).text();
    } finally {
      t.restore();
    }
    await vi.waitFor(() => expect(t.phases("end")).toBe(1));
    t.flush();
    const end = t.records().find((r) => r.phase === "end")!;
    expect(end.mime).toBe(mime);
    expect(end.resBody).toBe(want);
  });

  it("makes its message channel at the page's first request, from the natives it found at the start", async () => {
    // Stand-ins shaped as the engine's: the ports are getters of the channel's prototype and
    // a port's handler is set through the prototype's accessor.
    class Port {
      handler: ((e: unknown) => void) | null = null;
      other: Port | null = null;
      get onmessage() {
        return this.handler;
      }
      set onmessage(f: ((e: unknown) => void) | null) {
        this.handler = f;
      }
      postMessage() {
        const to = this.other;
        setTimeout(() => to?.handler?.({}), 0);
      }
    }
    const made: unknown[] = [];
    class Channel {
      #a = new Port();
      #b = new Port();
      constructor() {
        this.#a.other = this.#b;
        this.#b.other = this.#a;
        made.push(this);
      }
      get port1() {
        return this.#a;
      }
      get port2() {
        return this.#b;
      }
    }
    const w = window as unknown as Record<string, unknown>;
    const was = { channel: w.MessageChannel, port: w.MessagePort };
    w.MessageChannel = Channel;
    w.MessagePort = Port;
    let t: Awaited<ReturnType<typeof watched>>;
    try {
      t = await watched(() => new Response("ok", { headers: { "content-type": "text/plain" } }));
    } finally {
      w.MessagePort = was.port;
    }
    // The page changes the constructor after the watch started; a page without requests
    // never gets a channel.
    w.MessageChannel = function () {
      throw new Error("the page's own");
    };
    try {
      expect(made.length).toBe(0);
      await (await t.fetch("/one")).text();
      await (await t.fetch("/two")).text();
      await vi.waitFor(() => expect(t.phases("end")).toBe(2));
    } finally {
      t.restore();
      w.MessageChannel = was.channel;
    }
    expect(made.length).toBe(1);
    expect(t.phases("start")).toBe(2);
  });

  it("cuts a long answer's body without splitting a character made of two code units", async () => {
    const long = "a".repeat(8191) + "\u{1F600}" + "b";
    const t = await watched(() => new Response(long, { headers: { "content-type": "text/plain" } }));
    try {
      expect(await (await t.fetch("/long")).text()).toBe(long);
    } finally {
      t.restore();
    }
    await vi.waitFor(() => expect(t.phases("end")).toBe(1));
    const end = t.records().find((r) => r.phase === "end")!;
    expect(end.resBody).toBe("a".repeat(8191));
  });

  it("redacts addresses, bodies and password values when the batch leaves", async () => {
    const t = await watched(() => new Response('{"token":"t1","n":1}', { headers: { "content-type": "application/json" } }));
    const field = document.createElement("input");
    field.type = "password";
    field.value = "hunter22";
    document.body.append(field);
    try {
      const r = await t.fetch("/api?token=abc&x=1", {
        method: "POST",
        headers: { Authorization: "Bearer q", "X-Note": "hunter22 inside" },
        body: '{"password":"x","note":"hunter22"}',
      });
      await r.json();
    } finally {
      t.restore();
      field.remove();
    }
    await vi.waitFor(() => expect(t.phases("end")).toBe(1));
    const start = t.records().find((r) => r.phase === "start")!;
    expect(start.url).toBe(`${location.origin}/api?token=%28redacted%29&x=1`);
    expect(start.method).toBe("POST");
    expect(start.reqBody).toBe('{"password":"(redacted)","note":"(redacted)"}');
    expect(start.reqHeaders).toEqual({ authorization: "(redacted)", "x-note": "(redacted) inside" });
    const end = t.records().find((r) => r.phase === "end")!;
    expect(end.resBody).toBe('{"token":"(redacted)","n":1}');
    expect(JSON.stringify(t.records())).not.toContain("hunter22");
  });

  it("cuts a password value also as an address, a form and a JSON string write it", async () => {
    const pw = 'p@ss w"rd';
    const forms = [encodeURIComponent(pw), encodeURIComponent(pw).replace(/%20/g, "+"), JSON.stringify(pw).slice(1, -1)];
    const t = await watched(() => new Response("ok", { headers: { "content-type": "text/plain" } }));
    const field = document.createElement("input");
    field.type = "password";
    field.value = pw;
    document.body.append(field);
    try {
      await t.fetch(`/find?q=${forms[0]}`, { method: "POST", body: `note ${forms[1]} and ${JSON.stringify({ v: pw })}` });
    } finally {
      t.restore();
      field.remove();
    }
    await vi.waitFor(() => expect(t.phases("end")).toBe(1));
    const start = t.records().find((r) => r.phase === "start")!;
    expect(start.url).toBe(`${location.origin}/find?q=(redacted)`);
    expect(start.reqBody).toBe('note (redacted) and {"v":"(redacted)"}');
  });
});
