import { deflateSync, inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { fontDetails, fontFormat, fontTitle, readFontRecord, weightLabel } from "./fontRecord";

const be16 = (n: number) => [(n >> 8) & 255, n & 255];
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const utf16 = (s: string) => [...s].flatMap((c) => be16(c.charCodeAt(0)));

/** A name table from (platform, encoding, language, id, text) records. */
function nameTable(records: [number, number, number, number, string][]): number[] {
  const strings: number[] = [];
  const recs: number[] = [];
  for (const [p, e, l, id, text] of records) {
    const bytes = p === 1 ? [...text].map((c) => c.charCodeAt(0)) : utf16(text);
    recs.push(...be16(p), ...be16(e), ...be16(l), ...be16(id), ...be16(bytes.length), ...be16(strings.length));
    strings.push(...bytes);
  }
  return [...be16(0), ...be16(records.length), ...be16(6 + recs.length), ...recs, ...strings];
}

/** A cmap with one format 4 subtable (3, 1) mapping the ranges given, by delta. */
function cmapTable(ranges: [number, number][]): number[] {
  const segs = [...ranges, [0xffff, 0xffff] as [number, number]];
  const n = segs.length;
  const sub = [
    ...be16(4), ...be16(0), ...be16(0), ...be16(n * 2), ...be16(0), ...be16(0), ...be16(0),
    ...segs.flatMap(([, end]) => be16(end)), ...be16(0),
    ...segs.flatMap(([start]) => be16(start)),
    ...segs.flatMap(([start], i) => be16(i === n - 1 ? 1 : (1 - start) & 0xffff)),
    ...segs.flatMap(() => be16(0)),
  ];
  const len = sub.length;
  sub[2] = (len >> 8) & 255;
  sub[3] = len & 255;
  return [...be16(0), ...be16(1), ...be16(3), ...be16(1), ...be32(12), ...sub];
}

const os2 = (weight: number) => [...be16(4), ...be16(500), ...be16(weight), ...new Array(90).fill(0)];
const maxp = (glyphs: number) => [...be32(0x00005000), ...be16(glyphs)];

function sfnt(tables: Record<string, number[]>): Uint8Array {
  const tags = Object.keys(tables).sort();
  let offset = 12 + tags.length * 16;
  const dir: number[] = [];
  const body: number[] = [];
  for (const tag of tags) {
    const data = tables[tag]!;
    dir.push(...[...tag].map((c) => c.charCodeAt(0)), ...be32(0), ...be32(offset), ...be32(data.length));
    body.push(...data);
    while (body.length % 4) body.push(0);
    offset = 12 + tags.length * 16 + body.length;
  }
  return new Uint8Array([...be32(0x00010000), ...be16(tags.length), 0, 0, 0, 0, 0, 0, ...dir, ...body]);
}

function woff(tables: Record<string, number[]>): Uint8Array {
  const tags = Object.keys(tables).sort();
  let offset = 44 + tags.length * 20;
  const dir: number[] = [];
  const body: number[] = [];
  for (const tag of tags) {
    const data = Uint8Array.from(tables[tag]!);
    const comp = [...deflateSync(data)];
    const stored = comp.length < data.length ? comp : [...data];
    dir.push(...[...tag].map((c) => c.charCodeAt(0)), ...be32(offset), ...be32(stored.length), ...be32(data.length), ...be32(0));
    body.push(...stored);
    while (body.length % 4) body.push(0);
    offset = 44 + tags.length * 20 + body.length;
  }
  const header = [...[..."wOFF"].map((c) => c.charCodeAt(0)), ...be32(0x00010000), ...be32(0), ...be16(tags.length), ...new Array(30).fill(0)];
  return new Uint8Array([...header, ...dir, ...body]);
}

const inflate = async (d: Uint8Array) => new Uint8Array(inflateSync(d));

const TABLES = {
  name: nameTable([
    [1, 0, 0, 1, "Mac Family"],
    [3, 1, 1031, 1, "Deutsch"],
    [3, 1, 1033, 1, "Atlas Sans"],
    [0, 3, 0, 2, "Bold"],
    [3, 1, 1033, 4, "Atlas Sans Bold"],
    [3, 1, 1033, 5, "Version 1.002"],
    [3, 1, 1033, 6, " \u0001 "],
  ]),
  "OS/2": os2(700),
  maxp: maxp(42),
  cmap: cmapTable([[0x20, 0x7e], [0x3b1, 0x3c9]]),
};

describe("a font's record", () => {
  it.each([
    [[0, 1, 0, 0], "ttf"],
    [[...[..."true"].map((c) => c.charCodeAt(0))], "ttf"],
    [[...[..."OTTO"].map((c) => c.charCodeAt(0))], "otf"],
    [[...[..."ttcf"].map((c) => c.charCodeAt(0))], "ttc"],
    [[...[..."wOFF"].map((c) => c.charCodeAt(0))], "woff"],
    [[...[..."wOF2"].map((c) => c.charCodeAt(0))], "woff2"],
    [[1, 2, 3, 4], "unknown"],
  ])("%j is %s", (head, want) => {
    expect(fontFormat(new Uint8Array([...head, ...new Array(12).fill(0)]))).toBe(want);
    expect(fontFormat(new Uint8Array(head))).toBe("unknown");
  });

  it("reads names by rank, weight, glyphs and characters from a TrueType file", async () => {
    const r = await readFontRecord(sfnt(TABLES), inflate);
    expect(r).toMatchObject({ format: "ttf", family: "Atlas Sans", subfamily: "Bold", fullName: "Atlas Sans Bold", version: "Version 1.002", weight: 700, glyphs: 42 });
    // Printable ASCII without the space's neighbours below 32, and the Greek small letters.
    expect(r.codepoints!.length).toBe(95 + 25);
    expect(r.codepoints![0]).toBe(0x20);
    expect(r.codepoints!.at(-1)).toBe(0x3c9);
    expect(fontTitle(r, "fonts/a.ttf")).toBe("Atlas Sans Bold");
    expect(fontDetails(r)).toBe("Bold · Bold 700 · 42 glyphs · TTF · Version 1.002");
  });

  it("reads the same from a WOFF file with compressed tables", async () => {
    const r = await readFontRecord(woff(TABLES), inflate);
    expect(r).toMatchObject({ format: "woff", family: "Atlas Sans", weight: 700, glyphs: 42 });
    expect(r.codepoints!.length).toBe(120);
  });

  it("knows only the format of a WOFF2 file or of something else", async () => {
    expect(await readFontRecord(new Uint8Array([...[..."wOF2"].map((c) => c.charCodeAt(0)), ...new Array(40).fill(0)]))).toEqual({ format: "woff2" });
    expect(await readFontRecord(new Uint8Array(8))).toEqual({ format: "unknown" });
  });

  it.each([
    [{ format: "woff2" as const }, "WOFF2"],
    // A format that is not known is left out like every other unknown detail.
    [{ format: "unknown" as const }, ""],
    [{ format: "unknown" as const, family: "X", weight: 400, version: "Version 2" }, "Regular 400 · Version 2"],
  ])("the details of %j read %j", (meta, line) => {
    expect(fontDetails(meta)).toBe(line);
  });

  it("shows only the Macintosh name when that is all there is", async () => {
    const r = await readFontRecord(sfnt({ name: nameTable([[1, 0, 0, 1, "Mac Family"]]) }), inflate);
    expect(r.family).toBe("Mac Family");
    expect(fontTitle(r, "x.ttf")).toBe("Mac Family");
  });

  it("leaves a broken table's fields unknown and keeps the rest", async () => {
    const r = await readFontRecord(sfnt({ ...TABLES, cmap: [0, 0] }), inflate);
    expect(r.codepoints).toBeUndefined();
    expect(r.family).toBe("Atlas Sans");
  });

  it.each([
    [100, "Thin 100"],
    [400, "Regular 400"],
    [450, "Medium 450"],
    [949, "Black 949"],
    [0, "0"],
    [1000, "1000"],
  ])("weight %d reads %j", (w, want) => {
    expect(weightLabel(w)).toBe(want);
  });
});
