import { describe, expect, it } from "vitest";
import {
  DRAG_END_EVENT,
  ROWS_TYPE,
  dragKind,
  dropEffectFor,
  dropEffectWhen,
  dropIntent,
  installDragTracking,
  isTextFieldDrop,
  nameForms,
  resolveDrop,
  shellQuote,
  standaloneTarget,
} from "./drops";

function transfer(data: Record<string, string>, files: File[] = []) {
  const types = [...Object.keys(data), ...(files.length ? ["Files"] : [])];
  return { types, getData: (t: string) => data[t] ?? "", files };
}

describe("drag kinds", () => {
  it.each([
    [[ROWS_TYPE, "text/plain"], "files"],
    [["Files"], "files"],
    [["text/uri-list", "text/plain"], "url"],
    [["text/plain"], "text"],
    [["application/x-other"], null],
  ] as const)("%j is %s", (types, kind) => {
    expect(dragKind({ types: [...types] } as never)).toBe(kind);
  });
});

describe("resolving a drop", () => {
  it("turns rows into project items and drops invalid rows", async () => {
    const rows = [{ root: "/p", path: "a/b.md", isDir: false }, { root: 1, path: "x" }, { root: "/p", path: "" }];
    expect(await resolveDrop(transfer({ [ROWS_TYPE]: JSON.stringify(rows) }), [])).toEqual([
      { kind: "project", root: "/p", path: "a/b.md", isDir: false, abs: "/p/a/b.md" },
    ]);
  });

  it("keeps desktop files without known paths as in-memory files outside the desktop shell", async () => {
    const f = new File(["x"], "a.txt");
    const items = await resolveDrop(transfer({}, [f]), ["/p"]);
    expect(items).toEqual([{ kind: "blob", file: f }]);
  });

  it.each([
    [{ "text/uri-list": "# comment\nhttps://a.example/x\n\n  https://b.example  " }, [{ kind: "url", url: "https://a.example/x" }, { kind: "url", url: "https://b.example" }]],
    [{ "text/plain": "  https://a.example/q?x=1 " }, [{ kind: "url", url: "https://a.example/q?x=1" }]],
    [{ "text/plain": "two words" }, [{ kind: "text", text: "two words" }]],
    [{ "text/plain": "   " }, []],
  ])("%j", async (data, want) => {
    expect(await resolveDrop(transfer(data), [])).toEqual(want);
  });
});

describe("the first source that holds something decides the drop", () => {
  const file = new File(["x"], "a.txt");
  const rows = JSON.stringify([{ root: "/p", path: "a.md", isDir: false }]);
  // Types as the drop announces them, apart from what each really holds.
  const drop = (types: string[], data: Record<string, string>, files: File[] = []) => ({ types, getData: (t: string) => data[t] ?? "", files });
  it.each<[string, string[], Record<string, string>, File[], unknown[]]>([
    ["an address list of only comments leaves the drop to the text", ["text/uri-list", "text/plain"], { "text/uri-list": "# comment", "text/plain": "hello" }, [], [{ kind: "text", text: "hello" }]],
    ["an address list of blank lines and comments leaves it to a text address", ["text/uri-list", "text/plain"], { "text/uri-list": "\r\n  \n# c\n", "text/plain": " https://a.example/x " }, [], [{ kind: "url", url: "https://a.example/x" }]],
    ["a files type without files leaves the drop to the text", ["Files", "text/plain"], { "text/plain": "notes" }, [], [{ kind: "text", text: "notes" }]],
    ["a files type without files leaves the drop to the addresses", ["Files", "text/uri-list", "text/plain"], { "text/uri-list": "https://b.example\n", "text/plain": "other" }, [], [{ kind: "url", url: "https://b.example" }]],
    ["empty rows leave the drop to the text", [ROWS_TYPE, "text/plain"], { [ROWS_TYPE]: "", "text/plain": "plain" }, [], [{ kind: "text", text: "plain" }]],
    ["a row list without rows leaves the drop to the text", [ROWS_TYPE, "text/plain"], { [ROWS_TYPE]: " [ ] ", "text/plain": "plain" }, [], [{ kind: "text", text: "plain" }]],
    ["a row list of only invalid rows leaves the drop to the files", [ROWS_TYPE, "Files"], { [ROWS_TYPE]: '[{"root":"/p","path":""},{"path":"x"}]' }, [file], [{ kind: "blob", file }]],
    ["unreadable rows leave the drop to the addresses", [ROWS_TYPE, "text/uri-list", "text/plain"], { [ROWS_TYPE]: "[{", "text/uri-list": "https://c.example", "text/plain": "plain" }, [], [{ kind: "url", url: "https://c.example" }]],
    ["rows that are no list leave the drop to the text", [ROWS_TYPE, "text/plain"], { [ROWS_TYPE]: "{}", "text/plain": "plain" }, [], [{ kind: "text", text: "plain" }]],
    ["empty rows, no files and only comments leave the drop to the text", [ROWS_TYPE, "Files", "text/uri-list", "text/plain"], { [ROWS_TYPE]: "[]", "text/uri-list": "#", "text/plain": "last" }, [], [{ kind: "text", text: "last" }]],
    ["without any other type the text decides", ["text/plain"], { "text/plain": " https://e.example/y " }, [], [{ kind: "url", url: "https://e.example/y" }]],
    ["rows decide over files, addresses and text", [ROWS_TYPE, "Files", "text/uri-list", "text/plain"], { [ROWS_TYPE]: rows, "text/uri-list": "https://c.example", "text/plain": "/p/a.md" }, [file], [{ kind: "project", root: "/p", path: "a.md", isDir: false, abs: "/p/a.md" }]],
    ["files decide over addresses and text", ["Files", "text/uri-list", "text/plain"], { "text/uri-list": "https://c.example", "text/plain": "t" }, [file], [{ kind: "blob", file }]],
    ["files decide even without their type", ["text/plain"], { "text/plain": "t" }, [file], [{ kind: "blob", file }]],
    ["a usable address decides over text", ["text/uri-list", "text/plain"], { "text/uri-list": "# c\nhttps://d.example", "text/plain": "words" }, [], [{ kind: "url", url: "https://d.example" }]],
    ["nothing anywhere gives nothing", [ROWS_TYPE, "Files", "text/uri-list", "text/plain"], { [ROWS_TYPE]: "[]", "text/uri-list": "#", "text/plain": "  " }, [], []],
  ])("%s", async (_name, types, data, files, want) => {
    expect(await resolveDrop(drop(types, data, files), [])).toEqual(want);
  });
});

describe("modifiers", () => {
  it.each([
    [{ altKey: true, ctrlKey: true }, "reference", "link", "none"],
    [{ altKey: true, ctrlKey: false }, "copy", "copy", "copy"],
    [{ altKey: false, ctrlKey: true }, null, "move", "move"],
    [{ altKey: false, ctrlKey: false }, null, "copy", "move"],
  ])("%j", (mods, intent, effect, when) => {
    expect(dropIntent(mods)).toBe(intent);
    expect(dropEffectFor(mods)).toBe(effect);
    expect(dropEffectWhen(mods, true)).toBe(when);
  });
});

describe("helpers", () => {
  it.each([
    ["/home/me/project/a.txt", "/home/me/project/a.txt"],
    ["it's", "'it'\\''s'"],
    ["~/x", "'~/x'"],
    ["a b", "'a b'"],
  ])("shellQuote(%s)", (p, q) => expect(shellQuote(p)).toBe(q));

  it.each([
    ["a folder below a project", "/a/b/c", true, true],
    ["the project folder itself", "/a/b", true, true],
    ["a folder whose name only begins like the project's", "/a/bc", true, false],
    ["a folder beside the project", "/a/x", true, false],
    ["the project's parent", "/a", true, false],
    ["a file below a project", "/a/b/c.txt", false, false],
  ])("without a back end, %s opens only when it is a folder inside a project", (_, path, isDir, opens) => {
    const t = standaloneTarget(path, isDir, ["/a/b", "/srv/other/"]);
    expect(t).toEqual({ gitRoot: null, rel: null, parent: path.split("/").slice(0, -1).join("/") || "/", parentOpenable: false, selfOpenable: opens });
  });

  it("without a back end, a root written with a closing slash holds its folders and a top-level path's parent is /", () => {
    expect(standaloneTarget("/srv/other/x", true, ["/srv/other/"]).selfOpenable).toBe(true);
    expect(standaloneTarget("/srv/otherx", true, ["/srv/other/"]).selfOpenable).toBe(false);
    expect(standaloneTarget("/top", true, []).parent).toBe("/");
  });

  it("names a file in its given, NFC and NFD forms without duplicates", () => {
    expect(nameForms("plain.txt")).toEqual(["plain.txt"]);
    expect(nameForms("Cafe\u0301.txt")).toEqual(["Cafe\u0301.txt", "Café.txt"]);
  });

  it("leaves a plain text drop into a text field to the field", () => {
    const input = document.createElement("input");
    expect(isTextFieldDrop({ target: input, dataTransfer: { types: ["text/plain"] } as never })).toBe(true);
    expect(isTextFieldDrop({ target: input, dataTransfer: { types: ["text/plain", "Files"] } as never })).toBe(false);
    const box = document.createElement("input");
    box.type = "checkbox";
    expect(isTextFieldDrop({ target: box, dataTransfer: { types: ["text/plain"] } as never })).toBe(false);
  });

  // Built from markup, so each element is as the page has it: [where the drop lands, a field?].
  it.each<[string, string, boolean]>([
    ["a text area", "<textarea data-at></textarea>", true],
    ["a search input", '<input type="search" data-at>', true],
    ["a radio button", '<input type="radio" data-at>', false],
    ["a range", '<input type="range" data-at>', false],
    ["an editable block", '<div contenteditable data-at></div>', true],
    ["an editable block spelt true", '<div contenteditable="true" data-at></div>', true],
    ["a plain-text editable block", '<div contenteditable="plaintext-only" data-at></div>', true],
    ["a span inside a plain-text editable block", '<div contenteditable="plaintext-only"><p><span data-at>x</span></p></div>', true],
    ["a non-editable island inside an editable block", '<div contenteditable><span contenteditable="false" data-at>x</span></div>', false],
    ["a block marked not editable", '<div contenteditable="false" data-at></div>', false],
    ["a plain block", "<div data-at></div>", false],
  ])("a text drop on %s (%s) is left to the engine: %s", (_what, markup, field) => {
    const host = document.createElement("div");
    host.innerHTML = markup;
    document.body.append(host);
    try {
      const at = host.querySelector("[data-at]")!;
      expect(isTextFieldDrop({ target: at, dataTransfer: { types: ["text/plain"] } as never })).toBe(field);
    } finally {
      host.remove();
    }
  });
});

describe("window drag tracking", () => {
  it("marks the window while a drag is over it and fires the end event once when it leaves", () => {
    const stop = installDragTracking(window);
    let ends = 0;
    window.addEventListener(DRAG_END_EVENT, () => ends++);
    const ev = (type: string) => {
      const e = new Event(type, { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
      Object.defineProperty(e, "dataTransfer", { value: { types: ["Files"], dropEffect: "copy" } });
      return e;
    };
    document.body.dispatchEvent(ev("dragenter"));
    document.body.dispatchEvent(ev("dragenter"));
    expect(document.documentElement.hasAttribute("data-dragging")).toBe(true);
    document.body.dispatchEvent(ev("dragleave"));
    expect(ends).toBe(0);
    document.body.dispatchEvent(ev("dragleave"));
    expect(document.documentElement.hasAttribute("data-dragging")).toBe(false);
    expect(ends).toBe(1);
    stop();
  });

  it("keeps dropped files from navigating the page, leaves text dropped into a field to the engine, and installs once", () => {
    const stop = installDragTracking(window);
    const again = installDragTracking(window);
    const drop = (target: Element, types: string[]) => {
      const e = new Event("drop", { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
      Object.defineProperty(e, "dataTransfer", { value: { types, dropEffect: "copy" } });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const input = document.createElement("input");
    const area = document.createElement("textarea");
    document.body.append(input, area);
    try {
      expect(drop(document.body, ["Files"])).toBe(true);
      expect(drop(input, ["text/plain"])).toBe(false);
      expect(drop(area, ["text/plain"])).toBe(false);
      expect(drop(input, ["text/plain", "Files"])).toBe(true);
      // A second install adds no second set of listeners: one end event per drag.
      let ends = 0;
      const count = () => ends++;
      window.addEventListener(DRAG_END_EVENT, count);
      const enter = new Event("dragenter", { bubbles: true }) as Event & { dataTransfer: unknown };
      Object.defineProperty(enter, "dataTransfer", { value: { types: ["Files"] } });
      document.body.dispatchEvent(enter);
      drop(document.body, ["Files"]);
      expect(ends).toBe(1);
      window.removeEventListener(DRAG_END_EVENT, count);
    } finally {
      again();
      stop();
      input.remove();
      area.remove();
    }
  });
});
