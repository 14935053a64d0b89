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
    // Under a secret name a text, a number or a boolean is replaced; a null stays, and an
    // object is walked: its members by their own names, its texts as tokens. A list under a
    // secret name holds that secret's values: its own texts are replaced, its objects walked.
    ['{"secret":true,"apiKey":7,"token":"t"}', '{"secret":"(redacted)","apiKey":"(redacted)","token":"(redacted)"}'],
    ['{"token":null,"user":"u"}', '{"token":null,"user":"u"}'],
    ['{"tokens":["a","b"],"user":"u"}', '{"tokens":["(redacted)","(redacted)"],"user":"u"}'],
    ['{"tokens":[["a"],{"id":1,"secret":"s"},null]}', '{"tokens":[["(redacted)"],{"id":1,"secret":"(redacted)"},null]}'],
    [`{"list":["${JWT}","b"]}`, '{"list":["(redacted)","b"]}'],
    ['{"auth":{"user":"u","password":"p"}}', '{"auth":{"user":"u","password":"(redacted)"}}'],
    ['{"session":[{"pw":"p","n":1},null]}', '{"session":[{"pw":"(redacted)","n":1},null]}'],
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
    // Each record is handed over as one JSON object, as its text.
    const texts: string[] = [];
    watchNetwork((text) => texts.push(text));
    const records = () => texts.map((t) => JSON.parse(t) as Record<string, unknown>);
    const phases = (p: string) => records().filter((r) => r.phase === p).length;
    return { fetch: w.fetch, texts, records, phases, restore: () => (w.fetch = before) };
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
    } finally {
      t.restore();
      clock.mockRestore();
    }
    const urls = t.records().filter((r) => r.phase === "start").map((r) => String(r.url));
    expect(urls.length).toBe(201);
    expect(urls.some((u) => u.endsWith("/late"))).toBe(false);
    expect(urls.some((u) => u.endsWith("/next"))).toBe(true);
  });

  it("hands each record over as its event happens, in the fields and order of its kind", async () => {
    let n = 0;
    const t = await watched(() =>
      n++ === 0
        ? new Response('{"ok":1}', { status: 201, statusText: "Made", headers: { "content-type": "application/json" } })
        : new Response("png", { headers: { "content-type": "image/png" } }),
    );
    try {
      const answer = t.fetch("/one?token=abc", { method: "post", body: "a=1" });
      // The start is handed over inside the page's own call.
      expect(t.texts.length).toBe(1);
      await (await answer).text();
      await t.fetch("/two");
    } finally {
      t.restore();
    }
    await vi.waitFor(() => expect(t.phases("end")).toBe(2));
    // The first answer's end follows its copy's read, which may come after the second start.
    const [start, second] = t.records().filter((r) => r.phase === "start");
    const end = t.records().find((r) => r.phase === "end" && r.rid === start.rid)!;
    const plain = t.records().find((r) => r.phase === "end" && r.rid === second.rid)!;
    expect(Object.keys(start)).toEqual(["rid", "phase", "kind", "method", "url", "started", "page", "reqHeaders", "reqBody"]);
    expect(start).toMatchObject({ phase: "start", kind: "fetch", method: "POST", url: `${location.origin}/one?token=%28redacted%29`,
      page: location.href, reqHeaders: {}, reqBody: "a=1" });
    expect(Object.keys(end)).toEqual(["rid", "phase", "status", "statusText", "ms", "mime", "resHeaders", "resBody", "size"]);
    expect(end).toMatchObject({ rid: start.rid, status: 201, statusText: "Made", mime: "application/json", resBody: '{"ok":1}', size: 8 });
    expect((end.resHeaders as Record<string, string>)["content-type"]).toBe("application/json");
    // An answer whose body is not read for the log has no body, and a size of null.
    expect(Object.keys(plain)).toEqual(["rid", "phase", "status", "statusText", "ms", "mime", "resHeaders", "size"]);
    expect(plain.size).toBeNull();
  });

  it("ends a failed request with its error and whether the page was being left", async () => {
    const t = await watched(() => {
      throw new TypeError("Load failed");
    });
    try {
      await expect(t.fetch("/gone")).rejects.toThrow("Load failed");
    } finally {
      t.restore();
    }
    // An error end is held a moment, to learn whether the page was being left.
    await vi.waitFor(() => expect(t.phases("end")).toBe(1), { timeout: 2000 });
    const failed = t.records().find((r) => r.phase === "end")!;
    expect(Object.keys(failed)).toEqual(["rid", "phase", "error", "ms", "left"]);
    expect(failed).toMatchObject({ error: "Load failed", left: false });
  });

  it("ends an XMLHttpRequest with its status, a null error, and a null size when its body is not logged", async () => {
    const { createServer } = await import("node:http");
    const server = createServer((req, res) => {
      const json = req.url === "/x.json";
      res.writeHead(200, { "content-type": json ? "application/json" : "image/png", "access-control-allow-origin": "*" });
      res.end(json ? '{"a":1}' : "png");
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as { port: number };
    const t = await watched(() => new Response("ok"));
    t.restore();
    const get = (path: string) =>
      new Promise<void>((resolve) => {
        const x = new XMLHttpRequest();
        x.open("GET", `http://127.0.0.1:${port}${path}`);
        x.addEventListener("loadend", () => resolve());
        x.send();
      });
    try {
      await get("/x.json");
      await get("/x.png");
    } finally {
      server.close();
    }
    await vi.waitFor(() => expect(t.phases("end")).toBe(2));
    const [json, png] = t.records().filter((r) => r.phase === "end");
    expect(Object.keys(json)).toEqual(["rid", "phase", "status", "statusText", "ms", "mime", "resHeaders", "resBody", "error", "size", "left"]);
    expect(json).toMatchObject({ status: 200, resBody: '{"a":1}', error: null, size: 7, left: false });
    expect(Object.keys(png)).toEqual(["rid", "phase", "status", "statusText", "ms", "mime", "resHeaders", "error", "size", "left"]);
    expect(png).toMatchObject({ status: 200, error: null, size: null });
    const start = t.records().find((r) => r.phase === "start" && r.kind === "xhr")!;
    expect(Object.keys(start)).toEqual(["rid", "phase", "kind", "method", "url", "started", "page", "reqHeaders"]);
  });

  it("starts a socket's record with the page and no headers, and ends a clean close with a null error", async () => {
    class FakeSocket extends EventTarget {
      static CONNECTING = 0;
      static OPEN = 1;
      static CLOSING = 2;
      static CLOSED = 3;
      constructor(readonly url: string) {
        super();
      }
      send(data: string) {
        return data;
      }
    }
    const w = window as unknown as { WebSocket: unknown };
    const was = w.WebSocket;
    w.WebSocket = FakeSocket;
    let t: Awaited<ReturnType<typeof watched>>;
    try {
      t = await watched(() => new Response("ok"));
      t.restore();
      const ws = new (w.WebSocket as new (u: string) => FakeSocket)("ws://h/live?token=abc");
      ws.send("hi");
      const close = new Event("close") as Event & { code: number; reason: string; wasClean: boolean };
      Object.assign(close, { code: 1000, reason: "", wasClean: true });
      ws.dispatchEvent(close);
    } finally {
      w.WebSocket = was;
    }
    const [start, end] = t.records();
    expect(Object.keys(start)).toEqual(["rid", "phase", "kind", "method", "url", "started", "page", "reqHeaders"]);
    expect(start).toMatchObject({ kind: "ws", method: "GET", url: "ws://h/live?token=%28redacted%29", page: location.href, reqHeaders: {} });
    expect(Object.keys(end)).toEqual(["rid", "phase", "status", "statusText", "ms", "resBody", "size", "error"]);
    expect(end).toMatchObject({ status: 101, statusText: "closed 1000", resBody: "→ hi\n", size: 2, error: null });
  });

  it("records the page's other resources, beacons too, with null for a size or status the engine gives none", async () => {
    const entries = [
      { entryType: "resource", initiatorType: "beacon", name: "http://h/ping?token=abc", startTime: 10, duration: 2.5,
        transferSize: 0, encodedBodySize: 0, responseStatus: 0 },
      { entryType: "resource", initiatorType: "img", name: "http://h/a.png", startTime: 20, duration: 4, transferSize: 300,
        encodedBodySize: 280, responseStatus: 200 },
      { entryType: "resource", initiatorType: "fetch", name: "http://h/api", startTime: 30, duration: 1 },
    ];
    class Observer {
      constructor(private readonly callback: (list: { getEntries: () => object[] }) => void) {}
      observe() {
        queueMicrotask(() => this.callback({ getEntries: () => entries }));
      }
      disconnect() {}
    }
    vi.stubGlobal("PerformanceObserver", Observer);
    let t: Awaited<ReturnType<typeof watched>>;
    try {
      t = await watched(() => new Response("ok"));
    } finally {
      vi.unstubAllGlobals();
    }
    t.restore();
    await vi.waitFor(() => expect(t.phases("res")).toBe(2));
    const [beacon, img] = t.records().filter((r) => r.phase === "res");
    expect(Object.keys(beacon)).toEqual(["rid", "phase", "kind", "method", "url", "started", "ms", "size", "status", "page"]);
    expect(beacon).toMatchObject({ kind: "beacon", method: "GET", url: "http://h/ping?token=%28redacted%29", ms: 2.5, size: null,
      status: null, page: location.href });
    expect(img).toMatchObject({ kind: "img", size: 300, status: 200 });
  });

  it("observes resource and navigation entries, both buffered, and makes one record of each entry", async () => {
    // The document's entry as its load begins: no timing yet.
    const nav = { entryType: "navigation", initiatorType: "navigation", name: "http://h/page?token=abc", startTime: 0,
      duration: 0, loadEventEnd: 0, transferSize: 0, encodedBodySize: 0, responseStatus: 200 };
    const img = { entryType: "resource", initiatorType: "img", name: "http://h/a.png", startTime: 20, duration: 4,
      transferSize: 300, encodedBodySize: 280, responseStatus: 200 };
    const asked: unknown[] = [];
    class Observer {
      static supportedEntryTypes = ["navigation", "resource"];
      constructor(private readonly callback: (list: { getEntries: () => object[] }) => void) {}
      observe(init: { type: string; buffered?: boolean }) {
        asked.push(init);
        const got = init.type === "navigation" ? [nav] : [img];
        // The buffered entries; then the same ones again once the load is over, and once more.
        queueMicrotask(() => this.callback({ getEntries: () => got }));
        setTimeout(() => {
          Object.assign(nav, { duration: 812.4, loadEventEnd: 812.4, encodedBodySize: 5120 });
          this.callback({ getEntries: () => got });
          this.callback({ getEntries: () => got });
        }, 5);
      }
      disconnect() {}
    }
    vi.stubGlobal("PerformanceObserver", Observer);
    let t: Awaited<ReturnType<typeof watched>>;
    try {
      t = await watched(() => new Response("ok"));
    } finally {
      vi.unstubAllGlobals();
    }
    t.restore();
    expect(asked).toEqual([{ type: "resource", buffered: true }, { type: "navigation", buffered: true }]);
    await vi.waitFor(() => expect(t.phases("res")).toBe(2));
    await new Promise((done) => setTimeout(done, 20));
    const res = t.records().filter((r) => r.phase === "res");
    expect(res.map((r) => r.kind)).toEqual(["img", "navigation"]);
    expect(res[1]).toMatchObject({ url: "http://h/page?token=%28redacted%29", ms: 812.4, size: 5120, status: 200 });
  });

  // WebKit hands the observer the document's entry early, without its load's end, and only
  // sometimes again once the load is over; the page's own list holds the finished entry.
  it.each([
    // [case, the observer delivers the finished entry again, when the engine sets the load's end (ms after load), types the observer lists]
    ["an observer that never delivers the finished entry", false, -1, ["navigation", "resource"]],
    ["an observer that delivers it again before the load is over", true, -1, ["navigation", "resource"]],
    ["a load whose end is set a moment after the load event", false, 60, ["navigation", "resource"]],
    ["an observer without navigation entries", false, -1, ["resource"]],
  ])("records the document once after its load with %s", async (_case, again, endLate, types) => {
    const nav = { entryType: "navigation", initiatorType: "navigation", name: "http://h/static.html", startTime: 0,
      duration: 0, loadEventEnd: 0, transferSize: 0, encodedBodySize: 0, responseStatus: 200 };
    const finish = () => Object.assign(nav, { duration: 22, loadEventEnd: 22, transferSize: 640 });
    class Observer {
      static supportedEntryTypes = types;
      constructor(private readonly callback: (list: { getEntries: () => object[] }) => void) {}
      observe(init: { type: string }) {
        if (init.type !== "navigation" || !types.includes("navigation")) return;
        queueMicrotask(() => this.callback({ getEntries: () => [nav] }));
        if (again)
          setTimeout(() => {
            finish();
            this.callback({ getEntries: () => [nav] });
          }, 5);
      }
      disconnect() {}
    }
    vi.stubGlobal("PerformanceObserver", Observer);
    const list = vi.spyOn(performance, "getEntriesByType").mockImplementation(((type: string) =>
      type === "navigation" ? [nav] : []) as unknown as typeof performance.getEntriesByType);
    const state = vi.spyOn(document, "readyState", "get").mockReturnValue("loading");
    let t: Awaited<ReturnType<typeof watched>>;
    try {
      t = await watched(() => new Response("ok"));
      t.restore();
      await new Promise((done) => setTimeout(done, 20));
      const navs = () => t.records().filter((r) => r.phase === "res" && r.kind === "navigation");
      // Nothing of the document before its load is over, unless the engine delivered it finished.
      expect(navs().length).toBe(again ? 1 : 0);
      if (endLate < 0) finish();
      else setTimeout(finish, endLate);
      dispatchEvent(new Event("load"));
      await vi.waitFor(() => expect(navs().length).toBe(1));
      await new Promise((done) => setTimeout(done, endLate + 120));
      expect(navs().length).toBe(1);
      expect(navs()[0]).toMatchObject({ url: "http://h/static.html", ms: 22, size: 640, status: 200 });
    } finally {
      vi.unstubAllGlobals();
      list.mockRestore();
      state.mockRestore();
    }
  });

  // A stand-in body handed over in parts; `fail` errors the stream after the last part.
  const streamed = (parts: (string | Uint8Array)[], fail: boolean) => () =>
    new ReadableStream<Uint8Array>({
      start(c) {
        for (const p of parts) c.enqueue(typeof p === "string" ? new TextEncoder().encode(p) : p);
        if (fail) setTimeout(() => c.error(new TypeError("connection lost")), 30);
        else c.close();
      },
    });
  const long = "x".repeat(9000);
  it.each([
    // The page reads a long body that fails after its first 8,192 characters: logged from the copy.
    ["text", streamed([long], true), "x".repeat(8192)],
    ["json", streamed([long], true), "x".repeat(8192)],
    // A body that ends inside a character reads as text() reads it.
    ["none", streamed([new Uint8Array([0x61, 0xe2, 0x82])], false), "a\ufffd"],
    ["text", streamed([new Uint8Array([0x61, 0xe2, 0x82])], false), "a\ufffd"],
    // A short body the server announces, read by the page: the page's own read is logged.
    ["text", () => "short", "short"],
  ])("a body the page reads with %s logs the characters a copy reads", async (how, made, want) => {
    const body = made();
    const headers: Record<string, string> = { "content-type": "text/plain" };
    if (typeof body === "string") headers["content-length"] = String(body.length);
    const t = await watched(() => new Response(body, { headers }));
    try {
      const r = await t.fetch("/body");
      if (how !== "none") await (how === "text" ? r.text() : r.json()).catch(() => undefined);
    } finally {
      t.restore();
    }
    await vi.waitFor(() => expect(t.phases("end")).toBe(1), { timeout: 2000 });
    const end = t.records().find((r) => r.phase === "end")!;
    expect(end.resBody).toBe(want);
    expect(end.size).toBe(want.length);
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
    const end = t.records().find((r) => r.phase === "end")!;
    expect(end.mime).toBe(mime);
    expect(end.resBody).toBe(want);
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

  it("redacts addresses, bodies and password values before a record is handed over", async () => {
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
