import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { cardZoom } from "./geometry";
import { thumbSize } from "./thumbs";
import { CARD_TEXT_BYTES, cardTextHead, ViewerCard } from "./FileBodies";
import { formatBytes, ModelSnapshotQueue, snapshotKey, type SnapshotRequest, type ThumbRenderers } from "./snapshots";
import {
  addCardError,
  CARD_ERRORS_MAX,
  DEVICE_PRESETS,
  deviceBadge,
  deviceLayout,
  deviceTitle,
  fitCardHeight,
  hasLoaded,
  LOADED_PAGES_MAX,
  linkedPage,
  pageHash,
  presetOf,
  problemsBadge,
  rememberLoaded,
} from "./PrototypeCard";
import { Card, pageTitle } from "./Card";
import type { BoardNode } from "../doc";
import { provide } from "../../shell/slots";
import { clearImageCache, IMAGE_CACHE_BYTES, imageCacheStats, imageDataUrl, imageMime, useFullImageSrc } from "./imageSource";

const mem = createMemoryBackend({}, { label: "viewer-cards" });
setPreviewFactory(() => mem);
const ROOT = "/proj";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const PNG = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13]);

function put(path: string, content: string | Uint8Array) {
  if (typeof content === "string") mem.files(ROOT).set(path, content);
  else mem.setBytes(ROOT, path, content);
}

describe("viewer cards choose their body from the probe and the viewer registry", () => {
  const notebook = (cells: number) =>
    JSON.stringify({
      cells: Array.from({ length: cells }, (_, i) => ({ cell_type: "markdown", source: [`Cell number ${i + 1}`], metadata: {} })),
      metadata: {},
      nbformat: 4,
      nbformat_minor: 5,
    });

  it.each([
    { name: "an .mp3 file shows the placeholder", path: "a/song.mp3", content: new Uint8Array([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 1]), thumb: false, testid: "file-placeholder" },
    { name: "an .mp4 file shows the system thumbnail", path: "a/clip.mp4", content: new Uint8Array([0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70, 0x6d, 0x70]), thumb: true, testid: "quicklook-card" },
    { name: "an .mp4 without a system thumbnail shows the placeholder", path: "a/other.mp4", content: new Uint8Array([0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70]), thumb: false, testid: "file-placeholder" },
    { name: "a Word document shows the system thumbnail", path: "doc/brief.docx", content: new Uint8Array([0x50, 0x4b, 3, 4, 0, 0]), thumb: true, testid: "quicklook-card" },
    { name: "a plain text file shows the text card", path: "notes.txt", content: "hello\nworld\n", thumb: false, testid: "text-card" },
    { name: "a CSV file shows the text card", path: "data/people.csv", content: "name,age\nAda,36\n", thumb: false, testid: "text-card" },
    { name: "a TSV file shows the text card", path: "data/people.tsv", content: "name\tage\nAda\t36\n", thumb: false, testid: "text-card" },
    { name: "a notebook shows its notebook card", path: "nb/an.ipynb", content: notebook(9), thumb: false, testid: "notebook-card" },
    { name: "a missing file shows the placeholder", path: "gone.bin", content: null, thumb: false, testid: "file-placeholder" },
  ])("$name", async ({ path, content, thumb, testid }) => {
    if (content !== null) put(path, content);
    if (thumb) mem.thumbnails.set(`${ROOT}//${path}`, PNG);
    render(<ViewerCard root={ROOT} path={path} />);
    await waitFor(() => expect(screen.getByTestId(testid)).toBeTruthy(), { timeout: 5000 });
    if (content === null) expect(screen.getByText("File not found")).toBeTruthy();
  });

  it("a CSV card shows the file's lines as text, not a grid", async () => {
    put("data/grid.csv", "name,age\nAda,36\nLin,41\n");
    render(<ViewerCard root={ROOT} path="data/grid.csv" />);
    await waitFor(() => expect(screen.getByTestId("text-card").textContent).toContain("name,age"), { timeout: 5000 });
    expect(screen.getByTestId("text-card").textContent).toContain("Lin,41");
    expect(screen.queryByRole("table")).toBeNull();
  });

  it("a notebook card shows its first six cells only", async () => {
    put("nb/six.ipynb", notebook(9));
    render(<ViewerCard root={ROOT} path="nb/six.ipynb" />);
    await waitFor(() => expect(screen.getByText("Cell number 6")).toBeTruthy(), { timeout: 5000 });
    expect(screen.queryByText("Cell number 7")).toBeNull();
  });

  it("a notebook above 5 MiB shows the placeholder without being read", async () => {
    put("nb/huge.ipynb", "{" + " ".repeat(5 * 1024 * 1024 + 10) + "}");
    const read = vi.spyOn(mem, "readText");
    render(<ViewerCard root={ROOT} path="nb/huge.ipynb" />);
    await waitFor(() => expect(screen.getByTestId("file-placeholder")).toBeTruthy(), { timeout: 5000 });
    expect(read.mock.calls.some((c) => c[1] === "nb/huge.ipynb")).toBe(false);
    read.mockRestore();
  });

  it("a spreadsheet card asks for one small page and shows it under column letters", async () => {
    put("data/book.xlsx", new Uint8Array([0x50, 0x4b, 3, 4, 0, 0, 0, 0]));
    const wide = Array.from({ length: 15 }, (_, i) => `c${i}`);
    mem.sheets.set(`${ROOT}//data/book.xlsx`, { sheets: ["Costs"], sheet: "Costs", startRow: 0, rows: [["Item", "Price"], ["Lamp", "12"], wide], totalRows: 3, totalCols: 15, hasMore: false });
    const read = vi.spyOn(mem, "readSheet");
    render(<ViewerCard root={ROOT} path="data/book.xlsx" />);
    await waitFor(() => expect(screen.getByTestId("sheet-card-table")).toBeTruthy(), { timeout: 5000 });
    expect(read.mock.calls.at(-1)?.[2]).toMatchObject({ maxRows: 30, maxCols: 12 });
    const letters = Array.from(screen.getByTestId("sheet-card-table").querySelectorAll("th")).map((th) => th.textContent);
    // As many columns as the longest row, at most twelve.
    expect(letters).toEqual(["A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"]);
    expect(screen.getByText("Lamp")).toBeTruthy();
    read.mockRestore();
  });

  it("a spreadsheet card that cannot be read says so", async () => {
    put("data/broken.xlsx", new Uint8Array([0x50, 0x4b, 3, 4, 0, 0, 0, 0]));
    render(<ViewerCard root={ROOT} path="data/broken.xlsx" />);
    await waitFor(() => expect(screen.getByText("No preview")).toBeTruthy(), { timeout: 5000 });
  });

  it("a model with a system thumbnail shows it inside the model card", async () => {
    put("m/part.stl", "solid x\nendsolid x\n");
    mem.thumbnails.set(`${ROOT}//m/part.stl`, PNG);
    render(<ViewerCard root={ROOT} path="m/part.stl" />);
    await waitFor(() => expect(screen.getByTestId("quicklook-card")).toBeTruthy(), { timeout: 5000 });
    expect(screen.getByTestId("model-card")).toBeTruthy();
  });
});

describe("text cards read the first 256 KiB of a file", () => {
  const bytes = (s: string) => new TextEncoder().encode(s).length;
  it.each([
    ["a short text stays whole", "é".repeat(1000), "é".repeat(1000)],
    ["ASCII is cut at the byte limit", "a".repeat(CARD_TEXT_BYTES + 10), "a".repeat(CARD_TEXT_BYTES)],
    ["two-byte letters count twice", "é".repeat(CARD_TEXT_BYTES), "é".repeat(CARD_TEXT_BYTES / 2)],
    // 3 bytes + 4-byte characters: the last one that would not fit whole is left out.
    ["a character is never split", "abc" + "😀".repeat(CARD_TEXT_BYTES / 4), "abc" + "😀".repeat(CARD_TEXT_BYTES / 4 - 1)],
  ])("%s", (_name, text, head) => {
    const got = cardTextHead(text);
    expect(got === head).toBe(true);
    expect(bytes(got)).toBeLessThanOrEqual(CARD_TEXT_BYTES);
  });
});

describe("font cards", () => {
  const be16 = (n: number) => [(n >> 8) & 255, n & 255];
  const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  /** A TrueType file with only a name table giving the family, padded to `size` bytes. */
  function ttf(family: string, size = 0): Uint8Array {
    const text = [...family].flatMap((c) => be16(c.charCodeAt(0)));
    const name = [...be16(0), ...be16(1), ...be16(18), ...be16(3), ...be16(1), ...be16(0x409), ...be16(1), ...be16(text.length), ...be16(0), ...text];
    const head = [...be32(0x00010000), ...be16(1), 0, 0, 0, 0, 0, 0, ...[..."name"].map((c) => c.charCodeAt(0)), ...be32(0), ...be32(28), ...be32(name.length)];
    const out = new Uint8Array(Math.max(size, head.length + name.length));
    out.set([...head, ...name]);
    return out;
  }

  it("shows Aa and the family, read with the card's own cap", async () => {
    put("fonts/card.ttf", ttf("Card Sans"));
    const read = vi.spyOn(mem, "readBytes");
    render(<ViewerCard root={ROOT} path="fonts/card.ttf" />);
    await waitFor(() => expect(screen.getByTestId("font-card-family").textContent).toBe("Card Sans"), { timeout: 5000 });
    expect(screen.getByTestId("font-card").textContent).toContain("Aa");
    // Only the card: no sample field or glyph grid of the whole font viewer.
    expect(screen.queryByTestId("font-view")).toBeNull();
    expect(read.mock.calls.find((c) => c[1] === "fonts/card.ttf")?.[2]).toBe(5_242_880);
    read.mockRestore();
  });

  it("shows a skeleton while the font loads", async () => {
    put("fonts/slow.ttf", ttf("Slow Serif"));
    const read = vi.spyOn(mem, "readBytes").mockImplementation(() => new Promise(() => {}));
    render(<ViewerCard root={ROOT} path="fonts/slow.ttf" />);
    await waitFor(() => expect(screen.getByTestId("font-card").getAttribute("data-state")).toBe("loading"), { timeout: 5000 });
    expect(screen.queryByText("Slow Serif")).toBeNull();
    read.mockRestore();
  });

  it.each([
    ["a font above the card's cap", "fonts/big.ttf", () => ttf("Big Sans", 5_242_881)],
    ["a font that cannot be read", "fonts/gone.ttf", null],
  ])("%s shows No preview", async (_name, path, bytes) => {
    if (bytes) put(path, bytes());
    else {
      put(path, ttf("Gone Sans"));
      vi.spyOn(mem, "readBytes").mockRejectedValueOnce(new Error("permission denied"));
    }
    render(<ViewerCard root={ROOT} path={path} />);
    await waitFor(() => expect(screen.getByTestId("font-card").textContent).toBe("No preview"), { timeout: 5000 });
    expect(screen.queryByText(/permission denied|too large/)).toBeNull();
  });
});

describe("model snapshot queue", () => {
  const req = (path: string, over: Partial<SnapshotRequest> = {}): SnapshotRequest => ({ kind: "mesh", root: "/r", path, size: 100, version: "1", dark: false, ...over });

  /** A queue whose steps run when the test says, with renderers that record what they draw. */
  function harness(answer: (job: SnapshotRequest) => Blob | null | Error = () => new Blob(["png"])) {
    const steps: (() => void)[] = [];
    const log: string[] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    const renderers: ThumbRenderers = {
      async render(job) {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        log.push(`render ${job.kind} ${job.path}`);
        await Promise.resolve();
        inFlight--;
        const a = answer(job);
        if (a instanceof Error) throw a;
        return a;
      },
      release: () => log.push("release"),
      dispose: () => log.push("dispose"),
    };
    let loads = 0;
    const queue = new ModelSnapshotQueue({
      renderers: async () => {
        loads++;
        return renderers;
      },
      schedule: (step) => {
        steps.push(step);
        return () => {};
      },
      cacheEntries: 3,
      cacheBytes: 1000,
    });
    const run = async () => {
      while (steps.length > 0) {
        steps.shift()!();
        await new Promise((r) => setTimeout(r, 0));
      }
    };
    return { queue, run, log, max: () => maxInFlight, loads: () => loads, steps };
  }

  it.each([
    ["mesh", false, "mesh:/r//m.stl#100#1#-#512"],
    ["mesh", true, "mesh:/r//m.stl#100#1#-#512"],
    ["dxf", true, "dxf:/r//m.stl#100#1#d#512"],
    ["dxf", false, "dxf:/r//m.stl#100#1#l#512"],
  ] as const)("the key of a %s in dark=%s is %s", (kind, dark, key) => {
    expect(snapshotKey(req("m.stl", { kind, dark }))).toBe(key);
  });

  it("renders one job at a time, each once for all its listeners, and releases the renderers when empty", async () => {
    const h = harness();
    const got: string[] = [];
    h.queue.request(req("a.stl"), (p) => got.push(`a1 ${p ? "png" : "none"}`));
    h.queue.request(req("a.stl"), (p) => got.push(`a2 ${p ? "png" : "none"}`));
    h.queue.request(req("b.stl"), (p) => got.push(`b ${p ? "png" : "none"}`));
    expect(h.steps.length).toBe(1);
    await h.run();
    expect(got).toEqual(["a1 png", "a2 png", "b png"]);
    expect(h.max()).toBe(1);
    expect(h.loads()).toBe(1);
    expect(h.log).toEqual(["render mesh a.stl", "render mesh b.stl", "release"]);
    // A second ask is answered from the cache at once.
    const again: unknown[] = [];
    h.queue.request(req("a.stl"), (p) => again.push(p));
    expect(again.length).toBe(1);
  });

  it("takes the next job of the same kind as the last one first", async () => {
    const h = harness();
    for (const [p, kind] of [["m1.stl", "mesh"], ["d1.dxf", "dxf"], ["m2.stl", "mesh"], ["d2.dxf", "dxf"]] as const) h.queue.request(req(p, { kind }), () => {});
    await h.run();
    expect(h.log.filter((l) => l.startsWith("render"))).toEqual(["render mesh m1.stl", "render mesh m2.stl", "render dxf d1.dxf", "render dxf d2.dxf"]);
  });

  it("answers none at once for files above their kind's limit", () => {
    const h = harness();
    const got: unknown[] = [];
    h.queue.request(req("big.stl", { size: 25 * 1024 * 1024 + 1 }), (p) => got.push(p));
    h.queue.request(req("big.dxf", { kind: "dxf", size: 10 * 1024 * 1024 + 1 }), (p) => got.push(p));
    expect(got).toEqual([null, null]);
    expect(h.steps.length).toBe(0);
  });

  it("drops a queued job whose listeners all left", async () => {
    const h = harness();
    h.queue.request(req("a.stl"), () => {});
    const leave = h.queue.request(req("b.stl"), () => {});
    leave();
    await h.run();
    expect(h.log).toEqual(["render mesh a.stl", "release"]);
  });

  it("does not cache failures, and a lost context only fails its own job", async () => {
    let fail = true;
    const h = harness(() => (fail ? new Error("The snapshot context was lost") : new Blob(["x"])));
    const got: unknown[] = [];
    h.queue.request(req("a.stl"), (p) => got.push(p));
    await h.run();
    fail = false;
    h.queue.request(req("a.stl"), (p) => got.push(p instanceof Blob));
    await h.run();
    expect(got).toEqual([null, true]);
  });

  it("evicts the oldest pictures past its entry and byte limits, keeping at least one", async () => {
    const h = harness((job) => new Blob(["x".repeat(job.path === "huge.stl" ? 5000 : 10)]));
    for (const p of ["a.stl", "b.stl", "c.stl", "d.stl"]) h.queue.request(req(p), () => {});
    await h.run();
    expect(h.queue.stats().cached).toBe(3);
    h.queue.request(req("huge.stl"), () => {});
    await h.run();
    expect(h.queue.stats()).toMatchObject({ cached: 1, cachedBytes: 5000 });
  });

  it("disposes the renderers when the page is hidden and loads them again for the next job", async () => {
    const h = harness();
    h.queue.request(req("a.stl"), () => {});
    await h.run();
    h.queue.hidden();
    h.queue.request(req("b.stl"), () => {});
    await h.run();
    expect(h.log).toContain("dispose");
    expect(h.loads()).toBe(2);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [3.25 * 1024 * 1024, "3.3 MB"],
  ])("formatBytes(%d) is %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("prototype cards", () => {
  it("a mobile preset on a 400-wide card lays the page out 390 wide at a scale slightly above 1", () => {
    const mobile = presetOf("mobile")!;
    const l = deviceLayout(mobile, 400, 612);
    expect(l.width).toBe(390);
    expect(l.scale).toBeCloseTo(400 / 390);
    expect(l.height).toBeCloseTo(612 / (400 / 390));
    expect(deviceBadge(mobile, l.scale)).toBe("Mobile · 390 · 103%");
    // The card grows so that the whole 844-pixel screen shows under the 28-pixel header.
    const h = fitCardHeight(mobile, 400, 640, 612);
    expect(h).toBe(Math.round((400 * 844) / 390) + 28);
    expect((h - 28) / l.scale).toBeCloseTo(844, 0);
  });

  it.each([
    ["auto", "Fit: lay out at the card width"],
    ["mobile", "Mobile · 390px wide"],
    ["tablet", "Tablet · 820px wide"],
    ["laptop", "Laptop · 1280px wide"],
    ["desktop", "Desktop · 1440px wide"],
  ] as const)("the device choice %s is titled %s", (choice, title) => {
    expect(deviceTitle(choice)).toBe(title);
  });

  it("has the four presets in order", () => {
    expect(DEVICE_PRESETS.map((p) => [p.id, p.width, p.height])).toEqual([
      ["mobile", 390, 844],
      ["tablet", 820, 1180],
      ["laptop", 1280, 800],
      ["desktop", 1440, 900],
    ]);
    expect(presetOf("watch")).toBeNull();
  });

  it.each([
    ["", "0:" + (0x811c9dc5).toString(36)],
    ["a", "1:" + (0xe40c292c).toString(36)],
    ["foobar", "6:" + (0xbf9cf968).toString(36)],
  ])("the page hash of %j is %s", (text, want) => {
    expect(pageHash(text)).toBe(want);
  });

  it("remembers the last loaded pages only", () => {
    rememberLoaded("first");
    for (let i = 0; i < LOADED_PAGES_MAX; i++) rememberLoaded(`page ${i}`);
    expect(hasLoaded("first")).toBe(false);
    expect(hasLoaded(`page ${LOADED_PAGES_MAX - 1}`)).toBe(true);
  });

  it.each([
    { name: "a new error is added", list: ["a"], add: "b", want: ["a", "b"] },
    { name: "a repeated last error is not added twice", list: ["a", "b"], add: "b", want: ["a", "b"] },
    { name: "an earlier error may come again", list: ["a", "b"], add: "a", want: ["a", "b", "a"] },
    { name: "a bare script error is explained", list: [], add: "Script error.", want: ["Script error (the sandbox hides its details; console.error and rejected promises show theirs)"] },
  ])("$name", ({ list, add, want }) => {
    expect(addCardError(list, add)).toEqual(want);
  });

  it("keeps at most twenty errors", () => {
    let list: readonly string[] = [];
    for (let i = 0; i < 30; i++) list = addCardError(list, `e${i}`);
    expect(list.length).toBe(CARD_ERRORS_MAX);
    expect(list[0]).toBe("e10");
  });

  it.each([
    { missing: [], errors: [], text: null },
    { missing: ["a.css"], errors: [], text: "1 missing file" },
    { missing: ["a.css", "b.js"], errors: [], text: "2 missing files" },
    { missing: [], errors: ["boom"], text: "1 error: boom" },
    { missing: ["a.css"], errors: ["x", "y"], text: "1 missing file · 2 errors: y" },
  ])("the problems badge for $missing and $errors reads $text", ({ missing, errors, text }) => {
    const b = problemsBadge(missing, errors);
    expect(b?.text ?? null).toBe(text);
    if (b) expect(b.title.split("\n")).toEqual([...missing.map((m) => `Missing file: ${m}`), ...errors]);
  });

  it.each([
    ["site/a.html", "b.html", "site/b.html"],
    ["site/a.html", "./sub/c.htm?x=1#top", "site/sub/c.htm"],
    ["site/a.html", "../../../../etc/passwd.html", "etc/passwd.html"],
    ["site/a.html", "/index.html", "index.html"],
    ["site/a.html", "notes.txt", null],
    ["site/a.html", "https://example.com/x.html", null],
    ["site/a.html", "#section", null],
    ["site/a.html", "//evil.example/x.html", null],
    ["site/a.html", "javascript:alert(1)//.html", null],
  ])("a link from %s to %s names %s", (page, href, want) => {
    expect(linkedPage(page, href)).toBe(want);
  });

  it.each([
    ["a title with spaces collapsed", "<html><head><title>  My\n  Screen </title></head></html>", "p.html", "My Screen"],
    ["no title", "<html><body>no title</body></html>", "dir/p.html", "p.html"],
    ["a title after the first 8,192 characters", " ".repeat(9000) + "<title>late</title>", "p.html", "p.html"],
  ])("the static preview's title with %s", (_name, html, file, want) => {
    void _name;
    expect(pageTitle(html, file)).toBe(want);
  });
});

describe("image thumbnails follow the card zoom", () => {
  it("a 360 × 260 card at zoom 0.3 and pixel ratio 2 asks for 512 pixels (the zoom rounded up to 0.5)", () => {
    expect(cardZoom(0.3)).toBe(0.5);
    expect(thumbSize(360, 260, cardZoom(0.3), 2)).toBe(512);
  });
});

describe("link cards open through the window's link rules", () => {
  const linkCard = (url: string) => ({ id: "l1", type: "link", url, x: 0, y: 0, width: 360, height: 120 }) as unknown as BoardNode;
  const props = { paneId: "p", root: ROOT, selected: false, editing: false, detail: "mid" as const, connectTarget: false, hovered: false, onCommit: () => {}, onCancel: () => {} };

  it("a web address goes to the browser with the board as its source", async () => {
    const opened: { url: string; source: string }[] = [];
    const off = provide("browserOpener", async (url, _place, _session, source) => void opened.push({ url, source }));
    try {
      render(<Card card={linkCard("https://example.com/page")} {...props} />);
      fireEvent.click(screen.getByRole("button", { name: "Open link" }));
      await waitFor(() => expect(opened).toEqual([{ url: "https://example.com/page", source: "board" }]));
    } finally {
      off();
    }
  });

  it("a refused scheme opens nothing", async () => {
    const opened: string[] = [];
    const off = provide("browserOpener", async (url) => void opened.push(url));
    try {
      render(<Card card={linkCard("javascript:alert(1)")} {...props} />);
      fireEvent.click(screen.getByRole("button", { name: "Open link" }));
      await new Promise((r) => setTimeout(r, 300));
      expect(opened).toEqual([]);
    } finally {
      off();
    }
  });
});

describe("image cards that cannot be shown", () => {
  const props = { paneId: "p", root: ROOT, selected: true, active: true, editing: false, detail: "full" as const, connectTarget: false, hovered: false, onCommit: () => {}, onCancel: () => {} };
  it.each([
    ["a file that is there but not a picture", "img/broken.png", true, "Can't display this image"],
    ["a file that is gone", "img/gone.png", false, "File not found"],
  ])("%s shows %s", async (_name, file, there, text) => {
    void _name;
    if (there) put(file, "not a png");
    const card = { id: `i-${file}`, type: "file", file, x: 0, y: 0, width: 300, height: 200 } as unknown as BoardNode;
    const view = render(<Card card={card} {...props} />);
    // Outside the desktop shell a file that cannot be read shows its placeholder without a picture.
    const img = await waitFor(() => {
      const i = view.container.querySelector("img") ?? view.container.querySelector("[data-testid=file-placeholder]");
      expect(i).not.toBeNull();
      return i!;
    });
    if (img.tagName === "IMG") fireEvent.error(img);
    await waitFor(() => expect(screen.getByTestId("file-placeholder").textContent).toContain(text));
  });
});

describe("the full picture of an image card", () => {
  function Probe({ file, shell }: { file: string; shell: boolean }) {
    const { src, failed } = useFullImageSrc(ROOT, file, "7.0", true, shell);
    return <div data-testid="src">{failed ? "failed" : (src ?? "")}</div>;
  }
  it.each([
    ["inside the desktop shell, the asset address with the version", "img/a.png", true, /^kivoasset:.*img%2Fa\.png\?v=7\.0$/],
    ["elsewhere, a PNG as a base64 data address", "img/b.png", false, /^data:image\/png;base64,/],
    ["elsewhere, a JPEG with its type", "img/c.jpeg", false, /^data:image\/jpeg;base64,/],
    ["elsewhere, a file of no known picture type", "img/d.xyz", false, /^data:application\/octet-stream;base64,/],
  ])("%s", async (_name, file, shell, want) => {
    put(file, PNG);
    render(<Probe file={file} shell={shell} />);
    await waitFor(() => expect(screen.getByTestId("src").textContent).toMatch(want));
  });

  it("keeps the data addresses within 96 MiB, the newest version of a path only, and none above 24 MiB", async () => {
    clearImageCache();
    const big = new Uint8Array(7 * 1024 * 1024); // about 9.3 Mi base64 characters, 18.7 MiB counted
    for (let i = 0; i < 6; i++) put(`big/${i}.png`, big);
    for (let i = 0; i < 6; i++) await imageDataUrl(ROOT, `big/${i}.png`, "1");
    const stats = imageCacheStats();
    expect(stats.bytes).toBeLessThanOrEqual(IMAGE_CACHE_BYTES);
    expect(stats.entries).toBe(5);
    await imageDataUrl(ROOT, "big/5.png", "2");
    expect(imageCacheStats().entries).toBe(5);
    put("big/huge.png", new Uint8Array(10 * 1024 * 1024));
    await imageDataUrl(ROOT, "big/huge.png", "1");
    expect(imageCacheStats().entries).toBe(5);
    expect(imageMime("a/B.SVG")).toBe("image/svg+xml");
  }, 60_000); // megabytes of Base64 made and read: slow on a loaded machine
});
