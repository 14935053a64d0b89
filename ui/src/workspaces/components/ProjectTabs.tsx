/**
 * The project tabs of a view header: one tab per project of the shown
 * workspace, the projects still opening, and the button of the project menu.
 * Tabs are reordered by dragging, torn off into another window by dragging
 * them out, and offer the project's context items.
 */
import { formatKeysInText } from "../../lib/shortcut";
import { lazy, Suspense, useEffect, useRef, useState, type DragEvent, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { moveTabFocus } from "../../shell/stage/views/tabKeys";
import { useContextMenu } from "../../lib/ContextMenu";
import { currentWindowLabel } from "../../native";
import { openFolderDialog } from "../../shell/commands";
import { openProjectMenu } from "../../shell/commands/windowKeys";
import { useProjects } from "../../shell/stores/projects";
import { pullChipState, pullChipText, useProjectPulls, type ProjectPull } from "../../pulls";
import { useStage } from "../../shell/stage";
import { useOpenDrop } from "../../shell/stage/drops";
import { useWorkspaces } from "../store";
import {
  droppedProject,
  MENU_BUTTON_TITLE,
  OPEN_FOLDER_TITLE,
  OPENING_PLACEHOLDER_MS,
  PROJECT_DRAG_TYPE,
  agentCount,
  selectedTab,
  tabAccessibleName,
  tabTitle,
} from "../projectTabs";
import { projectContextItems } from "../projectItems";
import { dropProjectOn, endProjectDrag, pickProjectTab, revealTab, selectedTabMinWidth, startProjectDrag, useBusyElsewhere, useOpenProjectMenu, useRootSignals } from "./tabActions";

// The menu's code comes in when the pointer or the focus reaches its button (or with the first
// open, from the keyboard), so that a window whose menu is never opened does not hold it.
const loadMenu = () => import("./ProjectMenu");
const ProjectMenu = lazy(() => loadMenu().then((m) => ({ default: m.ProjectMenu })));
const preloadMenu = () => void loadMenu().catch(() => undefined);

export { dropProjectOn, endProjectDrag, pickProjectTab, revealTab, selectedTabMinWidth, startProjectDrag, useOpenProjectMenu, useRootSignals } from "./tabActions";

const TONE_COLOR: Record<string, string> = { warning: "#f59e0b", danger: "#ef4444", info: "#60a5fa" };
const PULL_COLOR: Record<string, string> = { open: "#22c55e", draft: "#9ca3af", merged: "#a855f7", closed: "#ef4444" };

/** The pull request of a tab's project: an icon in the colour of its state, with its text for the tooltip and screen readers. */
function PullChip({ pr }: { pr: ProjectPull }) {
  const state = pullChipState(pr);
  const text = pullChipText(pr);
  return (
    <span data-project-pr={pr.key} data-pr-state={state} title={text} className="inline-flex shrink-0 items-center" style={{ color: PULL_COLOR[state] }}>
      <svg aria-hidden width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round">
        <circle cx="6" cy="6" r="2.5" />
        <circle cx="6" cy="18" r="2.5" />
        {state === "merged" ? (
          <>
            <circle cx="18" cy="12" r="2.5" />
            <path d="M6 8.5v7M8 6.5c4 0 7.5 2 7.5 5" />
          </>
        ) : (
          <>
            <circle cx="18" cy="18" r="2.5" />
            <path d="M6 8.5v7" />
            {state === "closed" ? <path d="m15.5 5.5 5 5m0-5-5 5" /> : state === "draft" ? <path d="M18 8v1.5M18 12.5v1.5" /> : <path d="M18 15.5V9a3 3 0 0 0-3-3h-4" />}
          </>
        )}
      </svg>
      <span className="sr-only">{text}</span>
    </span>
  );
}

/** The project menu button (1.5rem) and the gap before it. */
const MENU_ROOM = "1.625rem";

const isProjectDragData = (dt: Pick<DataTransfer, "types">) => [...dt.types].includes(PROJECT_DRAG_TYPE);
const isProjectDrag = (e: DragEvent) => isProjectDragData(e.dataTransfer);

function OpeningChip({ path, name }: { path: string; name: string }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setShown(true), OPENING_PLACEHOLDER_MS);
    return () => clearTimeout(t);
  }, []);
  if (!shown) return null;
  return (
    // It gives way before the selected tab does, its text ending in an ellipsis.
    <span role="status" data-project-connecting={path} title={`Opening ${path}…`} className="flex h-6 min-w-0 items-center gap-1.5 px-2 font-normal text-muted">
      <span aria-hidden className="h-2.5 w-2.5 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent" />
      <span className="min-w-0 truncate">Opening {name}</span>
    </span>
  );
}

export function ProjectTabs({ viewId }: { viewId?: string }) {
  const order = useProjects((s) => s.order);
  const items = useProjects((s) => s.items);
  const activeRoot = useProjects((s) => s.activeRoot);
  const connecting = useProjects((s) => s.connecting);
  const viewRoot = useStage((s) => (viewId ? (s.views[viewId]?.root ?? null) : null));
  const shownId = useWorkspaces((s) => s.current);
  const shownName = useWorkspaces((s) => (s.current ? (s.defs[s.current]?.name ?? null) : null));
  const stray = useWorkspaces((s) => (s.current ? s.stray[s.current] : undefined));
  const signals = useRootSignals();
  const pulls = useProjectPulls((s) => s.pulls);
  const openMenu = useOpenProjectMenu();
  const key = viewId ?? "window";
  const chip = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [marker, setMarker] = useState<string | null>(null);
  const ctx = useContextMenu();
  // Folders dropped on the strip open as projects; a dragged project tab is the tabs' own business.
  const folderDrop = useOpenDrop(undefined, isProjectDragData);
  const open = order.filter((r) => items[r]);
  const selected = selectedTab(viewRoot, open, activeRoot);
  // Tabs that do not fit are cut at the strip's edge, and their pulse with them: the menu
  // button keeps the mark that agents work in a project other than this view's.
  const busyOthers = useBusyElsewhere(selected, open);
  const leastOf = (root: string) => selectedTabMinWidth(items[root]!.name, !!pulls[root], (signals[root]?.look ?? 0) > 0);
  const least = selected ? leastOf(selected) : null;
  const menu =
    openMenu === key
      ? createPortal(
          <Suspense fallback={null}>
            <ProjectMenu viewId={viewId} anchor={chip.current} onClose={() => openProjectMenu.setOpen(null)} />
          </Suspense>,
          document.body,
        )
      : null;

  // The selected tab is kept in view when the selection or the order changes and when the list is resized.
  const orderKey = open.join("\n");
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const reveal = () => {
      const tab = selected ? el.querySelector<HTMLElement>(`[data-project-tab="${CSS.escape(selected)}"]`) : null;
      if (tab) {
        const r = tab.getBoundingClientRect();
        const start = r.left - el.getBoundingClientRect().left + el.scrollLeft;
        el.scrollLeft = revealTab(start, r.width, el.scrollLeft, el.clientWidth);
      }
    };
    if (typeof ResizeObserver === "undefined") {
      reveal();
      return;
    }
    // A list just observed is reported once as the next frame is laid out, before it is drawn:
    // the tabs are measured then, on the layout that frame makes anyway. Measuring here would
    // lay the page out once more in the same task as the change (and a project an agent opened
    // would hold the agent's next call that long).
    const ro = new ResizeObserver(reveal);
    ro.observe(el);
    return () => ro.disconnect();
  }, [selected, orderKey]);

  if (open.length === 0 && connecting.length === 0) {
    return (
      <>
        <button
          ref={chip}
          type="button"
          data-project-chip={key}
          title={OPEN_FOLDER_TITLE}
          onClick={() => void openFolderDialog()}
          {...folderDrop.props}
          className={`flex h-6 shrink-0 items-center gap-1.5 rounded-md px-2 text-muted hover:bg-hover hover:text-fg ${folderDrop.over ? "ring-2 ring-accent" : ""}`}
        >
          {/* Drawn here: the page's faces have no folder symbol. */}
          <svg aria-hidden width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
            <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
          </svg>
          Open folder
        </button>
        {menu}
      </>
    );
  }

  const onKey = (e: ReactKeyboardEvent) => {
    moveTabFocus(e, [...(list.current?.querySelectorAll<HTMLElement>("[data-project-tab]") ?? [])]);
  };

  return (
    // The strip and its list never get narrower than the selected tab and the menu button: the
    // header's other parts (the title, the slots' content) give way first. The strip is set in
    // the selected tab's weight, so that the letters its least width counts are as wide here.
    <div
      data-project-tabs={key}
      {...folderDrop.props}
      style={least ? { minWidth: `calc(${least} + ${MENU_ROOM})` } : undefined}
      // In a header it gives way after the title and before the centre slot's content (100 against their 10000 and 1).
      className={`flex min-w-0 shrink-[100] items-center gap-0.5 rounded-md font-semibold ${folderDrop.over ? "ring-2 ring-accent" : ""}`}
    >
      <div
        ref={list}
        role="tablist"
        aria-label="Projects"
        onKeyDown={onKey}
        style={least ? { minWidth: least } : undefined}
        // Tabs that do not fit are cut at the list's edge, never drawn over the menu button or
        // the header beyond; they stay in the list, so the arrow keys reach them (the list
        // scrolls to the tab that takes the focus).
        className="flex min-w-0 items-center gap-0.5 overflow-hidden"
      >
        {open.map((root, i) => {
          const p = items[root]!;
          const on = root === selected;
          const sig = signals[root];
          const pr = pulls[root];
          const strayIn = shownId && stray?.includes(root) ? (shownName ?? "") : null;
          const agents = agentCount(signals, root);
          const facts = { name: p.name, root, loading: p.loading, strayIn, agents, look: sig?.look ?? 0, position: i + 1 };
          return (
            <button
              key={root}
              type="button"
              role="tab"
              aria-selected={on}
              aria-label={tabAccessibleName(facts)}
              title={tabTitle(facts)}
              tabIndex={on || (!selected && i === 0) ? 0 : -1}
              data-project-tab={root}
              {...(strayIn !== null ? { "data-stray": "" } : {})}
              draggable
              onClick={() => pickProjectTab(viewId, root)}
              onContextMenu={(e) => {
                e.preventDefault();
                const { clientX: x, clientY: y } = e;
                const items = projectContextItems(root, { close: ctx.close, subList: (sub) => ctx.openAt(x, y, sub, null, p.name) });
                ctx.openAt(x, y, items, null, p.name);
              }}
              onDragStart={(e) => startProjectDrag(e, root)}
              onDragEnd={(e) => {
                setMarker(null);
                endProjectDrag(e, root);
              }}
              onDragOver={(e) => {
                if (!isProjectDrag(e)) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                if (marker !== root) setMarker(root);
              }}
              onDragLeave={() => setMarker((m) => (m === root ? null : m))}
              onDrop={(e) => {
                setMarker(null);
                const dragged = droppedProject(e.dataTransfer, currentWindowLabel());
                if (!dragged) return;
                e.preventDefault();
                dropProjectOn(dragged, root);
              }}
              // Tabs give up width when the strip is short, their names ending in an ellipsis: the
              // chosen one last and never below its least width, so that its name stays readable;
              // the others have no least width of their own.
              // Its 1.75rem besides the name are the padding (2 x 0.375rem), the dot (0.625rem) and
              // the gap after it (0.375rem): a short name shows whole at the least width.
              style={on ? { maxWidth: "11rem", minWidth: leastOf(root), flexShrink: 1 } : { maxWidth: "9rem", flexShrink: 100 }}
              className={`relative flex h-6 items-center gap-1.5 overflow-hidden rounded-md px-1.5 ${on ? "bg-hover font-bold text-fg" : "font-normal text-muted hover:bg-hover"}`}
            >
              {marker === root && <span aria-hidden data-drop-marker="" className="absolute top-0 bottom-0 left-0 w-0.5 rounded bg-accent" />}
              <span aria-hidden className="relative flex h-2.5 w-2.5 shrink-0 items-center justify-center">
                {p.loading ? (
                  <span className="h-2.5 w-2.5 animate-spin rounded-full border-2 border-t-transparent" style={{ borderColor: p.color, borderTopColor: "transparent" }} />
                ) : (
                  <span className="h-2 w-2 rounded-full" style={{ background: p.color, opacity: on ? 1 : 0.6 }} />
                )}
                {agents > 0 && <span data-agent-pulse="" className="absolute inset-0 animate-ping rounded-full" style={{ background: p.color, opacity: 0.5 }} />}
              </span>
              {/* min-w-0 lets the name give up width and end in an ellipsis instead of being cut mid-letter. */}
              <span className="min-w-0 truncate" style={strayIn !== null ? { textDecoration: "line-through", opacity: 0.7 } : undefined}>
                {p.name}
              </span>
              {pr && <PullChip pr={pr} />}
              {(sig?.look ?? 0) > 0 && (
                <span data-tone={sig!.tone ?? "info"} className="rounded-full px-1 text-[10px] font-bold" style={{ background: TONE_COLOR[sig!.tone ?? "info"], color: "#111" }}>
                  {sig!.look}
                </span>
              )}
            </button>
          );
        })}
      </div>
      {connecting.map((c) => (
        <OpeningChip key={c.path} path={c.path} name={c.name} />
      ))}
      <button
        ref={chip}
        type="button"
        data-project-chip={key}
        aria-label="All projects — filter, recent, open folder"
        aria-haspopup="dialog"
        aria-expanded={openMenu === key}
        aria-keyshortcuts="Shift+Control+O"
        title={formatKeysInText(MENU_BUTTON_TITLE)}
        onMouseEnter={preloadMenu}
        onFocus={preloadMenu}
        onClick={() => openProjectMenu.setOpen(openProjectMenu.open === key ? null : key)}
        className="relative inline-flex h-6 w-6 shrink-0 items-center justify-center rounded-md font-normal text-muted hover:bg-hover hover:text-fg"
      >
        ▾
        {busyOthers && <span aria-hidden data-busy-elsewhere="" className="absolute top-0.5 right-0.5 h-1.5 w-1.5 animate-pulse rounded-full bg-accent" />}
      </button>
      {menu}
      {ctx.node}
    </div>
  );
}
