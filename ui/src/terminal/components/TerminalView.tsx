/** One terminal view: the strip of this project's tabs and the live terminal of the shown one. */
import { useEffect, useRef, useState } from "react";
import { create } from "zustand";
import { useProjects } from "../../shell/projects";
import { useStage } from "../../shell/stage";
import { activityLabel } from "../activity";
import { useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { confirmDialog, showDialog, toast } from "../../shell/ui";
import { attachTerm, screenText, termSize, bracketedPaste, clearFind, findInTerm, fitTerm, focusTerm, pasteText, setTermVisible } from "../host";
import { closeTerminalByUser, markAllRead, nextNeedingLook, shownKey, useTerminals, type TerminalTab } from "../store";
import { runningText, tabTitle } from "../texts";

const projectName = (root: string) => root.replace(/\/+$/, "").split("/").at(-1) || root;

/** Looking at a terminal this long counts as having seen it. */
const SEEN_DWELL = 700;
const CLOSE_SHORTCUT = "⌃W";

/** The question before closing a tab whose program still runs; Enter closes, Escape keeps, other keys dismiss it. */
function CloseQuestion({ program }: { program: string }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (["Shift", "Control", "Alt", "Meta"].includes(e.key)) return;
      const plain = !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
      if (e.ctrlKey && e.key.toLowerCase() === "w") return;
      if (plain && (e.key === "Enter" || e.key === "Escape")) {
        e.preventDefault();
        e.stopPropagation();
      }
      useTerminals.getState().answerClose(plain && e.key === "Enter");
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div role="alertdialog" data-testid="terminal-close-question" className="flex items-center gap-2 border-b bg-[var(--panel,#222)] px-2 py-1 text-xs">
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
      <button aria-label="Previous match" title="Previous match (⇧Enter)" className="px-1" onClick={() => void run(query, true, false)}>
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

/** The menu of one tab. */
function tabMenu(t: TerminalTab, siblings: TerminalTab[]): MenuItem[] {
  const s = useTerminals.getState();
  const at = siblings.findIndex((x) => x.id === t.id);
  const items: MenuItem[] = [];
  if (siblings.length > 1) {
    items.push({ label: "Move left", shortcut: "⌥⇧←", disabled: at === 0, run: () => s.moveTab(t.id, -1) });
    items.push({ label: "Move right", shortcut: "⌥⇧→", disabled: at === siblings.length - 1, run: () => s.moveTab(t.id, 1) });
  }
  items.push(
    { label: "Rename", separatorBefore: items.length > 0, run: () => renameTab(t) },
    { label: "Restart session", run: () => void s.restart(t.id) },
    { label: "Reset terminal modes", run: () => s.resetModes(t.id) },
    { label: "Mark as read", separatorBefore: true, run: () => s.markSeen(t.id) },
    { label: "Mark all in this project as read", run: () => say(markAllRead(t.root)) },
    { label: "Next that needs a look", run: () => say(nextNeedingLook()) },
    { label: t.muted ? "Unmute notifications" : "Mute notifications", run: () => s.setMuted(t.id, !t.muted) },
    { label: "Close terminal", separatorBefore: true, danger: true, run: () => s.requestClose(t.id) },
  );
  return items;
}

/** The strip's own menu. */
function stripMenu(root: string, shown: string | null, mine: TerminalTab[]): MenuItem[] {
  const s = useTerminals.getState();
  return [
    { label: "New terminal", run: () => s.create(root) },
    { label: "Rename tab", disabled: !shown, run: () => shown && s.tabs[shown] && renameTab(s.tabs[shown]!) },
    { label: "Restart session", disabled: !shown, run: () => shown && void s.restart(shown) },
    { label: "Reset terminal modes", disabled: !shown, run: () => shown && s.resetModes(shown) },
    { label: "Mark all in this project as read", separatorBefore: true, run: () => say(markAllRead(root)) },
    {
      label: "Close all in this project",
      danger: true,
      disabled: mine.length === 0,
      run: () => {
        const busy = mine.filter((t) => t.status === "running" && t.program);
        if (busy.length === 0) {
          for (const t of mine) void closeTerminalByUser(t.id);
          return;
        }
        const open = mine.filter((t) => t.status !== "exited").length;
        const name = root.replace(/\/+$/, "").split("/").at(-1) || "this project";
        void confirmDialog({
          title: `Close all ${open} terminals of ${name}?`,
          message: `${runningText(busy.map((t) => t.program))} — Enter to close, Esc to keep`,
          confirmLabel: "Close",
          danger: true,
          enterConfirms: true,
        }).then((yes) => {
          if (yes) for (const t of mine) void closeTerminalByUser(t.id);
        });
      },
    },
  ];
}

/** Which view holds each tab's live terminal; the others show a preview. */
const useOwners = create<Record<string, string>>(() => ({}));

function release(tab: string, viewId: string) {
  if (useOwners.getState()[tab] !== viewId) return;
  useOwners.setState((s) => {
    const next = { ...s };
    delete next[tab];
    return next;
  }, true);
}

/** A preview is redrawn at most this often. */
const PREVIEW_REDRAW_MS = 100;
/** The wheel scrolls a preview by one line per this many pixels. */
const PREVIEW_LINE_PX = 16;

/** A read-only picture of a terminal that is live in another view. */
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
    <div className="relative min-h-0 flex-1 bg-[var(--app)]" data-testid="terminal-preview">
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
      <div className="absolute right-2 top-1 flex items-center gap-2 rounded border bg-[var(--panel,#222)] px-2 py-0.5 text-xs">
        <span>Shown in other views{up > 0 ? " · scrolled up" : ""}</span>
        <button className="rounded border px-1" onClick={onClaim}>
          Type here
        </button>
      </div>
    </div>
  );
}

// One automatic creation per key at a time, however often the view renders meanwhile.
const creating = new Set<string>();

export default function TerminalView({ viewId, visible }: { viewId: string; visible: boolean }) {
  const viewRoot = useStage((s) => s.views[viewId]?.root ?? null);
  const activeRoot = useProjects((s) => s.activeRoot);
  const root = viewRoot ?? activeRoot;
  const workspace = useTerminals((s) => s.workspace);
  const order = useTerminals((s) => s.order);
  const tabs = useTerminals((s) => s.tabs);
  const shownId = useTerminals((s) => (root ? s.shown[shownKey(s.workspace, root)] : null)) ?? null;
  const mine = order.map((id) => tabs[id]!).filter((t) => t && t.root === root && t.workspace === workspace);
  const shown = shownId && tabs[shownId] ? shownId : (mine[0]?.id ?? null);
  const screen = useRef<HTMLDivElement>(null);
  const owner = useOwners((s) => (shown ? s[shown] : undefined));
  const live = !!shown && (owner === undefined || owner === viewId);
  const ask = useTerminals((s) => s.closeAsk);
  const [finding, setFinding] = useState(false);
  const menu = useContextMenu();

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

  // Control+Shift+F in this view opens the find bar.
  useEffect(() => {
    const element = screen.current?.parentElement;
    if (!element) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        e.stopPropagation();
        setFinding(true);
      }
    };
    element.addEventListener("keydown", onKey, true);
    return () => element.removeEventListener("keydown", onKey, true);
  }, [shown, live]);

  // A shown tab in a visible view has been looked at once it stayed in front for a moment.
  useEffect(() => {
    if (!shown || !visible) return;
    const timer = setTimeout(() => {
      if (document.visibilityState === "visible" && document.hasFocus()) useTerminals.getState().markSeen(shown);
    }, SEEN_DWELL);
    return () => clearTimeout(timer);
  }, [shown, visible]);

  useEffect(() => {
    if (!root || !visible || mine.length > 0) return;
    const key = shownKey(workspace, root);
    if (creating.has(key)) return;
    creating.add(key);
    useTerminals.getState().create(root);
    creating.delete(key);
  }, [root, visible, mine.length, workspace]);

  useEffect(() => {
    if (shown && owner === undefined) useOwners.setState({ [shown]: viewId });
  }, [shown, owner, viewId]);
  useEffect(() => {
    if (!shown) return;
    return () => release(shown, viewId);
  }, [shown, viewId]);
  const claim = () => {
    if (!shown) return;
    useOwners.setState({ [shown]: viewId });
  };

  useEffect(() => {
    const element = screen.current;
    if (!shown || !element || !live) return;
    const detach = attachTerm(shown, element);
    setTermVisible(shown, visible);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => fitTerm(shown)) : null;
    observer?.observe(element);
    if (visible) focusTerm(shown);
    return () => {
      observer?.disconnect();
      setTermVisible(shown, false);
      detach();
    };
  }, [shown, visible, live]);

  if (!root) return <div className="p-4 text-sm opacity-70">Open a folder to start a terminal</div>;

  return (
    <div className="flex h-full w-full flex-col" data-testid="terminal-view" data-root={root}>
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
            className={`rounded px-2 py-1 ${t.id === shown ? "bg-[var(--accent)]/20" : ""}`}
            onClick={() => {
              useTerminals.getState().select(t.id);
              useTerminals.getState().markSeen(t.id);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              menu.open(e, tabMenu(t, mine));
            }}
            onKeyDown={(e) => {
              if (e.altKey && e.shiftKey && (e.key === "ArrowLeft" || e.key === "ArrowUp" || e.key === "ArrowRight" || e.key === "ArrowDown")) {
                e.preventDefault();
                useTerminals.getState().moveTab(t.id, e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 1);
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
        <button title="New terminal" aria-label="New terminal" className="px-2 py-1" onClick={() => useTerminals.getState().create(root)}>
          +
        </button>
        <button title="Terminal menu" aria-label="Terminal menu" className="px-2 py-1" onClick={(e) => menu.open(e, stripMenu(root, shown, mine))}>
          …
        </button>
        {shown ? (
          <button title="Find in terminal (⌃⇧F)" aria-label="Find" className="ml-auto px-2 py-1" onClick={() => setFinding(true)}>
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
      {menu.node}
      {finding && shown ? <FindBar id={shown} onClose={() => setFinding(false)} /> : null}
      {ask && mine.some((t) => t.id === ask.id) ? <CloseQuestion program={ask.program} /> : null}
      {shown && !live ? <Preview id={shown} onClaim={claim} /> : null}
      {shown ? (
        live ? <div ref={screen} className="min-h-0 flex-1 bg-[var(--app)] p-1" data-testid="terminal-screen" /> : null
      ) : (
        <div className="p-4 text-sm">
          No terminal open in {projectName(root)}{" "}
          <button onClick={() => useTerminals.getState().create(root)}>New terminal</button>
        </div>
      )}
    </div>
  );
}
