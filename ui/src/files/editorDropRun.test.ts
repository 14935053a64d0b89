import { beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { resetProjects, useProjects } from "../shell/stores/projects";
import { removeInsert, spliceInsert, type InsertRecord } from "../shell/links/insertLinks";
import { resetToasts, useUi } from "../shell/stores/ui";
import { dropIntoEditor, EDITOR_CLOSED, FOLDER_NOT_IN_PROJECT, NOTHING_TO_INSERT, UNDO_TEXT_EDITED, type DropEditor, type EditorDrop } from "./editorDrop";
import type { DroppedItem } from "../shell/stage/drops";

const mem = createMemoryBackend({ "notes/today.md": "# Today\n", "img/logo.png": "png" }, { label: "w1" });
setPreviewFactory(() => mem);

/** An editor over a plain string, with its caret at the end. */
function fakeEditor(text: string) {
  const e = {
    text,
    alive: true,
    editor: null as unknown as DropEditor,
  };
  e.editor = {
    alive: () => e.alive,
    insert: (t: string): InsertRecord => {
      const r = spliceInsert(e.text, e.text.length, t, e.text.length);
      e.text = r.after;
      return r;
    },
    takeBack: (r: InsertRecord) => {
      const back = removeInsert(r, e.text);
      if (!back) return false;
      e.text = back.text;
      return true;
    },
  };
  return e;
}

const toasts = () => useUi.getState().toasts;
let root: string;
let other: string;
let n = 0;

beforeEach(async () => {
  resetProjects();
  resetToasts();
  root = (await useProjects.getState().open(`/drop${++n}`))!;
  other = (await useProjects.getState().open(`/other${n}`))!;
});

const note = (): EditorDrop => ({ root, docRel: "notes/today.md", flavor: "note" });
const blob = (name: string, text: string): DroppedItem => ({ kind: "blob", file: new File([text], name) });

describe("a drop onto an editor", () => {
  it("links this project's files where they are, copying nothing", async () => {
    const e = fakeEditor("x\n");
    await dropIntoEditor(note(), [{ kind: "project", root, path: "img/logo.png", isDir: false, abs: `${root}/img/logo.png` }], null, e.editor);
    expect(e.text).toBe("x\n![logo.png](../img/logo.png)");
    expect(toasts()).toHaveLength(0);
  });

  it("copies in-memory files into the attachments folder and takes both back on Undo", async () => {
    const e = fakeEditor("x\n");
    await dropIntoEditor(note(), [blob("data.csv", "a,b\n")], null, e.editor);
    expect(e.text).toBe("x\n[data.csv](attachments/data.csv)");
    expect(await mem.exists(root, "notes/attachments/data.csv")).toBe(true);
    const t = toasts().at(-1)!;
    expect(t.message).toBe("Copied data.csv into notes/attachments/");
    await t.action!.run();
    expect(e.text).toBe("x\n");
    expect(await mem.exists(root, "notes/attachments/data.csv")).toBe(false);
  });

  it("links from a board's text card relative to the project root, copying beside the board", async () => {
    const e = fakeEditor("");
    const card: EditorDrop = { root, docRel: "boards/plan.canvas", flavor: "card" };
    await dropIntoEditor(card, [blob("chart.png", "png"), { kind: "project", root, path: "img/logo.png", isDir: false, abs: `${root}/img/logo.png` }], null, e.editor);
    expect(e.text).toBe("![chart.png](boards/attachments/chart.png)\n![logo.png](img/logo.png)");
    expect(await mem.exists(root, "boards/attachments/chart.png")).toBe(true);
  });

  it("says the inserted text was edited, and keeps the copy, when it no longer finds it", async () => {
    const e = fakeEditor("");
    await dropIntoEditor(note(), [blob("a.txt", "a")], null, e.editor);
    e.text = e.text.replace("a.txt", "b.txt");
    await toasts().at(-1)!.action!.run();
    expect(toasts().at(-1)!.message).toBe(UNDO_TEXT_EDITED);
    expect(await mem.exists(root, "notes/attachments/a.txt")).toBe(true);
  });

  it("trashes the copies when the editor closed during the copy", async () => {
    const e = fakeEditor("");
    const run = dropIntoEditor(note(), [blob("late.txt", "z")], null, e.editor);
    e.alive = false;
    await run;
    expect(toasts().at(-1)!.message).toBe(EDITOR_CLOSED);
    expect(await mem.exists(root, "notes/attachments/late.txt")).toBe(false);
    expect(e.text).toBe("");
  });

  it.each<[string, DroppedItem[], string]>([
    ["nothing at all", [], NOTHING_TO_INSERT],
    ["another project's folder", [{ kind: "project", root: "/elsewhere", path: "lib", isDir: true, abs: "/elsewhere/lib" }], FOLDER_NOT_IN_PROJECT],
    ["a folder from outside", [{ kind: "external", abs: "/home/u/photos", isDir: true }], FOLDER_NOT_IN_PROJECT],
  ])("refuses %s and inserts nothing", async (_name, items, message) => {
    const e = fakeEditor("keep");
    await dropIntoEditor(note(), items, null, e.editor);
    expect(e.text).toBe("keep");
    expect(toasts().at(-1)!.message).toBe(message);
  });

  it("in reference mode, writes another project's file and an outside path as absolute paths in code", async () => {
    const e = fakeEditor("");
    const code: EditorDrop = { root, docRel: "src/main.ts", flavor: "code" };
    await dropIntoEditor(code, [
      { kind: "project", root: other, path: "x.ts", isDir: false, abs: `${other}/x.ts` },
      { kind: "external", abs: "/home/u/report.pdf", isDir: false },
      { kind: "url", url: "https://example.com/" },
    ], "reference", e.editor);
    expect(e.text).toBe(`${other}/x.ts /home/u/report.pdf https://example.com/`);
    expect(toasts()).toHaveLength(0);
  });

  it("in reference mode, copies a file from /tmp into the attachments folder instead of writing a path that will not last", async () => {
    // The preview can copy only from a folder it holds, so /tmp is one here.
    const tmp = (await useProjects.getState().open("/tmp"))!;
    await mem.createFile(tmp, `shot${n}.png`, "png");
    const e = fakeEditor("");
    await dropIntoEditor(note(), [{ kind: "external", abs: `${tmp}/shot${n}.png`, isDir: false }], "reference", e.editor);
    expect(e.text).toBe(`![shot${n}.png](attachments/shot${n}.png)`);
    expect(await mem.exists(root, `notes/attachments/shot${n}.png`)).toBe(true);
    expect(toasts().at(-1)!.message).toBe(`Copied shot${n}.png into notes/attachments/ — files without a lasting path cannot be referenced`);
  });
});
