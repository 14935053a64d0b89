/** One terminal view: the strip of this project's tabs and the live terminal of the shown one. */
import { useEffect, useRef, useState } from "react";
import { useProjects } from "../../shell/projects";
import { useStage } from "../../shell/stage";
import { activityLabel } from "../activity";
import { attachTerm, clearFind, findInTerm, fitTerm, focusTerm, setTermVisible } from "../host";
import { shownKey, useTerminals } from "../store";
import { tabTitle } from "../texts";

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
  const ask = useTerminals((s) => s.closeAsk);
  const [finding, setFinding] = useState(false);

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
  }, [shown]);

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
    const element = screen.current;
    if (!shown || !element) return;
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
  }, [shown, visible]);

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
      {finding && shown ? <FindBar id={shown} onClose={() => setFinding(false)} /> : null}
      {ask && mine.some((t) => t.id === ask.id) ? <CloseQuestion program={ask.program} /> : null}
      {shown ? (
        <div ref={screen} className="min-h-0 flex-1 bg-[var(--app)] p-1" data-testid="terminal-screen" />
      ) : (
        <div className="p-4 text-sm">
          No terminal open in {projectName(root)}{" "}
          <button onClick={() => useTerminals.getState().create(root)}>New terminal</button>
        </div>
      )}
    </div>
  );
}
