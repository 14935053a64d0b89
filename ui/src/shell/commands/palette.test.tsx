import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { formatShortcut } from "../../lib/shortcut";
import { createMemoryBackend } from "../preview";
import { resetProjects, useProjects } from "../stores/projects";
import { resetSettingsForTests, useSettings } from "../stores/settings";
import { useStage } from "../stage";
import { freshStage } from "../stage/fixtures";
import { resetToasts, useUi } from "../stores/ui";
import { CommandPalette, QuickPickHost } from "./Palette";
import { resetCommandHooks } from "./hooks";
import { paletteFile, paletteItems, palettePlaceholder } from "./paletteItems";
import { showQuickPick } from "./registry";
import { handleWindowKey } from "./windowKeys";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { provideAll } from "../slots/table";


const mem = createMemoryBackend({ "plan.canvas": "{}", "src/main.ts": "x", "node_modules/x/y.js": "", "README.md": "# r\n" }, { label: "w1" });
setPreviewFactory(() => mem);

beforeEach(() => {
  freshStage();
  resetProjects();
  resetSettingsForTests();
  resetToasts();
  resetCommandHooks();
  provideWindowWorkspaces();
  useUi.setState({ quickPick: null, paletteOpen: false, dialog: null, focus: null });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const rows = () => [...document.querySelectorAll("[role=option]")].map((e) => e.getAttribute("data-item"));
/** A new answer comes into sight in a task after its commit; the list is busy until then. */
const shown = () => vi.waitFor(() => expect(screen.getByRole("listbox").getAttribute("aria-busy")).toBe("false"));
/** Types into the list's input and waits for the answer to come into sight. */
async function typed(value: string) {
  fireEvent.change(screen.getByRole("combobox"), { target: { value } });
  await shown();
}

describe("the quick pick", () => {
  it("Enter on the only item clears the request before its pick runs", async () => {
    vi.useFakeTimers();
    const seen: unknown[] = [];
    render(<QuickPickHost />);
    act(() =>
      showQuickPick({
        title: "Pull",
        placeholder: "Pick a repository…",
        items: [{ id: "r1", label: "app" }],
        onPick: (it) => seen.push([it.id, useUi.getState().quickPick]),
      }),
    );
    expect(screen.getByText("Pull")).toBeTruthy();
    const input = screen.getByRole("combobox");
    expect(document.activeElement).toBe(input);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(useUi.getState().quickPick).toBeNull();
    expect(seen).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen).toEqual([["r1", null]]);
  });

  it("searches a list of thousands of rows apart from the keystroke and shows the answer once it is ready", async () => {
    render(<QuickPickHost />);
    const items = Array.from({ length: 6000 }, (_, i) => ({ id: `f${i}`, label: `file-${i}.ts`, detail: `src/pkg${i % 40}/file-${i}.ts` }));
    items[4321] = { id: "needle", label: "needle.md", detail: "docs/needle.md" };
    act(() => showQuickPick({ title: "Files", items, onPick: () => {} }));
    const list = screen.getByRole("listbox");
    await vi.waitFor(() => expect(list.getAttribute("aria-busy")).toBe("false"));
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "needle" } });
    // The keystroke is drawn first: the list still shows the answer before it, marked busy.
    expect(list.getAttribute("aria-busy")).toBe("true");
    await vi.waitFor(() => expect(list.getAttribute("aria-busy")).toBe("false"));
    expect(rows()[0]).toBe("needle");
  });

  it("filters with the palette's scoring, moves without wrapping and says when nothing matches", async () => {
    render(<QuickPickHost />);
    act(() =>
      showQuickPick({
        items: [
          { id: "a", label: "Save all" },
          { id: "b", label: "Open folder" },
          { id: "c", label: "Stage overview" },
        ],
        onPick: () => {},
      }),
    );
    const input = screen.getByRole("combobox");
    expect(input.getAttribute("placeholder")).toBe("Search…");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(screen.getAllByRole("option")[0]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(screen.getAllByRole("option")[2]!.getAttribute("aria-selected")).toBe("true");
    await typed("sa");
    expect(rows()).toEqual(["a", "c"]);
    expect(screen.getAllByRole("option")[0]!.getAttribute("aria-selected")).toBe("true");
    await typed("zzz");
    expect(screen.getByText("No results for “zzz”")).toBeTruthy();
  });

  it("a new answer is laid out out of sight and then changes places with the rows shown, whose texts the next one changes in place", async () => {
    render(<QuickPickHost />);
    const items = Array.from({ length: 12 }, (_, i) => ({ id: `i${i}`, label: i < 4 ? `alpha ${i}` : i < 8 ? `beta ${i}` : `gamma ${i}`, detail: `dir/${i}` }));
    act(() => showQuickPick({ items, onPick: () => {} }));
    const input = screen.getByRole("combobox");
    await typed("alpha");
    const before = screen.getAllByRole("option");
    expect(rows()).toEqual(["i0", "i1", "i2", "i3"]);
    // Committed beside the list, outside its clip, and no part of it until it changes places.
    fireEvent.change(input, { target: { value: "beta" } });
    expect(rows()).toEqual(["i0", "i1", "i2", "i3"]);
    const out = screen.getByText("beta 5").closest("[data-item]")!.parentElement!.closest("[aria-hidden]") as HTMLElement;
    expect(out.style.left).toBe("100%");
    expect(input.getAttribute("aria-activedescendant")).toBe(before[0]!.id);
    await shown();
    expect(rows()).toEqual(["i4", "i5", "i6", "i7"]);
    expect(out.hasAttribute("aria-hidden")).toBe(false);
    expect(out.style.left).toBe("0px");
    expect(before[0]!.hasAttribute("role")).toBe(false);
    expect(new Set([...document.querySelectorAll("[id]")].map((e) => e.id)).size).toBe(document.querySelectorAll("[id]").length);
    // The answer after it goes to the rows the one before left.
    await typed("gamma");
    const after = screen.getAllByRole("option");
    expect(rows()).toEqual(["i8", "i9", "i10", "i11"]);
    expect(after).toHaveLength(4);
    after.forEach((row, i) => expect(row).toBe(before[i]));
    expect(after[1]!.textContent).toContain("gamma 9");
    expect(after[1]!.textContent).toContain("dir/9");
    expect(after[0]!.getAttribute("aria-selected")).toBe("true");
    expect(after[0]!.textContent).toContain("Enter");
    expect(after[1]!.textContent).not.toContain("Enter");
  });

  it("an answer with no rows keeps the rows hidden and out of the list, and the next answer fills them in place", async () => {
    render(<QuickPickHost />);
    const items = [
      ...Array.from({ length: 3 }, (_, i) => ({ id: `a${i}`, label: `alpha ${i}`, detail: `dir/${i}`, group: "Files" })),
      ...Array.from({ length: 3 }, (_, i) => ({ id: `b${i}`, label: `beta ${i}`, detail: `dir/${i + 3}`, group: "Files" })),
    ];
    act(() => showQuickPick({ items, onPick: () => {} }));
    const input = screen.getByRole("combobox");
    const list = screen.getByRole("listbox");
    await typed("alpha");
    const before = screen.getAllByRole("option");
    expect(before).toHaveLength(3);
    const row = (el: Element) => el.closest("[data-group]") ?? el;
    const rowsBlock = list.lastElementChild as HTMLElement;

    await typed("zzz");
    expect(screen.getByText("No results for “zzz”")).toBeTruthy();
    // Nothing of the kept rows is an option, a group, an id the input could point at, or drawn.
    for (const sel of ["[role=option]", "[role=group]"]) expect(list.querySelectorAll(sel)).toHaveLength(0);
    for (const el of list.querySelectorAll("[data-item], [data-group], [id]")) expect(el.closest("[aria-hidden=true]")).not.toBeNull();
    expect(input.hasAttribute("aria-activedescendant")).toBe(false);
    expect(rowsBlock.getAttribute("aria-hidden")).toBe("true");
    expect(rowsBlock.style.height).toBe("0px");
    expect(rowsBlock.style.overflow).toBe("clip");
    expect(before.every((el) => el.isConnected)).toBe(true);

    await typed("beta");
    const after = screen.getAllByRole("option");
    expect(rows()).toEqual(["b0", "b1", "b2"]);
    after.forEach((el, i) => expect(el).toBe(before[i]));
    expect(rowsBlock.style.height).toBe(`${27 + 3 * 32}px`);
    expect(rowsBlock.hasAttribute("aria-hidden")).toBe(false);
    expect(row(after[0]!).getAttribute("role")).toBe("group");
    expect(screen.getByRole("group", { name: "Files" })).toBeTruthy();
    expect(after[1]!.textContent).toContain("beta 1");
    expect(after[0]!.getAttribute("aria-selected")).toBe("true");
    expect(input.getAttribute("aria-activedescendant")).toBe(after[0]!.id);
  });

  it("a list longer than the box draws the rows in sight, scrolls over all of them and is whole at once", async () => {
    const picked: string[] = [];
    render(<QuickPickHost />);
    const items = Array.from({ length: 150 }, (_, i) => ({ id: `r${i}`, label: `row ${i}` }));
    act(() => showQuickPick({ items, onPick: (it) => picked.push(it.id) }));
    const list = screen.getByRole("listbox");
    // The list's view is the box (60 % of the window) less the input row above it (45 px).
    const inSight = Math.ceil((window.innerHeight * 0.6 - 45) / 32) + 1;
    // Every row of the answer is there in its first commit: nothing is left for a later turn.
    expect(list.getAttribute("aria-busy")).toBe("false");
    expect(rows().length).toBeGreaterThanOrEqual(inSight);
    // Past the view's edge only the few rows a scroll may bring in before its frame is drawn.
    expect(rows().length).toBeLessThanOrEqual(inSight + 2);
    expect(rows()[0]).toBe("r0");
    // The list is as high as all its rows, and each row says where it stands in all of them.
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${150 * 32}px`);
    expect(screen.getAllByRole("option")[3]!.getAttribute("aria-setsize")).toBe("150");
    expect(screen.getAllByRole("option")[3]!.getAttribute("aria-posinset")).toBe("4");
    // The arrows go past the rows drawn first: the selected row is drawn and scrolled to.
    const input = screen.getByRole("combobox");
    for (let i = 0; i < inSight + 20; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
    const far = document.querySelector(`[data-index="${inSight + 20}"]`)!;
    expect(far.getAttribute("aria-selected")).toBe("true");
    expect(input.getAttribute("aria-activedescendant")).toBe(far.id);
    expect(list.scrollTop).toBeGreaterThan(0);
    expect(far.parentElement!.style.paddingTop).not.toBe("");
    expect(rows()).not.toContain("r0");
    // The page keys are not the list's: the selection stays where the arrows left it.
    fireEvent.keyDown(input, { key: "PageDown" });
    fireEvent.keyDown(input, { key: "PageUp" });
    expect(far.getAttribute("aria-selected")).toBe("true");
    // The arrows stop at the last row, with no wrap.
    for (let i = 0; i < 150; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(document.querySelector(`[data-index="149"]`)!.getAttribute("aria-selected")).toBe("true");
    for (let i = 0; i < 5; i++) fireEvent.keyDown(input, { key: "ArrowUp" });
    const up = Number(document.querySelector("[aria-selected=true]")!.getAttribute("data-index"));
    expect(up).toBe(144);
    // The wheel draws the rows it brings into sight, and the selected row where it stands.
    list.scrollTop = 60 * 32;
    fireEvent.scroll(list);
    expect(rows()).toContain("r60");
    expect(rows()).toContain(`r${60 + inSight - 2}`);
    expect(rows()).not.toContain("r149");
    expect(rows()).not.toContain(`r${up + 1}`);
    const selectedRow = document.getElementById(input.getAttribute("aria-activedescendant")!)!;
    expect(selectedRow.getAttribute("data-index")).toBe(String(up));
    expect((selectedRow.parentElement as HTMLElement).style.top).toBe(`${up * 32}px`);
    // A taller window shows more of the list: the stretch drawn grows with it.
    const tall = window.innerHeight;
    try {
      window.innerHeight = tall * 2;
      act(() => void window.dispatchEvent(new Event("resize")));
      expect(rows()).toContain(`r${60 + 2 * inSight - 4}`);
    } finally {
      window.innerHeight = tall;
    }
    // Enter runs the selected row, drawn or not.
    fireEvent.keyDown(input, { key: "Enter" });
    await vi.waitFor(() => expect(picked).toEqual([`r${up}`]));
  });

  it("a long list with sections keeps each section's header over its rows in the full height", () => {
    render(<QuickPickHost />);
    const items = Array.from({ length: 90 }, (_, i) => ({ id: `g${i}`, label: `item ${i}`, group: i < 50 ? "First" : "Second" }));
    act(() => showQuickPick({ items, onPick: () => {} }));
    const list = screen.getByRole("listbox");
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${2 * 27 + 90 * 32}px`);
    expect(screen.queryByRole("group", { name: "Second" })).toBeNull();
    // Down to the second section's third row: the section is drawn where all the rows above put it.
    const input = screen.getByRole("combobox");
    for (let i = 0; i < 52; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
    const second = screen.getByRole("group", { name: "Second" });
    expect(second.style.top).toBe(`${27 + 50 * 32}px`);
    const row = document.querySelector(`[data-index="52"]`)!;
    expect(second.contains(row)).toBe(true);
    expect(row.getAttribute("aria-selected")).toBe("true");
    // The row's top inside its section, with the rows above it not drawn, is its place in the list.
    const drawn = [...second.querySelectorAll("[role=option]")].map((e) => Number(e.getAttribute("data-index")));
    const pad = parseFloat((row.parentElement as HTMLElement).style.paddingTop || "0");
    expect(pad).toBe((drawn[0]! - 50) * 32);
    // Scrolled just far enough to show the row's bottom at the box's (jsdom lays nothing out: the box is taken at its largest).
    const rowBottom = 4 + 27 + 50 * 32 + 27 + 3 * 32;
    expect(list.scrollTop).toBe(rowBottom - Math.ceil(window.innerHeight * 0.6));
  });

  it("Escape closes and a press on the backdrop closes", () => {
    render(<QuickPickHost />);
    const req = { items: [{ id: "a", label: "A" }], onPick: () => {} };
    act(() => showQuickPick(req));
    fireEvent.keyDown(screen.getByRole("combobox"), { key: "Escape" });
    expect(useUi.getState().quickPick).toBeNull();
    act(() => showQuickPick({ ...req }));
    fireEvent.pointerDown(screen.getByTestId("quick-pick-layer"));
    expect(useUi.getState().quickPick).toBeNull();
  });
});

describe("the palette", () => {
  it("with no project lists commands that need none, and not the project's", () => {
    expect(palettePlaceholder()).toBe("Search recent folders and commands…");
    const ids = paletteItems().map((i) => i.id);
    for (const id of ["file.open", "file.openNewWindow", "file.new", "window.new", "view.split"]) expect(ids).toContain(id);
    for (const id of ["file.newBoard", "file.save", "board.note"]) expect(ids).not.toContain(id);
    expect(ids.some((id) => id.startsWith("file:"))).toBe(false);
  });

  it("with a project lists boards first and files only for a query, the theme in force as Current", async () => {
    await useProjects.getState().addProject("/mem");
    useSettings.getState().update({ theme: "dark" });
    const items = paletteItems();
    expect(palettePlaceholder()).toBe("Search boards, files and commands…");
    expect(items[0]).toMatchObject({ id: "board:/mem//plan.canvas", label: "plan", detail: "plan.canvas", group: "Boards" });
    expect(items.find((i) => i.id === "pref.theme.dark")?.hint).toBe("Current");
    const files = items.filter((i) => i.id.startsWith("file:")).map((i) => i.id);
    expect(files).toContain("file:/mem//src/main.ts");
    expect(files.some((f) => f.includes("node_modules"))).toBe(false);
    act(() => useUi.getState().setPalette(true));
    render(<CommandPalette />);
    expect(rows().some((id) => id?.startsWith("file:"))).toBe(false);
    await typed("main");
    expect(rows()).toContain("file:/mem//src/main.ts");
  });

  it.each([
    [{ path: "src/a.ts", isDir: false, kind: "code" }, true],
    [{ path: "src", isDir: true, kind: "dir" }, false],
    [{ path: "a.canvas", isDir: false, kind: "canvas" }, false],
    [{ path: "x/node_modules/y.js", isDir: false, kind: "code" }, false],
    [{ path: "dist/app.js", isDir: false, kind: "code" }, false],
    [{ path: "distant/app.js", isDir: false, kind: "code" }, true],
    [{ path: "a.log", isDir: false, kind: "text", ignored: true }, false],
  ])("paletteFile %j is %s", (entry, listed) => {
    expect(paletteFile(entry)).toBe(listed);
  });

  it("hints read as this platform shows them", () => {
    expect(formatShortcut("⌘,", false)).toBe("Ctrl+,");
    expect(formatShortcut("⌘3", false)).toBe("Ctrl+3");
  });
});

function key(init: KeyboardEventInit & { altGraph?: boolean }, target: EventTarget = document.body): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  // happy-dom reports Ctrl+Alt as AltGraph; a real engine reports what the layout did.
  Object.defineProperty(e, "getModifierState", { value: (m: string) => m === "AltGraph" && init.altGraph === true });
  Object.defineProperty(e, "target", { value: target });
  return e;
}

describe("the window's keys", () => {
  it("Ctrl+K toggles the palette, but not while a key-blocking dialog is open", () => {
    const e = key({ key: "k", code: "KeyK", ctrlKey: true });
    expect(handleWindowKey(e, false)).toBe(true);
    expect(e.defaultPrevented).toBe(true);
    expect(useUi.getState().paletteOpen).toBe(true);
    handleWindowKey(key({ key: "k", code: "KeyK", ctrlKey: true }), false);
    expect(useUi.getState().paletteOpen).toBe(false);
    useUi.setState({ dialog: { kind: "confirm", title: "Sure?", message: "" } });
    const blocked = key({ key: "k", code: "KeyK", ctrlKey: true });
    handleWindowKey(blocked, false);
    expect(blocked.defaultPrevented).toBe(true);
    expect(useUi.getState().paletteOpen).toBe(false);
  });

  it.each([
    ["Ctrl+Z", { key: "z", code: "KeyZ", ctrlKey: true }, "undo"],
    ["Ctrl+Alt+Z", { key: "z", code: "KeyZ", ctrlKey: true, altKey: true }, "undo"],
    ["Ctrl+Y", { key: "y", code: "KeyY", ctrlKey: true }, "redo"],
    ["Ctrl+Alt+Y", { key: "y", code: "KeyY", ctrlKey: true, altKey: true }, "redo"],
  ] as const)("%s reaches the boards' %s whatever Alt does", (_name, init, which) => {
    const ran: string[] = [];
    const off = provideAll({ undo: () => void ran.push("undo"), redo: () => void ran.push("redo") });
    try {
      const e = key(init);
      expect(handleWindowKey(e, false)).toBe(true);
      expect(e.defaultPrevented).toBe(true);
      expect(ran).toEqual([which]);
    } finally {
      off();
    }
  });

  it("AltGr+7 (Ctrl+Alt reported) never triggers a window key", () => {
    const before = JSON.stringify(useStage.getState().tree);
    const e = key({ key: "{", code: "Digit7", ctrlKey: true, altKey: true, altGraph: true });
    expect(handleWindowKey(e, false)).toBe(false);
    expect(JSON.stringify(useStage.getState().tree)).toBe(before);
  });

  it("Ctrl+Digit5 with fewer projects does nothing and leaves the default", () => {
    const e = key({ key: "5", code: "Digit5", ctrlKey: true });
    expect(handleWindowKey(e, false)).toBe(false);
    expect(e.defaultPrevented).toBe(false);
  });

  it("Ctrl+Z in a text area and Ctrl+[ in a text field are left to them", () => {
    const area = document.createElement("textarea");
    document.body.append(area);
    const z = key({ key: "z", code: "KeyZ", ctrlKey: true }, area);
    expect(handleWindowKey(z, false)).toBe(false);
    const field = document.createElement("input");
    document.body.append(field);
    const bracket = key({ key: "[", code: "BracketLeft", ctrlKey: true }, field);
    expect(handleWindowKey(bracket, false)).toBe(false);
    area.remove();
    field.remove();
  });

  it("Ctrl+Backslash splits the focused view right; Ctrl+Alt+Arrow moves focus", () => {
    handleWindowKey(key({ key: "\\", code: "Backslash", ctrlKey: true }), false);
    const s = useStage.getState();
    expect(Object.keys(s.views)).toHaveLength(2);
    const focusDir = vi.fn();
    const moveDir = vi.fn();
    const real = { focusDir: s.focusDir, moveDir: s.moveDir };
    useStage.setState({ focusDir, moveDir });
    handleWindowKey(key({ key: "ArrowUp", code: "ArrowUp", ctrlKey: true, altKey: true }), false);
    handleWindowKey(key({ key: "ArrowDown", code: "ArrowDown", ctrlKey: true, altKey: true, shiftKey: true }), false);
    useStage.setState(real);
    expect(focusDir).toHaveBeenCalledWith("top");
    expect(moveDir).toHaveBeenCalledWith("bottom");
  });

  it("Ctrl+Alt+Shift+N is the separate-window control's key: it asks for the key target view with the send-back mark", () => {
    const calls: unknown[][] = [];
    const off = provideAll({ detachView: async (...args: unknown[]) => { calls.push(args); return null; } });
    try {
      const e = key({ key: "N", code: "KeyN", ctrlKey: true, altKey: true, shiftKey: true });
      expect(handleWindowKey(e, false)).toBe(true);
      expect(e.defaultPrevented).toBe(true);
      expect(calls).toEqual([[useStage.getState().focused, { sendBack: true }]]);
    } finally {
      off();
    }
  });

  it("a press an app already handled is not taken", () => {
    const e = key({ key: "b", code: "KeyB", ctrlKey: true });
    e.preventDefault();
    expect(handleWindowKey(e, false)).toBe(false);
  });
});
