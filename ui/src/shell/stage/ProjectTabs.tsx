/**
 * The window's open projects as tabs at the start of a view's header: picking one moves
 * the view to that project; tabs reorder by dragging and carry status, pull request,
 * terminal and agent marks.
 */
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent as ReactDragEvent, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { joinClasses } from "../../lib/color";
import { useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { backend, currentWindowLabel } from "../../native";
import { moveProjectToNewWindow, openFolderDialog } from "../commands/registry";
import { openProjectMenu } from "../commands/windowKeys";
import { projectWorkspaceItems } from "../commands/viewMenus";
import { useProjects } from "../projects";
import { useSettings } from "../settings";
import { useWorkspaces } from "../workspaces";
import { retargetView } from "./binding";
import { useOpenDrop } from "./drops";
import { stageViewIds, useStage } from "./store";

export const PROJECT_TYPE = "application/x-kivo-project";
export const PROJECT_WINDOW_TYPE = "application/x-kivo-project-window";
/** Opening and loading marks wait this long, so that quick opens do not flicker. */
export const STATUS_DELAY_MS = 250;

export interface ProjectPull {
  key: string;
  state: "open" | "merged" | "closed";
  draft: boolean;
  title: string;
  number: number;
}

/** What other areas tell the tabs: agents working and terminals that need a look, per project. */
export interface ProjectTabProviders {
  agents(root: string): number;
  terminals(root: string): { count: number; tone: "warning" | "danger" | "info" };
}

let providers: ProjectTabProviders = { agents: () => 0, terminals: () => ({ count: 0, tone: "info" }) };
let pulls: Record<string, ProjectPull> = {};
const listeners = new Set<() => void>();
const announce = () => listeners.forEach((l) => l());

export function setProjectTabProviders(next: Partial<ProjectTabProviders>): void {
  providers = { ...providers, ...next };
  announce();
}

/** Publishes the projects' pull requests; only a change of key, state, draft flag or title is announced. */
export function setProjectPulls(map: Record<string, ProjectPull>): void {
  const sig = (m: Record<string, ProjectPull>) =>
    JSON.stringify(Object.keys(m).sort().map((r) => [r, m[r].key, m[r].state, m[r].draft, m[r].title]));
  const changed = sig(map) !== sig(pulls);
  pulls = { ...map };
  if (changed) announce();
}

function useMarks(): number {
  const [n, bump] = useState(0);
  useEffect(() => {
    const l = () => bump((x) => x + 1);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  return n;
}

/** Moves a view (or, without one, the window) to an open project. */
export function pickProjectTab(viewId: string | null | undefined, root: string): void {
  if (!(root in useProjects.getState().items)) return;
  if (!viewId || viewId === "window") {
    useProjects.getState().activate(root);
    return;
  }
  const s = useStage.getState();
  if (stageViewIds(s).includes(viewId)) s.focus(viewId, { reveal: false });
  retargetView(viewId, root);
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The tooltip and accessible label of a tab. */
export function tabTexts(p: { name: string; root: string; loading: boolean }, opts: { index: number; stray: string | null; agents: number; terminals: number }): { title: string; label: string } {
  const agents = opts.agents > 0 ? `${plural(opts.agents, "agent")} working` : null;
  const terms = opts.terminals > 0 ? `${plural(opts.terminals, "terminal")} need${opts.terminals === 1 ? "s" : ""} a look` : null;
  const stray = opts.stray ? `Removed from ${opts.stray} — close it once its edits are saved` : null;
  const title = [p.name, p.root, p.loading ? "Reading files…" : null, stray, agents, terms, opts.index < 9 ? `Ctrl+${opts.index + 1}` : null]
    .filter(Boolean)
    .join("\n");
  const label = [p.name, opts.stray ? `removed from ${opts.stray}` : null, terms, agents].filter(Boolean).join(", ");
  return { title, label };
}

function Delayed({ children }: { children: React.ReactNode }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setShown(true), STATUS_DELAY_MS);
    return () => clearTimeout(t);
  }, []);
  return shown ? <>{children}</> : null;
}

function PrChip({ pr }: { pr: ProjectPull }) {
  const state = pr.state === "open" && pr.draft ? "draft" : pr.state;
  const word = pr.state === "open" && pr.draft ? "draft" : pr.state;
  const text = `PR #${pr.number} · ${word} — ${pr.title}`;
  const color = state === "merged" ? "#a371f7" : state === "closed" ? "var(--color-danger, #e5534b)" : state === "draft" ? "var(--color-faint)" : "#3fb950";
  return (
    <span data-project-pr={pr.key} data-pr-state={state} title={text} className="inline-flex shrink-0 items-center text-[11px]" style={{ color }}>
      <span aria-hidden>{state === "merged" ? "⇡" : state === "closed" ? "⊘" : "⇄"}</span>
      <span className="sr-only">{text}</span>
    </span>
  );
}

function Tab({ root, index, selected, focusable, viewId, dragOver, setDragOver }: {
  root: string;
  index: number;
  selected: boolean;
  focusable: boolean;
  viewId: string | null;
  dragOver: string | null;
  setDragOver(root: string | null): void;
}) {
  const p = useProjects((s) => s.items[root]);
  const strayIn = useWorkspaces((w) => (w.current && (w.stray[w.current] ?? []).includes(root) ? (w.defs[w.current]?.name ?? w.current) : null));
  useMarks();
  const menu = useContextMenu();
  if (!p) return null;
  const agents = providers.agents(root);
  const terms = providers.terminals(root);
  const pr = pulls[root];
  const { title, label } = tabTexts(p, { index, stray: strayIn, agents, terminals: terms.count });
  const minRem = Math.min(p.name.length, 2.75) + 1.75 + (pr ? 1.125 : 0) + (terms.count > 0 ? 1.5 : 0);
  const menuItems = (): MenuItem[] => {
    const ws = projectWorkspaceItems(root, { after: () => menu.close() });
    return [
      { id: "window", label: "Open in new window", run: () => void moveProjectToNewWindow(root) },
      { id: "reveal", label: "Show in file manager", run: () => void backend.reveal(root, "").catch(() => {}) },
      ...(ws && ws.length > 0
        ? ws
        : [{ id: "close", label: "Close project", danger: true, separatorBefore: true, run: () => void useProjects.getState().removeProject(root) }]),
    ];
  };
  return (
    <>
      <button
        type="button"
        role="tab"
        aria-selected={selected}
        aria-label={label}
        title={title}
        tabIndex={focusable ? 0 : -1}
        data-project-tab={root}
        draggable
        onClick={() => pickProjectTab(viewId, root)}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          menu.open(e, menuItems());
        }}
        onDragStart={(e) => {
          e.dataTransfer.setData(PROJECT_TYPE, root);
          e.dataTransfer.setData(PROJECT_WINDOW_TYPE, currentWindowLabel() ?? "");
          e.dataTransfer.effectAllowed = "move";
        }}
        onDragOver={(e) => {
          if (![...e.dataTransfer.types].includes(PROJECT_TYPE)) return;
          e.preventDefault();
          e.stopPropagation();
          e.dataTransfer.dropEffect = "move";
          if (dragOver !== root) setDragOver(root);
        }}
        onDragLeave={() => {
          if (dragOver === root) setDragOver(null);
        }}
        onDrop={(e) => {
          if (![...e.dataTransfer.types].includes(PROJECT_TYPE)) return;
          e.preventDefault();
          e.stopPropagation();
          setDragOver(null);
          const from = e.dataTransfer.getData(PROJECT_WINDOW_TYPE);
          const moved = e.dataTransfer.getData(PROJECT_TYPE);
          // A tab from another window is that window's business.
          if (from && from !== (currentWindowLabel() ?? "")) return;
          if (moved && moved !== root) useProjects.getState().move(moved, useProjects.getState().order.indexOf(root));
        }}
        className={joinClasses(
          "relative flex h-6 shrink-0 items-center gap-1.5 truncate rounded-md px-2",
          selected ? "bg-hover font-semibold text-fg" : "text-muted hover:bg-hover",
        )}
        style={{ maxWidth: selected ? "11rem" : "9rem", minWidth: selected ? `${minRem}rem` : undefined }}
      >
        {dragOver === root && <span aria-hidden className="absolute inset-y-0.5 left-0 w-0.5 rounded bg-accent" />}
        <span aria-hidden className="relative inline-flex h-2.5 w-2.5 shrink-0 items-center justify-center">
          {p.loading ? (
            <span className="h-2.5 w-2.5 animate-spin rounded-full border-2 border-t-transparent" style={{ borderColor: p.color, borderTopColor: "transparent" }} />
          ) : (
            <span className="h-2 w-2 rounded-full" style={{ background: p.color, opacity: selected ? 1 : 0.6 }} />
          )}
          {agents > 0 && <span data-agent-pulse="" className="absolute inset-0 animate-ping rounded-full" style={{ background: p.color, opacity: 0.5 }} />}
        </span>
        <span className={joinClasses("truncate", strayIn && "line-through opacity-70")}>{p.name}</span>
        {pr && <PrChip pr={pr} />}
        {terms.count > 0 && (
          <span
            data-tone={terms.tone}
            className={joinClasses(
              "shrink-0 rounded-full px-1 text-[10px] leading-4",
              terms.tone === "danger" ? "bg-danger/20 text-danger" : terms.tone === "warning" ? "bg-warning/20 text-warning" : "bg-accent/15 text-accent",
            )}
          >
            {terms.count}
          </span>
        )}
      </button>
      {menu.node}
    </>
  );
}

/** The project menu button; the workspace area may draw a richer menu for it. */
function ProjectMenuButton({ id }: { id: string }) {
  const menu = useContextMenu();
  const order = useProjects((s) => s.order);
  const items = useProjects((s) => s.items);
  const recent = useSettings((s) => s.settings.recentProjects);
  const ref = useRef<HTMLButtonElement>(null);
  const open = () => {
    const r = ref.current?.getBoundingClientRect();
    const list: MenuItem[] = [
      ...order.map((root, i) => ({ id: `p:${root}`, label: items[root]?.name ?? root, ...(i === 0 ? { header: "Projects" } : {}), run: () => pickProjectTab(id, root) })),
      ...recent
        .filter((p) => !order.includes(p))
        .slice(0, 12)
        .map((path, i) => ({
          id: `r:${path}`,
          label: path.split("/").filter(Boolean).at(-1) ?? path,
          hint: path,
          ...(i === 0 ? { header: "Recent", separatorBefore: true } : {}),
          run: () => void useProjects.getState().addProject(path),
        })),
      { id: "open", label: "Open folder…", shortcut: "Ctrl+O", separatorBefore: true, run: () => void openFolderDialog() },
    ];
    menu.openAt(r?.left ?? 0, (r?.bottom ?? 0) + 4, list, ref.current);
  };
  useEffect(() => {
    const l = () => {
      if (openProjectMenu.open === id) {
        openProjectMenu.open = null;
        open();
      }
    };
    openProjectMenu.listeners.add(l);
    return () => void openProjectMenu.listeners.delete(l);
  });
  return (
    <>
      <button
        ref={ref}
        type="button"
        data-project-chip={id}
        aria-label="All projects — filter, recent, open folder"
        title="All projects, recent folders, open folder (Shift+Ctrl+O)"
        aria-keyshortcuts="Shift+Meta+O"
        onClick={() => (menu.node ? menu.close() : open())}
        className="inline-flex h-6 w-5 shrink-0 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg"
      >
        ▾
      </button>
      {menu.node}
    </>
  );
}

/** Tabs of the window's open projects for one view (or, without one, the window). */
export function ProjectTabs({ viewId }: { viewId?: string }) {
  const id = viewId ?? "window";
  const order = useProjects((s) => s.order);
  const connecting = useProjects((s) => s.connecting);
  const active = useProjects((s) => s.activeRoot);
  const viewRoot = useStage((s) => (viewId ? (s.views[viewId]?.root ?? null) : null));
  const [dragOver, setDragOver] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const rejectTabs = (dt: DataTransfer) => [...dt.types].includes(PROJECT_TYPE);
  const drop = useOpenDrop(rejectTabs);
  const selected = viewRoot && order.includes(viewRoot) ? viewRoot : active && order.includes(active) ? active : null;

  // The selected tab stays in view as the selection, the order or the list's size change.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !selected) return;
    const show = () => {
      const tab = list.querySelector<HTMLElement>(`[data-project-tab="${CSS.escape(selected)}"]`);
      if (!tab) return;
      const l = tab.offsetLeft - list.offsetLeft;
      if (l < list.scrollLeft || tab.offsetWidth > list.clientWidth) list.scrollLeft = l;
      else if (l + tab.offsetWidth > list.scrollLeft + list.clientWidth) list.scrollLeft = l + tab.offsetWidth - list.clientWidth;
    };
    show();
    if (typeof ResizeObserver !== "function") return;
    const ro = new ResizeObserver(show);
    ro.observe(list);
    return () => ro.disconnect();
  }, [selected, order]);

  if (order.length === 0 && connecting.length === 0) {
    return (
      <button
        type="button"
        data-project-chip={id}
        title="Open a project folder (Ctrl+O)"
        onClick={() => void openFolderDialog()}
        {...drop.props}
        {...(drop.over ? { "data-drop-target": "" } : {})}
        className={joinClasses(
          "inline-flex h-6 shrink-0 items-center gap-1 rounded-md border px-2 text-[12px] text-muted hover:bg-hover hover:text-fg",
          drop.over ? "border-accent bg-accent/10" : "border-line",
        )}
      >
        <span aria-hidden>▭</span>
        Open folder
      </button>
    );
  }
  const onKeyDown = (e: ReactKeyboardEvent) => {
    const tabs = [...(listRef.current?.querySelectorAll<HTMLElement>("[data-project-tab]") ?? [])];
    const i = tabs.indexOf(document.activeElement as HTMLElement);
    if (i < 0 || tabs.length === 0) return;
    const next = e.key === "ArrowRight" ? (i + 1) % tabs.length : e.key === "ArrowLeft" ? (i - 1 + tabs.length) % tabs.length : e.key === "Home" ? 0 : e.key === "End" ? tabs.length - 1 : -1;
    if (next < 0) return;
    e.preventDefault();
    e.stopPropagation();
    tabs[next].focus();
  };
  const focusable = selected ?? order[0];
  return (
    <div data-project-tabs="" {...drop.props} {...(drop.over ? { "data-drop-target": "" } : {})} className="flex min-w-0 items-center gap-0.5">
      <div
        ref={listRef}
        role="tablist"
        aria-label="Projects"
        onKeyDown={onKeyDown}
        onDragLeave={(e: ReactDragEvent) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragOver(null);
        }}
        className="flex min-w-0 items-center gap-0.5 overflow-hidden"
      >
        {order.map((root, i) => (
          <Tab key={root} root={root} index={i} selected={root === selected} focusable={root === focusable} viewId={viewId ?? null} dragOver={dragOver} setDragOver={setDragOver} />
        ))}
      </div>
      {connecting.map((c) => (
        <Delayed key={c.path}>
          <span data-project-connecting={c.path} role="status" title={`Opening ${c.path}…`} className="inline-flex h-6 items-center gap-1 rounded-md px-2 text-[12px] text-muted">
            <span aria-hidden className="h-2.5 w-2.5 animate-spin rounded-full border-2 border-accent border-t-transparent" />
            {c.name}
          </span>
        </Delayed>
      ))}
      <ProjectMenuButton id={id} />
    </div>
  );
}
