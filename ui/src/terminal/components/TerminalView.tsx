/** One terminal view: the strip of this project's tabs and the live terminal of the shown one. */
import { formatKeysInText } from "../../lib/shortcut";
import { useEffect, useRef, useState } from "react";
import { useProjects } from "../../shell/stores/projects";
import { useStage } from "../../shell/stage";
import { useViewActiveRoot, useViewParked } from "../../shell/stage/viewProjects";
import { activityLabel } from "../activity";
import { useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { confirmDialog, showDialog, toast } from "../../shell/stores/ui";
import { attachTerm, screenText, termSize, bracketedPaste, clearFind, findInTerm, fitTerm, focusTerm, pasteText, setTermVisible, ensureMirror, disposeTerm, mouseCaptured, hasTerm, moveStep } from "../host";
import { isCloseTabKey } from "../../shell/stage/views/tabKeys";
import { askCloseAll, holdCloseAllQuestion, markAllRead, nextNeedingLook, openTerminal, revealTerminal, shownKey, useTerminals, type TerminalTab } from "../store";
import { tabTitle } from "../texts";
import { watchTerminal } from "../looking";
import { isCodingAgent } from "../notify";
import { currentResolution, keepShown, openTabInNewView, pickTab, showHereToo, useViewShows, viewShows, type TerminalViewState } from "../viewState";
import { registerTargetMatcher } from "../../shell/stores/activity";
import { everyTabElsewhere, focusWindow, handPrompt, otherWindowSessions, otherWindowsRefresh, rowTitle, windowName } from "../views";
import { resolveDrop, shellQuote } from "../../shell/stage/drops";
import { showQuickPick } from "../../shell/commands/registry";
import { AppColumns } from "../../shell/stage/AppColumns";
import type { SessionRow } from "../client";
import { handToAgent as handTaskToAgent } from "../../agentconnect";

// Once terminal views are drawn, an agent's terminal action marks the view that shows that
// terminal as the views' resolution decides (a view without a record of its own shows one too).
registerTargetMatcher("terminal", (view, target) => {
  const shows = viewShows(view.id);
  return shows.listed && target.id && shows.terminal === target.id ? 2 : 0;
});

const projectName = (root: string) => root.replace(/\/+$/, "").split("/").at(-1) || root;

const CLOSE_SHORTCUT = "Ctrl+W";

const answerClose = (close: boolean) => useTerminals.getState().answerClose(close);
const answerCloseAll = (close: boolean) => useTerminals.getState().answerCloseAll(close);

/**
 * The keys of a close question while it shows: Enter answers yes and Escape no (both taken from
 * the page), any other key but a lone modifier answers no; the close shortcut goes on to the close
 * command, whose own question replaces this one.
 */
function useCloseQuestionKeys(answer: (close: boolean) => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (["Shift", "Control", "Alt", "Meta"].includes(e.key)) return;
      if (isCloseTabKey(e)) return;
      const plain = !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
      if (plain && (e.key === "Enter" || e.key === "Escape")) {
        e.preventDefault();
        e.stopPropagation();
      }
      answer(plain && e.key === "Enter");
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [answer]);
}

/** The question before closing a tab whose program still runs; Enter closes, Escape keeps, other keys dismiss it. */
function CloseQuestion({ program }: { program: string }) {
  useCloseQuestionKeys(answerClose);
  return (
    <div role="alertdialog" data-testid="terminal-close-question" className="flex items-center gap-2 border-b bg-panel px-2 py-1 text-xs">
      <span>
        <strong>Close tab?</strong> {program} is running — {CLOSE_SHORTCUT} again or Enter to close, Esc to keep
      </span>
      <button className="rounded border px-2" onClick={() => useTerminals.getState().answerClose(true)}>
        Close
      </button>
      <button className="rounded border px-2" onClick={() => useTerminals.getState().answerClose(false)}>
        Keep
      </button>
    </div>
  );
}

/**
 * The question before closing all of a project's terminals while programs run in some: Enter
 * closes them all, Escape keeps them, other keys dismiss it as the tab's question does.
 */
function CloseAllQuestion({ question, running, token }: { question: string; running: string; token: number }) {
  useCloseQuestionKeys(answerCloseAll);
  useEffect(() => holdCloseAllQuestion(token), [token]);
  return (
    <div role="alertdialog" data-testid="terminal-close-all-question" className="flex items-center gap-2 border-b bg-panel px-2 py-1 text-xs">
      <span>
        <strong>{question}</strong> {running ? `${running} — ` : ""}Enter to close, Esc to keep
      </span>
    </div>
  );
}

/** Find in the shown terminal: typing searches as it goes, Enter the next match, Shift+Enter the previous, Escape closes. */
function FindBar({ id, onClose }: { id: string; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [result, setResult] = useState<{ index: number; count: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const run = async (q: string, backwards: boolean, incremental: boolean, cs = caseSensitive) => {
    const r = await findInTerm(id, q, { caseSensitive: cs, backwards, incremental });
    setResult(q ? r : null);
  };
  const close = () => {
    clearFind(id);
    onClose();
    focusTerm(id);
  };
  return (
    <div className="flex items-center gap-1 border-b px-2 py-1 text-xs" data-testid="terminal-find">
      <input
        ref={input}
        aria-label="Find in terminal"
        placeholder="Find"
        className="w-48 rounded border bg-transparent px-1"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          void run(e.target.value, false, true);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void run(query, e.shiftKey, false);
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
      />
      <span data-testid="terminal-find-count" className="min-w-16 opacity-70">
        {result === null ? "" : result.count === 0 || result.index < 0 ? "No results" : `${result.index + 1}/${result.count}`}
      </span>
      <label className="flex items-center gap-1">
        <input
          type="checkbox"
          aria-label="Match case"
          checked={caseSensitive}
          onChange={(e) => {
            setCaseSensitive(e.target.checked);
            void run(query, false, true, e.target.checked);
          }}
        />
        Match case
      </label>
      <button aria-label="Previous match" title={formatKeysInText("Previous match (⇧Enter)")} className="px-1" onClick={() => void run(query, true, false)}>
        ↑
      </button>
      <button aria-label="Next match" title="Next match (Enter)" className="px-1" onClick={() => void run(query, false, false)}>
        ↓
      </button>
      <button aria-label="Close find" title="Close find (Esc)" className="px-1" onClick={close}>
        ×
      </button>
    </div>
  );
}

/** Asks before a paste of several lines reaches a shell that would run each line. */
async function confirmPaste(id: string, text: string): Promise<boolean> {
  const lines = text.replace(/[\r\n]+$/, "").split(/\r\n|\r|\n/).length;
  if (lines <= 1 || bracketedPaste(id)) return true;
  return confirmDialog({ title: `Paste ${lines} lines into the terminal?`, message: "The shell may run each line as a command.", confirmLabel: "Paste" });
}

function renameTab(t: TerminalTab) {
  showDialog({
    kind: "prompt",
    title: "Rename tab",
    value: t.customTitle ?? tabTitle(t),
    confirmLabel: "Rename",
    onSubmit: (value) => useTerminals.getState().rename(t.id, value),
  });
}

function say(text: string | null) {
  if (text) toast(text, "info");
}

/** Asks a coding agent to look at a terminal: the prompt goes to an agent running in a terminal of the same project, else to the clipboard. */
function handToAgent(t: TerminalTab): void {
  const prompt = handPrompt(tabTitle(t), t.ptyId, t.id);
  void handTaskToAgent({ root: t.root, title: tabTitle(t), prompt });
}

/** Opens the tab in a view of its own beside this one, where the user goes on working in it. */
function openInNewView(t: TerminalTab, viewId: string): void {
  const id = openTabInNewView(t.id, viewId);
  if (id) useStage.getState().focus(id);
}

/** The menu of one tab. */
function tabMenu(t: TerminalTab, siblings: TerminalTab[], viewId: string, hereToo: (id: string) => void, vertical = false): MenuItem[] {
  const s = useTerminals.getState();
  const at = siblings.findIndex((x) => x.id === t.id);
  const items: MenuItem[] = [];
  if (siblings.length > 1) {
    items.push({ label: vertical ? "Move up" : "Move left", shortcut: vertical ? "⌥⇧↑" : "⌥⇧←", disabled: at === 0, run: () => s.moveTab(t.id, -1) });
    items.push({ label: vertical ? "Move down" : "Move right", shortcut: vertical ? "⌥⇧↓" : "⌥⇧→", disabled: at === siblings.length - 1, run: () => s.moveTab(t.id, 1) });
  }
  items.push(
    { label: "Show here too", separatorBefore: items.length > 0, run: () => hereToo(t.id) },
    { label: "Open in new view", run: () => openInNewView(t, viewId) },
    { label: "Rename", separatorBefore: true, run: () => renameTab(t) },
    { label: "Restart session", run: () => void s.restart(t.id) },
    { label: "Reset terminal modes", run: () => s.resetModes(t.id) },
    { label: "Mark as read", separatorBefore: true, run: () => s.markSeen(t.id) },
    { label: "Mark all in this project as read", run: () => say(markAllRead(t.root)) },
    { label: "Next that needs a look", run: () => say(nextNeedingLook()) },
    { label: t.muted ? "Unmute notifications" : "Mute notifications", run: () => s.setMuted(t.id, !t.muted) },
  );
  if (!isCodingAgent(t.program)) items.push({ label: "Hand to agent", separatorBefore: true, run: () => handToAgent(t) });
  items.push({ label: "Close terminal", separatorBefore: true, danger: true, run: () => s.requestClose(t.id) });
  return items;
}

/** The folders of a project, for "New terminal in folder…". */
function pickFolder(root: string, onPick: (folder: string | null) => void): void {
  const entries = useProjects.getState().items[root]?.files ?? [];
  const dirs = entries.filter((f) => f.isDir && !f.ignored).map((f) => f.path).sort();
  showQuickPick({
    title: "New terminal in folder",
    placeholder: `Folder in ${projectName(root)}`,
    items: [{ id: "", label: projectName(root), detail: "Project root" }, ...dirs.map((d) => ({ id: d, label: d }))],
    onPick: (item) => onPick(item.id === "" ? null : item.id),
  });
}

/** The strip's own menu. */
function stripMenu(root: string, shown: string | null, mine: TerminalTab[], onCreate: (id: string) => void): MenuItem[] {
  const s = useTerminals.getState();
  return [
    { label: "New terminal", run: () => onCreate(openTerminal(root)) },
    { label: "New terminal in folder…", run: () => pickFolder(root, (folder) => onCreate(openTerminal(root, folder))) },
    { label: "Rename tab", disabled: !shown, run: () => shown && s.tabs[shown] && renameTab(s.tabs[shown]!) },
    { label: "Restart session", disabled: !shown, run: () => shown && void s.restart(shown) },
    { label: "Reset terminal modes", disabled: !shown, run: () => shown && s.resetModes(shown) },
    { label: "Mark all in this project as read", separatorBefore: true, run: () => say(markAllRead(root)) },
    {
      label: "Close all in this project",
      danger: true,
      disabled: mine.length === 0,
      run: () => mine[0] && askCloseAll(root, mine[0].workspace),
    },
  ];
}

/** A dragged terminal tab carries its id under this type, so that its drop is never taken for a file's. */
export const TAB_DRAG_TYPE = "application/x-kivo-terminal-tab";
// A drag's data cannot be read until the drop; where it may land is decided from this.
let draggedTab: string | null = null;

const isTabDrag = (e: React.DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes(TAB_DRAG_TYPE);

/** Dragging a tab onto another tab of its project puts it in that tab's place. */
function tabDrag(t: TerminalTab, siblings: TerminalTab[]) {
  return {
    draggable: true,
    onDragStart: (e: React.DragEvent) => {
      draggedTab = t.id;
      e.dataTransfer.setData(TAB_DRAG_TYPE, t.id);
      e.dataTransfer.effectAllowed = "move";
    },
    onDragEnd: () => {
      draggedTab = null;
    },
    onDragOver: (e: React.DragEvent) => {
      if (!isTabDrag(e)) return;
      e.stopPropagation();
      if (!draggedTab || !siblings.some((x) => x.id === draggedTab)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
    },
    onDrop: (e: React.DragEvent) => {
      if (!isTabDrag(e)) return;
      e.preventDefault();
      e.stopPropagation();
      const from = draggedTab ?? e.dataTransfer.getData(TAB_DRAG_TYPE);
      draggedTab = null;
      const a = siblings.findIndex((x) => x.id === from);
      const b = siblings.findIndex((x) => x.id === t.id);
      if (a >= 0 && b >= 0 && a !== b) useTerminals.getState().moveTab(from, b - a);
    },
  };
}

/** The app's column: every terminal of the window's shown workspace, grouped by project, one below the other. */
function AllTerminals({ viewId, root, shown, showHereAlso }: { viewId: string; root: string; shown: string | null; showHereAlso: (id: string) => void }) {
  const order = useTerminals((s) => s.order);
  const tabs = useTerminals((s) => s.tabs);
  const workspace = useTerminals((s) => s.workspace);
  const menu = useContextMenu();
  const groups = new Map<string, TerminalTab[]>();
  for (const id of order) {
    const t = tabs[id];
    if (!t || t.workspace !== workspace) continue;
    const list = groups.get(t.root) ?? [];
    list.push(t);
    groups.set(t.root, list);
  }
  // A tab of this view's project is picked here; one of another project is shown where it can be.
  const pick = (t: TerminalTab) => {
    if (t.root === root) {
      pickTab(viewId, t.id);
      useTerminals.getState().markSeen(t.id);
    } else {
      void revealTerminal(t.id);
    }
  };
  const hereToo = (t: TerminalTab) => (t.root === root ? showHereAlso : (id: string) => void revealTerminal(id));
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-auto py-1 text-xs" data-testid="terminal-column">
      {[...groups].map(([r, list]) => (
        <div key={r} role="tablist" aria-orientation="vertical" aria-label={projectName(r)} data-project={r} className="flex flex-col">
          <div className="px-2 pt-2 pb-1 font-medium opacity-70">{projectName(r)}</div>
          {list.map((t) => (
            <button
              key={t.id}
              role="tab"
              aria-selected={r === root && t.id === shown}
              data-column-terminal={t.id}
              data-activity={t.activity}
              title={t.message ? `${activityLabel(t)}: ${t.message}` : activityLabel(t)}
              className={`mx-1 truncate rounded px-2 py-1 text-left ${r === root && t.id === shown ? "bg-accent/20" : ""}`}
              {...tabDrag(t, list)}
              onClick={() => pick(t)}
              onContextMenu={(e) => {
                e.preventDefault();
                menu.open(e, tabMenu(t, list, viewId, hereToo(t), true));
              }}
              onKeyDown={(e) => {
                const step = moveStep(e.nativeEvent);
                if (step !== 0) {
                  e.preventDefault();
                  useTerminals.getState().moveTab(t.id, step);
                }
              }}
            >
              {tabTitle(t)}
              {t.status === "exited" || t.activity !== "idle" ? <span className="ml-1 opacity-70">· {activityLabel(t)}</span> : null}
            </button>
          ))}
        </div>
      ))}
      {menu.node}
    </div>
  );
}

/** A preview is redrawn at most this often. */
const PREVIEW_REDRAW_MS = 100;
/** The wheel scrolls a preview by one line per this many pixels. */
const PREVIEW_LINE_PX = 16;

/** A read-only picture of a terminal that is live in other views. */
function Preview({ id, onClaim }: { id: string; onClaim: () => void }) {
  const [lines, setLines] = useState<string[]>([]);
  const [up, setUp] = useState(0);
  const wheel = useRef(0);
  useEffect(() => {
    const draw = () => setLines(screenText(id).split("\n"));
    draw();
    const timer = setInterval(draw, PREVIEW_REDRAW_MS);
    return () => clearInterval(timer);
  }, [id]);
  const rows = termSize(id).rows;
  const end = Math.max(0, lines.length - up);
  const shownLines = lines.slice(Math.max(0, end - rows), end);
  return (
    <div className="relative min-h-0 flex-1 bg-app" data-testid="terminal-preview">
      <pre
        aria-label="Terminal preview (read-only)"
        className="h-full cursor-text overflow-hidden p-1 font-mono text-[12.5px] leading-[1.25] opacity-80"
        onClick={onClaim}
        onWheel={(e) => {
          wheel.current += e.deltaY;
          const steps = Math.trunc(wheel.current / PREVIEW_LINE_PX);
          if (steps === 0) return;
          wheel.current -= steps * PREVIEW_LINE_PX;
          setUp((u) => Math.max(0, Math.min(lines.length - 1, u - steps)));
        }}
      >
        {shownLines.join("\n")}
      </pre>
      <div className="absolute right-2 top-1 flex items-center gap-2 rounded border bg-panel px-2 py-0.5 text-xs">
        <span>Shown in other views{up > 0 ? " · scrolled up" : ""}</span>
        <button className="rounded border px-1" onClick={onClaim}>
          Type here
        </button>
      </div>
    </div>
  );
}

/** The sessions other windows of this workspace hold; a click shows that window. */
function OtherWindows({ workspace }: { workspace: string }) {
  const [rows, setRows] = useState<{ rows: SessionRow[]; titles: Record<string, string> }>({ rows: [], titles: {} });
  useEffect(() => {
    let alive = true;
    const refresh = () =>
      void otherWindowSessions(workspace)
        .then((next) => alive && setRows(next))
        .catch(() => {});
    // Each wait reads the period anew, so a changed period applies from the next round on.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      refresh();
      timer = setTimeout(tick, otherWindowsRefresh.ms);
    };
    tick();
    window.addEventListener("focus", refresh);
    return () => {
      alive = false;
      clearTimeout(timer);
      window.removeEventListener("focus", refresh);
    };
  }, [workspace]);
  if (rows.rows.length === 0) return null;
  return (
    <div className="flex items-center gap-1 border-b px-1 text-xs opacity-80" data-testid="terminal-other-windows">
      <span className="px-1 opacity-70">Other windows</span>
      {rows.rows.map((r) => {
        const title = rowTitle(r);
        return (
          <button
            key={r.id}
            className="rounded px-2 py-0.5 hover:bg-accent/10"
            title={`${title} — in ${windowName(r.windowLabel, rows.titles)} (click to show that window)`}
            onClick={() => focusWindow(r.windowLabel)}
          >
            {title}
          </button>
        );
      })}
    </div>
  );
}

/** A drag by this many pixels (across plus down) over a terminal whose program tracks the mouse shows the hint. */
const MOUSE_HINT_DRAG_PX = 12;
const MOUSE_HINT_MS = 6000;

/** Tells the user that a program owns the mouse, how to select anyway, and offers to take the mouse back. */
function MouseHint({ tab, onClose }: { tab: TerminalTab; onClose: () => void }) {
  useEffect(() => {
    const timer = setTimeout(onClose, MOUSE_HINT_MS);
    return () => clearTimeout(timer);
  }, [onClose]);
  // The shell back in front while the mouse is still tracked means the program that asked for it is gone.
  const first = tab.status === "exited" || !tab.program
    ? "Mouse is still captured by a program that exited."
    : `${tab.program && tab.program !== "?" ? tab.program : "The program"} uses the mouse.`;
  return (
    <div role="status" data-testid="terminal-mouse-hint" className="absolute bottom-2 left-1/2 z-10 flex -translate-x-1/2 items-center gap-2 rounded border bg-panel px-2 py-1 text-xs shadow">
      <span>
        {first} {formatKeysInText("Hold ⌥ and drag to select.")}
      </span>
      <button
        className="rounded border px-1"
        onClick={() => {
          useTerminals.getState().resetModes(tab.id);
          onClose();
          focusTerm(tab.id);
        }}
      >
        Release mouse
      </button>
    </div>
  );
}

/** Every terminal of the project is another view's own: each can be shown here too. */
function ShownElsewhere({ project, tabs, onShow }: { project: string; tabs: TerminalTab[]; onShow: (id: string) => void }) {
  return (
    <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-3 overflow-auto p-4 text-sm" data-testid="terminal-shown-elsewhere">
      <p className="opacity-80">Every terminal of {project} is shown in another view</p>
      <ul className="flex w-full max-w-sm flex-col gap-1">
        {tabs.map((t) => (
          <li key={t.id} className="flex items-center gap-2 rounded border border-black/10 px-2 py-1" data-terminal-id={t.id}>
            <span className="min-w-0 flex-1 truncate" title={t.cwd}>
              {tabTitle(t)}
            </span>
            <button className="shrink-0 rounded border px-2 py-0.5 hover:bg-accent/10" onClick={() => onShow(t.id)}>
              Show here too
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

// One automatic creation per key at a time, however often the view renders meanwhile.
const creating = new Set<string>();

type ViewState = TerminalViewState;
// One object for a view without a record, so that reading it twice gives the same answer.
const NO_STATE: ViewState = {};

export default function TerminalView({ viewId, visible }: { viewId: string; visible: boolean }) {
  const viewRoot = useStage((s) => s.views[viewId]?.root ?? null);
  const viewState = useStage((s) => (s.views[viewId]?.state ?? NO_STATE) as ViewState);
  // A view of a workspace not shown keeps to its own workspace's project and terminals: the
  // window's would hand it a terminal that a shown view holds.
  const parked = useViewParked(viewId);
  const ownWorkspace = useStage((s) => s.viewWs[viewId] ?? "");
  const listedWorkspace = useTerminals((s) => s.workspace);
  const activeRoot = useViewActiveRoot(viewId);
  const root = viewRoot ?? activeRoot;
  const workspace = parked ? ownWorkspace : listedWorkspace;
  const order = useTerminals((s) => s.order);
  const tabs = useTerminals((s) => s.tabs);
  const keyShown = useTerminals((s) => (root ? s.shown[shownKey(workspace, root)] : null)) ?? null;
  const mine = order.map((id) => tabs[id]!).filter((t) => t && t.root === root && t.workspace === workspace);
  const recorded = root ? (viewState.byRoot?.[root] ?? null) : null;
  const own = recorded && tabs[recorded] && tabs[recorded]!.root === root ? recorded : null;
  // The resolution decides for the terminal views of the shown workspace; a view outside them
  // (one still arriving) shows its own tab, else the project's shown one, else the first.
  const resolved = useViewShows(viewId);
  const fallback = own ?? (keyShown && tabs[keyShown] ? keyShown : (mine[0]?.id ?? null));
  const shown = resolved.listed ? resolved.terminal : fallback;
  const allElsewhere = resolved.listed && !resolved.pending && everyTabElsewhere(shown, mine.map((t) => t.id), new Set(resolved.elsewhere));
  const screen = useRef<HTMLDivElement>(null);
  const mode = shown ? resolved.role : "primary";
  const live = !!shown && mode !== "peek";
  const ask = useTerminals((s) => s.closeAsk);
  const askAll = useTerminals((s) => s.closeAllAsk);
  const [finding, setFinding] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [mouseHint, setMouseHint] = useState(false);
  const menu = useContextMenu();
  const pressedButton = useRef(0);

  /** Shows a tab here in addition to the view that shows it. */
  const showHereAlso = (id: string) => showHereToo(viewId, id);
  const onCreate = (id: string) => {
    const t = useTerminals.getState().tabs[id];
    if (t) useStage.getState().setViewState(viewId, { byRoot: { ...(viewState.byRoot ?? {}), [t.root]: id } });
  };

  // A view made by splitting starts its own terminal in the folder of the source view's tab.
  useEffect(() => {
    const from = viewState.spawnFrom;
    if (!from || !root) return;
    const source = useStage.getState().views[from];
    const sourceTab =
      currentResolution().selected[from] ?? (source?.state as ViewState | undefined)?.byRoot?.[root] ?? useTerminals.getState().shown[shownKey(workspace, root)];
    const t = sourceTab ? useTerminals.getState().tabs[sourceTab] : undefined;
    const base = root.replace(/\/+$/, "");
    const folder = t && t.cwd.startsWith(`${base}/`) ? t.cwd.slice(base.length + 1) : null;
    const id = useTerminals.getState().create(root, { folder, select: false });
    const next: ViewState = { byRoot: { ...(viewState.byRoot ?? {}), [root]: id } };
    useStage.getState().setViewState(viewId, next);
    useStage.setState((s) => {
      const v = s.views[viewId];
      if (!v) return s;
      const state = { ...(v.state as ViewState) };
      delete state.spawnFrom;
      return { views: { ...s.views, [viewId]: { ...v, state } } };
    });
  }, [viewState.spawnFrom, root]); // eslint-disable-line react-hooks/exhaustive-deps

  // Where the user looks, for the activity's notion of having seen an event: the view watches
  // the terminal it shows in the window's seen registry, on screen while the view is visible.
  const seenWatch = useRef<ReturnType<typeof watchTerminal> | null>(null);
  useEffect(() => {
    if (!shown) return;
    const w = watchTerminal(shown, viewId);
    seenWatch.current = w;
    return () => {
      w.dispose();
      if (seenWatch.current === w) seenWatch.current = null;
    };
  }, [viewId, shown]);
  useEffect(() => seenWatch.current?.update({ onScreen: visible }), [viewId, shown, visible]);

  // A paste of several lines asks first unless the program takes pastes as one block.
  useEffect(() => {
    const element = screen.current;
    if (!element || !shown) return;
    const onPaste = (e: ClipboardEvent) => {
      const text = e.clipboardData?.getData("text/plain") ?? "";
      const lines = text.replace(/[\r\n]+$/, "").split(/\r\n|\r|\n/).length;
      if (lines <= 1 || bracketedPaste(shown)) return;
      e.preventDefault();
      e.stopPropagation();
      void confirmPaste(shown, text).then((yes) => {
        if (yes) pasteText(shown, text);
        focusTerm(shown);
      });
    };
    element.addEventListener("paste", onPaste, true);
    return () => element.removeEventListener("paste", onPaste, true);
  }, [shown, live]);

  // Control+Shift+F in this view opens the find bar; Control+W closes the shown tab (asking
  // first while a program runs, and closing when asked again); Alt+Shift+Arrow moves the shown
  // tab in the strip, as on the strip itself, before the program in the terminal sees the key.
  useEffect(() => {
    const element = screen.current?.parentElement;
    if (!element) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        e.stopPropagation();
        setFinding(true);
        return;
      }
      if (shown && isCloseTabKey(e)) {
        e.preventDefault();
        e.stopPropagation();
        useTerminals.getState().requestClose(shown);
        return;
      }
      // Only a key typed into the screen: a focused tab of the strip moves itself.
      const step = moveStep(e);
      if (step !== 0 && shown && screen.current?.contains(e.target as Node)) {
        e.preventDefault();
        e.stopPropagation();
        useTerminals.getState().moveTab(shown, step);
      }
    };
    element.addEventListener("keydown", onKey, true);
    return () => element.removeEventListener("keydown", onKey, true);
  }, [shown, live]);

  useEffect(() => {
    if (!root || !visible || mine.length > 0) return;
    const key = shownKey(workspace, root);
    if (creating.has(key)) return;
    creating.add(key);
    useTerminals.getState().create(root);
    creating.delete(key);
  }, [root, visible, mine.length, workspace]);

  // The primary widget or a live mirror sits in this view's element.
  useEffect(() => {
    const element = screen.current;
    if (!shown || !element || !live || !hasTerm(shown)) return;
    const id = mode === "mirror" ? ensureMirror(shown, viewId) : shown;
    if (!id) return;
    const detach = attachTerm(id, element);
    setTermVisible(id, visible);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => fitTerm(id)) : null;
    observer?.observe(element);
    // The keyboard follows the view the stage focuses; taking it here would focus this view and
    // reorder the views' recent use, which decides what views without a terminal of their own show.
    const st = useStage.getState();
    if (visible && mode === "primary" && (st.focused === viewId || st.panel === viewId)) focusTerm(id);
    return () => {
      observer?.disconnect();
      setTermVisible(id, false);
      detach();
      if (id !== shown) disposeTerm(id);
    };
  }, [shown, visible, live, mode, viewId]);

  // A drag over a terminal whose program tracks the mouse explains how to select anyway.
  useEffect(() => {
    const element = screen.current;
    if (!element || !shown) return;
    let start: { x: number; y: number } | null = null;
    const down = (e: PointerEvent) => {
      start = e.button === 0 && !e.altKey && mouseCaptured(shown) ? { x: e.clientX, y: e.clientY } : null;
    };
    const move = (e: PointerEvent) => {
      if (!start || !(e.buttons & 1)) return;
      if (Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) >= MOUSE_HINT_DRAG_PX) {
        start = null;
        setMouseHint(true);
      }
    };
    const up = () => (start = null);
    element.addEventListener("pointerdown", down, true);
    element.addEventListener("pointermove", move, true);
    window.addEventListener("pointerup", up, true);
    return () => {
      element.removeEventListener("pointerdown", down, true);
      element.removeEventListener("pointermove", move, true);
      window.removeEventListener("pointerup", up, true);
    };
  }, [shown, live, mode]); // eslint-disable-line react-hooks/exhaustive-deps

  // Focusing the view makes it the most recently used of the terminal's views: it gets a live copy.
  const claimHere = () => {
    if (!shown) return;
    useStage.getState().focus(viewId);
    setTimeout(() => focusTerm(shown), 0);
  };

  // Dropped files are typed as quoted paths, links as their address, text as a paste.
  const onDrop = async (e: React.DragEvent) => {
    if (!shown || isTabDrag(e)) return;
    e.preventDefault();
    e.stopPropagation();
    setDragOver(false);
    const target = shown;
    try {
      const items = await resolveDrop(e.dataTransfer, useProjects.getState().order);
      if (items.length === 0) return;
      if (items.some((i) => i.kind === "blob") && !items.some((i) => i.kind === "project" || i.kind === "external")) {
        toast("This drop has no file on disk to insert", "info");
        return;
      }
      const paths = items.flatMap((i) => (i.kind === "project" || i.kind === "external" ? [i.abs] : []));
      if (paths.length > 0) {
        useTerminals.getState().sendText(target, paths.map((p) => `${shellQuote(p)} `).join(""));
      } else {
        const urls = items.flatMap((i) => (i.kind === "url" ? [i.url] : []));
        if (urls.length > 0) useTerminals.getState().sendText(target, urls.map((u) => `${u} `).join(""));
        const texts = items.flatMap((i) => (i.kind === "text" ? [i.text] : []));
        for (const text of texts) if (await confirmPaste(target, text)) pasteText(target, text);
      }
      focusTerm(target);
    } catch (failure) {
      toast(`Couldn't insert the dropped files: ${failure instanceof Error ? failure.message : String(failure)}`, "error");
    }
  };

  if (!root) return <div className="p-4 text-sm opacity-70">Open a folder to start a terminal</div>;
  const shownTab = shown ? tabs[shown] : undefined;

  return (
    <AppColumns app="terminal" column={<AllTerminals viewId={viewId} root={root} shown={shown} showHereAlso={showHereAlso} />}>
      <div
        className="relative flex h-full w-full flex-col"
        data-testid="terminal-view"
        data-root={root}
        data-terminal-mode={shown ? mode : undefined}
        onDragOver={(e) => {
          if (!shown || isTabDrag(e)) return;
          e.preventDefault();
          if (!dragOver) setDragOver(true);
        }}
        onDragLeave={(e) => {
          if (e.currentTarget.contains(e.relatedTarget as Node | null)) return;
          setDragOver(false);
        }}
        onDrop={(e) => void onDrop(e)}
      >
        <div className="flex items-center gap-1 border-b px-1 text-xs" role="tablist" aria-label="All terminals">
          {mine.map((t) => (
            <button
              key={t.id}
              role="tab"
              aria-selected={t.id === shown}
              data-terminal-id={t.id}
              data-activity={t.activity}
              data-status={t.status}
              title={t.message ? `${activityLabel(t)}: ${t.message}` : activityLabel(t)}
              className={`rounded px-2 py-1 ${t.id === shown ? "bg-accent/20" : ""}`}
              {...tabDrag(t, mine)}
              onMouseDown={(e) => (pressedButton.current = e.button)}
              onClick={(e) => {
                // A press of another button than the first (the menu's) may still end in a click
                // event; only the first button (or the keyboard) picks the tab.
                if (e.detail > 0 && pressedButton.current !== 0) return;
                pickTab(viewId, t.id);
                useTerminals.getState().markSeen(t.id);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                menu.open(e, tabMenu(t, mine, viewId, showHereAlso));
              }}
              onKeyDown={(e) => {
                const step = moveStep(e.nativeEvent);
                if (step !== 0) {
                  e.preventDefault();
                  useTerminals.getState().moveTab(t.id, step);
                }
              }}
            >
              {tabTitle(t)}
              {t.status === "exited" || t.activity !== "idle" ? (
                <span className="ml-1 opacity-70" data-testid="terminal-attention">
                  · {activityLabel(t)}
                </span>
              ) : null}
            </button>
          ))}
          <button title="New terminal" aria-label="New terminal" className="px-2 py-1" onClick={() => onCreate(openTerminal(root))}>
            +
          </button>
          <button title="Terminal menu" aria-label="Terminal menu" className="px-2 py-1" onClick={(e) => menu.open(e, stripMenu(root, shown, mine, onCreate))}>
            …
          </button>
          {shown ? (
            <button title={formatKeysInText("Find in terminal (⌃⇧F)")} aria-label="Find" className="ml-auto px-2 py-1" onClick={() => setFinding(true)}>
              ⌕
            </button>
          ) : null}
          {shown ? (
            <button
              title="Close terminal"
              aria-label="Close terminal"
              className="px-2 py-1"
              onClick={() => useTerminals.getState().requestClose(shown)}
            >
              ×
            </button>
          ) : null}
        </div>
        <OtherWindows workspace={workspace} />
        {menu.node}
        {finding && shown ? <FindBar id={shown} onClose={() => setFinding(false)} /> : null}
        {ask && mine.some((t) => t.id === ask.id) ? <CloseQuestion program={ask.program} /> : null}
        {askAll && askAll.root === root && askAll.workspace === workspace ? (
          <CloseAllQuestion question={askAll.question} running={askAll.running} token={askAll.token} />
        ) : null}
        {shown && !live ? <Preview id={shown} onClaim={claimHere} /> : null}
        {shown ? (
          live ? (
            <div
              ref={screen}
              className="min-h-0 flex-1 bg-app p-1"
              data-testid="terminal-screen"
              // Working in the terminal makes it this view's own.
              onPointerDownCapture={() => resolved.listed && keepShown(viewId, shown)}
              onKeyDownCapture={() => resolved.listed && keepShown(viewId, shown)}
            />
          ) : null
        ) : allElsewhere ? (
          <ShownElsewhere project={projectName(root)} tabs={mine} onShow={showHereAlso} />
        ) : (
          <div className="p-4 text-sm">
            No terminal open in {projectName(root)}{" "}
            <button onClick={() => onCreate(openTerminal(root))}>New terminal</button>
          </div>
        )}
        {mouseHint && shownTab ? <MouseHint tab={shownTab} onClose={() => setMouseHint(false)} /> : null}
        {dragOver ? (
          <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center bg-accent/10 text-sm" data-testid="terminal-drop-hint">
            Drop to insert the path
          </div>
        ) : null}
      </div>
    </AppColumns>
  );
}
