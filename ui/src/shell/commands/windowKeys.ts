// The window's keyboard layer at work: one listener for the whole window, the
// actions behind the key names, the key table handed to the back end for
// browser pages, the native menu's events and the stage-mode report.

import { splitWithPicker } from "../stage/splitPicker";
import { currentWindowLabel, inDesktopShell, invokeCommand, loadShellEvents, loadShellWindow } from "../../native";
import { isTextEntry } from "../../lib/focusable";
import { useProjects } from "../stores/projects";
import { useStage, stageViewIds } from "../stage";
import { toggleColumn } from "../stage/columns";
import { noteUserIntent } from "../stage/focus";
import { nativePageHasKeyboard } from "../stage/focusModel";
import { useUi } from "../stores/ui";
import { switchTo, useWorkspaces, workspaceAt } from "../window/workspaces";
import { hook, peekHook } from "./hooks";
import { appKeyOf, codeOf, CANVAS_KEY_MAP, platformIsMac, windowKeyTable, type FreeLayoutMap, type KeyName } from "./keys";
import { handleMenuPayload } from "./menu";
import {
  newFileInProject,
  newUntitled,
  openFolderDialog,
  openInNewWindow,
  openSettings,
  quickOpenBoard,
  redo,
  runCommand,
  undo,
} from "./registry";

/** The free layout's keys are the window's only while the stage is in canvas mode. */
export function freeLayoutMap(): FreeLayoutMap | null {
  return useStage.getState().mode === "canvas" ? CANVAS_KEY_MAP : null;
}

type Dir = "left" | "right" | "top" | "bottom";
const DIRS: Record<string, Dir> = { Left: "left", Right: "right", Up: "top", Down: "bottom" };

/** The view the keyboard acts on, and whether it is the panel view. */
export function keyTargetView(active: Element | null = document.activeElement): { id: string; panel: boolean } | null {
  const s = useStage.getState();
  const onStage = new Set(stageViewIds(s));
  const body = active?.closest("[data-app-body]");
  const bodyId = body?.getAttribute("data-app-body");
  if (bodyId && s.views[bodyId]) {
    if (s.panel === bodyId) return { id: bodyId, panel: true };
    if (onStage.has(bodyId)) return { id: bodyId, panel: false };
  }
  if (active?.closest("[data-app-panel]") && s.panel) return { id: s.panel, panel: true };
  if (active && (active.closest("[data-view-header]") || active.closest('[data-window-controls="stage"]')) && s.focused) {
    return { id: s.focused, panel: false };
  }
  if (s.panel) return { id: s.panel, panel: true };
  return s.focused ? { id: s.focused, panel: false } : null;
}

/** Moves the keyboard into an open question card that did not take focus itself. */
export async function questionKey(): Promise<boolean> {
  const card = document.querySelector<HTMLElement>("[data-question-card]");
  if (!card) return false;
  const target =
    card.querySelector<HTMLElement>("input, textarea") ??
    card.querySelector<HTMLElement>("[data-default]") ??
    card.querySelector<HTMLElement>("button") ??
    card;
  if (nativePageHasKeyboard()) {
    try {
      await invokeCommand("browser_focus_chrome");
    } catch {
      // The window's page takes the keyboard back as far as it can on its own.
    }
  }
  target.focus({ preventScroll: true });
  return true;
}

/** Switches this window to the workspace at catalogue position n (1-9). */
export function switchToWorkspaceKey(n: number): boolean {
  if (useWorkspaces.getState().satellite) return false;
  const id = workspaceAt(n);
  if (!id) return false;
  void switchTo(id);
  return true;
}

/** Performs the action behind a key name; answers whether it acted. */
export function runAppKey(name: KeyName | string): boolean {
  const project = /^project-([1-9])$/.exec(name);
  if (project) {
    const root = useProjects.getState().order[Number(project[1]) - 1];
    if (!root) return false;
    noteUserIntent({ key: true });
    useProjects.getState().activate(root);
    return true;
  }
  noteUserIntent({ key: true });
  const stage = useStage.getState();
  if (name === "files" || name === "git" || name === "pulls") {
    stage.toggleApp(name);
    return true;
  }
  if (name.startsWith("canvas")) {
    if (name === "canvas" || stage.mode === "canvas") hook("canvasKey")?.(name);
    return true;
  }
  const move = /^(move|focus)(Left|Right|Up|Down)$/.exec(name);
  if (move) {
    const dir = DIRS[move[2]!]!;
    if (move[1] === "move") stage.moveDir(dir);
    else stage.focusDir(dir);
    return true;
  }
  switch (name) {
    case "column": {
      const t = keyTargetView();
      const app = t ? stage.views[t.id]?.app : undefined;
      if (t) toggleColumn(t.id, t.panel ? "panel" : "stage", undefined, app);
      return true;
    }
    case "up":
    case "down": {
      const t = keyTargetView();
      if (name === "up") stage.stepUp(t?.id);
      else stage.stepDown(t?.id);
      return true;
    }
    case "splitRight":
      splitWithPicker("right");
      return true;
    case "splitDown":
      splitWithPicker("down");
      return true;
    case "overview":
      stage.toggleOverview();
      return true;
    case "question":
      void questionKey();
      return true;
    case "pauseAgents":
      hook("toggleAgentsPause")?.();
      return true;
    case "nextAttention":
      void runCommand("terminal.nextAttention");
      return true;
  }
  return true;
}

function textTarget(t: EventTarget | null): boolean {
  return t instanceof Element && isTextEntry(t);
}

/** A dialog that holds the keyboard: any dialog that is not a question the user did not ask for. */
function keyBlockingDialog(): boolean {
  const d = useUi.getState().dialog;
  return d !== null && d.origin !== "async";
}

/** The project chip whose menu Ctrl+Shift+O opens. */
export function projectChipFor(active: Element | null = document.activeElement): string | null {
  const usable = [...document.querySelectorAll<HTMLElement>("[data-project-chip]")].filter((chip) => {
    const frame = chip.closest<HTMLElement>("[data-view-frame]");
    return !frame || (frame.style.display !== "none" && !frame.hasAttribute("data-far"));
  });
  if (usable.length === 0) return null;
  const s = useStage.getState();
  const chipOf = (view: string | null) => (view ? usable.find((c) => c.dataset.projectChip === view) : undefined);
  const inPanel = !!active?.closest("[data-app-panel]");
  const chosen =
    (inPanel ? chipOf(s.panel) : chipOf(s.focused)) ??
    chipOf(s.panel) ??
    usable.find((c) => {
      const r = c.getBoundingClientRect();
      return r.right > 0 && r.bottom > 0 && r.left < window.innerWidth && r.top < window.innerHeight;
    }) ??
    usable[0]!;
  return chosen.dataset.projectChip ?? null;
}

/** Which view's project chip menu is open (the chip itself draws the menu). */
export const openProjectMenu: { open: string | null; listeners: Set<() => void>; setOpen(id: string | null): void } = {
  open: null,
  listeners: new Set(),
  setOpen(id) {
    this.open = id;
    for (const l of [...this.listeners]) l();
  },
};

/**
 * Whether the page itself handles the "new" keys. The native menu is never
 * attached to a window on this platform, so its accelerators cannot fire;
 * only on the Mac does the menu bar take them.
 */
function pageOwnsNewKeys(mac: boolean): boolean {
  return !inDesktopShell || !mac;
}

/** The window's key handler; answers whether it prevented the default. */
export function handleWindowKey(e: KeyboardEvent, mac = platformIsMac()): boolean {
  if (e.defaultPrevented) return false;
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const code = codeOf(e);
  const ui = useUi.getState();
  const stage = useStage.getState();

  // 1. The palette's toggle works from anywhere, unless another modal holds the window.
  if (mod && !e.shiftKey && (code === "KeyK" || key === "k")) {
    e.preventDefault();
    const modal = !ui.paletteOpen && document.querySelector('[aria-modal="true"]') !== null;
    if (modal || keyBlockingDialog() || ui.quickPick) return true;
    ui.setPalette(!ui.paletteOpen);
    return true;
  }
  // 2. Nothing else while something holds the keyboard.
  if (keyBlockingDialog() || ui.quickPick || ui.paletteOpen) return false;

  // 3. Workspace keys.
  const digit = /^Digit([1-9])$/.exec(code);
  const wsMods = mac ? e.ctrlKey && e.metaKey && !e.shiftKey && !e.altKey : e.ctrlKey && e.shiftKey && !e.metaKey && !e.altKey;
  if (digit && wsMods) {
    e.preventDefault();
    switchToWorkspaceKey(Number(digit[1]));
    return true;
  }
  // 4. Swap the panel with the focused view.
  const altGraph = e.getModifierState?.("AltGraph") === true;
  const enter = code === "Enter" || code === "NumpadEnter" || e.key === "Enter";
  const swapMods = mac
    ? e.ctrlKey && e.metaKey && !e.shiftKey && !e.altKey
    : e.ctrlKey && e.altKey && !e.shiftKey && !e.metaKey && !altGraph;
  if (enter && swapMods) {
    e.preventDefault();
    stage.swapPanel();
    return true;
  }
  // 5. Window and app keys.
  const name = appKeyOf(e, mac, freeLayoutMap());
  if (name) {
    if (runAppKey(name)) {
      e.preventDefault();
      return true;
    }
    return false;
  }
  // 6. The terminal.
  if (e.ctrlKey && !e.metaKey && (e.key === "`" || code === "Backquote")) {
    e.preventDefault();
    stage.toggleApp("terminal");
    return true;
  }
  const text = textTarget(e.target);
  const cardFocus = ui.focus !== null;
  // 7. Detach the key target view; in a window holding a detached view the key is the
  // separate-window control's and sends the view back.
  if (mod && e.shiftKey && e.altKey && code === "KeyN") {
    e.preventDefault();
    const t = keyTargetView();
    if (t) void hook("detachView")?.(t.id, { sendBack: true });
    return true;
  }
  // 8. A new file in the project.
  if (mod && e.altKey && !e.shiftKey && code === "KeyN") {
    if (!pageOwnsNewKeys(mac) || !useProjects.getState().activeRoot) return false;
    e.preventDefault();
    newFileInProject();
    return true;
  }
  // 9. Shifted primary keys.
  if (mod && e.shiftKey) {
    if (key === "n" || code === "KeyN") {
      if (!pageOwnsNewKeys(mac)) return false;
      e.preventDefault();
      void openInNewWindow();
      return true;
    }
    if (key === "o" || code === "KeyO") {
      const chip = projectChipFor();
      if (!chip) return false;
      e.preventDefault();
      openProjectMenu.setOpen(chip);
      return true;
    }
    if ((key === "z" || code === "KeyZ") && !text && !cardFocus) {
      e.preventDefault();
      redo();
      return true;
    }
    return false;
  }
  // 10. Primary keys.
  if (mod && !e.altKey) {
    const act = (fn: () => void): boolean => {
      e.preventDefault();
      fn();
      return true;
    };
    switch (key) {
      case "o":
        return act(() => void openFolderDialog());
      case "n":
        if (!pageOwnsNewKeys(mac)) return false;
        return act(() => void newUntitled());
      case "p":
        if (!useProjects.getState().activeRoot) break;
        return act(quickOpenBoard);
      case "b":
        return act(() => stage.toggleApp("boards"));
      case ",":
        return act(() => openSettings());
      case "s":
        return act(() => void peekHook("saveBoards")?.()?.catch(() => {}));
      case "\\":
        return act(() => stage.split("right"));
      case "[":
      case "]":
        if (text) break;
        return act(() => hook("boardHistory")?.(key === "[" ? "back" : "forward"));
      case "w":
        return act(() => stage.hideOrCloseView());
    }
  }
  // 11. Undo, redo and the shortcuts page, unless a text field or a card has the keys.
  if (!text && !cardFocus) {
    if (mod && !e.shiftKey && key === "z") {
      e.preventDefault();
      undo();
      return true;
    }
    if (mod && key === "y") {
      e.preventDefault();
      redo();
      return true;
    }
    if (!mod && e.key === "?") {
      e.preventDefault();
      openSettings("shortcuts");
      return true;
    }
  }
  return false;
}

/** Installs the window's key handler (bubbling phase, so an app that handles a key first wins). */
export function installWindowKeys(): () => void {
  const onKey = (e: KeyboardEvent) => {
    const prevented = handleWindowKey(e);
    const save = (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key.toLowerCase() === "s" || e.code === "KeyS");
    if (prevented && e.defaultPrevented && !save) noteUserIntent({ key: true });
  };
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}

/* ---------- the key table for browser pages ---------- */

let lastSentTable: string | null = null;

export function resetKeyTableForTests(): void {
  lastSentTable = null;
}

/** Sends the window's key table when it differs from the last one sent. */
export async function sendKeyTable(send: (keys: unknown) => Promise<unknown> = (keys) => invokeCommand("browser_window_keys", { keys })): Promise<boolean> {
  const keys = windowKeyTable(platformIsMac(), freeLayoutMap());
  const text = JSON.stringify(keys);
  if (text === lastSentTable) return false;
  lastSentTable = text;
  try {
    await send(keys);
    return true;
  } catch {
    // A failed send is tried again with the next change.
    if (lastSentTable === text) lastSentTable = null;
    return false;
  }
}

/* ---------- desktop wiring ---------- */

/** Tells the native menu the stage mode, so its radio items follow the focused window. */
export function reportStageMode(): () => void {
  const report = () => void invokeCommand("window_stage_mode", { mode: useStage.getState().mode }).catch(() => {});
  report();
  let mode = useStage.getState().mode;
  const off = useStage.subscribe((s) => {
    if (s.mode === mode) return;
    mode = s.mode;
    if (document.hasFocus()) report();
  });
  window.addEventListener("focus", report);
  return () => {
    off();
    window.removeEventListener("focus", report);
  };
}

/** The native menu handler, the key table sender and the stage-mode report; desktop only. */
export function installNativeKeysAndMenu(): () => void {
  if (!inDesktopShell) return () => {};
  let live = true;
  const stops: (() => void)[] = [];
  const keep = (stop: () => void) => {
    if (live) stops.push(stop);
    else stop();
  };
  void loadShellWindow()
    .then((w) => w.listenWindow<unknown>("menu", (event) => void handleMenuPayload(event.payload)))
    .then(keep)
    .catch(() => {});
  void loadShellEvents()
    .then((ev) =>
      ev.listen<{ key?: unknown; window?: unknown }>("browser:window-key", (event) => {
        const { key, window: target } = event.payload ?? {};
        if (typeof key !== "string" || key === "") return;
        if (target !== undefined && target !== null && target !== currentWindowLabel()) return;
        runAppKey(key);
      }),
    )
    .then(keep)
    .catch(() => {});
  // Sent at start-up and again after every change of the stage mode: a browser page that
  // holds the keyboard hands the window its keys by this table.
  void sendKeyTable();
  let mode = useStage.getState().mode;
  stops.push(
    useStage.subscribe((s) => {
      if (s.mode === mode) return;
      mode = s.mode;
      void sendKeyTable();
    }),
  );
  stops.push(reportStageMode());
  return () => {
    live = false;
    for (const stop of stops.splice(0)) stop();
  };
}

