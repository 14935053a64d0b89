import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { registerFlushParticipant } from "../window/flush";
import { createMemoryBackend } from "../preview";
import { resetProjects, useProjects } from "../stores/projects";
import { resetSettingsForTests, useSettings } from "../stores/settings";
import { useStage } from "../stage";
import { freshStage } from "../stage/fixtures";
import { resetToasts, useUi } from "../stores/ui";
import { filterItems } from "./fuzzy";
import { resetCommandHooks, setCommandHooks, type ShownBoard } from "./hooks";
import { formatShortcut } from "./keys";
import { handleMenuPayload } from "./menu";
import {
  CANVAS_COMMANDS,
  COMMANDS,
  commandItem,
  insertCommands,
  isAvailable,
  menuGroups,
  openFolderDialog,
  openInNewWindow,
  promptNewCanvas,
  promptNewSubBoard,
  registerBuiltinCommands,
  runCommand,
  safeBoardName,
  type Command,
  type MenuItem,
} from "./registry";

const mem = createMemoryBackend({ "a.canvas": "{}", "docs/b.canvas": "{}", "README.md": "# r\n" }, { label: "w1" });
setPreviewFactory(() => mem);

const settle = () => vi.advanceTimersByTimeAsync(0);
const toasts = () => useUi.getState().toasts.map((t) => [t.kind, t.message]);
const byId = (id: string) => COMMANDS.find((c) => c.id === id)!;
const available = () => COMMANDS.filter(isAvailable).map((c) => c.id);
const builtIn = COMMANDS.map((c) => c.id);

beforeEach(() => {
  vi.useFakeTimers();
  freshStage();
  resetProjects();
  resetSettingsForTests();
  resetToasts();
  resetCommandHooks();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the list", () => {
  it("has unique ids, a group and a title for each", () => {
    registerBuiltinCommands();
    const ids = COMMANDS.map((c) => c.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const c of COMMANDS) expect(c.title && c.group).toBeTruthy();
  });

  // Titles and shortcuts as shown on Linux.
  it.each([
    ["file.open", "Open folder…", "File", "Ctrl+O"],
    ["file.openNewWindow", "Open folder in new window…", "File", ""],
    ["file.new", "New untitled file", "File", "Ctrl+N"],
    ["file.newInProject", "New file in project…", "File", "Ctrl+Alt+N"],
    ["file.newSubBoard", "New sub-board on this board…", "Board", ""],
    ["file.goto", "Go to board…", "File", "Ctrl+P"],
    ["file.save", "Save all", "File", "Ctrl+S"],
    ["window.new", "New window", "Window", "Ctrl+Shift+N"],
    ["view.split", "Split right", "View", "Ctrl+\\"],
    ["view.splitDown", "Split down", "View", "Ctrl+Alt+\\"],
    ["view.focus.left", "Focus view left", "View", "Ctrl+Alt+←"],
    ["view.move.left", "Move view left", "View", "Ctrl+Alt+Shift+←"],
    ["view.focus.up", "Focus view above", "View", "Ctrl+Alt+↑"],
    ["view.move.down", "Move view down", "View", "Ctrl+Alt+Shift+↓"],
    ["view.overview", "Stage overview", "View", "Ctrl+Alt+O"],
    ["view.hide", "Hide view", "View", "Ctrl+W"],
    ["view.zoom", "Zoom view", "View", "Ctrl+Shift+Enter"],
    ["view.back", "Go back", "View", "Ctrl+["],
    ["board.note", "Add note", "Board", "T"],
    ["board.redo", "Redo", "Board", "Ctrl+Shift+Z"],
    ["board.delete", "Delete selection", "Board", "Backspace"],
    ["view.boards", "Boards", "View", "Ctrl+B"],
    ["view.swapPanel", "Swap panel with focused view", "View", "Ctrl+Alt+Enter"],
    ["view.files", "Files", "View", "Ctrl+Shift+E"],
    ["view.terminal", "Terminal", "View", "Ctrl+`"],
    ["view.fit", "Zoom to fit", "View", "Shift+1"],
    ["view.zoomIn", "Zoom in", "View", "Ctrl++"],
    ["view.zoomOut", "Zoom out", "View", "Ctrl+−"],
    ["view.settings", "Settings", "View", "Ctrl+,"],
    ["voice.dictate", "Start / stop dictation", "View", ""],
    ["agents.togglePause", "Pause / resume all agents", "AI", "Ctrl+Alt+."],
    ["help.shortcuts", "Keyboard shortcuts", "Help", "?"],
  ])("%s: %j in %s, shown %j", (id, title, group, shown) => {
    const c = byId(id);
    expect([c.title, c.group, formatShortcut(c.shortcut ?? "", false)]).toEqual([title, group, shown]);
  });

  it("keeps the groups in list order", () => {
    const order = builtIn.filter((id) => ["file.open", "window.new", "view.split", "board.note", "view.boards", "pref.theme.system", "help.shortcuts"].includes(id));
    expect(order).toEqual(["file.open", "window.new", "view.split", "board.note", "view.boards", "pref.theme.system", "help.shortcuts"]);
  });
});

describe("availability", () => {
  it("with no project lists the always-available commands and none that need a project or a board", () => {
    const ids = available();
    for (const id of ["file.open", "file.openNewWindow", "file.new", "window.new", "window.detachView", "view.split", "view.stageScroll"]) expect(ids).toContain(id);
    for (const id of ["file.newBoard", "file.save", "file.goto", "window.moveProject", "view.focus.left", "view.stageFit"]) expect(ids).not.toContain(id);
    expect(ids.some((id) => id.startsWith("board."))).toBe(false);
    expect(byId("file.save").needs).toBe("an open project (open one with `project.open`)");
    expect(byId("board.note").needs).toBe("a board in focus (open one with `board.open`)");
    expect(byId("view.close").needs).toBe('two or more views on the stage (add one with `stage.open {where: "right"}`)');
  });

  it("follows the project, the board pane and the stage", async () => {
    await useProjects.getState().addProject("/p/one");
    const shown: ShownBoard = { pane: "boards", root: "/p/one", board: "a.canvas", trail: [], ready: false };
    setCommandHooks({ shownBoard: () => shown });
    expect(available()).toEqual(expect.arrayContaining(["file.save", "file.newBoard", "file.openInEditor", "window.moveBoard"]));
    expect(available()).not.toContain("board.note");
    shown.ready = true;
    expect(available()).toContain("board.note");
    useStage.getState().addView("files");
    useStage.getState().split("right");
    expect(available()).toEqual(expect.arrayContaining(["view.focus.left", "view.close", "view.zoom"]));
  });

  it.each([
    ["auto", "auto"],
    ["zed", "zed"],
  ])("opening the board file in the editor with the setting %j asks the facade for %j", async (setting, want) => {
    registerBuiltinCommands();
    await useProjects.getState().addProject("/p/one");
    setCommandHooks({ shownBoard: () => ({ pane: "boards", root: "/p/one", board: "a.canvas", trail: [], ready: true }) });
    useSettings.setState({ settings: { ...useSettings.getState().settings, editor: setting } });
    const opened = vi.spyOn(mem, "openInEditor");
    try {
      await runCommand("file.openInEditor");
      expect(opened).toHaveBeenCalledWith("/p/one", "a.canvas", want);
    } finally {
      opened.mockRestore();
    }
  });

  it("hides the last Boards view's Hide view, and never offers both free-layout toggles", () => {
    expect(Object.values(useStage.getState().views).map((v) => v.app)).toEqual(["boards"]);
    expect(isAvailable(byId("view.hide"))).toBe(false);
    const on = CANVAS_COMMANDS.find((c) => c.id === "view.stageCanvas")!;
    const off = CANVAS_COMMANDS.find((c) => c.id === "view.stageCanvasOff")!;
    for (const mode of ["fit", "scroll", "canvas"] as const) {
      useStage.setState({ mode });
      expect(isAvailable(on) && isAvailable(off)).toBe(false);
      expect(isAvailable(on) || isAvailable(off)).toBe(true);
    }
  });

  it("gives a needs text only where the list names one", () => {
    const canvas = (id: string) => CANVAS_COMMANDS.find((c) => c.id === id)!;
    const cases: [Command, string | undefined][] = [
      [byId("voice.dictate"), undefined],
      [canvas("view.stageCanvas"), undefined],
      [canvas("view.stageCanvasOff"), "the free layout (turn it on with `canvas.mode {on: true}`)"],
      [canvas("canvas.fit"), "the free layout (turn it on with `canvas.mode {on: true}`)"],
    ];
    for (const [c, needs] of cases) expect([c.id, c.needs]).toEqual([c.id, needs]);
  });

  it("shows dictation unless it is turned off", () => {
    expect(isAvailable(byId("voice.dictate"))).toBe(true);
    useSettings.getState().update({ voice: { enabled: false } });
    expect(isAvailable(byId("voice.dictate"))).toBe(false);
  });
});

describe("running", () => {
  it("a command of an area not built yet shows a failure notice", async () => {
    registerBuiltinCommands();
    await runCommand("terminal.markAllRead");
    await runCommand("agents.togglePause");
    expect(toasts()).toEqual([
      ["error", "Couldn't mark terminals as read: Terminal is not available in this version yet"],
      ["error", "Couldn't pause agents: Agent control is not available in this version yet"],
    ]);
  });

  it("dictation waits 80 ms, then asks the voice area", async () => {
    const toggle = vi.fn();
    setCommandHooks({ toggleDictation: toggle });
    void runCommand("voice.dictate");
    await vi.advanceTimersByTimeAsync(79);
    expect(toggle).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(toggle).toHaveBeenCalledWith("command");
  });

  it("an unavailable command says what it needs", async () => {
    await runCommand("file.save");
    expect(toasts()).toEqual([["error", "Couldn't save all: it needs an open project (open one with `project.open`)"]]);
  });

  it("stage commands drive the stage", async () => {
    await runCommand("view.split");
    expect(Object.keys(useStage.getState().views)).toHaveLength(2);
    expect(await runCommand("view.overview")).toEqual({ overview: true });
    expect(await runCommand("view.overview")).toEqual({ overview: false });
    await runCommand("view.stageScroll");
    expect(useStage.getState().mode).toBe("scroll");
  });

  it("theme commands set the theme and mark the current one", async () => {
    await runCommand("pref.theme.dark");
    expect(useSettings.getState().settings.theme).toBe("dark");
    expect(byId("pref.theme.dark").checked!()).toBe(true);
    expect(byId("pref.theme.light").checked!()).toBe(false);
  });

  it("settings commands pick the section and open Settings", async () => {
    await runCommand("help.shortcuts");
    expect(useUi.getState().settingsSection).toBe("shortcuts");
    expect(Object.values(useStage.getState().views).some((v) => v.app === "settings")).toBe(true);
  });

  it("Save all reports success, and names what stayed unsaved with the board's error", async () => {
    await useProjects.getState().addProject("/p/one");
    await runCommand("file.save");
    expect(toasts().at(-1)).toEqual(["success", "All changes saved"]);

    const off = registerFlushParticipant({ flush: async () => {}, unsaved: () => ["plan.canvas"], unsavedOnFailure: () => [] });
    setCommandHooks({ saveBoards: async () => Promise.reject(new Error("disk full")) });
    await expect(runCommand("file.save")).rejects.toThrow("Couldn't save plan.canvas: disk full");
    expect(toasts().at(-1)).toEqual(["error", "Couldn't save plan.canvas: disk full"]);
    off();
    // The names are the final ones, three at most.
    const many = registerFlushParticipant({ flush: async () => {}, unsaved: () => ["a/one.md", "b/two.md", "three.md", "c/four.md"], unsavedOnFailure: () => [] });
    setCommandHooks({ saveBoards: async () => {} });
    await expect(runCommand("file.save")).rejects.toThrow("Couldn't save one.md, two.md, three.md and 1 more");
    many();
    // A board error left from an earlier write with nothing unsaved now is no failure.
    setCommandHooks({ saveBoards: async () => Promise.reject(new Error("disk full")) });
    await runCommand("file.save");
    expect(toasts().at(-1)).toEqual(["success", "All changes saved"]);
    setCommandHooks({ saveBoards: async () => {} });
  });
});

describe("start-up registration", () => {
  it("inserts the orchestrator and terminal commands once, after their anchors", () => {
    registerBuiltinCommands();
    registerBuiltinCommands();
    const ids = COMMANDS.map((c) => c.id);
    expect(ids.filter((id) => id === "ai.orchestrator.claude")).toHaveLength(1);
    const at = ids.indexOf("ai.connectAgents");
    expect(ids.slice(at, at + 4)).toEqual(["ai.connectAgents", "ai.orchestrator.claude", "ai.orchestrator.codex", "ai.orchestrator.opencode"]);
    const t = ids.indexOf("view.terminal");
    expect(ids.slice(t, t + 3)).toEqual(["view.terminal", "terminal.nextAttention", "terminal.markAllRead"]);
  });

  it("appends at the end when the anchor is missing", () => {
    const block: Command[] = [{ id: "zz.test", title: "Z", group: "Help", run: () => {} }];
    expect(insertCommands(block, "no.such")).toBe(true);
    expect(COMMANDS.at(-1)!.id).toBe("zz.test");
    expect(insertCommands(block, null)).toBe(false);
    COMMANDS.pop();
  });
});

describe("menu items", () => {
  it("commandItem mirrors an available command, with overrides", () => {
    expect(commandItem("file.save")).toBeUndefined();
    expect(commandItem("no.such")).toBeUndefined();
    const item = commandItem("view.split")!;
    expect(item).toMatchObject({ id: "cmd:view.split", label: "Split right", shortcut: "Ctrl+\\" });
    expect(commandItem("view.split", { id: "x" })!.id).toBe("x");
  });

  it("menuGroups drops empties and separates later groups", () => {
    const m = (id: string, sep?: boolean): MenuItem => ({ id, label: id, run: () => {}, ...(sep !== undefined ? { separatorBefore: sep } : {}) });
    const out = menuGroups([null, false], [m("a", true), m("b", true)], [], [undefined, m("c"), m("d")]);
    expect(out.map((i) => [i.id, i.separatorBefore])).toEqual([
      ["a", false],
      ["b", true],
      ["c", true],
      ["d", undefined],
    ]);
  });
});

describe("shared operations", () => {
  it("promptNewCanvas pre-fills the folder and selects the word untitled", async () => {
    await useProjects.getState().addProject("/p/one");
    promptNewCanvas("docs");
    const d = useUi.getState().dialog;
    expect(d).toMatchObject({ kind: "prompt", title: "New board", label: "File name", value: "docs/untitled.canvas", select: [5, 13], confirmLabel: "Create" });
    if (d?.kind !== "prompt") throw new Error("no prompt");
    expect(d.validate!("  ")).toBe("Enter a name");
  });

  it.each([
    ["the focused boards view's project", "boards", "/p/two"],
    ["the focused files view's project, not that of a board shown elsewhere", "files", "/p/three"],
    ["the active project when the focused view has none open", "settings", "/p/one"],
  ])("New board… without a root asks for a board in %s", async (_what, focusedApp, want) => {
    for (const root of ["/p/one", "/p/two", "/p/three"]) await useProjects.getState().addProject(root);
    useProjects.getState().activate("/p/one");
    // A boards view on the stage shows a board of /p/two whichever view holds the focus.
    setCommandHooks({ shownBoard: () => ({ pane: "boards", root: "/p/two", board: "a.canvas", trail: [], ready: true }) });
    if (focusedApp !== "boards") {
      const id = useStage.getState().addView(focusedApp, focusedApp === "files" ? { root: "/p/three" } : {})!;
      useStage.getState().setPinned(id, true);
      useStage.getState().focus(id);
    }
    const focused = useStage.getState().views[useStage.getState().focused];
    expect(focused?.app).toBe(focusedApp);
    if (focusedApp === "settings") expect(focused?.root ?? null).toBeNull();
    await runCommand("file.newBoard");
    const dialog = useUi.getState().dialog as { kind: string; title: string; onSubmit: (v: string) => void } | null;
    expect(dialog).toMatchObject({ kind: "prompt", title: "New board" });
    const created = vi.spyOn(useProjects.getState(), "createCanvas").mockResolvedValue(undefined as never);
    try {
      dialog!.onSubmit(" plan.canvas ");
      expect(created).toHaveBeenCalledWith(want, "plan.canvas");
    } finally {
      created.mockRestore();
    }
  });

  it("promptNewCanvas does nothing without a project", () => {
    promptNewCanvas();
    expect(useUi.getState().dialog).toBeNull();
  });

  it("promptNewSubBoard does nothing, quietly, until a board is loaded", () => {
    const shown: ShownBoard = { pane: "boards", root: "/p/one", board: "a.canvas", trail: [], ready: false };
    setCommandHooks({ shownBoard: () => shown });
    promptNewSubBoard();
    expect(useUi.getState().dialog).toBeNull();
    expect(toasts()).toEqual([]);
    shown.ready = true;
    promptNewSubBoard();
    expect(useUi.getState().dialog).toMatchObject({ kind: "prompt", title: "New sub-board", label: "Name", value: "Untitled" });
  });

  it.each([
    ['a/b:c*?"<>|d', "a-b-c------d"],
    ["  many   spaces  ", "many spaces"],
    ["..hidden", "hidden"],
    ["tab\there", "tab-here"],
    ["c1\u0085ctl\u009f", "c1-ctl-"],
    ["...", "Untitled"],
    ["   ", "Untitled"],
  ])("safeBoardName(%j) is %j", (name, out) => {
    expect(safeBoardName(name)).toBe(out);
  });

  it("in a separate view window, adding a folder names the window that can", async () => {
    setCommandHooks({ satellite: () => ({ workspace: "w", name: "Client work" }) });
    expect(isAvailable(byId("file.open"))).toBe(false);
    expect(isAvailable(byId("file.openNewWindow"))).toBe(true);
    await openFolderDialog();
    setCommandHooks({ satellite: () => ({ workspace: null, name: null }) });
    await openFolderDialog();
    expect(toasts()).toEqual([
      ["info", "Add folders in a window that shows Client work"],
      ["info", "Add folders in a window that shows this workspace"],
    ]);
  });

  it("without the desktop back end a new window explains itself", async () => {
    expect(await openInNewWindow()).toBeUndefined();
    expect(toasts()).toEqual([["info", "Multiple windows are available in the desktop app"]]);
  });

  it("opening a folder adds it to this window", async () => {
    await openFolderDialog();
    await settle();
    expect(useProjects.getState().order).toHaveLength(1);
  });
});

describe("search over the commands", () => {
  it("finds Stage overview by its keyword zoom", () => {
    const items = COMMANDS.map((c) => ({ id: c.id, label: c.title, group: c.group, ...(c.keywords ? { keywords: c.keywords } : {}), run: () => {} }));
    const found = filterItems(items, "zoom");
    expect(found.map((i) => i.id)).toContain("view.overview");
  });
});

describe("native menu items", () => {
  it.each([
    ["split_right", () => Object.keys(useStage.getState().views).length === 2],
    ["stage_mode_scroll", () => useStage.getState().mode === "scroll"],
    ["settings:dock", () => useUi.getState().settingsSection === "dock"],
    ["settings:elsewhere", () => useUi.getState().settingsSection === "general"],
    ["check_updates", () => useUi.getState().settingsSection === "updates"],
  ])("%s acts", (payload, check) => {
    useUi.getState().setSettingsSection("voice");
    expect(handleMenuPayload(payload)).toBe(true);
    expect(check()).toBe(true);
  });

  it.each([
    ["a boards view showing a board of /p/two", "boards", "/p/two"],
    ["a files view of /p/three while a board of /p/two shows elsewhere", "files", "/p/three"],
  ])("new_board with %s asks for a board in that project", async (_what, focusedApp, want) => {
    for (const root of ["/p/one", "/p/two", "/p/three"]) await useProjects.getState().addProject(root);
    useProjects.getState().activate("/p/one");
    setCommandHooks({ shownBoard: () => ({ pane: "boards", root: "/p/two", board: "a.canvas", trail: [], ready: true }) });
    const s = useStage.getState();
    if (focusedApp === "files") {
      const id = s.addView("files", { root: "/p/three" })!;
      useStage.getState().setPinned(id, true);
      useStage.getState().focus(id);
    }
    expect(handleMenuPayload("new_board")).toBe(true);
    const dialog = useUi.getState().dialog as { kind: string; title: string; onSubmit: (v: string) => void } | null;
    expect(dialog).toMatchObject({ kind: "prompt", title: "New board" });
    const created = vi.spyOn(useProjects.getState(), "createCanvas").mockResolvedValue(undefined as never);
    try {
      dialog!.onSubmit("untitled.canvas");
      expect(created).toHaveBeenCalledWith(want, "untitled.canvas");
    } finally {
      created.mockRestore();
    }
  });

  it("view_detach detaches the focused view, with no send-back mark, so a window holding a detached view detaches too", () => {
    const calls: unknown[][] = [];
    setCommandHooks({ detachView: async (...args: unknown[]) => { calls.push(args); return null; } });
    expect(handleMenuPayload("view_detach")).toBe(true);
    expect(calls).toEqual([[useStage.getState().focused]]);
  });

  it.each([
    ["with the agent settings link", true, [["voice"]]],
    ["before the settings area provides it", false, []],
  ])("settings-agent:voice goes only to the agent settings link (%s) and opens nothing itself", (_what, provided, want) => {
    const asked: unknown[][] = [];
    if (provided) setCommandHooks({ showSettingsForAgent: (...args: unknown[]) => void asked.push(args) });
    useUi.getState().setSettingsSection("dock");
    expect(handleMenuPayload("settings-agent:voice")).toBe(true);
    expect(asked).toEqual(want);
    expect(useUi.getState().settingsSection).toBe("dock");
    expect(Object.values(useStage.getState().views).some((v) => v.app === "settings")).toBe(false);
  });

  it("ignores payloads it does not know", () => {
    expect(handleMenuPayload("make_coffee")).toBe(false);
    expect(handleMenuPayload({ id: "split_right" })).toBe(false);
    expect(Object.keys(useStage.getState().views)).toHaveLength(1);
  });
});
