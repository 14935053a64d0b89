import { describe, expect, it } from "vitest";
import {
  chooseViewer,
  encodingLabel,
  fileInfo,
  fileTypeLabel,
  formatSize,
  hexRow,
  hexWindow,
  lineCount,
  mayEdit,
  openAsAlternatives,
  rankViewers,
  textViewLimit,
  tierOf,
  wantsEditor,
  type Sniff,
} from "./registry";

const MiB = 1024 * 1024;
function sniff(kind: string, size = 100, magic: string | null = null): Sniff {
  return { size, kind, encoding: kind === "binary" ? null : "utf-8", magic, firstLine: null, modeLine: null, mtimeMs: 1 };
}

describe("viewer ranking", () => {
  it.each<[string, Sniff | undefined, string[]]>([
    ["page.html", sniff("text", 6 * MiB), ["code", "hex", "binary"]],
    ["page.html", sniff("text", 1000), ["html", "code", "hex", "binary"]],
    ["notes.csv", sniff("binary", 10), ["binary", "quicklook", "hex"]],
    ["photo.txt", sniff("binary", 10, "png"), ["image", "binary", "quicklook", "hex"]],
    ["model.stl", sniff("text", 10), ["mesh", "quicklook", "code", "hex", "binary"]],
    ["main.ts", undefined, ["code", "binary"]],
    ["doc.docx", sniff("binary", 10, "zip"), ["docx", "binary", "sheet", "quicklook", "hex"]],
    ["clip.mp4", sniff("binary", 10, "isobmff"), ["media", "binary", "quicklook", "hex"]],
    ["song.bin", sniff("binary", 10, "flac"), ["media", "binary", "quicklook", "hex"]],
    ["font.woff2", sniff("binary", 10, "font"), ["font", "binary", "quicklook", "hex"]],
    ["paper.pdf", sniff("binary", 10, "pdf"), ["pdf", "binary", "quicklook", "hex"]],
    ["board.canvas", sniff("text", 10), ["canvas", "code", "hex", "binary"]],
    ["readme.md", sniff("text", 10), ["markdown", "code", "hex", "binary"]],
    ["empty.txt", sniff("empty", 0), ["code", "hex", "binary"]],
  ])("%s ranks %j", (path, s, ids) => {
    expect(rankViewers(fileInfo(path, s)).map((v) => v.id)).toEqual(ids);
  });

  it("reads name and extension", () => {
    expect(fileInfo("a/b/Photo.JPG")).toEqual({ path: "a/b/Photo.JPG", name: "Photo.JPG", ext: "jpg" });
    expect(fileInfo(".env").ext).toBe("");
    expect(fileInfo("Makefile").ext).toBe("");
  });

  it("chooses the override, else the first ranked", () => {
    const info = fileInfo("x.html", sniff("text"));
    expect(chooseViewer(info).id).toBe("html");
    expect(chooseViewer(info, "code").id).toBe("code");
    expect(chooseViewer(info, "nonsense").id).toBe("html");
  });
});

describe("open as", () => {
  it.each<[string, Sniff, string, string | null, string[]]>([
    ["page.html", sniff("text", 6 * MiB), "code", null, ["Open as hex"]],
    ["page.html", sniff("text"), "html", null, ["Open as text", "Open as hex"]],
    ["notes.csv", sniff("binary"), "binary", null, ["Open with Quick Look", "Open as hex", "Open as text"]],
    ["notes.csv", sniff("binary"), "code", "code", ["Open with Quick Look", "Open as hex", "Show file info"]],
    ["x.docx", sniff("binary", 10, "zip"), "docx", null, ["Open as spreadsheet", "Open with Quick Look", "Open as hex", "Open as text"]],
  ])("%s in %s (override %s)", (path, s, inUse, override, labels) => {
    const ranked = rankViewers(fileInfo(path, s));
    expect(openAsAlternatives(ranked, inUse, override).map((a) => a.label)).toEqual(labels);
  });
});

describe("editor or viewer", () => {
  const ranked = (path: string, s: Sniff) => rankViewers(fileInfo(path, s));
  it.each<[string, Sniff, string | null, boolean]>([
    ["main.ts", sniff("text"), null, true],
    ["readme.md", sniff("text"), null, true],
    ["board.canvas", sniff("text"), null, false],
    ["board.canvas", sniff("text"), "code", false],
    ["photo.png", sniff("binary", 10, "png"), null, false],
    ["photo.png", sniff("binary", 10, "png"), "code", false],
    ["readme.md", sniff("text"), "code", true],
    ["readme.md", sniff("text"), "hex", false],
  ])("%s override %s → editor %s", (path, s, override, editor) => {
    const r = ranked(path, s);
    const chosen = chooseViewer(fileInfo(path, s), override);
    expect(wantsEditor(chosen, r[0], override)).toBe(editor);
  });
});

describe("text tiers and editing", () => {
  it.each<[number, number | undefined, string]>([
    [1_048_576, 20_000, "normal"],
    [1_048_577, 1, "big"],
    [100, 20_001, "big"],
    [20_971_520, undefined, "big"],
    [20_971_521, undefined, "huge"],
  ])("%d bytes, %s lines → %s", (bytes, lines, tier) => {
    expect(tierOf(bytes, lines)).toBe(tier);
  });

  it("reads huge files with a 1 MiB limit", () => {
    expect(textViewLimit(20_971_521)).toBe(1_048_576);
    expect(textViewLimit(20_971_520)).toBe(20_971_520);
  });

  it("counts lines with a cap", () => {
    expect(lineCount("")).toBe(1);
    expect(lineCount("\n")).toBe(1);
    expect(lineCount("a\nb")).toBe(2);
    expect(lineCount("a\nb\n")).toBe(2);
    expect(lineCount("a\n\n")).toBe(2);
    expect(lineCount("\n".repeat(100), 10)).toBe(10);
    // Twenty thousand lines, each ended by its newline, are twenty thousand.
    expect(lineCount("x\n".repeat(20_000), 20_001)).toBe(20_000);
  });

  const view = (lines: number, extra: Partial<{ editable: boolean; truncated: boolean; totalBytes: number }> = {}) => ({
    text: "x\n".repeat(lines - 1) + "x",
    encoding: "utf-8",
    truncated: false,
    totalBytes: 1_048_576,
    editable: true,
    ...extra,
  });
  it.each<[string, ReturnType<typeof view> | null, boolean, boolean]>([
    ["20,000 lines of 1 MiB", view(20_000), false, true],
    ["one line more", view(20_001), false, false],
    ["forced", view(3), true, false],
    ["not editable", view(3, { editable: false }), false, false],
    ["truncated", view(3, { truncated: true }), false, false],
    ["too big", view(3, { totalBytes: 1_048_577 }), false, false],
    ["no view", null, false, false],
  ])("%s → %s", (_, v, forced, expected) => {
    expect(mayEdit(v, forced)).toBe(expected);
  });
});

describe("labels", () => {
  it.each([
    ["utf-8", "UTF-8"],
    ["utf-8-bom", "UTF-8 with BOM"],
    ["utf-16le", "UTF-16 LE"],
    ["utf-16be", "UTF-16 BE"],
    ["windows-1252", "Windows-1252"],
    ["gb18030", "GB18030"],
    ["iso-8859-1", "ISO-8859-1"],
    ["koi8-r", "Koi8-r"],
    ["KOI8-U", "Koi8-U"],
    ["shift_jis", "Shift_jis"],
    ["big5", "Big5"],
    ["big5-hkscs", "Big5-hkscs"],
    ["euc-kr", "EUC-kr"],
    ["iso-8859-2", "ISO-8859-2"],
    ["x-user-defined", "x-user-defined"],
    ["euc-jp", "EUC-jp"],
    ["latin1", "latin1"],
  ])("encoding %s → %s", (enc, label) => {
    expect(encodingLabel(enc)).toBe(label);
  });

  it.each([
    [0, "0 bytes"],
    [1, "1 byte"],
    [1023, "1023 bytes"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10 * 1024, "10 KB"],
    [1_048_576, "1.0 MB"],
    [5 * 1024 ** 3, "5.0 GB"],
  ])("size %d → %s", (n, text) => {
    expect(formatSize(n)).toBe(text);
  });

  it.each([
    ["a.pdf", "pdf", "PDF document"],
    ["a.dat", null, "DAT file"],
    ["blob", null, "Binary file"],
    ["a.bin", "cfb", "Legacy Office document (OLE)"],
    ["clip", "isobmff", "MP4 / MOV / HEIC media"],
    ["cap.ts", "mpegts", "MPEG transport stream (video)"],
    ["clip", "matroska", "Matroska / WebM media"],
    ["scene", "glb", "glTF binary 3D model"],
    ["app.db", "sqlite", "SQLite database"],
    ["face", "font", "Font"],
    ["log.gz", "gzip", "gzip archive"],
    ["tool", "exe", "Executable / native binary"],
    // A tag the card has no words for falls back to the extension.
    ["a.bin", "mp3", "BIN file"],
  ])("type of %s (%s) → %s", (path, magic, label) => {
    expect(fileTypeLabel(fileInfo(path, sniff("binary", 1, magic)))).toBe(label);
  });
});

describe("hex rows", () => {
  it("writes a full row", () => {
    const bytes = Array.from({ length: 16 }, (_, i) => 0x41 + i);
    bytes[3] = 10;
    expect(hexRow(16, bytes)).toEqual({
      offset: "00000010",
      hex: "41 42 43 0a 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50",
      ascii: "ABC.EFGHIJKLMNOP",
    });
  });
  it("pads the last row", () => {
    const row = hexRow(0x10, [0x7e, 0x7f]);
    expect(row.hex).toBe("7e 7f" + "   ".repeat(6) + "  " + "   ".repeat(8).slice(0, -1));
    expect(row.hex.length).toBe(hexRow(0, new Array(16).fill(0)).hex.length);
    expect(row.ascii).toBe("~.");
  });
  it.each([
    [2, 0, 400, { total: 40, spacer: 40, topPx: 0, first: 0, last: 1 }],
    [1000, 200, 400, { total: 20000, spacer: 20000, topPx: 200, first: 0, last: 50 }],
    [1000, 5000, 400, { total: 20000, spacer: 20000, topPx: 5000, first: 230, last: 290 }],
  ])("window of %d rows at %d", (rows, scroll, viewport, expected) => {
    expect(hexWindow(rows, scroll, viewport)).toEqual(expected);
  });
  it("scales positions beyond the largest scroll height", () => {
    const rows = 10_000_000;
    const w = hexWindow(rows, 8_000_000, 400);
    expect(w.spacer).toBe(8_000_000);
    expect(w.last).toBe(rows - 1);
    expect(w.topPx).toBe(rows * 20 - 400);
  });
});
