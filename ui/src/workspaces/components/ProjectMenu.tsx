/**
 * The project menu of a view: a filterable list of the open projects (with
 * their branch, agents and terminals) and of recent folders, and the ways to
 * open another folder here or in a new window.
 */
import { formatShortcut } from "../../lib/shortcut";
import { LAYER } from "../../lib/layers";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { setMenuFocusReturn, useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { currentWindowLabel } from "../../native";
import { openFolderDialog, openProjectInNewWindow } from "../../shell/commands";
import { useProjects } from "../../shell/stores/projects";
import { useGitSummary } from "../../git";
import { useSettings } from "../../shell/stores/settings";
import { useStage } from "../../shell/stage";
import {
  agentsRunningWords,
  agentWords,
  baseName,
  droppedProject,
  lookWords,
  MENU_HINT,
  menuDigit,
  PROJECT_DRAG_TYPE,
  projectMenuPlacement,
  projectMenuRows,
  selectedTab,
} from "../projectTabs";
import { projectContextItems } from "../projectItems";
import { dropProjectOn, endProjectDrag, pickProjectTab, startProjectDrag, useCount, useRootSignals } from "./tabActions";
import type { Signal } from "../signals";

const TONE_COLOR: Record<string, string> = { warning: "#f59e0b", danger: "#ef4444", info: "#60a5fa" };

type Row = { kind: "project"; root: string } | { kind: "recent"; path: string };

export function ProjectMenu({ viewId, anchor, onClose }: { viewId?: string; anchor: HTMLElement | null; onClose: () => void }) {
  const order = useProjects((s) => s.order);
  const items = useProjects((s) => s.items);
  const activeRoot = useProjects((s) => s.activeRoot);
  const recent = useSettings((s) => s.settings.recentProjects);
  const viewRoot = useStage((s) => (viewId ? (s.views[viewId]?.root ?? null) : null));
  const signals = useRootSignals();
  const [query, setQuery] = useState("");
  const open = useMemo(() => order.filter((r) => items[r]).map((r) => ({ root: r, name: items[r]!.name })), [order, items]);
  const rows = useMemo(() => {
    const r = projectMenuRows(open, recent, query);
    return [...r.open.map((root): Row => ({ kind: "project", root })), ...r.recent.map((path): Row => ({ kind: "recent", path }))];
  }, [open, recent, query]);
  const mine = selectedTab(viewRoot, open.map((p) => p.root), activeRoot);
  const [highlight, setHighlight] = useState(0);
  const ref = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const ctx = useContextMenu();
  const [pos, setPos] = useState(() => projectMenuPlacement(null, 0, { width: window.innerWidth, height: window.innerHeight }));
  const [marker, setMarker] = useState<string | null>(null);
  const startActive = useRef(activeRoot);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const r = anchor?.getBoundingClientRect() ?? null;
    setPos(projectMenuPlacement(r, ref.current?.offsetHeight ?? 0, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor, rows.length]);

  useEffect(() => {
    const at = query.trim() === "" ? Math.max(0, rows.findIndex((r) => r.kind === "project" && r.root === mine)) : 0;
    setHighlight(at);
    // The highlight follows the query, not every change of the rows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query]);

  useEffect(() => {
    input.current?.focus();
    return () => {
      if (anchor?.isConnected) anchor.focus();
    };
  }, [anchor]);

  useEffect(() => {
    if (activeRoot !== startActive.current) closeRef.current();
  }, [activeRoot]);

  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || anchor?.contains(t) || (t instanceof Element && t.closest('[role="menu"]'))) return;
      closeRef.current();
    };
    const onBlur = () => closeRef.current();
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [anchor]);

  const pick = (row: Row | undefined) => {
    if (!row) return;
    onClose();
    if (row.kind === "project") pickProjectTab(viewId, row.root);
    else void useProjects.getState().addProject(row.path);
  };

  const recentItems = (path: string): MenuItem[] => [
    { id: "open", label: "Open", run: () => pick({ kind: "recent", path }) },
    {
      id: "win",
      label: "Open in new window",
      run: () => {
        onClose();
        void openProjectInNewWindow(path);
      },
    },
    { id: "forget", label: "Remove from recent", separatorBefore: true, run: () => useSettings.getState().removeRecent(path) },
  ];

  // A row's context menu is anchored on the row, and closing it gives the keyboard to the
  // filter: the row cannot take focus, and after a right click nothing else held it, so the
  // menu's keys were lost until the next click.
  const rowAnchor = (e: React.MouseEvent): HTMLElement => {
    const el = e.currentTarget as HTMLElement;
    setMenuFocusReturn(el, () => input.current);
    return el;
  };

  const onKey = (e: ReactKeyboardEvent) => {
    const n = menuDigit(e);
    if (n !== null) {
      e.preventDefault();
      e.stopPropagation();
      const root = open[n - 1]?.root;
      if (root) pick({ kind: "project", root });
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (query !== "") setQuery("");
      else onClose();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (rows.length === 0) return;
      setHighlight((h) => (h + (e.key === "ArrowDown" ? 1 : -1) + rows.length) % rows.length);
    } else if (e.key === "Enter" && e.target === input.current) {
      e.preventDefault();
      pick(rows[Math.min(highlight, rows.length - 1)]);
    } else if (e.key === "Tab") {
      const els = [...(ref.current?.querySelectorAll<HTMLElement>("input, button:not([disabled])") ?? [])];
      if (els.length === 0) return;
      e.preventDefault();
      const at = els.indexOf(document.activeElement as HTMLElement);
      els[(at + (e.shiftKey ? -1 : 1) + els.length) % els.length]!.focus();
    }
  };

  const firstRecent = rows.findIndex((r) => r.kind === "recent");
  const q = query.trim();

  return (
    <div
      ref={ref}
      role="dialog"
      aria-label="Projects"
      data-project-menu={viewId ?? "window"}
      onKeyDown={onKey}
      className="fixed flex flex-col overflow-hidden rounded-lg border border-line bg-raised text-fg shadow-xl"
      style={{ left: pos.left, top: pos.top, width: pos.width, maxHeight: pos.maxHeight, zIndex: LAYER.panel }}
    >
      <div className="flex items-center gap-2 border-b border-line px-3 py-2">
        <input
          ref={input}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder="Switch project…"
          aria-label="Switch project…"
          className="min-w-0 flex-1 bg-transparent text-[13px] outline-none"
        />
        <span className="text-[11px] text-muted">{formatShortcut("⇧Ctrl+O")}</span>
      </div>
      <div role="listbox" aria-label="Projects" className="min-h-0 flex-1 overflow-y-auto py-1">
        {rows.length === 0 && <div className="px-3 py-2 text-[12px] text-muted">No project matches “{q}”.</div>}
        {rows.map((row, i) => {
          const header = i === firstRecent ? (
            <div key="recent-header" className="px-3 pt-2 pb-1 text-[11px] font-semibold text-muted">
              Recent
            </div>
          ) : null;
          if (row.kind === "recent") {
            return [
              header,
              <div
                key={`recent:${row.path}`}
                role="option"
                aria-selected={i === highlight}
                data-project-recent={row.path}
                data-highlighted={i === highlight ? "true" : undefined}
                title={row.path}
                onMouseEnter={() => setHighlight(i)}
                onClick={() => pick(row)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  ctx.openAt(e.clientX, e.clientY, recentItems(row.path), rowAnchor(e), baseName(row.path));
                }}
                className={`mx-1 flex cursor-default flex-col rounded-md px-2 py-1 ${i === highlight ? "bg-hover" : ""}`}
              >
                <span className="truncate text-[13px]">{baseName(row.path)}</span>
                <span className="truncate text-[11px] text-muted">{row.path}</span>
              </div>,
            ];
          }
          const position = open.findIndex((p) => p.root === row.root) + 1;
          return (
            <ProjectRow
              key={`project:${row.root}`}
              root={row.root}
              name={items[row.root]?.name ?? baseName(row.root)}
              color={items[row.root]?.color ?? "#888"}
              mine={row.root === mine}
              position={position}
              highlighted={i === highlight}
              draggable={q === ""}
              marker={marker === row.root}
              signal={signals[row.root]}
              onHover={() => setHighlight(i)}
              onPick={() => pick(row)}
              onMarker={setMarker}
              onContext={(e) => {
                e.preventDefault();
                const { clientX: x, clientY: y } = e;
                const el = rowAnchor(e);
                const name = items[row.root]?.name ?? baseName(row.root);
                ctx.openAt(x, y, projectContextItems(row.root, { close: onClose, subList: (sub) => ctx.openAt(x, y, sub, el, name) }), el, name);
              }}
            />
          );
        })}
      </div>
      <div className="flex flex-col border-t border-line py-1 text-[13px]">
        <button
          type="button"
          data-project-menu-action="open"
          onClick={() => {
            onClose();
            void openFolderDialog();
          }}
          className="mx-1 flex items-center justify-between rounded-md px-2 py-1 text-left hover:bg-hover"
        >
          <span>Open folder…</span>
          <span className="ml-3 text-[11px] text-muted">Ctrl+O</span>
        </button>
        <button
          type="button"
          data-project-menu-action="open-new-window"
          onClick={() => {
            onClose();
            void openFolderDialog({ newWindow: true });
          }}
          className="mx-1 flex items-center rounded-md px-2 py-1 text-left hover:bg-hover"
        >
          Open folder in new window…
        </button>
        <div className="px-3 pt-1 text-[11px] text-faint">{MENU_HINT}</div>
      </div>
      {ctx.node}
    </div>
  );
}

function ProjectRow(props: {
  root: string;
  name: string;
  color: string;
  mine: boolean;
  position: number;
  highlighted: boolean;
  draggable: boolean;
  marker: boolean;
  signal: Signal | undefined;
  onHover(): void;
  onPick(): void;
  onMarker(root: string | null | ((m: string | null) => string | null)): void;
  onContext(e: React.MouseEvent): void;
}) {
  const { root, signal } = props;
  const repo = useGitSummary(root);
  const agents = useCount(root);
  const look = signal?.look ?? 0;
  const label = props.name + (agents > 0 ? `, ${agentWords(agents)}` : "");
  return (
    <div
      role="option"
      aria-selected={props.highlighted}
      aria-label={label}
      data-project-row={root}
      data-highlighted={props.highlighted ? "true" : undefined}
      draggable={props.draggable}
      onMouseEnter={props.onHover}
      onClick={props.onPick}
      onContextMenu={props.onContext}
      onDragStart={(e) => startProjectDrag(e, root)}
      onDragEnd={(e) => {
        props.onMarker(null);
        endProjectDrag(e, root);
      }}
      onDragOver={(e) => {
        if (!props.draggable || ![...e.dataTransfer.types].includes(PROJECT_DRAG_TYPE)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        props.onMarker(root);
      }}
      onDragLeave={() => props.onMarker((m) => (m === root ? null : m))}
      onDrop={(e) => {
        props.onMarker(null);
        if (!props.draggable) return;
        const dragged = droppedProject(e.dataTransfer, currentWindowLabel());
        if (!dragged) return;
        e.preventDefault();
        dropProjectOn(dragged, root);
      }}
      className={`relative mx-1 flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 ${props.highlighted ? "bg-hover" : ""}`}
    >
      {props.marker && <span aria-hidden data-drop-marker="" className="absolute top-0 right-2 left-2 h-0.5 rounded bg-accent" />}
      <span aria-hidden className="relative flex h-2.5 w-2.5 shrink-0 items-center justify-center">
        <span className="h-2 w-2 rounded-full" style={{ background: props.color }} />
        {agents > 0 && <span data-agent-pulse="" className="absolute inset-0 animate-ping rounded-full" style={{ background: props.color, opacity: 0.5 }} />}
      </span>
      <span className="min-w-0 flex-1">
        <span className={`block truncate text-[13px] ${props.mine ? "font-semibold" : ""}`}>{props.name}</span>
        {repo?.branch && (
          <span className="block truncate text-[11px] text-muted">
            {repo.branch}
            {repo.changed > 0 ? ` · ${repo.changed} changed` : ""}
          </span>
        )}
      </span>
      {agents > 0 && (
        <span title={agentsRunningWords(agents)} className="text-[11px] text-muted">
          {agents}
        </span>
      )}
      {look > 0 && (
        <span title={lookWords(look)} data-tone={signal?.tone ?? "info"} className="rounded-full px-1 text-[10px] font-bold" style={{ background: TONE_COLOR[signal?.tone ?? "info"], color: "#111" }}>
          {look}
        </span>
      )}
      <span className="text-[11px] text-muted">{props.mine ? "✓" : props.position >= 1 && props.position <= 9 ? `Ctrl+${props.position}` : ""}</span>
    </div>
  );
}
