/** One terminal view: the strip of this project's tabs and the live terminal of the shown one. */
import { useEffect, useRef } from "react";
import { useProjects } from "../../shell/projects";
import { useStage } from "../../shell/stage";
import { ACTIVITY_LABEL } from "../activity";
import { attachTerm, fitTerm, focusTerm, setTermVisible } from "../host";
import { shownKey, useTerminals } from "../store";
import { tabTitle } from "../texts";

const projectName = (root: string) => root.replace(/\/+$/, "").split("/").at(-1) || root;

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
            title={t.message ?? ACTIVITY_LABEL[t.activity]}
            className={`rounded px-2 py-1 ${t.id === shown ? "bg-[var(--accent)]/20" : ""}`}
            onClick={() => {
              useTerminals.getState().select(t.id);
              useTerminals.getState().markSeen(t.id);
            }}
          >
            {tabTitle(t)}
            {t.status === "exited" ? " (exited)" : ""}
          </button>
        ))}
        <button title="New terminal" aria-label="New terminal" className="px-2 py-1" onClick={() => useTerminals.getState().create(root)}>
          +
        </button>
        {shown ? (
          <button
            title="Close terminal"
            aria-label="Close terminal"
            className="ml-auto px-2 py-1"
            onClick={() => void useTerminals.getState().close(shown)}
          >
            ×
          </button>
        ) : null}
      </div>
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
