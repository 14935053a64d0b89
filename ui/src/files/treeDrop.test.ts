import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";

beforeEach(() => vi.resetModules());
afterEach(() => removeFakeShell());

const ROWS = "application/x-kivo-files";
const rowsDrag = (rows: { root: string; path: string; isDir: boolean }[]) => {
  const data: Record<string, string> = { [ROWS]: JSON.stringify(rows) };
  return { types: [ROWS], getData: (t: string) => data[t] ?? "", files: [] };
};
const textDrag = (text: string) => ({ types: ["text/plain"], getData: () => text, files: [] });
const none = { altKey: false, ctrlKey: false };

describe("names and targets", () => {
  it.each([
    ["report.pdf", [], "report.pdf"],
    ["report.pdf", ["report.pdf"], "report 2.pdf"],
    ["report.pdf", ["report.pdf", "report 2.pdf"], "report 3.pdf"],
    [".env", [".env"], ".env 2"],
    ["Makefile", ["Makefile"], "Makefile 2"],
  ])("freeName(%s) beside %j", async (name, taken, want) => {
    const { freeName } = await import("./treeDrop");
    expect(freeName(name, new Set(taken))).toBe(want);
  });

  it("lands in a folder row, a file's folder, or the root; never into itself", async () => {
    const { dropFolder, intoItself } = await import("./treeDrop");
    expect(dropFolder({ path: "src/lib", isDir: true })).toBe("src/lib");
    expect(dropFolder({ path: "src/lib/a.ts", isDir: false })).toBe("src/lib");
    expect(dropFolder({ path: "a.ts", isDir: false })).toBe("");
    expect(dropFolder(null)).toBe("");
    expect(intoItself("src", true, "src/lib")).toBe(true);
    expect(intoItself("src", true, "src")).toBe(true);
    expect(intoItself("src", true, "srcx")).toBe(false);
    expect(intoItself("a.ts", false, "a.ts")).toBe(false);
  });
});

describe("dropping onto the tree", () => {
  async function setUp() {
    const shell = installFakeShell({
      answer: (cmd, args) => {
        if (cmd === "fs_import") return args.sources.map((s: string) => `${args.dir}/${s.split("/").pop()}`);
        if (cmd === "fs_rename" || cmd === "fs_trash" || cmd === "fs_exists") return cmd === "fs_exists" ? false : null;
        if (cmd === "project_list") return { entries: [] };
        return null;
      },
    });
    const projects = await import("../shell/stores/projects");
    const files = [
      { path: "docs", name: "docs", isDir: true },
      { path: "docs/readme.md", name: "readme.md", isDir: false },
      { path: "notes.md", name: "notes.md", isDir: false },
      { path: "src", name: "src", isDir: true },
      { path: "src/notes.md", name: "notes.md", isDir: false },
    ];
    projects.useProjects.setState({
      items: { "/p": { root: "/p", name: "p", color: "", files, loading: false, expanded: {} } } as never,
      order: ["/p", "/q"],
      activeRoot: "/p",
    });
    const ui = await import("../shell/stores/ui");
    const tree = await import("./treeDrop");
    return { shell, ui, tree, projects };
  }

  it("moves rows of the same project under a free name, and copies another project's rows", async () => {
    const { shell, ui, tree } = await setUp();
    await tree.dropIntoTree("/p", "src", rowsDrag([{ root: "/p", path: "notes.md", isDir: false }, { root: "/q", path: "b.txt", isDir: false }]), none);
    expect(shell.calls.find((c) => c.cmd === "fs_rename")?.args).toMatchObject({ root: "/p", from: "notes.md", to: "src/notes 2.md" });
    expect(shell.calls.find((c) => c.cmd === "fs_import")?.args).toEqual({ root: "/p", dir: "src", sources: ["/q/b.txt"] });
    const t = ui.useUi.getState().toasts.at(-1)!;
    expect(t.message).toBe("Moved and copied 2 items into src/");
    expect(t.action?.label).toBe("Undo");
  });

  it("refuses a folder into itself and explains text drops", async () => {
    const { shell, ui, tree } = await setUp();
    // Already in that folder: nothing to do.
    await tree.dropIntoTree("/p", "docs", rowsDrag([{ root: "/p", path: "docs/readme.md", isDir: false }]), none);
    await tree.dropIntoTree("/p", "src", rowsDrag([{ root: "/p", path: "src", isDir: true }]), none);
    await tree.dropIntoTree("/p", "", textDrag("hello there"), none);
    expect(shell.calls.some((c) => c.cmd === "fs_rename")).toBe(false);
    expect(ui.useUi.getState().toasts.map((t) => t.message)).toEqual(["Can't move src into itself", tree.ONLY_FILES]);
  });

  it("copies with Alt and trashes what it made when the import fails", async () => {
    const { shell, ui, tree } = await setUp();
    shell.calls.length = 0;
    removeFakeShell();
    const again = installFakeShell({
      answer: (cmd) => {
        if (cmd === "fs_import") throw new Error("would exceed 20000 items");
        return null;
      },
    });
    await tree.dropIntoTree("/p", "", rowsDrag([{ root: "/p", path: "docs/readme.md", isDir: false }]), { altKey: true, ctrlKey: false });
    expect(again.calls.find((c) => c.cmd === "fs_import")?.args).toMatchObject({ dir: "", sources: ["/p/docs/readme.md"] });
    expect(again.calls.some((c) => c.cmd === "fs_rename")).toBe(false);
    expect(ui.useUi.getState().toasts.map((t) => t.message)).toContain("Couldn't copy: would exceed 20000 items");
  });
});
