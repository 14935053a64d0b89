import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { setHomeDir } from "../../lib/home";
import { createMemoryBackend } from "../../shell/preview";
import { useProjects } from "../../shell/stores/projects";
import type { BoardNode } from "../doc";
import { Card, describeCard, farTileLook, kindOf } from "./Card";
import type { Lod } from "./geometry";
import { PdfCard } from "./PdfCard";

const mem = createMemoryBackend({}, { label: "card-faces" });
setPreviewFactory(() => mem);
mem.files("/proj").set("docs/a.md", "# A");
beforeEach(() => setHomeDir("/home/u"));
afterEach(() => {
  cleanup();
  useProjects.setState({ items: {} });
});

const at = { x: 0, y: 0, width: 280, height: 180 };
const note: BoardNode = { id: "n1", type: "text", ...at, text: "\n## Plan for May\n\nmore" };
const blank: BoardNode = { id: "n2", type: "text", ...at, text: "  " };
const markdown: BoardNode = { id: "f1", type: "file", ...at, file: "docs/a.md" };
const outside: BoardNode = { id: "f2", type: "file", ...at, file: "/home/u/Downloads/spec.pdf" };
const gone: BoardNode = { id: "f3", type: "file", ...at, file: "docs/gone.md" };

function show(card: BoardNode, detail: Lod, selected = false) {
  return render(<Card card={card} paneId="p" root="/proj" selected={selected} editing={false} detail={detail} connectTarget={false} hovered={false} onCommit={() => {}} onCancel={() => {}} />);
}

describe("a card's face", () => {
  it.each([
    ["a note", note, "Plan for May"],
    ["a blank note", blank, ""],
    ["a file card", markdown, "a.md"],
  ])("far away, titles the tile of %s by what it holds", (_what, card, title) => {
    const { container } = show(card, "far");
    expect(container.querySelector("[data-lod=far]")!.textContent).toBe(title);
  });

  it("far away and selected, shows a note's label in large type instead of its Markdown", () => {
    const { container } = show(note, "far", true);
    const label = screen.getByTestId("note-far-label");
    expect(label.textContent).toBe("Plan for May");
    expect(label.style.fontSize).toBe("28px");
    expect(container.querySelector("[data-scroll]")).toBeNull();
  });

  it("far away and selected, shows a file card's kind as a large icon", () => {
    show(markdown, "far", true);
    const icon = screen.getByTestId("file-far-icon").querySelector("svg")!;
    expect(icon.dataset.icon).toBe("file-markdown");
    expect(icon.getAttribute("width")).toBe("64");
  });

  it.each([
    ["a project file", markdown, "docs/a.md", "file-markdown"],
    ["a file outside the project, the home folder as ~", outside, "~/Downloads/spec.pdf", "file-other"],
  ])("heads %s with its kind's icon and a title of where it is", (_what, card, title, icon) => {
    const { container } = show(card, "mid");
    const header = container.querySelector<HTMLElement>("[data-file-header]")!;
    expect(header.title).toBe(title);
    expect(header.querySelector("svg")!.dataset.icon).toBe(icon);
  });

  it("shows an icon on the reference card of an outside file and on the placeholder of a missing one", async () => {
    const { container } = show(outside, "mid");
    expect(container.querySelector("[data-testid=external-ref] svg[data-icon=file-other]")).not.toBeNull();
    cleanup();
    show(gone, "mid");
    const placeholder = await waitFor(() => screen.getByTestId("file-placeholder"));
    expect(placeholder.querySelector("svg[data-icon]")).not.toBeNull();
    expect(placeholder.textContent).toContain("File not found");
  });

  it.each([
    ["an address with an escaped space", "file:///tmp/a%20b.txt", "a b.txt", "Reference outside the project: a b.txt", "/tmp/a b.txt"],
    ["an address on another host", "file://host/x%20y.txt", "x y.txt", "Reference outside the project: x y.txt", "file://host/x%20y.txt"],
    ["a file under the home folder", "/home/u/Downloads/spec.pdf", "spec.pdf", "Reference outside the project: spec.pdf", "~/Downloads/spec.pdf"],
    ["a file under the home folder written with ~", "~/notes/plan%20b.md", "plan%20b.md", "Reference outside the project: plan%20b.md", "~/notes/plan%20b.md"],
  ])("names and describes a reference outside the project, %s, by where it points", (_what, file, name, label, line) => {
    const card: BoardNode = { id: "r1", type: "file", ...at, file };
    const { container } = show(card, "mid");
    expect(container.querySelector("[data-node-id=r1]")!.getAttribute("aria-label")).toBe(label);
    expect(container.querySelector("[data-file-header] span.truncate")!.textContent).toBe(name);
    const ref = screen.getByTestId("external-ref");
    expect(ref.querySelector(".font-medium")!.textContent).toBe(name);
    const shown = ref.querySelector<HTMLElement>("[title]")!;
    expect(shown.title).toBe(file);
    expect(shown.textContent).toBe(line);
    cleanup();
    expect(show(card, "far").container.querySelector("[data-lod=far]")!.textContent).toBe(name);
  });

  it.each([
    ["from the project's root", "/docs/a.md"],
    ["by its absolute path", "/proj/docs/a.md"],
    ["by a relative path", "docs/a.md"],
  ])("describes a project file written %s as a project file, as its body shows it", (_what, file) => {
    const card: BoardNode = { id: "p1", type: "file", ...at, file };
    const { container } = show(card, "mid");
    expect(container.querySelector("[data-node-id=p1]")!.getAttribute("aria-label")).toBe("Markdown file: a.md");
    expect(screen.queryByTestId("external-ref")).toBeNull();
    expect(screen.queryByTestId("outside-badge")).toBeNull();
    cleanup();
    expect(show(card, "far").container.querySelector("[data-lod=far]")!.getAttribute("aria-label")).toBe("Markdown file: a.md");
  });

  it("shows a PDF too large to draw as the placeholder with its name and Open in editor", () => {
    render(<PdfCard root="/proj" path="docs/big.pdf" size={40 * 1024 * 1024} width={280} version="1" />);
    const placeholder = screen.getByTestId("file-placeholder");
    expect(placeholder.querySelector("svg[data-icon]")).not.toBeNull();
    expect(placeholder.textContent).toBe("big.pdfLarge PDF — open it to viewOpen in editor");
    expect(screen.getByRole("button", { name: "Open in editor" })).toBeTruthy();
  });
});

describe("a card on a folder", () => {
  const entry = (path: string, isDir: boolean) => ({ path, name: path.slice(path.lastIndexOf("/") + 1), isDir, kind: isDir ? "dir" : "other", size: 0 });
  const listProject = (files: ReturnType<typeof entry>[], loading = false) =>
    useProjects.setState({ items: { "/proj": { root: "/proj", name: "proj", color: "", files, loading, expanded: {} } } });

  it("is described, labelled and coloured as a folder, and as a file otherwise", () => {
    const card: BoardNode = { id: "d", type: "file", ...at, file: "img" };
    expect(kindOf("img", true)).toEqual({ label: "Folder", colour: "rgb(var(--muted))" });
    expect(describeCard(card, "/proj", true)).toBe("Folder: img");
    expect(describeCard(card, "/proj")).toBe("File: img");
    expect(farTileLook(card, true).borderTop).toBe("6px solid rgb(var(--muted))");
  });

  it.each([
    ["a folder the listing holds", () => listProject([entry("img", true), entry("img/a.png", false)]), "img"],
    ["a folder the loaded listing lacks, answered by the back end", () => (listProject([entry("docs", true)]), mem.setExternal("/proj/assets", { files: {} })), "assets"],
    ["a folder of a project not in the store, answered by the back end", () => mem.setExternal("/proj/assets", { files: {} }), "assets"],
  ])("shows %s as a folder: its description, header icon and body", async (_what, seed, path) => {
    seed();
    const card: BoardNode = { id: "d", type: "file", ...at, file: path };
    const { container } = show(card, "mid");
    const frame = container.querySelector("[data-node-id=d]")!;
    await waitFor(() => expect(frame.getAttribute("aria-label")).toBe(`Folder: ${path}`));
    expect(container.querySelector("[data-file-header] svg")!.getAttribute("data-icon")).toBe("folder");
    const body = screen.getByTestId("file-placeholder");
    expect(body.querySelector("svg")!.getAttribute("data-icon")).toBe("folder");
    expect(body.textContent).toBe(`${path}FolderOpen in editor`);
    cleanup();
    const far = show(card, "far").container.querySelector<HTMLElement>("[data-lod=far]")!;
    await waitFor(() => expect(far.getAttribute("aria-label")).toBe(`Folder: ${path}`));
    cleanup();
    show(card, "far", true);
    await waitFor(() => expect(screen.getByTestId("file-far-icon").querySelector("svg")!.getAttribute("data-icon")).toBe("folder"));
    mem.setExternal("/proj/assets", null);
  });

  it.each([
    ["listed as a file", () => listProject([entry("img", false)])],
    ["not listed while the listing loads", () => (listProject([], true), mem.setExternal("/proj/img", { files: {} }))],
  ])("keeps a path %s a file", async (_what, seed) => {
    seed();
    const card: BoardNode = { id: "d", type: "file", ...at, file: "img" };
    const { container } = show(card, "mid");
    await new Promise((r) => setTimeout(r, 20));
    expect(container.querySelector("[data-node-id=d]")!.getAttribute("aria-label")).toBe("File: img");
    expect(container.querySelector("[data-file-header] svg")!.getAttribute("data-icon")).toBe("file-other");
    mem.setExternal("/proj/img", null);
  });

  it("shows a folder outside the project as a reference to a folder", async () => {
    mem.setExternal("/home/u/Pictures", { files: {} });
    const card: BoardNode = { id: "o", type: "file", ...at, file: "/home/u/Pictures" };
    const { container } = show(card, "mid");
    await waitFor(() => expect(screen.getByTestId("external-ref-status").textContent).toBe("Folder"));
    expect(screen.getByTestId("external-ref").querySelector("svg")!.getAttribute("data-icon")).toBe("folder");
    await waitFor(() => expect(container.querySelector("[data-file-header] svg")!.getAttribute("data-icon")).toBe("folder"));
    expect(container.querySelector("[data-node-id=o]")!.getAttribute("aria-label")).toBe("Reference outside the project: Pictures");
    mem.setExternal("/home/u/Pictures", null);
  });
});
