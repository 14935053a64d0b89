// What the command palette lists: commands, boards, unsaved buffers, files,
// projects, recent folders and workspaces, in the order the window's state asks for.

import { currentWindowLabel } from "../../native";
import { useProjects } from "../stores/projects";
import { useSettings } from "../stores/settings";
import { contextRoot, useStage } from "../stage";
import { noteUserIntent } from "../stage/focus";
import { shownElsewhere, switchTo, useWorkspaces, windowNumberOf } from "../window/workspaces";
import { useUi } from "../stores/ui";
import { agoText, type PaletteItem } from "./fuzzy";
import { hook, peekHook } from "./hooks";
import { workspaceShortcutText } from "./keys";
import {
  boardDisplayName,
  CANVAS_COMMANDS,
  COMMANDS,
  GIT_COMMANDS,
  isAvailable,
  PALETTE_EXTRA_COMMANDS,
  type Command,
} from "./registry";
import { peek } from "../slots";

/** Folders whose files nobody looks for by name: dependencies, build output, the repository's own store. */
const SKIPPED_SEGMENT = /(^|\/)(node_modules|\.git|dist|build|target)\//;
/** The first line of an unsaved buffer is cut to this many characters. */
const FIRST_LINE_MAX = 60;
/** The project switch keys stop at 9. */
const PROJECT_KEYS = 9;

export const PLACEHOLDER_PROJECTS = "Search boards, files and commands…";
export const PLACEHOLDER_NO_PROJECTS = "Search recent folders and commands…";

function runDiscarding(c: Command): () => void {
  return () => {
    void Promise.resolve()
      .then(() => c.run())
      .catch(() => {});
  };
}

function commandRows(): PaletteItem[] {
  const all = [...COMMANDS, ...GIT_COMMANDS, ...PALETTE_EXTRA_COMMANDS, ...CANVAS_COMMANDS];
  const out: PaletteItem[] = [];
  for (const c of all) {
    if (!isAvailable(c)) continue;
    let current = false;
    try {
      current = c.checked?.() === true;
    } catch {
      current = false;
    }
    const hint = current ? "Current" : c.shortcut;
    out.push({
      id: c.id,
      label: c.title,
      ...(hint !== undefined ? { hint } : {}),
      group: c.group,
      ...(c.keywords !== undefined ? { keywords: c.keywords } : {}),
      run: runDiscarding(c),
    });
  }
  return out;
}

/** Open projects, the focused view's (else the active) one first, then the others in project order. */
export function projectOrder(): string[] {
  const { order, items, activeRoot } = useProjects.getState();
  const focused = contextRoot(useStage.getState());
  const first = focused && items[focused] ? focused : activeRoot;
  const open = order.filter((r) => items[r]);
  return first && open.includes(first) ? [first, ...open.filter((r) => r !== first)] : open;
}

function detailOf(root: string, path: string, many: boolean): string {
  const name = useProjects.getState().items[root]?.name ?? root;
  return many ? `${name} · ${path}` : path;
}

function boardRows(roots: string[]): PaletteItem[] {
  const { items } = useProjects.getState();
  const many = roots.length >= 2;
  const out: PaletteItem[] = [];
  for (const root of roots) {
    for (const f of items[root]?.files ?? []) {
      if (f.isDir || f.kind !== "canvas") continue;
      out.push({
        id: `board:${root}//${f.path}`,
        label: boardDisplayName(f.path),
        detail: detailOf(root, f.path, many),
        group: "Boards",
        run: () => hook("navigateBoard")?.(root, f.path),
      });
    }
  }
  return out;
}

function firstLine(text: string): string {
  const nl = text.indexOf("\n");
  return (nl < 0 ? text : text.slice(0, nl)).trim().slice(0, FIRST_LINE_MAX);
}

function unsavedRows(now: number): PaletteItem[] {
  const unsaved = peek("unsavedBuffers");
  const out: PaletteItem[] = [];
  for (const b of [...(unsaved?.list() ?? [])].reverse()) {
    const id = b.id;
    const detail = [firstLine(b.text), agoText(b.updatedAt, now)].filter((x) => x !== "").join(" · ");
    out.push({
      id: `untitled:${id}`,
      label: b.name,
      detail,
      group: "Unsaved",
      keywords: "untitled unsaved scratch buffer",
      run: () => unsaved?.show(id),
    });
  }
  return out;
}

/** Whether a listed path is a file anyone would open by name from the palette. */
export function paletteFile(entry: { path: string; isDir: boolean; kind: string; ignored?: boolean }): boolean {
  return !entry.isDir && !entry.ignored && entry.kind !== "canvas" && !SKIPPED_SEGMENT.test(entry.path);
}

/** Shows a file in the focus view, next to the board the active pane shows when it is of the same project. */
export function openFileInFocus(root: string, path: string): void {
  const shown = peekHook("shownBoard")?.();
  const canvas = shown && shown.root === root && shown.board ? `${root}//${shown.board}` : null;
  useUi.getState().setFocus({ kind: "file", root, path, canvas });
}

function fileRows(roots: string[]): PaletteItem[] {
  const { items } = useProjects.getState();
  const many = roots.length >= 2;
  const out: PaletteItem[] = [];
  for (const root of roots) {
    for (const f of items[root]?.files ?? []) {
      if (!paletteFile(f)) continue;
      out.push({
        id: `file:${root}//${f.path}`,
        label: f.name || f.path.slice(f.path.lastIndexOf("/") + 1),
        detail: detailOf(root, f.path, many),
        group: "Files",
        searchOnly: true,
        run: () => openFileInFocus(root, f.path),
      });
    }
  }
  return out;
}

function projectRows(): PaletteItem[] {
  const { order, items } = useProjects.getState();
  const open = order.filter((r) => items[r]);
  if (open.length < 2) return [];
  return open.map((root, i) => ({
    id: `ws:${root}`,
    label: `Switch to ${items[root]?.name || root}`,
    detail: root,
    ...(i < PROJECT_KEYS ? { hint: `⌘${i + 1}` } : {}),
    group: "Projects",
    run: () => {
      noteUserIntent();
      useProjects.getState().activate(root);
    },
  }));
}

function lastSegment(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.at(-1) ?? path;
}

function recentRows(): PaletteItem[] {
  const open = new Set(useProjects.getState().order);
  return useSettings
    .getState()
    .settings.recentProjects.filter((p) => !open.has(p))
    .map((path) => ({
      id: `recent:${path}`,
      label: lastSegment(path),
      detail: path,
      group: "Recent folders",
      keywords: "open recent folder project",
      run: () => void useProjects.getState().addProject(path),
    }));
}

function baseName(path: string): string {
  return lastSegment(path.replace(/[\\/]+$/, "")) || path;
}

function workspaceRows(): PaletteItem[] {
  const ws = useWorkspaces.getState();
  if (ws.satellite) return [];
  const label = currentWindowLabel();
  const out: PaletteItem[] = [];
  ws.order.forEach((id, i) => {
    const def = ws.defs[id];
    if (!def || id === ws.current) return;
    let detail = def.projects.length > 0 ? def.projects.map(baseName).join(" · ") : "No projects";
    const [elsewhere] = shownElsewhere(id, label);
    if (elsewhere) detail += ` — also in Window ${windowNumberOf(elsewhere)}`;
    out.push({
      id: `workspace.switch:${id}`,
      label: `Switch to workspace: ${def.name}`,
      detail,
      ...(i < 9 ? { hint: workspaceShortcutText(i + 1) } : {}),
      group: "Workspaces",
      keywords: "workspace switch change",
      run: () => void switchTo(id),
    });
  });
  out.push({
    id: "workspace.new",
    label: "New workspace…",
    group: "Workspaces",
    keywords: "workspace create add",
    run: () => hook("workspaceNew")?.(),
  });
  const shown = ws.current ? ws.defs[ws.current] : undefined;
  if (shown) {
    out.push({
      id: "workspace.rename",
      label: "Rename / color…",
      detail: shown.name,
      group: "Workspaces",
      keywords: "workspace rename color colour",
      run: () => hook("workspaceEdit")?.(shown.id),
    });
    out.push({
      id: "workspace.addProject",
      label: "Add project to workspace…",
      detail: shown.name,
      group: "Workspaces",
      keywords: "workspace project folder add open",
      run: () => hook("workspaceAddProject")?.(shown.id),
    });
    if (ws.order.length >= 2) {
      out.push({
        id: "workspace.delete",
        label: "Delete workspace…",
        detail: shown.name,
        group: "Workspaces",
        keywords: "workspace delete remove",
        run: () => hook("workspaceDelete")?.(shown.id),
      });
    }
  }
  return out;
}

/** Every row of the palette for the window's present state. */
export function paletteItems(now = Date.now()): PaletteItem[] {
  const roots = projectOrder();
  const commands = commandRows();
  if (roots.length > 0) {
    return [
      ...unsavedRows(now),
      ...boardRows(roots),
      ...commands,
      ...projectRows(),
      ...workspaceRows(),
      ...recentRows(),
      ...fileRows(roots),
    ];
  }
  return [...unsavedRows(now), ...recentRows(), ...commands, ...workspaceRows()];
}

export function palettePlaceholder(): string {
  return projectOrder().length > 0 ? PLACEHOLDER_PROJECTS : PLACEHOLDER_NO_PROJECTS;
}
